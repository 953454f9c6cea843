// Worker threads on Windows: _beginthreadex (the C runtime's start, so the
// thread may use it), joined by waiting on its handle.
#include "platform/Threads.h"
#include "platform/PlatformShared.h"

#include <windows.h>
#include <process.h>

#include <cstdint>
#include <cstring>

namespace Platform {

namespace {

// Runs a worker on a new thread that takes over the starting thread's override and input file,
// then waits for it and closes its handle; RunEntry works on the caller's WorkerThread itself, so
// that object must stay in place until JoinThread returns.
unsigned __stdcall RunEntry(void* thread) {
  auto* worker = static_cast<WorkerThread*>(thread);
  Shared::ActiveOverride = static_cast<PlatformOverride*>(worker->InheritedOverride);
  Shared::InheritInput(worker->InheritedInput);
  worker->Entry(worker->Argument);
  return 0;
}

}  // namespace

bool StartThread(WorkerThread& thread) {
  // Both fields are filled before the thread exists, as RunEntry may read them before
  // _beginthreadex returns.
  thread.InheritedOverride = Shared::ActiveOverride;
  thread.InheritedInput = Shared::InputForWorker();
  const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, RunEntry, &thread, 0, nullptr);
  // _beginthreadex reports failure as 0, not -1 as _beginthread does.
  thread.Started = handle != 0;
  if (thread.Started) std::memcpy(thread.Handle, &handle, sizeof handle);
  return thread.Started;
}

void JoinThread(WorkerThread& thread) {
  if (!thread.Started) return;
  std::uintptr_t handle = 0;
  std::memcpy(&handle, thread.Handle, sizeof handle);
  ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  // A second join then returns at once instead of waiting on a closed handle.
  thread.Started = false;
}

unsigned OnlineCores() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace Platform
