// The POSIX implementation of the platform layer. Owns the console buffer,
// the terminal mode of the keyboard reader and the input file descriptor;
// the override, the command line and the trap are in PlatformShared.cpp.
// Nothing outside this file calls the OS.
#include "platform/Platform.h"
#include "platform/InputAt.h"
#include "platform/PlatformShared.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>  // major, minor, makedev
#endif

namespace Platform {
namespace {

// ---- Console ----
// Standard output is written through one buffer; it is flushed before every
// wait at the keyboard and at the end of the program.
// The buffer is the calling thread's own (PlatformShared.h).
using Shared::ConsoleBuffer;
using Shared::ConsoleBufferSize;
using Shared::ConsoleFill;

[[noreturn]] void FailReport(int error);

void WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      FailReport(errno);  // a full disk, a closed descriptor or pipe
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// The report's bytes on their way out: to the sink, else standard output.
void HandOn(const char* data, std::size_t size) {
  if (size == 0) return;
  if (Shared::ActiveReportSink != nullptr) Shared::ActiveReportSink->Take(data, size);
  else WriteAll(data, size);
}

void FlushConsoleBuffer() {
  // Emptied first: a sink that ends the program must not see them again.
  const std::size_t fill = ConsoleFill;
  ConsoleFill = 0;
  HandOn(ConsoleBuffer, fill);
}

// ---- Keyboard ----
// The flags the signal handlers read are lock-free atomics: a signal may be
// taken on any thread of a run of several files, while another sets them.
static_assert(std::atomic<int>::is_always_lock_free);
// Keys come from the controlling terminal in non-canonical mode without echo
// and without input translation (Enter arrives as 13), set for each prompt
// while the run holds the terminal's lock. Signals stay on, so Ctrl-C
// interrupts; the mode found when the lock was taken is put back on every
// way out.
int terminalFd = -1;
bool terminalTried = false;
std::atomic<int> terminalModeSet{0};
struct termios savedMode;
struct termios rawMode;

// The descriptor the lock is taken on, and whether this run holds it.
int lockFd = -1;
std::atomic<int> lockHeld{0};
// Whether the calling thread's check is the one that has the terminal
// (only one check at a time asks: the others wait for their turn).
constinit thread_local bool terminalTaken = false;

// An Esc byte followed within this time by more bytes starts a multi-byte
// key (cursor and function keys send ESC [ ... or ESC O x).
constexpr int EscapeSequenceMillis = 50;

// Set once a key has been read: the run then discards, at its end, the
// keys typed and not read ("yes" answers with its "y"; "es" must not reach
// the shell as a command).
std::atomic<int> keyWasRead{0};

// The prompt shown since BeginPrompt, for the redraw after a stop; and
// whether the terminal gets a copy (standard output is not the terminal).
// Read by the signal handlers: fixed storage, written before the flag.
char promptShown[1024];
std::size_t promptShownSize = 0;
std::atomic<int> promptPending{0};
bool copyToTerminal = false;

// The report's first line, written to the terminal before the first copy.
thread_local std::string reportTitle;
constinit thread_local bool titleShown = false;

// Writes what is not the report (the terminal's copy, the write-failure
// line), best effort: a failure or a write that takes nothing ends it.
// Async-signal safe.
void WriteBestEffort(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void WriteTerminal(const char* data, std::size_t size) { WriteBestEffort(terminalFd, data, size); }

// Async-signal safe (flock is a plain system call, as tcflush and
// tcsetattr): the way out of every end of the program. Keys typed ahead are
// dropped only by a run that has the terminal's lock, or can take it: while
// another run has it, they are that run's answer.
void RestoreTerminal() {
  if (terminalFd < 0) return;
  if (keyWasRead && (lockHeld || (lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) == 0)))
    ::tcflush(terminalFd, TCIFLUSH);
  if (terminalModeSet) {
    ::tcsetattr(terminalFd, TCSANOW, &savedMode);
    terminalModeSet = 0;
  }
}

void OnFatalSignal(int signalNumber) {
  // Only async-signal-safe calls here. The shell's prompt is to start on a
  // fresh line, not behind ours.
  if (promptPending) WriteTerminal("\n", 1);
  RestoreTerminal();
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

void OnStop(int) {
  int savedErrno = errno;
  if (terminalModeSet) ::tcsetattr(terminalFd, TCSANOW, &savedMode);
  ::signal(SIGTSTP, SIG_DFL);
  // SIGTSTP is blocked while its handler runs: unblocked first, the raise
  // stops the program here; else it would stay pending, reach the handler
  // again once it is back in place, and loop without ever stopping.
  sigset_t stopSignal;
  ::sigemptyset(&stopSignal);
  ::sigaddset(&stopSignal, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stopSignal, nullptr);
  ::raise(SIGTSTP);
  // Continued: take the handler and the key mode back.
  ::signal(SIGTSTP, OnStop);
  if (terminalModeSet) ::tcsetattr(terminalFd, TCSANOW, &rawMode);
  errno = savedErrno;
}

void OnContinue(int) {
  int savedErrno = errno;
  if (terminalModeSet) ::tcsetattr(terminalFd, TCSANOW, &rawMode);
  // The shell's job line stands where the prompt was: show it again.
  if (promptPending) WriteTerminal(promptShown, promptShownSize);
  errno = savedErrno;
}

bool OpenTerminal() {
  if (terminalTried) return terminalFd >= 0;
  terminalTried = true;
  terminalFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminalFd < 0) return false;
  if (::tcgetattr(terminalFd, &savedMode) != 0) {
    ::close(terminalFd);
    terminalFd = -1;
    return false;
  }
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    ::sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    // A signal ignored by whoever started the program (nohup, a shell's
    // trap '') stays ignored; an ignored SIGPIPE makes the failed write
    // reported.
    if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
      continue;
    ::sigaction(signalNumber, &action, nullptr);
  }
  ::signal(SIGTSTP, OnStop);
  ::signal(SIGCONT, OnContinue);
  return true;
}

// The descriptor for the terminal's lock: its own device node, found
// through a standard descriptor that is this terminal or (Linux) through
// the device number behind /dev/tty. /dev/tty itself is one node for every
// terminal: locked, runs on other terminals would wait too, and anyone
// could hold every run up. It serves only when nothing else is found.
int OpenTerminalLock() {
  bool deviceKnown = false;
  dev_t device = 0;
#if defined(__linux__) && defined(TIOCGDEV)
  unsigned int number = 0;
  if (::ioctl(terminalFd, TIOCGDEV, &number) == 0) {
    device = ::makedev(::major(number), ::minor(number));
    deviceKnown = true;
  }
#endif
  auto openIfThisTerminal = [&](const char* name) {
    int fd = ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
        (deviceKnown ? status.st_rdev == device : ::tcgetsid(fd) == ::getsid(0)))
      return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  };
  for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    char name[256];
    if (::isatty(standard) && ::ttyname_r(standard, name, sizeof name) == 0) {
      int fd = openIfThisTerminal(name);
      if (fd >= 0) return fd;
    }
  }
