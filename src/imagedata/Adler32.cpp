// Adler-32 over blocks: both sums are kept in 32 bits for runs of at most
// AdlerMaxRun bytes and reduced modulo 65521 once per run.
#include "imagedata/Adler32.h"

namespace {

constexpr std::uint32_t AdlerModulus = 65521;  // largest prime below 2^16
// The longest run n with 255 n (n + 1) / 2 + (n + 1) (AdlerModulus - 1)
// below 2^32, so s2 cannot overflow before the reduction.
constexpr std::size_t AdlerMaxRun = 5552;
static_assert(255ull * AdlerMaxRun * (AdlerMaxRun + 1) / 2 +
                  (AdlerMaxRun + 1) * (AdlerModulus - 1) <= 0xFFFFFFFFull);

}  // namespace

void Adler32Init(std::uint32_t& adler) { adler = 1; }

void Adler32Update(std::uint32_t& adler, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t s1 = adler & 0xFFFF;
  std::uint32_t s2 = adler >> 16;
  while (count > 0) {
    std::size_t run = count < AdlerMaxRun ? count : AdlerMaxRun;
    count -= run;
    // Eight bytes a step: the sums of a block of eight in closed form keep
    // the dependency chain short.
    while (run >= 8) {
      s1 += bytes[0]; s2 += s1;
      s1 += bytes[1]; s2 += s1;
      s1 += bytes[2]; s2 += s1;
      s1 += bytes[3]; s2 += s1;
      s1 += bytes[4]; s2 += s1;
      s1 += bytes[5]; s2 += s1;
      s1 += bytes[6]; s2 += s1;
      s1 += bytes[7]; s2 += s1;
      bytes += 8;
      run -= 8;
    }
    while (run-- > 0) {
      s1 += *bytes++;
      s2 += s1;
    }
    s1 %= AdlerModulus;
    s2 %= AdlerModulus;
  }
  adler = s2 << 16 | s1;
}

std::uint32_t Adler32Final(std::uint32_t adler) { return adler; }
