// Worker threads on POSIX systems.
#include "platform/Threads.h"
#include "platform/PlatformShared.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace Platform {

namespace {

// StartThread copies a pthread_t into the 16 bytes of Handle, which a larger type would overrun.
static_assert(sizeof(pthread_t) <= sizeof(WorkerThread::Handle), "pthread_t fits the handle");

void* RunEntry(void* thread) {
  auto* worker = static_cast<WorkerThread*>(thread);
  Shared::ActiveOverride = static_cast<PlatformOverride*>(worker->InheritedOverride);
  Shared::InheritInput(worker->InheritedInput);
  worker->Entry(worker->Argument);
  return nullptr;
}

}  // namespace

bool StartThread(WorkerThread& thread) {
  thread.InheritedOverride = Shared::ActiveOverride;
  thread.InheritedInput = Shared::InputForWorker();
  pthread_t handle;
  thread.Started = ::pthread_create(&handle, nullptr, RunEntry, &thread) == 0;
  if (thread.Started) std::memcpy(thread.Handle, &handle, sizeof handle);
  return thread.Started;
}

void JoinThread(WorkerThread& thread) {
  if (!thread.Started) return;
  pthread_t handle;
  std::memcpy(&handle, thread.Handle, sizeof handle);
  ::pthread_join(handle, nullptr);
  // A second call then returns at once; joining a pthread twice is undefined.
  thread.Started = false;
}

unsigned OnlineCores() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure, which becomes 1.
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace Platform
