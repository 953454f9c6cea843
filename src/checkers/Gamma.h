// The gamma (gAMA), chromaticities (cHRM) and significant bits (sBIT) chunks.
#ifndef VARNLEX_CHECKERS_GAMMA_H
#define VARNLEX_CHECKERS_GAMMA_H

#include <cstdint>

// The gamma of the latest gAMA chunk that held a whole value, times 100000;
// the sRGB handler compares it with the gamma of an sRGB image.
struct GammaRecord {
  bool Decoded = false;
  std::int32_t Value = 0;
};
extern constinit thread_local GammaRecord LatestGamma;

// The gAMA value that goes with sRGB: 1/2.2 rounded, times 100000.
inline constexpr std::int32_t SrgbGamma = 45455;

void HandleGAMA();
void HandleCHRM();
void HandleSBIT();

// The first tests of every chunk that may appear once, before PLTE and the
// image data: the repetition, then "after IDAT", then "after PLTE".
void CheckOnceBeforePlte();

void ResetGamma();

#endif
