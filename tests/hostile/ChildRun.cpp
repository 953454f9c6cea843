#include "hostile/ChildRun.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void ExecChecker(const ChildOptions& options, char** argv, int outWrite) {
  ::setsid();  // no controlling terminal: the keyboard is gone
  int devNull = ::open("/dev/null", O_RDWR);
  ::dup2(devNull, STDIN_FILENO);
  ::dup2(outWrite, STDOUT_FILENO);
  ::dup2(devNull, STDERR_FILENO);
  if (options.AddressSpaceLimit != 0) {
    struct rlimit limit {};
    limit.rlim_cur = options.AddressSpaceLimit;
    limit.rlim_max = options.AddressSpaceLimit;
    ::setrlimit(RLIMIT_AS, &limit);
  }
  if (options.AsNobody && ::geteuid() == 0) {
    const gid_t nobodyGroup = 65534;
    if (::setgroups(1, &nobodyGroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(126);
  }
  ::execv(argv[0], argv);
  ::_exit(127);
}

// The high-water mark of the resident memory of the process image now
// running as the checker, from /proc; 0 before the child's exec (its memory
// is then the test's own) and after its end. The usage that wait4 reports
// would not do: it keeps the peak from before the exec.
long CheckerPeakResidentKiB(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream comm(proc + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name != "varnlex") return 0;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

}  // namespace

ChildResult RunChild(const ChildOptions& options) {
  using Clock = std::chrono::steady_clock;
  ChildResult result;
  std::string program = VARNLEX_BINARY;
  std::string parameter = options.Parameter;
  char* argv[] = {program.data(), parameter.data(), nullptr};
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return result;

  Clock::time_point start = Clock::now();
  pid_t child = ::fork();
  if (child == 0) ExecChecker(options, argv, pipeEnds[1]);
  ::close(pipeEnds[1]);

  Clock::time_point deadline = start + std::chrono::milliseconds(options.TimeLimitMillis);
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.TimedOut = true;
      ::kill(child, SIGKILL);
      break;
    }
    // Woken at least every 20 ms to sample the memory.
    result.PeakResidentKiB = std::max(result.PeakResidentKiB, CheckerPeakResidentKiB(child));
    struct pollfd request {};
    request.fd = pipeEnds[0];
    request.events = POLLIN;
    int ready = ::poll(&request, 1, static_cast<int>(std::min<long>(left.count(), 20)));
    if (ready <= 0) continue;
    ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (got <= 0) break;  // the report is complete
    result.Output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);

  // The pipe has closed: the program is ending. A program that closed its
  // output and went on would still be caught by the time limit.
  int status = 0;
  for (;;) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    if (Clock::now() >= deadline && !result.TimedOut) {
      result.TimedOut = true;
      ::kill(child, SIGKILL);
    }
    ::usleep(1000);
  }
  result.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  return result;
}

bool SanitizedBuild() {
  // AddressSanitizer or ThreadSanitizer: both keep memory of their own that
  // grows with the run, and both slow it several times.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

bool FullSizeInputs() {
  if (const char* full = std::getenv("VARNLEX_HOSTILE_FULL")) return std::strcmp(full, "1") == 0;
#if defined(__OPTIMIZE__)
  return !SanitizedBuild();
#else
  return false;
#endif
}
