// The platform layer: everything the checker needs from the operating system
// (console, keyboard, file names, the input file, memory, program end).
// The rest of the program calls only these functions. Posix.cpp and
// Windows.cpp implement them, one per system, beside PlatformShared.cpp
// (what needs no system call: the override, the command line's parameters,
// the program's name, the trap); a test or fuzz build may
// install a PlatformOverride that serves the input file from memory, scripts
// the keyboard and captures the console.
#ifndef VARNLEX_PLATFORM_PLATFORM_H
#define VARNLEX_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// ---- Console output (standard output, buffered) ----
// Any failed write of the report ends the program at once, from inside the
// call that found it: the terminal is restored as by EndProgram, one line
// WriteFailureMessage + the system's reason goes to standard error, nothing
// more goes to standard output, and the exit code is 20. (A closed pipe
// whose signal is at its default still ends the program by that signal.)
inline constexpr std::string_view WriteFailureMessage = "varnlex: cannot write the report: ";
void WriteText(std::string_view text);
void WriteLineEnd();
// The same line end as text, for a line written whole with
// WriteReportBytes (a --brief line).
std::string_view ReportLineEnd();
void WriteCarriageReturn();
void FlushOutput();

// ---- The continue prompt on the terminal ----
// A warning that asks is about to be written. The run takes its turn at the
// terminal: an advisory lock on it (several runs on one terminal ask one
// after another; while waiting, nothing is written to the terminal), the
// terminal's mode as found now is kept, the key mode is set, and keys
// already typed are discarded, so that only a key pressed after the warning
// appeared answers it. Without a terminal nothing happens.
void TakeTerminal();
// The report's first line (without its line end), for the terminal: written
// there before the first copy of a prompt, and again before a later copy
// whenever another run has prompted at that terminal since this run's last
// prompt (the runs keep a record of the last one beside the terminal's
// lock; where none can be kept, before every copy).
void SetReportTitle(std::string_view title);
// A prompt begins: shown is what the report holds of it (the warning line
// with its line end, then the prompt without one), already written to
// standard output and flushed; keys are read next. When standard output is
// not a terminal but a controlling terminal exists, the platform writes
// shown to that terminal too, so the user sees the question. Until
// EndPrompt, shown is written to the terminal again each time the program
// is continued after a stop (Ctrl-Z, then fg), and a signal that ends the
// program writes a line end to the terminal first.
void BeginPrompt(std::string_view shown);
// The prompt is answered: closing is what followed it in the report (the
// blanking after yes or always, "*** Halted." with its line end after no);
// the terminal's copy, if one was written, ends the same way. Line ends in
// shown and closing are single '\n' bytes, written as the terminal needs.
// When the run goes on, the report's closing has been flushed and the
// terminal's mode as TakeTerminal found it is put back and its lock
// released here; otherwise the end of the program, which follows at once,
// does both after the report's last line.
void EndPrompt(std::string_view closing, bool runGoesOn);

// True when there is a terminal (a console) to ask at; false under an
// override.
bool TerminalAvailable();

// ---- Keyboard ----
// One key press: a character code, or 0 with a key code for a key without a
// character (a cursor or function key). Available is false when there is no
// keyboard to read (no terminal, or its input ended or failed).
struct KeyPress {
  bool Available = false;
  std::uint8_t CharCode = 0;
  std::uint8_t KeyCode = 0;
};
// Waits for one key press on the controlling terminal, without echo and
// without waiting for Enter, also when standard input is redirected; only
// between TakeTerminal and EndPrompt. A run in which a key was read
// discards, at its end (EndProgram, a write failure, a signal), the keys
// typed and not read, unless another run has its turn at the terminal; a
// run that read no key leaves them to the shell.
KeyPress ReadKeyPress();

// ---- File names ----
// The fully qualified form of a name: the current directory in front of a
// relative name, "." and ".." steps resolved as the system would resolve them
// when opening the name. Case is kept. When the current directory cannot be
// determined (it has been deleted, say), a relative name is returned as
// given, so the system decides when it is opened.
std::string ExpandFileName(std::string_view name);
#ifdef _WIN32
inline constexpr char DirectorySeparator = '\\';
#else
inline constexpr char DirectorySeparator = '/';
#endif
// The name to hand the system for an expanded name: the expanded name
// itself, unless it is longer than the system accepts. Then on POSIX the
// name as given (given: the parameter with the same extension added; empty
// when there is none to take), on Windows the long-path form (\\?\), which
// Windows also gets for every expanded name of MAX_PATH (260) characters or
// more.
std::string SystemFileName(const std::string& expanded, const std::string& given);
// True when something of that name exists (of any kind), false when the
// system says there is no such entry or cannot look.
bool FileExists(const std::string& name);
// True when the name is that of a regular file (a symbolic link followed).
bool RegularFileExists(const std::string& name);
// True when the name, a symbolic link followed, is that of an existing entry
// of any kind (a regular file, a directory, a pipe, a device, a socket); on
// Windows, of a named pipe (\\.\pipe\...) that exists, tested without
// connecting to it, and of no other name in the device namespace.
bool EntryExists(const std::string& name);

