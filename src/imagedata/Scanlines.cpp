// The scanline walk: cuts the decompressed bytes into scanlines by the image
// geometry, Adam7 passes included, as they arrive block by block, and
// counts every scanline's filter type byte. Owns FilterStats.
#include "imagedata/Scanlines.h"

#include <algorithm>
#include <string_view>

#include "checkers/ImageHeader.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"
#include "imagedata/ImageData.h"
#include "platform/Platform.h"

constinit thread_local std::array<std::int64_t, 6> FilterStats{};
constinit thread_local bool FilterTableWanted = true;

namespace {

constexpr std::uint8_t WalkComplete = 7;  // CurrentPass once every row is walked

constexpr std::array<std::string_view, 6> FilterNames = {
    "(none)", "(sub)", "(up)", "(average)", "(paeth)", "(illegal)"};

bool Interlaced() { return ImageHeader.InterlaceMethod == 1; }

// Height as PNG means it: unsigned 32-bit.
std::int64_t ImageHeight() { return static_cast<std::uint32_t>(ImageHeader.Height); }

bool PassIsEmpty(int pass) { return PassColumns(pass) == 0 || PassRows(pass) == 0; }

}  // namespace

void StartScanlineWalk() {
  ImageData.RowFill = 0;
  ImageData.CurrentPass = 0;
  ImageData.CurrentRow = 0;
  if (ImageHeader.RowBuffer == nullptr) ImageData.CurrentPass = WalkComplete;
}

void WalkScanlines(const std::uint8_t* bytes, std::uint32_t count) {
  ImageDataRecord& walk = ImageData;
  // Whole pieces: one per scanline end or block end, never byte by byte.
  while (count > 0 && walk.CurrentPass != WalkComplete) {
    std::int64_t length;  // bytes of the current scanline, filter byte included
    if (Interlaced()) {
      while (walk.CurrentPass < WalkComplete && PassIsEmpty(walk.CurrentPass)) {
        ++walk.CurrentPass;
        if (walk.CurrentPass < WalkComplete)
          walk.CurrentRow = Adam7Passes[walk.CurrentPass].StartRow;
      }
      if (walk.CurrentPass == WalkComplete) return;
      length = RowBytes(PassColumns(walk.CurrentPass));
    } else {
      length = ImageHeader.RowSize;
    }

    std::uint32_t piece =
        static_cast<std::uint32_t>(std::min<std::int64_t>(count, length - walk.RowFill));
    // The filter type byte is all that is read of a scanline, so only the
    // first byte of its first piece goes into the row buffer.
    if (walk.RowFill == 0 && piece != 0 && ImageHeader.RowBufferSize != 0)
      ImageHeader.RowBuffer[0] = bytes[0];
    bytes += piece;
    count -= piece;
    walk.RowFill += piece;

    if (walk.RowFill >= length) {
      CountFilter();
      walk.RowFill = 0;
      if (Interlaced()) {
        walk.CurrentRow += Adam7Passes[walk.CurrentPass].RowStep;
        if (walk.CurrentRow >= ImageHeight()) {
          ++walk.CurrentPass;
          if (walk.CurrentPass == WalkComplete) return;
          walk.CurrentRow = Adam7Passes[walk.CurrentPass].StartRow;
        }
      } else {
        ++walk.CurrentRow;
        if (walk.CurrentRow >= ImageHeight()) {
          walk.CurrentPass = WalkComplete;
          return;
        }
      }
    }
  }
}

void CountFilter() {
  std::uint8_t filterType = ImageHeader.RowBuffer[0];
  ++FilterStats[filterType <= 4 ? filterType : 5];
}

void PrintFilterStats() {
  Platform::CloseInputFile();
  PrintLine("Filter usage statistics:");
  for (std::size_t i = 0; FilterTableWanted && i < FilterStats.size(); ++i) {
    // Shares of the scanlines the geometry calls for, not of those counted.
    double percent = 0.0;
    if (ImageData.ExpectedRows != 0)
      percent = static_cast<double>(100 * FilterStats[i]) /
                static_cast<double>(ImageData.ExpectedRows);
    PrintLine(Text("Filter #") + LongStr(static_cast<std::int64_t>(i)) +
              PadLeft(FilterNames[i], 10) + ":" + NumberStr(FilterStats[i], 5) +
              FixedStr(percent, 7, 1) + "%");
  }
  if (FilterStats[5] != 0) AskContinue("File contains illegal filter types.");
  PrintLine("-Ok-");
}

void ResetScanlines() { FilterStats.fill(0); }
