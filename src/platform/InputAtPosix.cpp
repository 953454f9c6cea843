// Positional reads on POSIX: pread on the input's descriptor, which never
// moves the file offset that read and lseek use.
#include "platform/InputAt.h"
#include "platform/Threads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <sched.h>
#endif

namespace Platform::InputAtSystem {

// Pipes and terminals are refused because pread needs a seekable file; on false, system keeps its
// old value.
bool Begin(std::intptr_t& system) {
  const int fd = InputFileDescriptor();
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  system = fd;
  return true;
}

// Nothing to close: Begin passed on the input's own descriptor, not a duplicate.
void End(std::intptr_t /*system*/) {}

std::size_t ReadAt(std::intptr_t system, std::int64_t offset, std::uint8_t* dest, std::size_t count) {
  const int fd = static_cast<int>(system);
  std::size_t delivered = 0;
  while (delivered < count) {
    // pread may deliver less than asked: if 60 of 100 bytes arrive, the next turn asks for 40 at
    // offset + 60.
    const ssize_t got = ::pread(fd, dest + delivered, count - delivered,
                                static_cast<off_t>(offset + static_cast<std::int64_t>(delivered)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    delivered += static_cast<std::size_t>(got);
  }
  return delivered;
}

unsigned Cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread. The call fails when the kernel's mask is larger than
  // cpu_set_t, and OnlineCores then decides.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return OnlineCores();
}

}  // namespace Platform::InputAtSystem
