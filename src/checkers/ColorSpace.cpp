// The sRGB, cICP, mDCV and cLLI handlers: chunks that name the colour space
// or the display the image was mastered on. Each may appear once, before
// PLTE and the image data. The IEND test of mDCV reads only the Seen flags;
// the one record these chunks compare against is gAMA's LatestGamma.
#include "checkers/ColorSpace.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "checkers/Gamma.h"
#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"

namespace {

// Index 4 stands for every intent above 3.
inline constexpr std::array<std::string_view, 5> RenderingIntentNames = {
    "perceptual", "relative colorimetric", "saturation", "absolute colorimetric", "unknown",
};

constexpr std::int32_t CicpLength = 4;   // primaries, transfer, matrix, full-range flag
constexpr std::int32_t MdcvLength = 24;  // 8 chromaticities of 2 bytes, 2 luminances of 4
constexpr std::int32_t ClliLength = 8;   // 2 light levels of 4 bytes

// mDCV chromaticities are in units of 0.00002, luminances (mDCV and cLLI)
// in units of 0.0001 cd/m2.
constexpr double ChromaticityScale = 50000.0;
constexpr double LuminanceScale = 10000.0;

Text Chromaticity(const std::uint8_t* bytes) {
  return FixedStr(BigEndian16(bytes) / ChromaticityScale, 1, 4);
}

Text Luminance(const std::uint8_t* bytes) {
  return FixedStr(BigEndian32(bytes) / LuminanceScale, 1, 4);
}

// The length test of a fixed-size chunk, then its first length bytes into
// bytes when it holds them; false (nothing read) when it is shorter.
bool ReadFixedFields(std::uint8_t* bytes, std::int32_t length) {
  if (CheckChunkLength(length) < length) return false;
  ReadChunkData(bytes, static_cast<std::uint32_t>(length));
  return true;
}

// x and y of one point, as "x, y".
Text ChromaticityPair(const std::uint8_t* bytes) {
  return Chromaticity(bytes) + ", " + Chromaticity(bytes + 2);
}

}  // namespace

void HandleSRGB() {
  CheckOnceBeforePlte();
  if (IsSeen("iCCP")) AskContinue("iCCP and sRGB chunks should not both appear.");
  std::uint8_t intent = 0;
  if (ReadFixedFields(&intent, 1)) {
    if (intent > 3) AskContinue("Illegal rendering intent.");
    PrintLine(Text("   Rendering intent: ") + WordStr(intent) + " (" +
              RenderingIntentNames[intent > 3 ? 4 : intent] + ")");
  }
  // Made whatever the length: a seen sRGB chunk is what gAMA is held to.
  if (IsSeen("gAMA") && LatestGamma.Decoded && !IsSrgbGamma(LatestGamma.Value))
    AskContinue("gAMA value does not match sRGB.");
  FinishChunk();
}

// Matrix coefficients other than 0 describe a conversion from YCbCr, which
// PNG samples never are: they are always RGB (or grey).
void HandleCICP() {
  CheckOnceBeforePlte();
  std::uint8_t bytes[CicpLength];
  if (ReadFixedFields(bytes, CicpLength)) {
    if (bytes[2] != 0) AskContinue("Matrix coefficients must be 0 for RGB images.");
    if (bytes[3] > 1) AskContinue("Illegal full-range flag.");
    PrintLine(Text("   Color primaries: ") + WordStr(bytes[0]) + ", transfer function: " +
              WordStr(bytes[1]) + ", matrix coefficients: " + WordStr(bytes[2]) +
              ", full range: " + WordStr(bytes[3]) + ".");
  }
  FinishChunk();
}

// Red, green and blue x, y, then the white point x, y, then the maximum and
// the minimum luminance.
void HandleMDCV() {
  CheckOnceBeforePlte();
  std::uint8_t bytes[MdcvLength];
  if (ReadFixedFields(bytes, MdcvLength)) {
    PrintLine(Text("   Display primaries: red ") + ChromaticityPair(bytes) + ", green " +
              ChromaticityPair(bytes + 4) + ", blue " + ChromaticityPair(bytes + 8) + ".");
    PrintLine(Text("   Display white point: ") + ChromaticityPair(bytes + 12) + ".");
    PrintLine(Text("   Display luminance: max ") + Luminance(bytes + 16) + ", min " +
              Luminance(bytes + 20) + " cd/m2.");
  }
  FinishChunk();
}

void HandleCLLI() {
  CheckOnceBeforePlte();
  std::uint8_t bytes[ClliLength];
  if (ReadFixedFields(bytes, ClliLength)) {
    PrintLine(Text("   Max content light level: ") + Luminance(bytes) + " cd/m2.");
    PrintLine(Text("   Max frame-average light level: ") + Luminance(bytes + 4) + " cd/m2.");
  }
  FinishChunk();
}

// The mastering display's values are meant to go with the colour space
// that cICP names.
void CheckColorSpaceAtEnd() {
  if (IsSeen("mDCV") && !IsSeen("cICP")) AskContinue("mDCV chunk without cICP chunk.");
}

// The gamma is kept only for the sRGB test, so it is cleared with this
// state.
void ResetColorSpace() { ResetGamma(); }
