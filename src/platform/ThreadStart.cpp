// Built with exceptions (see CMakeLists.txt): the only place where one is
// caught, the system_error of a thread the system refuses.
#include "platform/ThreadStart.h"

#include <new>
#include <system_error>

namespace Platform {

bool TryStartThread(std::thread& slot, void (*entry)(void*), void* argument) {
  try {
    slot = std::thread(entry, argument);
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace Platform
