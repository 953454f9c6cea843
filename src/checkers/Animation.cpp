// The animation chunks. acTL gives the number of frames and plays; each
// fcTL opens a frame and gives its place, delay and how it is combined;
// fdAT chunks carry a frame's zlib stream, read across chunks exactly as
// the image stream is, by its reader. Owns the animation state.
#include "checkers/Animation.h"

#include <cstdint>
#include <string_view>

#include "checkers/ImageHeader.h"
#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"
#include "imagedata/FrameWalk.h"
#include "imagedata/ImageData.h"

namespace {

constexpr std::int32_t ActlLength = 8;
constexpr std::int32_t FctlLength = 26;
constexpr std::int64_t SequenceLength = 4;  // the first field of fcTL and fdAT

struct AnimationRecord {
  // The sequence number the next fcTL or fdAT must carry: one more than the
  // last one read, in 64 bits so that 2^32 - 1 has a successor.
  std::uint64_t NextSequence = 0;
  bool FramesKnown = false;    // an acTL was long enough to be decoded
  std::uint32_t Frames = 0;    // its frame count, from the first one decoded
  std::int64_t FctlCount = 0;  // fcTL chunks that reached their handler
  bool FrameOpen = false;      // an fcTL opened a frame that has no data yet
  std::int64_t FrameWidth = 0;
  std::int64_t FrameHeight = 0;
};
constinit thread_local AnimationRecord animation;

// The counts of the frame stream being read, apart from the image's
// ImageData (whose ExpectedRows the statistics use). Its walk position
// stays unused: the frame walk keeps its own.
constinit thread_local ImageDataRecord frameData;

// A fixed-size chunk is decoded when it holds at least its size; a declared
// length of 2^31 or more, held as negative, is read on as a longer one.
bool HoldsBytes(std::int64_t count) {
  return CurrentChunk.BytesLeft < 0 || CurrentChunk.BytesLeft >= count;
}

// Reads, tests and prints the sequence number of an fcTL or fdAT chunk.
void CheckSequenceNumber() {
  std::uint8_t bytes[SequenceLength];
  ReadChunkData(bytes, SequenceLength);
  std::uint32_t number = BigEndian32(bytes);
  if (number != animation.NextSequence)
    AskContinue(Text("Sequence number ") + LongStr(number) + ", expected " +
                LongStr(static_cast<std::int64_t>(animation.NextSequence)) + ".");
  animation.NextSequence = std::uint64_t{number} + 1;
  PrintLine(Text("   Sequence number: ") + LongStr(number));
}

// A chunk read as fdAT needs its sequence number; a shorter one is passed
// over with no other test and leaves the counter as it is.
bool RefuseShortFdat() {
  if (HoldsBytes(SequenceLength)) return false;
  AskContinue("fdAT chunk is too short.");
  return true;
}

void CheckFrameHasData() {
  if (animation.FrameOpen) AskContinue("Frame has no image data.");
  animation.FrameOpen = false;
}

// Every chunk the frame stream reads on into: its sequence number, or, when
// it is too short to hold one, nothing of it (the stream goes on with the
// next chunk).
void BeginFrameChunk() {
  if (!RefuseShortFdat()) {
    CheckSequenceNumber();
    return;
  }
  std::uint8_t rest[SequenceLength];
  ReadChunkData(rest, static_cast<std::uint32_t>(CurrentChunk.BytesLeft));
}

void EndFrameStream() {
  if (FrameIllegalFilters() != 0) AskContinue("Frame contains illegal filter types.");
}

constexpr ImageStreamKind FdatStream = {
    "fdAT",
    "fdAT chunk expected (compressed stream is not complete yet).",
    "   Assume that this is actually an fdAT chunk.",
    "Too few bytes in fdAT chunks (",
    "Too many bytes in fdAT chunks (",
    BeginFrameChunk,
    StartFrameWalk,
    WalkFrameScanlines,
    EndFrameStream,
};

std::string_view DisposeName(std::uint8_t dispose) {
  static constexpr std::string_view Names[3] = {"none", "background", "previous"};
  return dispose < 3 ? Names[dispose] : "unknown";
}

std::string_view BlendName(std::uint8_t blend) {
  static constexpr std::string_view Names[2] = {"source", "over"};
  return blend < 2 ? Names[blend] : "unknown";
}

}  // namespace

