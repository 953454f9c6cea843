// Worker threads through the system's own calls (pthread_create,
// _beginthreadex). A thread the system refuses is a false result that the
// caller works around (its tasks are pulled by the threads that did start);
// std::thread could only report it by throwing, which this program, built
// without exceptions, cannot catch.
#ifndef VARNLEX_PLATFORM_THREADS_H
#define VARNLEX_PLATFORM_THREADS_H

#include <cstdint>

namespace Platform {

struct WorkerThread {
  void (*Entry)(void*) = nullptr;
  void* Argument = nullptr;
  alignas(8) unsigned char Handle[16] = {};  // the system's thread handle
  bool Started = false;
  // Filled by StartThread: what the new thread takes over from the one that
  // starts it (the in-process override and the open input, which the
  // positional reads of a parallel decode use).
  void* InheritedOverride = nullptr;
  std::intptr_t InheritedInput = -1;
};

// Starts thread.Entry(thread.Argument); false when no thread could be had.
// The new thread sees the calling thread's override and input file (the
// records of one check that are kept per thread).
// thread must stay in place until JoinThread.
bool StartThread(WorkerThread& thread);
// Waits for a started thread to end; nothing for one that did not start.
void JoinThread(WorkerThread& thread);
// The cores of the process's affinity mask where the system tells, else
// the processors online; at least 1.
unsigned OnlineCores();

}  // namespace Platform

#endif
