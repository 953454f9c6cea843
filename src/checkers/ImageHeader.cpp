// The IHDR handler and the scanline and Adam7 pass geometry. Owns
// ImageHeader with its RowBuffer. Every field is tested and printed as read;
// the run goes on with illegal values when the user says so.
#include "checkers/ImageHeader.h"

#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"
#include "platform/Platform.h"

constinit thread_local ImageHeaderRecord ImageHeader;

namespace {

constexpr std::int32_t HeaderLength = 13;

// Width and Height as PNG means them: unsigned 32-bit.
std::int64_t UnsignedWidth() { return static_cast<std::uint32_t>(ImageHeader.Width); }
std::int64_t UnsignedHeight() { return static_cast<std::uint32_t>(ImageHeader.Height); }

bool IsLegalBitDepth(std::uint8_t depth) {
  return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
}

// Prints the colour type line, then warns about an unknown colour type or a
// bit depth that the colour type does not allow.
void CheckColorType() {
  std::uint8_t depth = ImageHeader.BitDepth;
  std::string_view name;
  bool depthAllowed = false;
  switch (ImageHeader.ColorType) {
    case 0:
      name = "greyscale)";
      depthAllowed = IsLegalBitDepth(depth);
      break;
    case 2:
      name = "RGB)";
      depthAllowed = depth == 8 || depth == 16;
      break;
    case 3:
      name = "color mapped)";
      depthAllowed = depth == 1 || depth == 2 || depth == 4 || depth == 8;
      break;
    case 4:
      name = "greyscale+alpha)";
      depthAllowed = depth == 8 || depth == 16;
      break;
    case 6:
      name = "RGB+alpha)";
      depthAllowed = depth == 8 || depth == 16;
      break;
    default:
      PrintLine(Text("   Color type: ") + WordStr(ImageHeader.ColorType) + " (" + "unknown)");
      AskContinue("Illegal color type.");
      return;
  }
  PrintLine(Text("   Color type: ") + WordStr(ImageHeader.ColorType) + " (" + name);
  if (!depthAllowed) AskContinue("Illegal color type / bit depth combination.");
}

// Replaces RowBuffer by one of min(RowSize, MaxRowBuffer) bytes. The old
// buffer goes first, so repeated headers do not pile up memory.
void AllocateRowBuffer() {
  Platform::ReleaseBlock(ImageHeader.RowBuffer);
  ImageHeader.RowBuffer = nullptr;
  ImageHeader.RowBufferSize = 0;
  std::uint32_t size = ImageHeader.RowSize > static_cast<std::int64_t>(MaxRowBuffer)
                           ? MaxRowBuffer
                           : static_cast<std::uint32_t>(ImageHeader.RowSize);
  ImageHeader.RowBuffer = Platform::AllocateBlock(size);
  if (ImageHeader.RowBuffer == nullptr)
    FatalError(Text("Not enough memory for output row (") +
               WordStr(static_cast<std::uint16_t>(size)) + " bytes).");
  ImageHeader.RowBufferSize = size;
}

}  // namespace

// Bytes per pixel of colour types 2, 4 and 6 come from the bit depth by
// integer division, so an illegal depth may give fewer bytes than its bits
// need (RGB at depth 4: none at all). Unknown colour types are sized for the
// widest pixel, 8 bytes. With w below 2^32 and depth below 256 no product
// leaves 64 bits.
std::int64_t RowBytes(std::int64_t w) {
  std::int64_t depth = ImageHeader.BitDepth;
  switch (ImageHeader.ColorType) {
    case 0:
    case 3:
      return (depth * w + 7) / 8 + 1;
    case 2:
      return 3 * (depth / 8) * w + 1;
    case 4:
      return (depth / 4) * w + 1;
    case 6:
      return (depth / 2) * w + 1;
    default:
      return 8 * w + 1;
  }
}

// A pass has no columns (rows) when the image is not wider (higher) than its
// start column (row).
std::int64_t PassColumns(int p, std::int64_t width) {
  const Adam7Pass& pass = Adam7Passes[static_cast<std::size_t>(p)];
  return (width + pass.ColumnStep - 1 - pass.StartColumn) / pass.ColumnStep;
}

std::int64_t PassRows(int p, std::int64_t height) {
  const Adam7Pass& pass = Adam7Passes[static_cast<std::size_t>(p)];
  return (height + pass.RowStep - 1 - pass.StartRow) / pass.RowStep;
}

std::int64_t PassColumns(int p) { return PassColumns(p, UnsignedWidth()); }
std::int64_t PassRows(int p) { return PassRows(p, UnsignedHeight()); }

void HandleIHDR() {
  CheckChunkOnce();
  CheckChunkLength(HeaderLength);

  // Always 13 bytes: from a shorter chunk the read runs on into the CRC and
  // beyond, and FinishChunk steps back over the excess.
  std::uint8_t fields[HeaderLength] = {};
  ReadChunkData(fields, HeaderLength);
  ImageHeader.Width = static_cast<std::int32_t>(BigEndian32(fields));
  ImageHeader.Height = static_cast<std::int32_t>(BigEndian32(fields + 4));
  ImageHeader.BitDepth = fields[8];
  ImageHeader.ColorType = fields[9];
  ImageHeader.CompressionMethod = fields[10];
  ImageHeader.FilterMethod = fields[11];
  ImageHeader.InterlaceMethod = fields[12];

  // Both labels are ten characters, so the numbers line up.
  PrintLine(Text("   Width: ") + NumberStr(ImageHeader.Width, 5));
  PrintLine(Text("   Height:") + NumberStr(ImageHeader.Height, 5));

  // 2^depth as a signed 32-bit number, the exponent taken modulo 32.
  auto valueCount = static_cast<std::int32_t>(1u << (ImageHeader.BitDepth % 32));
  PrintLine(Text("   Bit depth: ") + WordStr(ImageHeader.BitDepth) + " (max. " +
            LongStr(valueCount) + " values/sample)");
  if (!IsLegalBitDepth(ImageHeader.BitDepth)) AskContinue("Illegal bit depth.");

  CheckColorType();
  ImageHeader.RowSize = RowBytes(UnsignedWidth());

  std::uint8_t compression = ImageHeader.CompressionMethod;
  PrintLine(Text("   Compression method: ") + WordStr(compression) + " (" +
            (compression == 0 ? "deflate/32K)" : "unknown)"));
  if (compression != 0) AskContinue("Illegal compression method.");

  std::uint8_t filter = ImageHeader.FilterMethod;
  PrintLine(Text("   Filter type: ") + WordStr(filter) + " (" +
            (filter == 0 ? "adaptive/5)" : "unknown)"));
  if (filter != 0) AskContinue("Illegal filter type.");

  std::uint8_t interlace = ImageHeader.InterlaceMethod;
  std::string_view interlaceName = interlace == 0   ? "none)"
                                   : interlace == 1 ? "Adam7)"
                                                    : "unknown)";
  PrintLine(Text("   Interlace type: ") + WordStr(interlace) + " (" + interlaceName);
  if (interlace > 1) AskContinue("Illegal interlace type.");

  AllocateRowBuffer();
  FinishChunk();
}

void ResetImageHeader() {
  Platform::ReleaseBlock(ImageHeader.RowBuffer);
  ImageHeader = ImageHeaderRecord{};
}
