// State of the platform layer that both implementations (Posix.cpp,
// Windows.cpp) keep the same way: the installed override, the command line
// as UTF-8, the trap of in-process runs and the stream behind "-".
// PlatformShared.cpp owns it; only src/platform and its tests include this
// header.
#ifndef VARNLEX_PLATFORM_PLATFORMSHARED_H
#define VARNLEX_PLATFORM_PLATFORMSHARED_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Platform.h"

namespace Platform::Shared {

// The override every platform function forwards to, or nullptr; per
// thread, as every record of a check.
extern constinit thread_local PlatformOverride* ActiveOverride;

// The calling thread's input file (a descriptor or a handle, -1 when
// none), for a worker it starts; and the worker's side, which takes it
// over. Implemented by Posix.cpp and Windows.cpp.
std::intptr_t InputForWorker();
void InheritInput(std::intptr_t input);

// Set once reports go through sinks (several checks on threads): a failed
// write then ends the process without running destructors under the
// other threads' feet.
extern std::atomic<bool> ChecksOnThreads;

// Standard output goes through one buffer per thread that checks files:
// the first thread's is static, another's comes from StartCheckThread.
// Each implementation fills and flushes it in its own way.
inline constexpr std::size_t ConsoleBufferSize = 16384;
extern constinit thread_local char* ConsoleBuffer;
extern constinit thread_local std::size_t ConsoleFill;
// Where this thread's report goes instead of standard output, if anywhere.
extern constinit thread_local ReportSink* ActiveReportSink;

// Keeps the arguments (argv[0] the program's own name) for ParameterCount,
// Parameter and ProgramName; they must stay alive until the program ends.
void KeepArguments(int count, char** values);

// The characters that end a directory part in a program's own name, defined
// by each implementation ("/" on POSIX; "\\", "/" and the drive's ":" on
// Windows).
extern const std::string_view ProgramNameSeparators;

// Inside RunTrapped: returns to it with exitCode and does not come back.
// Outside it: returns at once, and the caller ends the process.
void LeaveTrapIfActive(int exitCode);

// The input when it is a stream (standard input that is no regular file),
// over one read call of the system. Every byte delivered is kept in a ring
// of the last StreamHistorySize bytes, so that a step back within them is
// served again from memory; memory stays bounded whatever the stream's
// length. Positions count from the first byte read.
class InputStream {
public:
  // One read of up to count bytes: the number read, 0 at the end; error
  // gets the system's code of a failure (then 0 is returned).
  using RawRead = std::size_t (*)(std::uint8_t* dest, std::size_t count, int& error);
  // seekError: the code a step back beyond the ring gives.
  void Start(RawRead raw, int seekError);
  std::size_t Read(std::uint8_t* dest, std::size_t count, int& error);
  int Seek(std::int64_t position);
  std::int64_t Position() const { return position_; }
  // Reads the stream to its end; true when nothing followed the position.
  bool AtEnd();

private:
  RawRead raw_ = nullptr;
  int seekError_ = 0;
  std::int64_t received_ = 0;  // bytes read from the system so far
  std::int64_t position_ = 0;  // the next byte delivered; received_ - position_ <= ring size
  bool drained_ = false;       // AtEnd read the rest: nothing more is delivered
  std::array<std::uint8_t, StreamHistorySize> ring_{};  // byte i at ring_[i % size]
};
extern InputStream StandardInputStream;

}  // namespace Platform::Shared

#endif
