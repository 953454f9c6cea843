// The terminal runner. Process layout, as a shell builds it: the runner holds
// the pty master; a helper process is the session leader with the slave as
// its controlling terminal; the checker runs in its own process group, the
// terminal's foreground group. Closing the master hangs up the session: the
// leader survives it, so the checker sees the end of its keyboard instead of
// a SIGHUP sent when the controlling process goes away.
#include "support/TerminalRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr std::string_view PromptMarker = "Try to continue [Y(es)/n(o)/a(lways)]? ";
// How long the runner waits, once a prompt is shown, for the program to put
// the terminal into key mode before it types anyway: keys typed while the
// line discipline is still canonical would be translated and echoed.
constexpr int KeyModeWaitMillis = 1000;
constexpr int StopKeySettleMillis = 100;

using Clock = std::chrono::steady_clock;

int CountPrompts(const std::string& output) {
  int count = 0;
  for (std::size_t at = output.find(PromptMarker); at != std::string::npos;
       at = output.find(PromptMarker, at + PromptMarker.size()))
    ++count;
  return count;
}

void WriteFully(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Everything a child needs, prepared before fork: after it only
// async-signal-safe calls are made.
struct ChildPlan {
  const char* program = nullptr;
  std::vector<char*> argv;
  std::vector<std::string> workingSteps;  // "/", then each component
  std::uint64_t memoryLimit = 0;
  int devNull = -1;
  int outWrite = -1;  // -1: standard output closed
  int errWrite = -1;
  bool outToTerminal = false;
  bool ignoreSigpipe = false;
  // Descriptors the session leader must not keep: the master above all, or
  // closing it in the runner would not hang up the terminal.
  std::vector<int> leaderCloses;
};

[[noreturn]] void ExecProgram(const ChildPlan& plan, int terminal) {
  ::dup2(plan.devNull, STDIN_FILENO);
  if (plan.outToTerminal) ::dup2(terminal, STDOUT_FILENO);
  else if (plan.outWrite >= 0) ::dup2(plan.outWrite, STDOUT_FILENO);
  else ::close(STDOUT_FILENO);
  ::dup2(plan.errWrite, STDERR_FILENO);
  if (plan.ignoreSigpipe) ::signal(SIGPIPE, SIG_IGN);
  for (const std::string& step : plan.workingSteps)
    if (::chdir(step.c_str()) != 0) ::_exit(126);
  if (plan.memoryLimit != 0) {
    struct rlimit limit {};
    limit.rlim_cur = plan.memoryLimit;
    limit.rlim_max = plan.memoryLimit;
    ::setrlimit(RLIMIT_AS, &limit);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(plan.program, plan.argv.data());
  ::_exit(127);
}

void IgnoreSignal(int) {}

// The session leader: takes the slave as controlling terminal, starts the
// program in a new foreground process group, waits for it and reports its
// pid and then its wait status on the report pipe.
[[noreturn]] void RunSessionLeader(const ChildPlan& plan, const char* slaveName, int reportWrite) {
  ::setsid();
  // The master belongs to the runner alone.
  ::close(plan.leaderCloses.front());
  int slave = ::open(slaveName, O_RDWR | O_CLOEXEC);
  if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(125);
  // A handler, not SIG_IGN: handlers do not survive exec, so the program
  // starts with the default disposition of SIGHUP.
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGHUP, &action, nullptr);
  ::signal(SIGTTOU, SIG_IGN);

  pid_t program = ::fork();
  if (program == 0) {
    // As a shell does: own group, made the foreground group before exec so
    // the program's first tcsetattr is not stopped by SIGTTOU.
    ::setpgid(0, 0);
    ::tcsetpgrp(slave, ::getpid());
    ::signal(SIGTTOU, SIG_DFL);
    ExecProgram(plan, slave);
  }
  if (program < 0) ::_exit(124);
  for (std::size_t i = 1; i < plan.leaderCloses.size(); ++i) ::close(plan.leaderCloses[i]);
  ::setpgid(program, program);
  ::tcsetpgrp(slave, program);
  int pidValue = static_cast<int>(program);
  WriteFully(reportWrite, &pidValue, sizeof pidValue);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(123);
  }
  // What is left for the shell to read: in canonical mode whole lines only,
  // and the switch back to canonical mode makes pending bytes one line.
  int unread = -1;
  if (::ioctl(slave, FIONREAD, &unread) != 0) unread = -1;
  WriteFully(reportWrite, &status, sizeof status);
  WriteFully(reportWrite, &unread, sizeof unread);
  ::_exit(0);
}

void MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
}

// True when the process is stopped (state T in /proc/<pid>/stat).
bool ProcessStopped(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return false;
  buffer[got] = '\0';
  // "pid (name) S ...": the state follows the last ')'.
  const char* close = std::strrchr(buffer, ')');
  return close != nullptr && close[1] == ' ' && close[2] == 'T';
}

bool KeyModeSet(int master) {
  termios mode{};
  return ::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
}

}  // namespace

bool SameTerminalMode(const termios& left, const termios& right) {
  return left.c_iflag == right.c_iflag && left.c_oflag == right.c_oflag &&
         left.c_cflag == right.c_cflag && left.c_lflag == right.c_lflag &&
         std::memcmp(left.c_cc, right.c_cc, sizeof left.c_cc) == 0;
}

TerminalResult RunAtTerminal(const TerminalOptions& options) {
  TerminalResult result;
  std::string program = options.Program.empty() ? VARNLEX_BINARY : options.Program;
  std::string argument0 = options.ProgramArgument0.empty() ? program : options.ProgramArgument0;
  std::vector<std::string> arguments{argument0};
  arguments.insert(arguments.end(), options.Parameters.begin(), options.Parameters.end());

  ChildPlan plan;
  plan.program = program.c_str();
  for (std::string& argument : arguments) plan.argv.push_back(argument.data());
  plan.argv.push_back(nullptr);
  if (!options.WorkingDirectory.empty()) {
    const std::string& directory = options.WorkingDirectory;
    if (directory.front() == '/') plan.workingSteps.push_back("/");
    for (std::size_t start = 0; start < directory.size();) {
      std::size_t end = std::min(directory.find('/', start), directory.size());
      if (end > start) plan.workingSteps.push_back(directory.substr(start, end - start));
      start = end + 1;
    }
  }
  // Answers come from the script, whatever the test's own environment says.
  ::unsetenv("VARNLEX_ANSWER");
  plan.memoryLimit = options.MemoryLimitBytes;
  plan.devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int outPipe[2], errPipe[2], reportPipe[2];
  MakePipe(outPipe);
  MakePipe(errPipe);
  MakePipe(reportPipe);
  plan.outWrite = outPipe[1];
  plan.errWrite = errPipe[1];
  plan.outToTerminal = options.OutputToTerminal;
  plan.ignoreSigpipe = options.IgnoreSigpipe;
  int outFile = -1;
  if (!options.OutputFile.empty()) {
    outFile = ::open(options.OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (outFile < 0) ADD_FAILURE() << "cannot open " << options.OutputFile;
    plan.outWrite = outFile;
  }
  if (options.OutputClosed) plan.outWrite = -1;

  int master = -1;
  std::string slaveName;
  bool haveModeBefore = false, haveModeAfter = false;
  if (!options.NoTerminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return result;
    }
    slaveName = ::ptsname(master);
    haveModeBefore = ::tcgetattr(master, &result.ModeBefore) == 0;
    WriteFully(master, options.TypedBeforeStart.data(), options.TypedBeforeStart.size());
    // The line discipline takes typed bytes in later, from a work queue;
    // their echo (the terminal is in its own mode: canonical, echo on)
    // shows they are in. Discarded: it is no output of the program.
    std::size_t echoed = 0;
    Clock::time_point echoDeadline = Clock::now() + std::chrono::milliseconds(2000);
    while (echoed < options.TypedBeforeStart.size() && Clock::now() < echoDeadline) {
      pollfd entry{master, POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      char buffer[256];
      ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) echoed += static_cast<std::size_t>(got);
    }
  }

  plan.leaderCloses = {master,     plan.devNull, outPipe[1],    plan.errWrite,
                       outPipe[0], errPipe[0],   reportPipe[0], outFile};
  pid_t child = ::fork();
  if (child == 0) {
    if (options.NoTerminal) {
      ::setsid();
      ExecProgram(plan, -1);
    }
    RunSessionLeader(plan, slaveName.c_str(), reportPipe[1]);
  }
  ::close(plan.devNull);
  ::close(outPipe[1]);
  if (outFile >= 0) ::close(outFile);
  ::close(errPipe[1]);
  ::close(reportPipe[1]);

  // The program's process id and group: the child itself without a
  // terminal, else reported by the leader.
  pid_t programPid = options.NoTerminal ? child : -1;
  std::string report;  // pid, then wait status, from the leader
  bool outOpen = true, errOpen = true, reportOpen = !options.NoTerminal;
  bool statusKnown = false;
  int status = 0;
  std::size_t answersGiven = 0;
  bool promptPending = false;
  Clock::time_point promptSeenAt{};
  bool signalSent = false;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.TimeLimitMillis);

  auto closeMaster = [&] {
    if (master >= 0) ::close(master);
    master = -1;
  };

  for (;;) {
    if (options.NoTerminal && !statusKnown) {
      if (::waitpid(child, &status, WNOHANG) == child) statusKnown = true;
    }
    if (!outOpen && !errOpen && !reportOpen && (statusKnown || options.NoTerminal)) {
      if (statusKnown) break;
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      result.TimedOut = true;
      break;
    }

    if (options.ContinueWhenStopped && programPid > 0 && !statusKnown &&
        ProcessStopped(programPid)) {
      if (result.Stops++ == 0 && master >= 0)
        result.HaveStoppedMode = ::tcgetattr(master, &result.ModeWhileStopped) == 0;
      ::kill(programPid, SIGCONT);
    }

    // A prompt waits for its answer: type it once the key mode is on.
    if (promptPending && master >= 0 && programPid > 0) {
      bool waitedLong = now - promptSeenAt >= std::chrono::milliseconds(KeyModeWaitMillis);
      bool ready = KeyModeSet(master) || waitedLong;
      // Keys and signals go out once the prompt is on the terminal as well
      // (the program copies it there right after writing the report's): a
      // key that stops the program, or a signal, sent between the two would
      // find no prompt on the terminal yet to show again or end.
      if (CountPrompts(result.TerminalOutput) < result.Prompts && !waitedLong) ready = false;
      // The program marks its prompt as shown (for the redraw after a stop)
      // right after writing it: a Ctrl-Z sent in between would find nothing
      // to show again. A user cannot type that fast; the runner waits as long.
      if (options.ContinueWhenStopped &&
          now - promptSeenAt < std::chrono::milliseconds(StopKeySettleMillis))
        ready = false;
      if (ready) {
        if (!result.HavePromptMode)
          result.HavePromptMode = ::tcgetattr(master, &result.ModeAtPrompt) == 0;
        if (options.SignalBeforeAnswers != 0 && !signalSent) {
          ::kill(programPid, options.SignalBeforeAnswers);
          signalSent = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (answersGiven < options.Answers.size()) {
          const std::string& keys = options.Answers[answersGiven++];
          WriteFully(master, keys.data(), keys.size());
        } else if (options.SignalAtEnd != 0 && !signalSent) {
          ::kill(programPid, options.SignalAtEnd);
          signalSent = true;
        } else if (options.SignalAtEnd == 0) {
          closeMaster();
        }
        promptPending = false;
      }
    }

    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({outPipe[0], POLLIN, 0});
    if (errOpen) fds.push_back({errPipe[0], POLLIN, 0});
    if (reportOpen) fds.push_back({reportPipe[0], POLLIN, 0});
    if (master >= 0) fds.push_back({master, POLLIN, 0});  // echo, drained
    int waitMillis = promptPending || (options.NoTerminal && !statusKnown) ? 2 : 50;
    ::poll(fds.data(), fds.size(), waitMillis);
    for (const pollfd& entry : fds) {
      if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      ssize_t got = ::read(entry.fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (entry.fd == master) {
        if (got <= 0) {
          closeMaster();
        } else {
          result.TerminalOutput.append(buffer, static_cast<std::size_t>(got));
          if (options.OutputToTerminal) {
            int prompts = CountPrompts(result.TerminalOutput);
            if (prompts > result.Prompts) {
              result.Prompts = prompts;
              promptPending = true;
              promptSeenAt = Clock::now();
            }
          }
        }
        continue;
      }
      bool ended = got <= 0;
      if (entry.fd == outPipe[0]) {
        if (ended) outOpen = false;
        else result.Output.append(buffer, static_cast<std::size_t>(got));
        int prompts = CountPrompts(result.Output);
        if (prompts > result.Prompts) {
          result.Prompts = prompts;
          promptPending = true;
          promptSeenAt = Clock::now();
          if (options.CloseOutputAtFirstPrompt && prompts == 1) {
            ::close(outPipe[0]);
            outPipe[0] = -1;
            outOpen = false;
          }
        }
      } else if (entry.fd == errPipe[0]) {
        if (ended) errOpen = false;
        else result.Errors.append(buffer, static_cast<std::size_t>(got));
      } else {
        if (ended) reportOpen = false;
        else report.append(buffer, static_cast<std::size_t>(got));
        if (programPid < 0 && report.size() >= sizeof(int)) {
          int pidValue = 0;
          std::memcpy(&pidValue, report.data(), sizeof pidValue);
          programPid = pidValue;
        }
        if (!statusKnown && report.size() >= 3 * sizeof(int)) {
          std::memcpy(&status, report.data() + sizeof(int), sizeof status);
          std::memcpy(&result.UnreadInput, report.data() + 2 * sizeof(int), sizeof(int));
          statusKnown = true;
          // The program has ended: its last word on the terminal mode.
          if (master >= 0) haveModeAfter = ::tcgetattr(master, &result.ModeAfter) == 0;
        }
      }
    }
    if (!reportOpen && !statusKnown && !options.NoTerminal) {
      ADD_FAILURE() << "the session leader ended without reporting the program's status";
      break;
    }
  }

  if (result.TimedOut) {
    if (programPid > 0) ::kill(-programPid, SIGKILL);
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    if (!options.TimeoutExpected)
      ADD_FAILURE() << "the program did not end within " << options.TimeLimitMillis
                    << " ms; output so far:\n"
                    << result.Output;
  } else if (WIFEXITED(status)) {
    result.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
  result.HaveModes = haveModeBefore && haveModeAfter;
  if (options.NoTerminal && statusKnown) {
    // Reaped above.
  } else {
    int leaderStatus = 0;
    while (::waitpid(child, &leaderStatus, 0) < 0 && errno == EINTR) {
    }
  }
  // The terminal's last output, written before the program ended.
  while (master >= 0) {
    pollfd entry{master, POLLIN, 0};
    char buffer[4096];
    if (::poll(&entry, 1, 0) <= 0 || (entry.revents & POLLIN) == 0) break;
    ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    result.TerminalOutput.append(buffer, static_cast<std::size_t>(got));
  }
  closeMaster();
  if (outPipe[0] >= 0) ::close(outPipe[0]);
  ::close(errPipe[0]);
  ::close(reportPipe[0]);
  return result;
}
