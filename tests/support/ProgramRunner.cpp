/*
 * Forks the checker with its standard streams on pipes and drives them from one poll loop, so a
 * full pipe in one direction can't stall the other. The loop feeds input, collects output and
 * errors, and ends when both output pipes reach their end or the deadline passes; only then is the
 * child reaped and its status decoded. A separate helper picks the marked messages out of a
 * captured report.
 */
#include "support/ProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Skips the six characters of "VmHWM:"; atol then passes the blanks and stops at the unit, so
// "VmHWM:  5124 kB" gives 5124. No such line, or no readable status file, gives 0.
long PeakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace

ProgramResult RunProgram(const ProgramOptions& options) {
  ProgramResult result;
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return result;
  std::vector<std::string> arguments = {VARNLEX_BINARY};
  arguments.insert(arguments.end(), options.Parameters.begin(), options.Parameters.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of arguments, which must stay unchanged until the exec.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    if (options.HasInput) ::dup2(in[0], STDIN_FILENO);
    else {
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
    }
    if (!options.OutputFile.empty()) {
      // Opened before the chdir and the change of user, so a relative name is resolved in the
      // test's own directory, with its rights.
      int file = ::open(options.OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(file, STDOUT_FILENO);
    } else {
      ::dup2(out[1], STDOUT_FILENO);
    }
    ::dup2(err[1], STDERR_FILENO);
    // Above all in[1]: a child holding the write end of its own input would never see that input
    // end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::unsetenv("VARNLEX_ANSWER");
    ::unsetenv("VARNLEX_THREADS");
    for (const auto& [name, value] : options.Environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (!options.WorkingDirectory.empty() && ::chdir(options.WorkingDirectory.c_str()) != 0)
      ::_exit(126);
    if (options.AsNobody && ::getuid() == 0) {
      // The group goes first, since without root's uid the setgid would be refused.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  int inFd = in[1];
  if (!options.HasInput || options.Input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, ::fcntl(inFd, F_GETFL) | O_NONBLOCK);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options.TimeLimitMillis);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    const bool toWrite = inFd >= 0 && written < options.Input.size();
    pollfd fds[3] = {{out[0], static_cast<short>(outOpen ? POLLIN : 0), 0},
                     {err[0], static_cast<short>(errOpen ? POLLIN : 0), 0},
                     {toWrite ? inFd : -1, static_cast<short>(toWrite ? POLLOUT : 0), 0}};
    // Wakes at least every 100 ms, so the deadline is noticed even when the program is silent.
    const int ready = ::poll(fds, 3, 100);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      result.TimedOut = true;
      break;
    }
    if (ready <= 0) continue;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? result.Output : result.Errors).append(buffer, static_cast<std::size_t>(got));
      }
    }
    if (inFd >= 0 && written < options.Input.size() &&
        (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t put = ::write(inFd, options.Input.data() + written, options.Input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A failed write, as when the program has closed its input, gives up the rest; counting it
      // as written lets the step below close the pipe.
      if (put < 0) written = options.Input.size();
    }
    if (inFd >= 0 && written == options.Input.size() &&
        static_cast<std::size_t>(std::count(result.Output.begin(), result.Output.end(), '\n')) >=
            options.KeepInputOpenForLines) {
      // Read before the close, while the program can still be waiting for input and has its memory
      // figures in /proc.
      if (options.KeepInputOpenForLines > 0) result.PeakKiBAtInputEnd = PeakKiB(child);
      ::close(inFd);
      inFd = -1;
    }
  }
  if (inFd >= 0) ::close(inFd);
  ::close(out[0]);
  ::close(err[0]);
  // Also reaps a child killed at the deadline, which then shows SIGKILL in Signal and leaves
  // ExitCode at -1.
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  return result;
}

std::vector<std::string> ReportMessages(const std::string& report) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    start = end + 1;
    // A message may continue an open line (a row of values, the prompt).
    const std::size_t at = std::min(line.find("!!! "), line.find("*** "));
    // npos is the largest value, so the minimum is the earlier marker or the only one found: "abc
    // *** bad" has at = 4 and gives "bad".
    if (at != std::string::npos) messages.push_back(line.substr(at + 4));
  }
  return messages;
}
