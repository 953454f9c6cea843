// The tRNS and bKGD handlers, twins that decode their chunk in the palette,
// grey or RGB form that the colour type selects. Each value's line comes
// before its range test, so a warning follows the value it concerns.
#include "checkers/Transparency.h"

#include "checkers/ImageHeader.h"
#include "checkers/Palette.h"
#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"

namespace {

inline constexpr std::array<char, 3> RgbLetters = {'R', 'G', 'B'};

// A 16-bit level exceeds the maximum when it is at least 2^depth, both as
// signed 32-bit numbers with the exponent taken modulo 32: at depth 16
// nothing exceeds, at depth 31 the limit is negative and everything does.
bool ExceedsMaximum(std::uint16_t level) {
  auto limit = static_cast<std::int32_t>(1u << (ImageHeader.BitDepth % 32));
  return static_cast<std::int32_t>(level) >= limit;
}

std::string_view Letter(std::size_t index) { return {&RgbLetters[index], 1}; }

// The shared start of both handlers: once, before IDAT, after PLTE when the
// image is colour mapped.
void CheckPlace() {
  CheckChunkOnce();
  if (IsSeen("IDAT")) AskContinue("Must be before IDAT chunks.");
  if (ImageHeader.ColorType == 3 && !IsSeen("PLTE")) AskContinue("Must be after PLTE chunk.");
}

// One alpha byte per palette entry, printed in rows of sixteen values of
// three characters. At most PaletteSize + 1 values are shown; the rest of a
// longer chunk is left to FinishChunk.
void PrintAlphaRows() {
  if (CurrentChunk.BytesLeft > static_cast<std::int64_t>(PaletteSize))
    AskContinue("tRNS chunk contains more entries than palette.");
  for (std::uint32_t i = 0;; ++i) {
    if (CurrentChunk.BytesLeft <= 0) {
      if (i % 16 != 0) PrintLine();  // close the open row
      break;
    }
    std::uint8_t alpha = 0;
    ReadChunkData(&alpha, 1);
    Print(Text(i % 16 == 0 ? "   " : ",") + NumberStr(alpha, 3));
    if (i % 16 == 15 || i == PaletteSize) PrintLine();
    if (i == PaletteSize) break;
  }
}

// The texts of the grey and RGB forms, which the twins decode alike.
struct LevelTexts {
  std::string_view GreyLine;
  std::string_view GreyWarning;
  std::string_view RgbLine;  // followed by the letter, "): " and the level
  std::string_view RgbWarning;
};

// The grey form (colour types 0 and 4: one 16-bit level) or the RGB form
// (2 and 6: three levels); other colour types read and print nothing. A
// chunk shorter than its form gets the length warning and is not decoded.
void PrintLevels(std::uint8_t colorType, const LevelTexts& texts) {
  if (colorType == 0 || colorType == 4) {
    if (CheckChunkLength(2) >= 2) {
      std::uint8_t bytes[2];
      ReadChunkData(bytes, 2);
      std::uint16_t grey = BigEndian16(bytes);
      PrintLine(Text(texts.GreyLine) + WordStr(grey));
      if (ExceedsMaximum(grey)) AskContinue(texts.GreyWarning);
    }
  } else if (colorType == 2 || colorType == 6) {
    if (CheckChunkLength(6) >= 6) {
      std::uint8_t bytes[6];
      ReadChunkData(bytes, 6);
      for (std::size_t c = 0; c < 3; ++c) {
        std::uint16_t level = BigEndian16(bytes + 2 * c);
        PrintLine(Text(texts.RgbLine) + Letter(c) + "): " + WordStr(level));
        if (ExceedsMaximum(level)) AskContinue(texts.RgbWarning);
      }
    }
  }
}

}  // namespace

void HandleTRNS() {
  CheckPlace();
  std::uint8_t colorType = ImageHeader.ColorType;
  if (colorType == 4 || colorType == 6)
    AskContinue("tRNS chunk not allowed for full alpha images.");

  if (colorType == 3) {
    PrintAlphaRows();
  } else {
    PrintLevels(colorType, {"   Transparent grey level: ", "tRNS grey level exceeds maximum value.",
                            "   Transparent level (", "tRNS level exceeds maximum value."});
  }
  FinishChunk();
}

void HandleBKGD() {
  CheckPlace();
  std::uint8_t colorType = ImageHeader.ColorType;

  if (colorType == 3) {
    if (CheckChunkLength(1) >= 1) {
      std::uint8_t index = 0;
      ReadChunkData(&index, 1);
      PrintLine(Text("   Background color index: ") + WordStr(index));
      if (index >= PaletteSize) AskContinue("bKGD index exceeds number of palette entries.");
    }
  } else {
    PrintLevels(colorType, {"   Background grey level: ", "bKGD grey level exceeds maximum value.",
                            "   Background color (", "bKGD color exceeds maximum value."});
  }
  FinishChunk();
}
