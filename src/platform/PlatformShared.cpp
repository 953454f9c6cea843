// The parts of the platform layer that need no system call: the override
// pointer, the command line once it is held as UTF-8, the program's name
// for the usage line and the trap of in-process runs. Owns the records
// declared in PlatformShared.h.
#include "platform/PlatformShared.h"

#include <csetjmp>

namespace Platform {

namespace Shared {

PlatformOverride* ActiveOverride = nullptr;

namespace {

int argumentCount = 0;
char** argumentValues = nullptr;

std::jmp_buf trapPoint;
bool trapActive = false;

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
