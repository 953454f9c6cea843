// Placeholder until the scanline walk lands.
#include "imagedata/Scanlines.h"
#include "platform/Platform.h"
std::array<std::int64_t, 6> FilterStats{};
void WalkScanlines(const std::uint8_t*, std::uint32_t) {}
void CountFilter() {}
void PrintFilterStats() { Platform::CloseInputFile(); }
void ResetScanlines() { FilterStats.fill(0); }
