// The frame walk: cuts a frame's decompressed bytes into scanlines as they
// arrive, Adam7 passes included, and tests the filter type byte of every
// complete scanline, as the image walk counts them. No scanline is copied:
// the filter type byte is kept from the scanline's first piece.
#include "imagedata/FrameWalk.h"

#include <algorithm>

#include "checkers/ImageHeader.h"

namespace {

constexpr std::uint8_t WalkComplete = 7;  // Pass once every scanline is walked

struct FrameWalkRecord {
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::uint8_t Pass = 0;        // Adam7 pass 0..6 (0 when not interlaced); 7 when complete
  std::int64_t Row = 0;         // frame row of the current scanline
  std::int64_t RowLength = 0;   // bytes of a scanline of this pass, filter byte included
  std::int64_t RowFill = 0;     // bytes of the current scanline received
  std::uint8_t FilterType = 0;  // the current scanline's first byte
  std::int64_t IllegalFilters = 0;
};
constinit thread_local FrameWalkRecord frame;

bool Interlaced() { return ImageHeader.InterlaceMethod == 1; }

// From frame.Pass on, the first pass that holds scanlines (a pass without
// columns or rows holds no bytes at all), or the end of the walk.
void EnterPass() {
  for (; frame.Pass < WalkComplete; ++frame.Pass) {
    std::int64_t columns = PassColumns(frame.Pass, frame.Width);
    if (columns == 0 || PassRows(frame.Pass, frame.Height) == 0) continue;
    frame.Row = Adam7Passes[frame.Pass].StartRow;
    frame.RowLength = RowBytes(columns);
    return;
  }
}

void EndScanline() {
  if (frame.FilterType > 4) ++frame.IllegalFilters;
  frame.RowFill = 0;
  if (!Interlaced()) {
    if (++frame.Row >= frame.Height) frame.Pass = WalkComplete;
    return;
  }
  frame.Row += Adam7Passes[frame.Pass].RowStep;
  if (frame.Row < frame.Height) return;
  ++frame.Pass;
  EnterPass();
}

}  // namespace

void StartFrameWalk(std::int64_t width, std::int64_t height) {
  frame = FrameWalkRecord{};
  frame.Width = width;
  frame.Height = height;
  // RowSize is 0 only when no image header was read: no geometry, no walk.
  if (ImageHeader.RowSize == 0 || height == 0) {
    frame.Pass = WalkComplete;
  } else if (Interlaced()) {
    EnterPass();
  } else {
    frame.RowLength = RowBytes(width);
  }
}

// Whole pieces, one per scanline end or block end; bytes after the last
// scanline are not walked.
void WalkFrameScanlines(const std::uint8_t* bytes, std::uint32_t count) {
  while (count > 0 && frame.Pass != WalkComplete) {
    if (frame.RowFill == 0) frame.FilterType = bytes[0];
    auto piece =
        static_cast<std::uint32_t>(std::min<std::int64_t>(count, frame.RowLength - frame.RowFill));
    bytes += piece;
    count -= piece;
    frame.RowFill += piece;
    if (frame.RowFill == frame.RowLength) EndScanline();
  }
}

std::int64_t FrameIllegalFilters() { return frame.IllegalFilters; }
