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

// The gAMA value that goes with sRGB: 100000/2.2 = 45454.5, rounded as the
// PNG specification gives it (45455) or truncated as many writers do
// (45454). Both are the sRGB gamma.
inline constexpr std::int32_t SrgbGamma = 45455;
inline constexpr bool IsSrgbGamma(std::int32_t value) {
  return value == SrgbGamma || value == SrgbGamma - 1;
}

void HandleGAMA();
void HandleCHRM();
void HandleSBIT();

// The first tests of every chunk that may appear once, before PLTE and the
// image data: the repetition, then "after IDAT", then "after PLTE".
void CheckOnceBeforePlte();

void ResetGamma();

#endif