#if defined(__linux__) && defined(TIOCGDEV)
  // A pseudo-terminal's slave on Linux: /dev/pts/<minor> of major 136.
  if (deviceKnown && ::major(device) == 136) {
    std::string name = "/dev/pts/" + std::to_string(::minor(device));
    int fd = openIfThisTerminal(name.c_str());
    if (fd >= 0) return fd;
  }
#endif
  return terminalFd;
}

// ---- The run that prompted last at this terminal ----
// Several runs at one terminal take turns; the copy of a prompt names its
// file again when another run has prompted there since this one's last
// prompt. The runs share that in a record of 8 bytes, the token of the run
// that prompted last, in a file of this user named by the terminal's device
// number: in $XDG_RUNTIME_DIR when that is this user's private directory,
// else in /tmp. It is read and written only while the terminal's lock is
// held. A file that is not this user's own regular file, or none at all,
// is no record: the name is then shown before every prompt.
int promptRecordFd = -1;
bool promptRecordTried = false;
std::uint64_t runToken = 0;

bool PrivateDirectory(const char* path) {
  struct stat status {};
  return path != nullptr && path[0] == '/' && ::stat(path, &status) == 0 &&
         S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int OpenPromptRecord() {
  struct stat terminal {};
  if (lockFd < 0 || ::fstat(lockFd, &terminal) != 0) return -1;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = PrivateDirectory(runtime) ? runtime : "/tmp";
  char name[96];
  std::snprintf(name, sizeof name, "/varnlex-prompt-%lu-%llx", static_cast<unsigned long>(::geteuid()),
                static_cast<unsigned long long>(terminal.st_rdev));
  path += name;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat status {};
  if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_uid == ::geteuid() && status.st_nlink == 1)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Records this prompt; true unless the record says this run prompted last.
bool OtherRunPromptedSince() {
  if (!lockHeld) return true;
  if (!promptRecordTried) {
    promptRecordTried = true;
    promptRecordFd = OpenPromptRecord();
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The process id tells the live runs apart; the time, runs of other
    // pid namespaces that share the terminal.
    runToken = (std::uint64_t{static_cast<std::uint32_t>(::getpid())} << 32) ^
               (static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                static_cast<std::uint64_t>(now.tv_nsec));
    if (runToken == 0) runToken = 1;
  }
  if (promptRecordFd < 0) return true;
  std::uint64_t last = 0;
  bool known = ::pread(promptRecordFd, &last, sizeof last, 0) == sizeof last;
  bool recorded = ::pwrite(promptRecordFd, &runToken, sizeof runToken, 0) == sizeof runToken;
  return !known || !recorded || last != runToken;
}

// Ends the turn at the terminal: its mode as found, the lock given back.
void ReleaseTerminal() {
  terminalTaken = false;
  if (terminalModeSet) {
    ::tcsetattr(terminalFd, TCSANOW, &savedMode);
    terminalModeSet = 0;
  }
  if (lockHeld) {
    ::flock(lockFd, LOCK_UN);
    lockHeld = 0;
  }
}

// Reads one byte from the terminal; waitMillis < 0 waits without limit.
// Returns -1 at the end of input or on failure, -2 on time-out.
int ReadTerminalByte(int waitMillis) {
  for (;;) {
    if (waitMillis >= 0) {
      struct pollfd request {terminalFd, POLLIN, 0};
      int ready = ::poll(&request, 1, waitMillis);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (ready == 0) return -2;
    }
    unsigned char byte = 0;
    ssize_t got = ::read(terminalFd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

// ---- Input file ----
constinit thread_local int inputFd = -1;
constinit thread_local bool inputIsStream = false;  // an input that is no regular file

// One read of a stream input (standard input or a named pipe or device).
std::size_t ReadStandardInput(std::uint8_t* dest, std::size_t count, int& error) {
  for (;;) {
    ssize_t got = ::read(inputFd, dest, count);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    error = errno;
    return 0;
  }
}

// The current directory, or false when it cannot be determined (deleted,
// or a step above it not searchable).
bool CurrentDirectory(std::string& directory) {
  directory.assign(PATH_MAX, '\0');
  while (::getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE) return false;
    directory.resize(directory.size() * 2);
  }
  directory.resize(std::strlen(directory.c_str()));
  // Older Linux kernels give a deleted directory as "(unreachable)/...":
  // no path.
  return !directory.empty() && directory.front() == '/';
}

// Ends the program after a failed write of the report: nothing more is
// written to standard output.
[[noreturn]] void FailReport(int error) {
  ConsoleFill = 0;
  const bool onThreads = Shared::ChecksOnThreads.load();
  if (onThreads) {
    // One message and one end, whichever check's write failed first.
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    if (ending.test_and_set())
      for (;;) ::pause();
  }
  RestoreTerminal();
  const char* reason = std::strerror(error);
  std::string line(WriteFailureMessage);
  line += reason;
  line += '\n';
  WriteBestEffort(STDERR_FILENO, line.data(), line.size());
  if (inputFd >= 0) ::close(inputFd);
  if (onThreads) std::_Exit(20);
  std::exit(20);
}

// Drops the last component of an absolute path ("/" stays "/").
void DropLastComponent(std::string& path) {
  std::size_t slash = path.find_last_of('/');
  path.resize(slash == 0 ? 1 : slash);
}

}  // namespace

void WriteText(std::string_view text) {
  if (Shared::ActiveOverride) {
    Shared::ActiveOverride->Write(text);
    return;
  }
  // An empty view may carry a null pointer, which memcpy must not get.
  if (text.empty()) return;
  if (text.size() > ConsoleBufferSize - ConsoleFill) {
    FlushConsoleBuffer();
    if (text.size() >= ConsoleBufferSize) {
      HandOn(text.data(), text.size());
      return;
    }
  }
  std::memcpy(ConsoleBuffer + ConsoleFill, text.data(), text.size());
  ConsoleFill += text.size();
}

void WriteLineEnd() { WriteText("\n"); }
std::string_view ReportLineEnd() { return "\n"; }
void WriteCarriageReturn() { WriteText("\r"); }

void FlushOutput() {
  if (!Shared::ActiveOverride) FlushConsoleBuffer();
}

void TakeTerminal() {
  if (Shared::ActiveOverride || !OpenTerminal()) return;
  if (lockFd < 0) lockFd = OpenTerminalLock();
  // Waits for the other runs' turns; a system without such locks (ENOLCK)
  // goes on without one.
  int locked = -1;
  while ((locked = ::flock(lockFd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  lockHeld = locked == 0;
  terminalTaken = true;
  // The mode as this turn finds it (another run may have had the terminal
  // since the last prompt). Set before the copy: a background job stops
  // here, as at its first prompt before.
  struct termios found {};
  if (::tcgetattr(terminalFd, &found) == 0) {
    savedMode = found;
    rawMode = found;
    rawMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    rawMode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    rawMode.c_cc[VMIN] = 1;
    rawMode.c_cc[VTIME] = 0;
    if (::tcsetattr(terminalFd, TCSANOW, &rawMode) == 0) terminalModeSet = 1;
  }
  // Keys typed before the warning is shown answer nothing.
  ::tcflush(terminalFd, TCIFLUSH);
}

void SetReportTitle(std::string_view title) {
  reportTitle = title;
  titleShown = false;
}

void BeginPrompt(std::string_view shown) {
  if (Shared::ActiveOverride) {
    Shared::ActiveOverride->PromptBegins(shown);
    return;
  }
  if (!OpenTerminal()) return;
  promptShownSize = std::min(shown.size(), sizeof promptShown);
  std::memcpy(promptShown, shown.data(), promptShownSize);
  copyToTerminal = ::isatty(STDOUT_FILENO) == 0;
  // The terminal shows which file is asked about; the report has it already.
  // Shown again when another run has prompted here since, whose copy now
  // stands above this one. Every prompt is recorded, copied or not.
  bool otherRunPrompted = OtherRunPromptedSince();
  if (copyToTerminal && (!titleShown || otherRunPrompted)) {
    titleShown = true;
    std::string line = reportTitle + "\n";
    WriteTerminal(line.data(), line.size());
  }
  // Pending before the copy goes out: a signal that finds the prompt on the
  // terminal also finds the flag.
  promptPending = 1;
  if (copyToTerminal) WriteTerminal(promptShown, promptShownSize);
}

void EndPrompt(std::string_view closing, bool runGoesOn) {
  if (Shared::ActiveOverride) {
    Shared::ActiveOverride->PromptEnds(closing);
    return;
  }
  if (promptPending) {
    promptPending = 0;
    if (copyToTerminal) WriteTerminal(closing.data(), closing.size());
  }
  if (runGoesOn) ReleaseTerminal();
}

KeyPress ReadKeyPress() {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->ReadKey();
  KeyPress key;
  if (!OpenTerminal()) return key;
  int byte = ReadTerminalByte(-1);
  if (byte < 0) return key;
  keyWasRead = 1;
  key.Available = true;
  if (byte != 27) {
    key.CharCode = static_cast<std::uint8_t>(byte);
    return key;
  }
  // Esc alone, or the start of a key that sends a sequence.
  int next = ReadTerminalByte(EscapeSequenceMillis);
  if (next == -2 || next == -1) {
    key.CharCode = 27;
    return key;
  }
  // A multi-byte key: take the whole sequence; it has no character.
  int last = next;
  if (next == '[') {
    // CSI: parameter and intermediate bytes, then one final byte 0x40..0x7E.
    // The Linux console's F1..F5 send ESC [ [ A..E: a '[' right after the
    // CSI opens the sequence, and the letter after it ends it.
    for (bool firstPart = true;; firstPart = false) {
      int part = ReadTerminalByte(EscapeSequenceMillis);
      if (part < 0) break;
      last = part;
      if (firstPart && part == '[') continue;
      if (part >= 0x40 && part <= 0x7E) break;
    }
  } else if (next == 'O') {
    int part = ReadTerminalByte(EscapeSequenceMillis);
    if (part >= 0) last = part;
  }
  key.CharCode = 0;
  key.KeyCode = static_cast<std::uint8_t>(last);
  return key;
}

std::string ExpandFileName(std::string_view name) {
  std::string full;
  if (name.empty() || name.front() != '/') {
    // Without a current directory the name is left to the system as given:
    // resolved against anything else it would name another file.
    if (!CurrentDirectory(full)) return std::string(name);
    full += '/';
  }
  full.append(name);

  // Split into components; "." and ".." are resolved as the system resolves
  // them when it opens the name: ".." is the parent of the directory that
  // the path so far really names, so symbolic links are followed first.
  std::string resolved = "/";
  std::size_t start = 0;
  bool endsInDirectory = false;  // the name ends in "/", "." or ".."
  while (start <= full.size()) {
    std::size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string_view part(full.data() + start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      endsInDirectory = true;
      continue;
    }
    if (part == "..") {
      char physical[PATH_MAX];
      struct stat status {};
      if (::realpath(resolved.c_str(), physical) != nullptr && ::stat(physical, &status) == 0 &&
          S_ISDIR(status.st_mode)) {
        resolved = physical;
        DropLastComponent(resolved);
      } else {
        // The path so far names no directory, so the system fails the name
        // here; the step is kept as given and the open fails the same way.
        if (resolved.back() != '/') resolved += '/';
        resolved += "..";
      }
      endsInDirectory = true;
      continue;
    }
    if (resolved.back() != '/') resolved += '/';
    resolved.append(part);
    endsInDirectory = false;
  }
  // A name given as a directory ("dir/") keeps its final separator; one that
  // ends in "." or ".." names that directory itself.
  if (endsInDirectory && !name.empty() && name.back() == '/' && resolved.back() != '/')
    resolved += '/';
  return resolved;
}

std::string SystemFileName(const std::string& expanded, const std::string& given) {
  // PATH_MAX counts the terminating NUL.
  if (expanded.size() >= PATH_MAX && !given.empty()) return given;
  return expanded;
}

bool FileExists(const std::string& name) {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->Exists(name);
  struct stat status {};
  return ::lstat(name.c_str(), &status) == 0;
}

bool RegularFileExists(const std::string& name) {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->IsRegularFile(name);
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool EntryExists(const std::string& name) {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->IsEntry(name);
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0;
}

namespace {

// The result of a failed stat or open of an input name, by its errno.
OpenResult OpenFailureOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:  // a step of the name is no directory: nothing there
      return OpenResult::NotFound;
    case EISDIR:
      return OpenResult::Directory;
    case EACCES:
    case EPERM:
      return OpenResult::PermissionDenied;
    default:  // ELOOP, ENAMETOOLONG, ENXIO (a socket), EMFILE, ...
      return OpenResult::Failed;
  }
}

}  // namespace

OpenResult OpenInputName(const std::string& name, bool streams) {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->OpenNamed(name, streams);
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) return OpenFailureOf(errno);
  if (S_ISDIR(status.st_mode)) return OpenResult::Directory;
  if (!S_ISREG(status.st_mode) && !streams) return OpenResult::Failed;
  // O_NONBLOCK keeps a device that waits for a line (a serial port) from
  // holding the open; a pipe opened without it waits for its writer, as
  // any reader does, instead of meeting an end before the writer came.
  int flags = O_RDONLY | O_CLOEXEC;
  if (!S_ISFIFO(status.st_mode)) flags |= O_NONBLOCK;
  int fd = -1;
  while ((fd = ::open(name.c_str(), flags)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return OpenFailureOf(errno);
  // What was opened counts: the name may have been replaced since.
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode) ||
      (!S_ISREG(status.st_mode) && !streams)) {
    bool directory = S_ISDIR(status.st_mode);
    ::close(fd);
    return directory ? OpenResult::Directory : OpenResult::Failed;
  }
  // O_NONBLOCK changes nothing for a regular file's reads: cleared only
  // for the rest.
  if (!S_ISREG(status.st_mode)) {
    int descriptorFlags = ::fcntl(fd, F_GETFL);
    if (descriptorFlags >= 0) ::fcntl(fd, F_SETFL, descriptorFlags & ~O_NONBLOCK);
  }
  inputFd = fd;
  inputIsStream = !S_ISREG(status.st_mode);
  if (inputIsStream) Shared::StandardInputStream.Start(ReadStandardInput, ESPIPE);
  return OpenResult::Opened;
}

bool OpenInputFile(const std::string& name) {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->Open(name);
  // O_NONBLOCK: opening a FIFO without a writer must not wait.
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  inputFd = fd;
  inputIsStream = false;
  return true;
}

bool OpenStandardInput() {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->OpenStandardInput();
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) != 0 || S_ISDIR(status.st_mode)) return false;
  // A descriptor of its own: closing the input leaves standard input alone.
  int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  inputFd = fd;
  inputIsStream = !S_ISREG(status.st_mode);
  if (inputIsStream) Shared::StandardInputStream.Start(ReadStandardInput, ESPIPE);
  return true;
}

bool InputIsRegularFile() { return Shared::ActiveOverride || !inputIsStream; }

bool InputFileIsOpen() {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->IsOpen();
  return inputFd >= 0;
}

std::size_t ReadInputFile(std::uint8_t* dest, std::size_t count, int& error) {
  error = 0;
  if (Shared::ActiveOverride) return Shared::ActiveOverride->Read(dest, count, error);
  if (inputIsStream) return Shared::StandardInputStream.Read(dest, count, error);
  std::size_t delivered = 0;
  while (delivered < count) {
    ssize_t got = ::read(inputFd, dest + delivered, count - delivered);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    delivered += static_cast<std::size_t>(got);
  }
  return delivered;
}

int SeekInputFile(std::int64_t position) {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->Seek(position);
  if (inputIsStream) return Shared::StandardInputStream.Seek(position);
  if (::lseek(inputFd, static_cast<off_t>(position), SEEK_SET) < 0) return errno;
  return 0;
}

std::int64_t InputFilePosition() {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->Position();
  if (inputIsStream) return Shared::StandardInputStream.Position();
  off_t position = ::lseek(inputFd, 0, SEEK_CUR);
  return position < 0 ? 0 : static_cast<std::int64_t>(position);
}

bool InputFileAtEnd() {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->AtEnd();
  if (inputIsStream) return Shared::StandardInputStream.AtEnd();
  struct stat status {};
  if (::fstat(inputFd, &status) != 0) return true;
  return InputFilePosition() >= static_cast<std::int64_t>(status.st_size);
}

void AbandonInputFile() {
  if (Shared::ActiveOverride) {
    Shared::ActiveOverride->Close();
    return;
  }
  if (inputFd >= 0) ::close(inputFd);
  inputFd = -1;
  inputIsStream = false;
}

void CloseInputFile() {
  if (!Shared::ActiveOverride && inputIsStream) Shared::StandardInputStream.AtEnd();
  AbandonInputFile();
}

std::uint8_t* AllocateBlock(std::size_t size) {
  if (Shared::ActiveOverride && !Shared::ActiveOverride->AllowAllocation(size)) return nullptr;
  return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
}

void ReleaseBlock(std::uint8_t* block) { std::free(block); }

std::uint8_t* AllocateLargeBlock(std::size_t size, std::size_t largePageBytes, std::size_t parts) {
  if (size == 0) size = 1;
  if (parts == 0 || size % parts != 0) parts = 1;
  const std::size_t part = size / parts;
#ifdef MADV_HUGEPAGE
  // Transparent huge pages of 2 MiB: only the whole ones an aligned range
  // covers can be huge, so the block starts at a multiple of 2 MiB (mapped
  // 2 MiB longer, the excess unmapped again), and the huge part of each
  // part is exactly the first whole pages asked for.
  constexpr std::size_t LargePage = LargePageBytes;
  const std::size_t wanted = std::min(largePageBytes, part);
  const std::size_t large = size > SIZE_MAX - LargePage ? 0
                            : std::min((wanted + LargePage / 2) & ~(LargePage - 1), part & ~(LargePage - 1));
  if (large > 0) {
    void* mapped =
        ::mmap(nullptr, size + LargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* const start = static_cast<std::uint8_t*>(mapped);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = ((address + LargePage - 1) & ~std::uintptr_t{LargePage - 1}) - address;
    std::uint8_t* const block = start + head;
    // The mapping is kept + 2 MiB long (whole ordinary pages): what lies
    // past the block's last page goes back too, so that the block is
    // released by its size alone.
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::size_t page = pageSize > 0 ? static_cast<std::size_t>(pageSize) : 4096;
    const std::size_t kept = (size + page - 1) / page * page;
    if (head > 0) (void)::munmap(start, head);
    if (head < LargePage) (void)::munmap(block + kept, LargePage - head);
    // A refusal leaves ordinary pages. The rest of a part gets ordinary
    // pages even where every mapping gets huge pages unasked: a piece's
    // output seldom reaches it, and a huge page touched is cleared whole.
    for (std::size_t k = 0; k < parts; ++k) {
      std::uint8_t* const from = block + k * part;
      const std::size_t length = k + 1 < parts ? part : kept - k * part;
      (void)::madvise(from, large, MADV_HUGEPAGE);
      if (length > large) (void)::madvise(from + large, length - large, MADV_NOHUGEPAGE);
    }
    return block;
  }
#else
  (void)largePageBytes;
  (void)part;
#endif
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  return static_cast<std::uint8_t*>(block);
}

void ReleaseLargeBlock(std::uint8_t* block, std::size_t size) {
  if (block != nullptr) ::munmap(block, size == 0 ? 1 : size);
}

void WriteErrorLine(std::string_view text) {
  if (Shared::ActiveOverride) {
    Shared::ActiveOverride->WriteError(text);
    return;
  }
  std::string line(text);
  line += '\n';
  WriteBestEffort(STDERR_FILENO, line.data(), line.size());
}

void EndProgram(int exitCode) {
  Shared::LeaveTrapIfActive(exitCode);
  FlushConsoleBuffer();
  RestoreTerminal();
  if (inputFd >= 0) ::close(inputFd);
  std::exit(exitCode);
}

void SetCommandLine(int argc, char** argv) {
  // A closed standard output would be taken by the next open (the input
  // file, the terminal), and the report would go there or vanish: hold its
  // place with a descriptor that refuses writes.
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF) {
    int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (placeholder >= 0 && placeholder != STDOUT_FILENO) {
      ::dup2(placeholder, STDOUT_FILENO);
      ::close(placeholder);
    }
  }
  Shared::KeepArguments(argc, argv);
}

const std::string_view Shared::ProgramNameSeparators = "/";

// For the positional reads of InputAtPosix.cpp.
int InputFileDescriptor() { return inputFd; }

std::intptr_t Shared::InputForWorker() { return inputFd; }
void Shared::InheritInput(std::intptr_t input) { inputFd = static_cast<int>(input); }

bool TerminalAvailable() {
  if (Shared::ActiveOverride) return false;
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

NameKind KindOfName(const std::string& name, bool followLinks) {
  struct stat status {};
  int result = followLinks ? ::stat(name.c_str(), &status) : ::lstat(name.c_str(), &status);
  if (result != 0) return NameKind::Missing;
  if (S_ISREG(status.st_mode)) return NameKind::RegularFile;
  if (S_ISDIR(status.st_mode)) return NameKind::Directory;
  return NameKind::Other;
}

bool ReadDirectory(const std::string& name, std::vector<std::string>& entries,
                   std::string& reason) {
  entries.clear();
  DIR* directory = ::opendir(name.c_str());
  if (directory == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) break;
    std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    entries.emplace_back(entryName);
  }
  const int error = errno;
  ::closedir(directory);
  if (error != 0) {
    reason = std::strerror(error);
    return false;
  }
  return true;
}

namespace {
int nameListFd = -1;
}  // namespace

bool OpenNameList(const std::string& name, std::string& reason) {
  nameListFd = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (nameListFd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(nameListFd, &status) == 0 && S_ISDIR(status.st_mode)) {
    reason = std::strerror(EISDIR);
    if (nameListFd != STDIN_FILENO) ::close(nameListFd);
    nameListFd = -1;
    return false;
  }
  return true;
}

std::size_t ReadNameList(char* dest, std::size_t count) {
  if (nameListFd < 0) return 0;
  for (;;) {
    ssize_t got = ::read(nameListFd, dest, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      nameListFd = -1;  // the end, or a failure: nothing more is read
      return 0;
    }
    return static_cast<std::size_t>(got);
  }
}

void WriteReportBytes(const char* data, std::size_t size) { WriteAll(data, size); }

void EndCheck() {
  FlushConsoleBuffer();
  if (terminalTaken) ReleaseTerminal();
  if (inputFd >= 0) ::close(inputFd);
  inputFd = -1;
  inputIsStream = false;
}

}  // namespace Platform
