// State of the platform layer that both implementations (Posix.cpp,
// Windows.cpp) keep the same way: the installed override, the command line
// as UTF-8 and the trap of in-process runs. PlatformShared.cpp owns it;
// nothing outside src/platform includes this header.
#ifndef VARNLEX_PLATFORM_PLATFORMSHARED_H
#define VARNLEX_PLATFORM_PLATFORMSHARED_H

#include <string_view>

#include "platform/Platform.h"

namespace Platform::Shared {

// The override every platform function forwards to, or nullptr.
extern PlatformOverride* ActiveOverride;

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

}  // namespace Platform::Shared

#endif