// ---- Names of a run of several files ----
enum class NameKind { Missing, RegularFile, Directory, Other };
// What a name is: with followLinks a symbolic link counts as what it
// names; without, a link is Other.
NameKind KindOfName(const std::string& name, bool followLinks);
// The names of a directory's entries ("." and ".." left out), in no
// particular order; false with the system's reason when it cannot be read.
bool ReadDirectory(const std::string& name, std::vector<std::string>& entries,
                   std::string& reason);
// The list of names of --files-from: a file, or standard input for "-".
// One list per process. Open gives false with the system's reason; Read
// gives up to count bytes, 0 at the end, and stops at the first failure.
bool OpenNameList(const std::string& name, std::string& reason);
std::size_t ReadNameList(char* dest, std::size_t count);

// ---- The input file ----
// Opens a regular file for reading; false for anything that cannot be opened
// or is not a regular file. Never blocks.
bool OpenInputFile(const std::string& name);
// How OpenInputName ended.
enum class OpenResult {
  Opened,
  NotFound,          // no entry of that name (or of a directory on its way)
  Directory,         // the name is that of a directory
  PermissionDenied,  // it exists, and the system refuses to let it be read
  Failed,            // it exists and cannot be opened for any other reason
};
// Opens a named input for reading. A regular file is opened as by
// OpenInputFile. Anything else that exists and is no directory (a pipe, a
// character or block device; on Windows a named pipe \\.\pipe\...) is,
// when streams is true, opened as a stream and read as OpenStandardInput's
// stream is (InputIsRegularFile false); when streams is false it is Failed,
// never opened; so are, on Windows, all other names of the device
// namespace (NUL, CON, COM1, ...). Never blocks, but for a FIFO opened as a
// stream on POSIX: its open waits for a writer, as every reader of a FIFO
// does. (A socket's path cannot be opened: Failed.)
OpenResult OpenInputName(const std::string& name, bool streams);
// Opens standard input as the input file: a regular file, or a stream (a
// pipe, say); false for a directory or when there is none. A stream (this
// one or one OpenInputName opened) is read
// once: a step back (SeekInputFile) reaches the last StreamHistorySize bytes
// read, and InputFileAtEnd reads it to its end, dropping what it finds
// there; reading on then meets the end. CloseInputFile, the end of a check
// that went on to the end, reads a stream to its end too, so that its
// writer sees all its data taken; AbandonInputFile does not.
bool OpenStandardInput();
inline constexpr std::size_t StreamHistorySize = 65536;
// True when the open input is a regular file: positions can be read and set
// anywhere. False for a stream.
bool InputIsRegularFile();
bool InputFileIsOpen();
// Reads up to count bytes; returns the number delivered, which is smaller
// than count only at the end of the file or on an error (error then holds the
// platform's code, else 0).
std::size_t ReadInputFile(std::uint8_t* dest, std::size_t count, int& error);
// Positions the file; returns 0, or the platform's error code.
int SeekInputFile(std::int64_t position);
std::int64_t InputFilePosition();
// True when the file position is at (or past) the end of the file.
bool InputFileAtEnd();
void CloseInputFile();
// Closes the input of a run that is ending early (a fatal error).
void AbandonInputFile();

// ---- Memory ----
// A block of size bytes, or nullptr when the memory cannot be had.
std::uint8_t* AllocateBlock(std::size_t size);
void ReleaseBlock(std::uint8_t* block);
// A large block (megabytes) of work buffers, or nullptr. Its first
// largePageBytes (to the nearest whole large page; 0: none) are backed by
// large pages where the system gives them on request, for the part that
// will be filled: touching fresh memory page by page costs a fault every
// 4 KiB (about 2 us each, several milliseconds for a few megabytes). The
// rest has ordinary pages, since each large page touched is cleared whole,
// and fresh memory costs more than its faults where the system hands freed
// memory back to a host (about 1.3 ms per MiB). Released with its size. Not
// counted by an override's AllowAllocation (its callers count their own).
// With parts > 1 (dividing size), the block is that many parts of
// size / parts bytes side by side, each with its own first largePageBytes
// on large pages (a part's size a multiple of LargePageBytes keeps each on
// whole large pages): one mapping for many buffers is made and released
// with one call each, where one per buffer costs the releasing thread a
// call and a flush of every core's address cache apiece (24 buffers at 15
// threads: about 0.9 ms at the end of a 60 ms check).
inline constexpr std::size_t LargePageBytes = std::size_t{2} << 20;
std::uint8_t* AllocateLargeBlock(std::size_t size, std::size_t largePageBytes, std::size_t parts = 1);
void ReleaseLargeBlock(std::uint8_t* block, std::size_t size);

