// Positional reads when an override serves the input (in-process runs):
// the override knows only a current position, so each read moves it there
// and back under one lock. The main thread reads nothing while the workers
// run, so its position is the one restored.
#include "platform/InputAt.h"

#include <mutex>

#include "platform/PlatformShared.h"

namespace Platform {

namespace {

std::mutex overrideLock;

}  // namespace

bool BeginInputAt(InputAtSource& source) {
  source = InputAtSource{};
  if (Shared::ActiveOverride != nullptr) {
    source.Override = Shared::ActiveOverride;
    return source.Override->IsOpen();
  }
  return InputAtSystem::Begin(source.System);
}

void EndInputAt(InputAtSource& source) {
  if (source.Override == nullptr) InputAtSystem::End(source.System);
  source = InputAtSource{};
}

std::size_t ReadInputAt(const InputAtSource& source, std::int64_t offset, std::uint8_t* dest,
                        std::size_t count) {
  PlatformOverride* active = source.Override;
  if (active == nullptr) return InputAtSystem::ReadAt(source.System, offset, dest, count);
  std::lock_guard<std::mutex> hold(overrideLock);
  const std::int64_t kept = active->Position();
  std::size_t got = 0;
  int error = 0;
  if (active->Seek(offset) == 0) got = active->Read(dest, count, error);
  active->Seek(kept);
  return got;
}

// Asked once a process: the decision for the parallel decode asks at every
// image stream, and a run of many small files would ask the system at
// every file.
unsigned AvailableCores() {
  static const unsigned cores = InputAtSystem::Cores();
  return cores;
}

}  // namespace Platform
