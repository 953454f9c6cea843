// Positional reads of the input file for the worker threads of the parallel
// image-data check: reads at a given offset that leave the sequential
// reader's file position alone, safe to call from several threads at once,
// and the number of cores the process may run on. InputAt.cpp serves an
// installed PlatformOverride; InputAtPosix.cpp and InputAtWindows.cpp the
// real file, one per system.
#ifndef VARNLEX_PLATFORM_INPUTAT_H
#define VARNLEX_PLATFORM_INPUTAT_H

#include <cstddef>
#include <cstdint>

namespace Platform {

class PlatformOverride;

// The open input as the worker threads read it: taken by the thread that
// runs the check (BeginInputAt) and handed to them, so that they read no
// record of the run itself (which may be the calling thread's own).
struct InputAtSource {
  PlatformOverride* Override = nullptr;  // the in-process override serving the input, or
  std::intptr_t System = -1;             // the system's descriptor or read handle
};

// True when the open input can be read at any offset: a regular file (or
// the in-process override's file); source then names it for ReadInputAt,
// until EndInputAt.
bool BeginInputAt(InputAtSource& source);
void EndInputAt(InputAtSource& source);
// Reads up to count bytes at offset; fewer only at the end of the file or
// on an error. Thread-safe; the file position of ReadInputFile is unchanged.
std::size_t ReadInputAt(const InputAtSource& source, std::int64_t offset, std::uint8_t* dest,
                        std::size_t count);
// Cores in the process's affinity mask (at least 1).
unsigned AvailableCores();

namespace InputAtSystem {
// The system's half of the functions above, for the real file.
bool Begin(std::intptr_t& system);
void End(std::intptr_t system);
std::size_t ReadAt(std::intptr_t system, std::int64_t offset, std::uint8_t* dest, std::size_t count);
unsigned Cores();
}  // namespace InputAtSystem

// The open input's descriptor (-1 when none) or handle, kept by Posix.cpp
// or Windows.cpp.
#ifdef _WIN32
void* InputFileHandle();
#else
int InputFileDescriptor();
#endif

}  // namespace Platform

#endif
