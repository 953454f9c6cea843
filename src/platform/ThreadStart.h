// Starting a worker thread without ending the program when the system has
// none to give. The program is built without exceptions, and there
// std::thread's constructor aborts where it would throw; this one unit is
// built with them, so a refused thread is a false result the caller can
// work around (its tasks are pulled by the threads that did start).
#ifndef VARNLEX_PLATFORM_THREADSTART_H
#define VARNLEX_PLATFORM_THREADSTART_H

#include <thread>

namespace Platform {

// Starts entry(argument) in slot; false when no thread could be had.
bool TryStartThread(std::thread& slot, void (*entry)(void*), void* argument);

}  // namespace Platform

#endif
