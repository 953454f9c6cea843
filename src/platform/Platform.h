// The platform layer: everything the checker needs from the operating system
// (console, keyboard, file names, the input file, memory, program end).
// The rest of the program calls only these functions. Posix.cpp implements
// them; a test or fuzz build may install a PlatformOverride that serves the
// input file from memory, scripts the keyboard and captures the console.
#ifndef VARNLEX_PLATFORM_PLATFORM_H
#define VARNLEX_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Platform {

// ---- Console output (standard output, buffered) ----
void WriteText(std::string_view text);
void WriteLineEnd();
void WriteCarriageReturn();
void FlushOutput();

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
// without waiting for Enter, also when standard input is redirected.
KeyPress ReadKeyPress();

// ---- File names ----
// The fully qualified form of a name: the current directory in front of a
// relative name, "." and ".." steps resolved as the system would resolve them
// when opening the name. Case is kept.
std::string ExpandFileName(std::string_view name);
#ifdef _WIN32
inline constexpr char DirectorySeparator = '\\';
#else
inline constexpr char DirectorySeparator = '/';
#endif

// ---- The input file ----
// Opens a regular file for reading; false for anything that cannot be opened
// or is not a regular file. Never blocks.
bool OpenInputFile(const std::string& name);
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

// ---- Memory ----
// A block of size bytes, or nullptr when the memory cannot be had.
std::uint8_t* AllocateBlock(std::size_t size);
void ReleaseBlock(std::uint8_t* block);

// ---- Program end ----
// Flushes the console, restores the terminal and ends the program.
[[noreturn]] void EndProgram(int exitCode);

// ---- Command line ----
void SetCommandLine(int argc, char** argv);
int ParameterCount();
std::string_view Parameter(int index);  // 1-based, as on the command line
// The name part of the program's own file, without directory and extension.
std::string_view ProgramName();

// ---- Override for in-process runs (tests, fuzzing) ----
// While an override is installed, every function above forwards to it
// (console, keyboard, input file, memory, program end).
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
};
void InstallOverride(PlatformOverride* override);

// Runs body() with the program end trapped: EndProgram inside it returns
// here instead of ending the process. Returns the exit code, or -1 when body
// returned normally. The code between must hold no object with a destructor
// on its stack frames when it ends the program (messages are fixed buffers).
int RunTrapped(void (*body)(void*), void* context);

}  // namespace Platform

#endif