void HandleACTL() {
  CheckChunkOnce();
  // No PLTE test: common encoders write PLTE before acTL.
  if (IsSeen("IDAT")) AskContinue("Must be before IDAT chunks.");
  CheckChunkLength(ActlLength);
  if (HoldsBytes(ActlLength)) {
    std::uint8_t fields[ActlLength];
    ReadChunkData(fields, ActlLength);
    std::uint32_t frames = BigEndian32(fields);
    std::uint32_t plays = BigEndian32(fields + 4);
    if (frames == 0) AskContinue("Number of frames must not be 0.");
    PrintLine(Text("   Frames: ") + LongStr(frames) + ", plays: " + LongStr(plays) +
              (plays == 0 ? " (forever)." : "."));
    if (!animation.FramesKnown) {
      animation.FramesKnown = true;
      animation.Frames = frames;
    }
  }
  FinishChunk();
}

void HandleFCTL() {
  CheckFrameHasData();
  ++animation.FctlCount;
  CheckChunkLength(FctlLength);
  if (!IsSeen("acTL")) AskContinue("Animation chunk without acTL chunk.");
  // A short fcTL opens no frame and leaves the sequence counter alone.
  if (!HoldsBytes(FctlLength)) {
    FinishChunk();
    return;
  }
  CheckSequenceNumber();
  std::uint8_t fields[FctlLength - SequenceLength];
  ReadChunkData(fields, sizeof fields);
  std::int64_t width = BigEndian32(fields);
  std::int64_t height = BigEndian32(fields + 4);
  std::int64_t x = BigEndian32(fields + 8);
  std::int64_t y = BigEndian32(fields + 12);
  std::uint16_t delayNumerator = BigEndian16(fields + 16);
  std::uint16_t delayDenominator = BigEndian16(fields + 18);
  std::uint8_t dispose = fields[20];
  std::uint8_t blend = fields[21];

  std::int64_t imageWidth = static_cast<std::uint32_t>(ImageHeader.Width);
  std::int64_t imageHeight = static_cast<std::uint32_t>(ImageHeader.Height);
  if (width == 0 || height == 0) AskContinue("Illegal frame size.");
  if (x + width > imageWidth || y + height > imageHeight)
    AskContinue("Frame does not fit in the image.");
  // A frame before the image data is the image itself.
  bool wholeImage = x == 0 && y == 0 && width == imageWidth && height == imageHeight;
  if (!IsSeen("IDAT") && !wholeImage) AskContinue("First frame must cover the whole image.");
  PrintLine(Text("   Frame: ") + LongStr(width) + " x " + LongStr(height) + " at " + LongStr(x) +
            ", " + LongStr(y) + ".");
  if (dispose > 2) AskContinue("Illegal dispose operation.");
  if (blend > 1) AskContinue("Illegal blend operation.");
  // A denominator of 0 means hundredths of a second.
  std::uint16_t denominator = delayDenominator == 0 ? 100 : delayDenominator;
  PrintLine(Text("   Delay: ") + WordStr(delayNumerator) + "/" + WordStr(denominator) +
            " s, dispose: " + WordStr(dispose) + " (" + DisposeName(dispose) +
            "), blend: " + WordStr(blend) + " (" + BlendName(blend) + ").");

  animation.FrameOpen = true;
  animation.FrameWidth = width;
  animation.FrameHeight = height;
  FinishChunk();
}

void HandleFDAT() {
  if (RefuseShortFdat()) {
    FinishChunk();
    return;
  }
  if (!IsSeen("acTL")) AskContinue("Animation chunk without acTL chunk.");
  if (!IsSeen("IDAT")) AskContinue("Must be after IDAT chunks.");
  CheckSequenceNumber();
  if (!animation.FrameOpen) {
    AskContinue("fdAT chunk without fcTL chunk.");
    FinishChunk();
    return;
  }
  // The frame's data is this stream, however it ends; a further fdAT
  // before the next fcTL finds no frame open.
  animation.FrameOpen = false;
  ReadImageStream(FdatStream, frameData, animation.FrameWidth, animation.FrameHeight);
}

void FrameGetsImageData() { animation.FrameOpen = false; }

void CheckAnimationAtEnd() {
  CheckFrameHasData();
  if (IsSeen("acTL") && animation.FramesKnown && animation.FctlCount != animation.Frames)
    AskContinue(Text("acTL says ") + LongStr(animation.Frames) + " frames, but the file has " +
                LongStr(animation.FctlCount) + ".");
}

bool ActlFrameCount(std::uint32_t& frames) {
  frames = animation.Frames;
  return animation.FramesKnown;
}

void ResetAnimation() {
  animation = AnimationRecord{};
  frameData = ImageDataRecord{};
}