// ---- Standard error ----
// One line (the line end added) to standard error, best effort: for the
// messages that are no part of the report.
void WriteErrorLine(std::string_view text);

// ---- Program end ----
// Flushes the console (a failure there is a write failure, see above),
// restores the terminal and ends the program.
[[noreturn]] void EndProgram(int exitCode);

// ---- Command line ----
// Called first, before any output. A closed standard output stays closed
// to the program (no file opened later takes its place), so writing the
// report fails as it must.
void SetCommandLine(int argc, char** argv);
int ParameterCount();
std::string_view Parameter(int index);  // 1-based, as on the command line
// The name part of the program's own file, without directory and extension.
std::string_view ProgramName();

// ---- Several checks in one process ----
// A run of several files checks each on a thread of its own, one check
// after another on each thread. A thread's report goes, whenever its
// console buffer is handed on (a flush, a full buffer, the end of a
// check), to the sink set for that thread instead of standard output.
class ReportSink {
public:
  virtual void Take(const char* data, std::size_t size) = 0;

protected:
  ~ReportSink() = default;
};
// For the calling thread; nullptr: standard output again. Once a sink has
// been set, a failed write ends the process at once (no destructors run
// under the other threads).
void SetReportSink(ReportSink* sink);
// Bytes of a report straight to standard output (a sink's way out); a
// failure ends the program as every failed write of the report does.
void WriteReportBytes(const char* data, std::size_t size);
// A thread other than the program's first that checks files: a console
// buffer of its own (false when none can be had), released by
// EndCheckThread.
bool StartCheckThread();
void EndCheckThread();
// After a check that ended inside RunTrapped: the rest of its console
// buffer handed on, the terminal given back when this check had its turn
// there (its mode as found, its lock), the input closed.
void EndCheck();

// ---- Override for in-process runs (tests, fuzzing) ----
// While an override is installed, every function above forwards to it
// (console, prompt hooks, keyboard, file names, input file, memory, program
// end).
class PlatformOverride {
public:
  virtual ~PlatformOverride() = default;
  virtual void Write(std::string_view text) = 0;
  virtual KeyPress ReadKey() = 0;
  virtual bool Open(const std::string& name) = 0;
  virtual bool IsOpen() = 0;
  virtual std::size_t Read(std::uint8_t* dest, std::size_t count, int& error) = 0;
  virtual int Seek(std::int64_t position) = 0;
  virtual std::int64_t Position() = 0;
  virtual bool AtEnd() = 0;
  virtual void Close() = 0;
  // May refuse an allocation (returns false) to test out-of-memory paths.
  virtual bool AllowAllocation(std::size_t size) { (void)size; return true; }
  // FileExists; by default every name exists.
  virtual bool Exists(const std::string& name) { (void)name; return true; }
  // RegularFileExists; by default none.
  virtual bool IsRegularFile(const std::string& name) { (void)name; return false; }
  // EntryExists; by default the regular files.
  virtual bool IsEntry(const std::string& name) { return IsRegularFile(name); }
  // OpenInputName; by default Open, a refusal taken for a name not found.
  virtual OpenResult OpenNamed(const std::string& name, bool streams) {
    (void)streams;
    return Open(name) ? OpenResult::Opened : OpenResult::NotFound;
  }
  // OpenStandardInput; by default there is none.
  virtual bool OpenStandardInput() { return false; }
  // WriteErrorLine, the line end not included.
  virtual void WriteError(std::string_view text) { (void)text; }
  // The prompt hooks, as BeginPrompt and EndPrompt get them.
  virtual void PromptBegins(std::string_view shown) { (void)shown; }
  virtual void PromptEnds(std::string_view closing) { (void)closing; }
};
void InstallOverride(PlatformOverride* override);

// Runs body() with the program end trapped: EndProgram inside it returns
// here instead of ending the process. Returns the exit code, or -1 when body
// returned normally. The code between must hold no object with a destructor
// on its stack frames when it ends the program (messages are fixed buffers).
int RunTrapped(void (*body)(void*), void* context);

}  // namespace Platform

#endif
