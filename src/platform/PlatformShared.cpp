// The parts of the platform layer that need no system call of their own:
// the override pointer, the command line once it is held as UTF-8, the
// program's name for the usage line, the trap of in-process runs and the
// history of a stream read from standard input. Owns the records declared
// in PlatformShared.h.
#include "platform/PlatformShared.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace Platform {

namespace Shared {

constinit thread_local PlatformOverride* ActiveOverride = nullptr;
std::atomic<bool> ChecksOnThreads{false};

namespace {
char firstThreadConsole[ConsoleBufferSize];
}  // namespace

constinit thread_local char* ConsoleBuffer = firstThreadConsole;
constinit thread_local std::size_t ConsoleFill = 0;
constinit thread_local ReportSink* ActiveReportSink = nullptr;

namespace {

int argumentCount = 0;
char** argumentValues = nullptr;

// Per thread: each check on a thread of its own is trapped on its own.
thread_local std::jmp_buf trapPoint;
constinit thread_local bool trapActive = false;

}  // namespace

void KeepArguments(int count, char** values) {
  argumentCount = count;
  argumentValues = values;
}

void LeaveTrapIfActive(int exitCode) {
  if (!trapActive) return;
  trapActive = false;
  std::longjmp(trapPoint, exitCode + 1);
}

InputStream StandardInputStream;

void InputStream::Start(RawRead raw, int seekError) {
  raw_ = raw;
  seekError_ = seekError;
  received_ = 0;
  position_ = 0;
  drained_ = false;
}

std::size_t InputStream::Read(std::uint8_t* dest, std::size_t count, int& error) {
  error = 0;
  const auto ringSize = static_cast<std::int64_t>(ring_.size());
  std::size_t delivered = 0;
  while (delivered < count) {
    if (position_ < received_) {
      // Bytes read before and stepped back over: from the ring, in at most
      // two pieces (it wraps).
      auto at = static_cast<std::size_t>(position_ % ringSize);
      std::size_t piece = std::min({count - delivered, static_cast<std::size_t>(received_ - position_),
                                    ring_.size() - at});
      std::memcpy(dest + delivered, ring_.data() + at, piece);
      position_ += static_cast<std::int64_t>(piece);
      delivered += piece;
      continue;
    }
    if (drained_) break;
    std::size_t got = raw_(dest + delivered, count - delivered, error);
    if (got == 0) break;  // the end, or a failure (error set)
    // Into the ring: only the last ring-full of them can be stepped back to.
    std::size_t keep = std::min(got, ring_.size());
    for (std::size_t i = got - keep; i < got; ++i)
      ring_[static_cast<std::size_t>((received_ + static_cast<std::int64_t>(i)) % ringSize)] =
          dest[delivered + i];
    received_ += static_cast<std::int64_t>(got);
    position_ = received_;
    delivered += got;
  }
  return delivered;
}

int InputStream::Seek(std::int64_t position) {
  std::int64_t kept = std::min<std::int64_t>(received_, static_cast<std::int64_t>(ring_.size()));
  if (position < received_ - kept || position > received_) return seekError_;
  position_ = position;
  return 0;
}

bool InputStream::AtEnd() {
  if (position_ < received_) return false;
  // Read to the end, so that the writer of a pipe sees its data taken and
  // ends normally; what follows is counted, not kept.
  bool more = false;
  std::uint8_t scratch[4096];
  int error = 0;
  while (!drained_ && raw_(scratch, sizeof scratch, error) != 0) more = true;
  drained_ = true;
  return !more;
}

}  // namespace Shared

int ParameterCount() { return Shared::argumentCount > 0 ? Shared::argumentCount - 1 : 0; }

std::string_view Parameter(int index) {
  if (index < 1 || index >= Shared::argumentCount) return {};
  return Shared::argumentValues[index];
}

std::string_view ProgramName() {
  std::string_view path = Shared::argumentCount > 0 ? Shared::argumentValues[0] : "varnlex";
  std::size_t separator = path.find_last_of(Shared::ProgramNameSeparators);
  if (separator != std::string_view::npos) path.remove_prefix(separator + 1);
  std::size_t dot = path.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
  return path;
}

void InstallOverride(PlatformOverride* override) { Shared::ActiveOverride = override; }

void SetReportSink(ReportSink* sink) {
  if (sink != nullptr) Shared::ChecksOnThreads.store(true);
  Shared::ActiveReportSink = sink;
}

bool StartCheckThread() {
  auto* own = static_cast<char*>(std::malloc(Shared::ConsoleBufferSize));
  if (own == nullptr) return false;
  Shared::ConsoleBuffer = own;
  Shared::ConsoleFill = 0;
  return true;
}

void EndCheckThread() {
  if (Shared::ConsoleBuffer != Shared::firstThreadConsole) std::free(Shared::ConsoleBuffer);
  Shared::ConsoleBuffer = Shared::firstThreadConsole;
  Shared::ConsoleFill = 0;
}

int RunTrapped(void (*body)(void*), void* context) {
  // setjmp must be called in a frame that stays alive while body runs.
  int code = setjmp(Shared::trapPoint);
  if (code != 0) return code - 1;
  Shared::trapActive = true;
  body(context);
  Shared::trapActive = false;
  return -1;
}

}  // namespace Platform
