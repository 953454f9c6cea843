// The gAMA, cHRM and sBIT handlers: chunks that tell how samples are to be
// read and so must come before PLTE and IDAT. Values are printed, never
// range-tested; only the gamma is kept, for its test against sRGB. Owns
// LatestGamma.
#include "checkers/Gamma.h"

#include <array>

#include "checkers/ImageHeader.h"
#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"

namespace {

// gAMA and cHRM values are fixed-point numbers times 100000.
constexpr double FixedPointScale = 100000.0;
constexpr std::int32_t ChromaticityCount = 8;

// The red, green and blue labels are padded to seven characters.
inline constexpr std::array<std::string_view, ChromaticityCount> ChromaticityLabels = {
    "White Point X", "White Point Y", "  Red X", "  Red Y",
    "Green X",       "Green Y",       " Blue X", " Blue Y",
};

// A 4-byte big-endian value of the chunk, taken as signed.
std::int32_t ReadSigned32() {
  std::uint8_t bytes[4];
  ReadChunkData(bytes, 4);
  return static_cast<std::int32_t>(BigEndian32(bytes));
}

}  // namespace

constinit thread_local GammaRecord LatestGamma;

void CheckOnceBeforePlte() {
  CheckChunkOnce();
  if (IsSeen("IDAT")) AskContinue("Must be before IDAT chunks.");
  if (IsSeen("PLTE")) AskContinue("Must be before PLTE chunk.");
}

// The sRGB test is made by whichever of the two chunks comes second.
void HandleGAMA() {
  CheckOnceBeforePlte();
  if (CheckChunkLength(4) >= 4) {
    std::int32_t gamma = ReadSigned32();
    PrintLine(Text("   Image gamma is ") + FixedStr(gamma / FixedPointScale, 4, 2) + ".");
    LatestGamma = {true, gamma};
    if (IsSeen("sRGB") && gamma != SrgbGamma) AskContinue("gAMA value does not match sRGB.");
  }
  FinishChunk();
}

// A short chunk still shows every whole 4-byte value it holds.
void HandleCHRM() {
  CheckOnceBeforePlte();
  CheckChunkLength(4 * ChromaticityCount);
  for (std::string_view label : ChromaticityLabels) {
    if (CurrentChunk.BytesLeft < 4) break;
    std::int32_t value = ReadSigned32();
    PrintLine(Text("   ") + label + ": " + FixedStr(value / FixedPointScale, 4, 2) + ".");
  }
  FinishChunk();
}

// One byte per channel of the colour type, in chunk order. A colour type
// outside the table has no channels and no length to test.
void HandleSBIT() {
  CheckOnceBeforePlte();
  std::string_view letters;
  switch (ImageHeader.ColorType) {
    case 0:
      letters = "G";
      break;
    case 2:
    case 3:
      letters = "RGB";
      break;
    case 4:
      letters = "GA";
      break;
    case 6:
      letters = "RGBA";
      break;
    default:
      break;
  }
  if (!letters.empty()) CheckChunkLength(static_cast<std::int32_t>(letters.size()));
  for (std::size_t i = 0; i < letters.size(); ++i) {
    if (CurrentChunk.BytesLeft <= 0) break;
    std::uint8_t bits = 0;
    ReadChunkData(&bits, 1);
    PrintLine(Text("   Significant bits (") + letters.substr(i, 1) + "):" + NumberStr(bits, 3));
  }
  FinishChunk();
}

void ResetGamma() { LatestGamma = GammaRecord{}; }
