// Positional reads on Windows. ReadFile with an OVERLAPPED offset on a
// synchronous handle also moves that handle's file pointer, so the reads go
// through a second handle of the same file (ReOpenFile), whose pointer
// nobody else uses; the system serialises the reads on it.
#include "platform/InputAt.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace Platform::InputAtSystem {

bool Begin(std::intptr_t& system) {
  HANDLE input = static_cast<HANDLE>(InputFileHandle());
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return false;
  if (::GetFileType(input) != FILE_TYPE_DISK) return false;
  HANDLE readHandle = ::ReOpenFile(input, GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (readHandle == INVALID_HANDLE_VALUE) return false;
  system = reinterpret_cast<std::intptr_t>(readHandle);
  return true;
}

void End(std::intptr_t system) {
  HANDLE readHandle = reinterpret_cast<HANDLE>(system);
  if (readHandle != INVALID_HANDLE_VALUE && readHandle != nullptr) ::CloseHandle(readHandle);
}

std::size_t ReadAt(std::intptr_t system, std::int64_t offset, std::uint8_t* dest, std::size_t count) {
  HANDLE readHandle = reinterpret_cast<HANDLE>(system);
  std::size_t delivered = 0;
  while (delivered < count) {
    const std::size_t left = count - delivered;
    const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + delivered;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!::ReadFile(readHandle, dest + delivered, piece, &got, &where) || got == 0) break;
    delivered += got;
  }
  return delivered;
}

unsigned Cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace Platform::InputAtSystem
