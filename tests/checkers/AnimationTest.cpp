// The animation chunks: acTL's counts, fcTL's frame fields and their tests,
// the sequence counter over fcTL and fdAT, the frame stream read across
// fdAT chunks as the image stream is, frames without data, and the frame
// count at IEND. Small hand-made files around a 4 x 3 8-bit grey image.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "checkers/CheckerReport.h"

namespace {

// Builds small PNG files in memory, runs the checker on them in-process and compares the report
// text, exit code and number of keys read with exact expected strings. The byte helpers make chunk
// data and compressed scanlines, while the text helpers make the matching report lines, so an
// expected report is put together in the order in which the checker prints it. Most defaults
// describe one frame covering the whole image, and each test changes just what it is about.
// Sequence numbers are written out by hand and run over fcTL and fdAT together, so a chunk added
// to a file shifts the numbers after it.
constexpr std::uint32_t ImageWidth = 4;
constexpr std::uint32_t ImageHeight = 3;

// Returns a builder that holds just the IHDR chunk, so each test chains its own chunks and ends
// with Iend. The interlace value applies to the image and to its frames alike, so a file started
// with Grey(1) needs IDAT data laid out in passes too.
PngBuilder Grey(std::uint8_t interlace = 0) {
  return PngBuilder().Ihdr(ImageWidth, ImageHeight, 8, 0, interlace);
}

// Grey 8-bit scanlines of w pixels: w + 1 bytes each.
Bytes FrameStream(std::uint32_t w, std::uint32_t h, std::uint8_t filter = 0) {
  // The extra byte per row is the filter type, so a 2 x 2 frame gives 2 * 3 = 6 bytes and the 4 x
  // 3 image 3 * 5 = 15. These are the counts the tests pass to StreamEnd. The filter value is not
  // checked here, which lets a test ask for the illegal type 5.
  return ZlibCompress(MakeScanlines(w + 1, h, filter));
}
const Bytes GreyImage = FrameStream(ImageWidth, ImageHeight);

Bytes Actl(std::uint32_t frames, std::uint32_t plays = 0) { return Be32(frames) + Be32(plays); }

// The defaults are a valid first frame: the whole image at 0, 0 with a delay of 1/10 s, matching
// FullFrame and PlainDelay. Change the defaults and those two strings together. Tests name just
// the fields that differ, and designated initializers must follow the order of declaration here.
struct FrameFields {
  std::uint32_t Width = ImageWidth, Height = ImageHeight, X = 0, Y = 0;
  std::uint16_t DelayNumerator = 1, DelayDenominator = 10;
  std::uint8_t Dispose = 0, Blend = 0;
};

Bytes Fctl(std::uint32_t sequence, const FrameFields& f = {}) {
  // Five 32-bit fields, two 16-bit fields and two single bytes make 5 * 4 + 2 * 2 + 2 = 26 bytes,
  // the length the checker asks for. Blend is the last byte, so cutting the data to 25 bytes loses
  // nothing else and still makes the chunk short.
  return Be32(sequence) + Be32(f.Width) + Be32(f.Height) + Be32(f.X) + Be32(f.Y) +
         Be16(f.DelayNumerator) + Be16(f.DelayDenominator) + Bytes{f.Dispose, f.Blend};
}

// The sequence number counts towards the chunk length but is not part of the compressed stream.
// Expected headers therefore add 4 to the size of the stream, and an fdAT chunk with empty data is
// 4 bytes long.
Bytes Fdat(std::uint32_t sequence, const Bytes& data) { return Be32(sequence) + data; }

// Copies the half-open range from `from` up to, but not including, `to`. Two calls with the same
// cut position thus split a stream without losing or doubling a byte.
Bytes Part(const Bytes& bytes, std::size_t from, std::size_t to = std::string::npos) {
  // An end beyond the data, including the default npos, means the end of the data. `from` is not
  // clamped, so it must not lie beyond that end.
  if (to > bytes.size()) to = bytes.size();
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

std::uint32_t Adler(const Bytes& data) {
  // The inner call with Z_NULL returns the start value of the checksum, which is 1 and not 0.
  // Starting the sum from 0 would give a different result from the one stored in a zlib stream.
  return static_cast<std::uint32_t>(
      adler32(adler32(0, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
}

// These two lines fit streams made by ZlibCompress at its default level. Another level could
// change the second header byte, and with it both lines in nearly every expected report here.
const std::string StreamStart = "   CMF/FLG: 0x789c\n   default compression\n";
std::string Decompressed(int count) {
  return "   " + std::to_string(count) + " bytes decompressed.\n";
}
const std::string AdlerOk = "   Reading Adler32 checksum...\n   Adler32 check ok.\n";
// The end of a stream whose byte count and checksum are both right. Where the count is wrong, the
// warning stands between the two parts, so those tests join Decompressed and AdlerOk themselves.
std::string StreamEnd(int count) { return Decompressed(count) + AdlerOk; }
// Takes 64 bits, as the counter under test can go beyond 32, although a number read from a chunk
// has 32 bits.
std::string Sequence(std::uint64_t number) {
  return "   Sequence number: " + std::to_string(number) + "\n";
}
const std::string FullFrame = "   Frame: 4 x 3 at 0, 0.\n";
const std::string PlainDelay = "   Delay: 1/10 s, dispose: 0 (none), blend: 0 (source).\n";
const std::string IendHeader = Header("IEND", 0);

std::string FdatHeader(const Bytes& data) {
  // `data` must be the whole chunk data as Fdat returns it, sequence number included. Passing the
  // bare stream would give a length that is 4 too small.
  return Header("fdAT", static_cast<std::int64_t>(data.size()));
}

// The report from the occurrence-th header line of type to the end of the
// chunk walk ("-EOF-" excluded), or to the end of the output.
std::string ReportFrom(const Bytes& file, std::string_view type, int occurrence = 1) {
  // ManyYes lets the run go on past its warnings, so one report can hold several of them and the
  // chunks that follow.
  std::string output = RunInProcess(file, ManyYes).Output;
  std::string from = ChunkReport(output, type, occurrence);
  // Without this return a missing chunk would look like a match: searching for an empty string
  // succeeds at position 0, and the result would be the report from its very beginning.
  if (from.empty()) return {};
  std::size_t start = output.find(from);
  std::size_t end = output.find("-EOF-\n", start);
  // After a fatal message there is no "-EOF-" line, and the rest of the output is taken. Otherwise
  // the length stops just short of that line, which leaves the filter statistics out of the
  // comparison.
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(HandleACTL, CountsAndTests) {
  struct Case {
    const char* Name;
    Bytes File;
    std::string Report;  // of the (last) acTL chunk
  };
  // A wrong length is reported first, and the counts are decoded as long as 8 bytes are there: 7
  // bytes give no "Frames" line, while 9 bytes give one from the first 8. A chunk that is repeated
  // or comes after IDAT is still decoded after its warnings.
  const Case cases[] = {
      {"plays forever", Grey().Chunk("acTL", Actl(1, 0)).Iend(),
       Header("acTL", 8) + "   Frames: 1, plays: 0 (forever).\n" + CrcOk},
      {"unsigned counts", Grey().Chunk("acTL", Actl(4294967295u, 3)).Iend(),
       Header("acTL", 8) + "   Frames: 4294967295, plays: 3.\n" + CrcOk},
      {"no frames: the warning before the line", Grey().Chunk("acTL", Actl(0, 2)).Iend(),
       Header("acTL", 8) + Yes("Number of frames must not be 0.") + "   Frames: 0, plays: 2.\n" +
           CrcOk},
      {"short: no line", Grey().Chunk("acTL", Part(Actl(1), 0, 7)).Iend(),
       Header("acTL", 7) + Yes("Illegal length of acTL chunk, must be 8 bytes.") + CrcOk},
      {"long: its first 8 bytes", Grey().Chunk("acTL", Actl(2, 1) + Bytes{9}).Iend(),
       Header("acTL", 9) + Yes("Illegal length of acTL chunk, must be 8 bytes.") +
           "   Frames: 2, plays: 1.\n" + CrcOk},
      {"after a palette: no warning",
       PngBuilder().Ihdr(1, 1, 8, 3).Chunk("PLTE", Bytes(3, 0)).Chunk("acTL", Actl(1)).Iend(),
       Header("acTL", 8) + "   Frames: 1, plays: 0 (forever).\n" + CrcOk},
      {"twice and after IDAT: once, then IDAT",
       Grey().Chunk("acTL", Actl(1)).Idats(GreyImage).Chunk("acTL", Actl(1)).Iend(),
       Header("acTL", 8) + Yes("This chunk may not appear more than once.") +
           Yes("Must be before IDAT chunks.") + "   Frames: 1, plays: 0 (forever).\n" + CrcOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string output = RunInProcess(c.File, ManyYes).Output;
    // An empty report for the second occurrence means the file has one acTL chunk. The file with
    // two is judged by its second, since the warnings about repetition and place appear there.
    int last = ChunkReport(output, "acTL", 2).empty() ? 1 : 2;
    EXPECT_EQ(ChunkReport(output, "acTL", last), c.Report);
  }
}

TEST(HandleFCTL, FieldsAndTests) {
  const FrameFields small = {.Width = 2, .Height = 2};
  // The frame touches the bottom edge exactly, as 1 + 2 = 3 is the image height, and must not be
  // warned about. The delay denominator 0 stands for 100, so the expected line says 65535/100 and
  // not 65535/0.
  const FrameFields unusual = {.Width = 2,
                               .Height = 2,
                               .X = 1,
                               .Y = 1,
                               .DelayNumerator = 65535,
                               .DelayDenominator = 0,
                               .Dispose = 2,
                               .Blend = 1};
  // Both values are one above the highest that has a name, which is 2 for dispose and 1 for blend.
  // This tests the limits themselves; the delay line is still printed, with "unknown" for both.
  const FrameFields illegalOps = {.Width = 2, .Height = 2, .Dispose = 3, .Blend = 2};
  const FrameFields background = {.Width = 2, .Height = 2, .Dispose = 1};
  const FrameFields empty = {.Width = 0, .Height = 2};
  const FrameFields noRows = {.Width = 2, .Height = 0};
  const FrameFields outside = {.Width = 2, .Height = 2, .X = 3};             // 3 + 2 > 4
  const FrameFields below = {.Width = 2, .Height = 2, .Y = 2};               // 2 + 2 > 3
  // In 32 bits 4294967295 + 2 would wrap to 1, which is no more than the width of 4, and the frame
  // would seem to fit. The expected warning holds only if the sum is formed in a wider type or the
  // test avoids the addition.
  const FrameFields wrapping = {.Width = 2, .Height = 2, .X = 0xFFFFFFFFu};  // beyond 32 bits
  // Keeps the full width and lies inside the image, so it passes the test for fitting and fails
  // just the one for covering the whole image.
  const FrameFields lower = {.Height = ImageHeight - 1};

  // The frame after the image data, with acTL, sequence numbers in order.
  auto after = [](const Bytes& fctl) {
    // The first fcTL takes the IDAT data as its own, so no frame is open when the chunk under test
    // arrives. That chunk is the second fcTL and needs sequence number 1. It gets no data itself,
    // but the warning for that comes at IEND, outside the report compared here.
    return Grey()
        .Chunk("acTL", Actl(2))
        .Chunk("fcTL", Fctl(0))
        .Idats(GreyImage)
        .Chunk("fcTL", fctl)
        .Iend();
  };
  // Here the chunk under test is the first fcTL, so it must have sequence number 0 and is also
  // tested for covering the whole image.
  auto before = [](const Bytes& fctl) {
    return Grey().Chunk("acTL", Actl(1)).Chunk("fcTL", fctl).Idats(GreyImage).Iend();
  };
  struct Case {
    const char* Name;
    Bytes File;
    int Occurrence;
    std::string Report;
  };
  // The order of the warnings is part of what is tested: length, missing acTL, a previous frame
  // without data, then sequence number. The size and place warnings come after the sequence line
  // and before the frame line, those for dispose and blend before the delay line. A frame that
  // neither fits nor covers the image gets both warnings, the one about fitting first.
  const Case cases[] = {
      {"first frame, the whole image", before(Fctl(0)), 1,
       Header("fcTL", 26) + Sequence(0) + FullFrame + PlainDelay + CrcOk},
      {"a later frame, odd values named", after(Fctl(1, unusual)), 2,
       Header("fcTL", 26) + Sequence(1) + "   Frame: 2 x 2 at 1, 1.\n" +
           "   Delay: 65535/100 s, dispose: 2 (previous), blend: 1 (over).\n" + CrcOk},
      {"dispose background", after(Fctl(1, background)), 2,
       Header("fcTL", 26) + Sequence(1) + "   Frame: 2 x 2 at 0, 0.\n" +
           "   Delay: 1/10 s, dispose: 1 (background), blend: 0 (source).\n" + CrcOk},
      {"illegal dispose and blend", after(Fctl(1, illegalOps)), 2,
       Header("fcTL", 26) + Sequence(1) + "   Frame: 2 x 2 at 0, 0.\n" +
           Yes("Illegal dispose operation.") + Yes("Illegal blend operation.") +
           "   Delay: 1/10 s, dispose: 3 (unknown), blend: 2 (unknown).\n" + CrcOk},
      {"no width", after(Fctl(1, empty)), 2,
       Header("fcTL", 26) + Sequence(1) + Yes("Illegal frame size.") +
           "   Frame: 0 x 2 at 0, 0.\n" + PlainDelay + CrcOk},
      {"no height", after(Fctl(1, noRows)), 2,
       Header("fcTL", 26) + Sequence(1) + Yes("Illegal frame size.") +
           "   Frame: 2 x 0 at 0, 0.\n" + PlainDelay + CrcOk},
      {"beyond the right edge", after(Fctl(1, outside)), 2,
       Header("fcTL", 26) + Sequence(1) + Yes("Frame does not fit in the image.") +
           "   Frame: 2 x 2 at 3, 0.\n" + PlainDelay + CrcOk},
      {"beyond the bottom edge", after(Fctl(1, below)), 2,
       Header("fcTL", 26) + Sequence(1) + Yes("Frame does not fit in the image.") +
           "   Frame: 2 x 2 at 0, 2.\n" + PlainDelay + CrcOk},
      {"offset and width beyond 32 bits", after(Fctl(1, wrapping)), 2,
       Header("fcTL", 26) + Sequence(1) + Yes("Frame does not fit in the image.") +
           "   Frame: 2 x 2 at 4294967295, 0.\n" + PlainDelay + CrcOk},
      {"first frame smaller than the image", before(Fctl(0, lower)), 1,
       Header("fcTL", 26) + Sequence(0) + Yes("First frame must cover the whole image.") +
           "   Frame: 4 x 2 at 0, 0.\n" + PlainDelay + CrcOk},
      {"first frame elsewhere and too large", before(Fctl(0, outside)), 1,
       Header("fcTL", 26) + Sequence(0) + Yes("Frame does not fit in the image.") +
           Yes("First frame must cover the whole image.") + "   Frame: 2 x 2 at 3, 0.\n" +
           PlainDelay + CrcOk},
      {"sequence number out of order", before(Fctl(5)), 1,
       Header("fcTL", 26) + Yes("Sequence number 5, expected 0.") + Sequence(5) + FullFrame +
           PlainDelay + CrcOk},
      {"without acTL", Grey().Chunk("fcTL", Fctl(0)).Idats(GreyImage).Iend(), 1,
       Header("fcTL", 26) + Yes("Animation chunk without acTL chunk.") + Sequence(0) + FullFrame +
           PlainDelay + CrcOk},
      {"short: nothing decoded", before(Part(Fctl(0), 0, 25)), 1,
       Header("fcTL", 25) + Yes("Illegal length of fcTL chunk, must be 26 bytes.") + CrcOk},
      {"short without acTL: both warnings",
       Grey().Chunk("fcTL", Part(Fctl(0), 0, 4)).Idats(GreyImage).Iend(), 1,
       Header("fcTL", 4) + Yes("Illegal length of fcTL chunk, must be 26 bytes.") +
           Yes("Animation chunk without acTL chunk.") + CrcOk},
      {"long: its first 26 bytes", before(Fctl(0) + Bytes{7, 7}), 1,
       Header("fcTL", 28) + Yes("Illegal length of fcTL chunk, must be 26 bytes.") + Sequence(0) +
           FullFrame + PlainDelay + CrcOk},
      {"a frame without data before the next fcTL",
       Grey()
           .Chunk("acTL", Actl(3))
           .Idats(GreyImage)
           .Chunk("fcTL", Fctl(0, small))
           .Chunk("fcTL", Fctl(1, small))
           .Iend(),
       2,
       Header("fcTL", 26) + Yes("Frame has no image data.") + Sequence(1) +
           "   Frame: 2 x 2 at 0, 0.\n" + PlainDelay + CrcOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RunChunk(c.File, "fcTL", c.Occurrence), c.Report);
  }
}

// acTL and fcTL have fixed sizes: a declared length of 2^31 or more (held
// as negative) is short, as for gAMA: the length warning, nothing decoded,
// and the pass over the declared data runs into the end of the file.
TEST(AnimationChunks, LengthBeyond31BitsIsShort) {
  struct Case {
    const char* Name;
    Bytes File;
    std::string Type;
    std::string Report;
  };
  // ChunkRaw declares a length that differs from the data present. As a signed 32-bit value
  // 0x80000000 is -2147483648 and 0xFFFFFFF0 is -16, and the header line shows these negative
  // numbers. Although 8 and 26 bytes of good data follow, no field may be printed from them.
  const Case cases[] = {
      {"acTL", Grey().ChunkRaw("acTL", 0x80000000u, Actl(1)).Iend(), "acTL",
       Header("acTL", -2147483648LL) + Yes("Illegal length of acTL chunk, must be 8 bytes.") +
           "*** Premature end of file.\n"},
      {"fcTL",
       Grey().Chunk("acTL", Actl(1)).ChunkRaw("fcTL", 0xFFFFFFF0u, Fctl(0)).Idats(GreyImage).Iend(),
       "fcTL",
       Header("fcTL", -16) + Yes("Illegal length of fcTL chunk, must be 26 bytes.") +
           "*** Premature end of file.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RunResult run = RunInProcess(c.File, ManyYes);
    EXPECT_EQ(ChunkReport(run.Output, c.Type), c.Report);
    // The premature end of the file is fatal, so the run ends with 20 even though the warnings
    // before it were passed.
    EXPECT_EQ(run.ExitCode, 20);
  }
}

// A 2 x 2 frame after the image data, the frame stream in its fdAT chunks.
struct FrameCase {
  const char* Name;
  Bytes File;
  std::string Report;  // from the first fdAT chunk to the end of the walk
};

// Small enough to fit anywhere the tests put it, and different from the image in both directions,
// so a count of 6 bytes instead of 15 shows that the frame's own size was used.
FrameFields TwoByTwo() { return {.Width = 2, .Height = 2}; }

PngBuilder AfterImage(std::uint32_t frames = 2) {
  // Uses up sequence numbers 0 and 1, so the next chunk of the animation must carry 2. Two fcTL
  // chunks are already in the file: `frames` has no effect until IEND, where any value but the
  // final number of frames brings a warning. The caller adds the frame data and Iend.
  return Grey()
      .Chunk("acTL", Actl(frames))
      .Chunk("fcTL", Fctl(0))
      .Idats(GreyImage)
      .Chunk("fcTL", Fctl(1, TwoByTwo()));
}

// Also states that no frame is left open and that the frame count agrees with acTL, as either
// failure would put a warning between these two lines.
const std::string IendOk = IendHeader + CrcOk;

void ExpectFrameReports(const std::vector<FrameCase>& cases) {
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The comparison runs from the first fdAT through IEND. A case thus also covers what its
    // chunks do to later ones, such as the number the counter expects next or whether the frame
    // counts as having data.
    EXPECT_EQ(ReportFrom(c.File, "fdAT"), c.Report);
  }
}

TEST(HandleFDAT, FrameStreamAcrossChunks) {
  const Bytes frame = FrameStream(2, 2);  // 6 bytes of scanlines
  const Bytes one = Fdat(2, frame);
  // The cut after 5 bytes leaves the 2-byte zlib header in the first chunk and the checksum in the
  // second. The header lines therefore come before the chunk border and the byte count after it.
  const Bytes first = Fdat(2, Part(frame, 0, 5));
  const Bytes second = Fdat(3, Part(frame, 5));
  const Bytes emptyTail = Fdat(3, {});
  // The counter follows the number it has read: 7 is warned about because 2 was expected, then 8
  // is in order without a warning, and the next chunk is expected to have 9.
  const Bytes wrongFirst = Fdat(7, Part(frame, 0, 5));
  const Bytes wrongSecond = Fdat(8, Part(frame, 5));
  const Bytes asText = Fdat(3, Part(frame, 5));
  Bytes badAdler = frame;
  // The checksum is stored with its high byte first, so the last byte of the stream holds its
  // lowest bits. Flipping bit 0 changes the stored value by exactly `^ 1` and leaves the
  // compressed data intact, so all 6 bytes still decode.
  badAdler.back() ^= 1;
  char adlerLine[80];
  // The line has 51 characters, so it fits the buffer with its terminating zero. The row length 3
  // is the 2 pixels plus the filter byte, as in FrameStream(2, 2).
  std::snprintf(adlerLine, sizeof adlerLine, "   Adler32, file: 0x%08x, computed: 0x%08x\n",
                Adler(MakeScanlines(3, 2)) ^ 1, Adler(MakeScanlines(3, 2)));
  // One row of 3 bytes where the frame calls for 6. The stream is complete in itself, so its
  // checksum is right and the count is the sole complaint.
  const Bytes shortStream = FrameStream(2, 1);
  const Bytes illegal = FrameStream(2, 2, 5);
  // Chunks of 2 and 0 bytes have no room for a sequence number and do not move the counter, so the
  // chunk after them still counts as 3. Once the stream has ended, its frame is closed: a further
  // fdAT has its number read and accepted, but is then reported as having no frame.
  std::vector<FrameCase> cases = {
      {"one chunk", AfterImage().Chunk("fdAT", one).Iend(),
       FdatHeader(one) + Sequence(2) + StreamStart + StreamEnd(6) + CrcOk + IendOk},
      {"two chunks, each sequence number printed",
       AfterImage().Chunk("fdAT", first).Chunk("fdAT", second).Iend(),
       FdatHeader(first) + Sequence(2) + StreamStart + CrcOk + FdatHeader(second) + Sequence(3) +
           StreamEnd(6) + CrcOk + IendOk},
      {"a chunk holding only its sequence number goes on to the next",
       AfterImage().Chunk("fdAT", Fdat(2, {})).Chunk("fdAT", Fdat(3, frame)).Iend(),
       Header("fdAT", 4) + Sequence(2) + CrcOk +
           Header("fdAT", static_cast<std::int64_t>(4 + frame.size())) + Sequence(3) + StreamStart +
           StreamEnd(6) + CrcOk + IendOk},
      {"sequence numbers out of order inside the stream",
       AfterImage()
           .Chunk("fdAT", wrongFirst)
           .Chunk("fdAT", wrongSecond)
           .Chunk("fcTL", Fctl(3, TwoByTwo()))
           .Iend(),
       FdatHeader(wrongFirst) + Yes("Sequence number 7, expected 2.") + Sequence(7) + StreamStart +
           CrcOk + FdatHeader(wrongSecond) + Sequence(8) + StreamEnd(6) + CrcOk +
           Header("fcTL", 26) + Yes("Sequence number 3, expected 9.") + Sequence(3) +
           "   Frame: 2 x 2 at 0, 0.\n" + PlainDelay + CrcOk + IendHeader +
           Yes("Frame has no image data.") + Yes("acTL says 2 frames, but the file has 3.") +
           CrcOk},
      {"a short chunk inside the stream is passed over",
       AfterImage()
           .Chunk("fdAT", first)
           .Chunk("fdAT", Bytes{0, 0})
           .Chunk("fdAT", Bytes{})
           .Chunk("fdAT", second)
           .Iend(),
       FdatHeader(first) + Sequence(2) + StreamStart + CrcOk + Header("fdAT", 2) +
           Yes("fdAT chunk is too short.") + CrcOk + Header("fdAT", 0) +
           Yes("fdAT chunk is too short.") + CrcOk + FdatHeader(second) + Sequence(3) +
           StreamEnd(6) + CrcOk + IendOk},
      {"a chunk of another type read as fdAT",
       AfterImage().Chunk("fdAT", first).Chunk("tEXt", asText).Iend(),
       FdatHeader(first) + Sequence(2) + StreamStart + CrcOk +
           Header("tEXt", static_cast<std::int64_t>(asText.size())) +
           "!!! fdAT chunk expected (compressed stream is not complete yet).\n" + PromptText +
           PromptBlank + "   Assume that this is actually an fdAT chunk.\n" + Sequence(3) +
           StreamEnd(6) + CrcOk + IendOk},
      {"too many bytes, then a further fdAT without a frame",
       AfterImage().Chunk("fdAT", Fdat(2, frame + Bytes{1, 2})).Chunk("fdAT", emptyTail).Iend(),
       Header("fdAT", static_cast<std::int64_t>(4 + frame.size() + 2)) + Sequence(2) + StreamStart +
           StreamEnd(6) + Yes("Too many bytes in fdAT chunks (2 bytes remaining).") + CrcOk +
           Header("fdAT", 4) + Sequence(3) + Yes("fdAT chunk without fcTL chunk.") + CrcOk +
           IendOk},
      {"fewer bytes than the frame calls for",
       AfterImage().Chunk("fdAT", Fdat(2, shortStream)).Iend(),
       Header("fdAT", static_cast<std::int64_t>(4 + shortStream.size())) + Sequence(2) +
           StreamStart + Decompressed(3) + Yes("6 bytes expected.") + AdlerOk + CrcOk + IendOk},
      {"Adler-32 differs", AfterImage().Chunk("fdAT", Fdat(2, badAdler)).Iend(),
       Header("fdAT", static_cast<std::int64_t>(4 + frame.size())) + Sequence(2) + StreamStart +
           Decompressed(6) + "   Reading Adler32 checksum...\n" + adlerLine +
           Yes("Adler32 check on uncompressed data fails.") + CrcOk + IendOk},
      {"illegal filter types after the last test, before the CRC line",
       AfterImage().Chunk("fdAT", Fdat(2, illegal + Bytes{0})).Iend(),
       Header("fdAT", static_cast<std::int64_t>(4 + illegal.size() + 1)) + Sequence(2) +
           StreamStart + StreamEnd(6) + Yes("Too many bytes in fdAT chunks (1 bytes remaining).") +
           Yes("Frame contains illegal filter types.") + CrcOk + IendOk},
  };
  ExpectFrameReports(cases);
}

TEST(HandleFDAT, PlaceAndFrameTests) {
  const Bytes frame = FrameStream(ImageWidth, ImageHeight);
  // Sequence number 1, because the file puts this chunk right after an fcTL with 0.
  const Bytes whole = Fdat(1, frame);
  // An fdAT too short for its number neither fills nor closes the frame, so IEND still reports it
  // as empty. An fdAT before IDAT is warned about but does fill an open frame. With no frame open,
  // its data is passed over, and the fcTL that follows takes its data from IDAT. The case with no
  // fcTL at all declares 0 frames in acTL, so that the count at IEND agrees.
  std::vector<FrameCase> cases = {
      {"too short: passed over at once, the frame stays open",
       AfterImage().Chunk("fdAT", Bytes{0, 0, 2}).Iend(),
       Header("fdAT", 3) + Yes("fdAT chunk is too short.") + CrcOk + IendHeader +
           Yes("Frame has no image data.") + CrcOk},
      {"without acTL",
       Grey()
           .Idats(GreyImage)
           .Chunk("fcTL", Fctl(0, TwoByTwo()))
           .Chunk("fdAT", Fdat(1, FrameStream(2, 2)))
           .Iend(),
       Header("fdAT", static_cast<std::int64_t>(4 + FrameStream(2, 2).size())) +
           Yes("Animation chunk without acTL chunk.") + Sequence(1) + StreamStart + StreamEnd(6) +
           CrcOk + IendOk},
      {"without a frame",
       Grey()
           .Chunk("acTL", Actl(0))
           .Idats(GreyImage)
           .Chunk("fdAT", Fdat(0, FrameStream(2, 2)))
           .Iend(),
       Header("fdAT", static_cast<std::int64_t>(4 + FrameStream(2, 2).size())) + Sequence(0) +
           Yes("fdAT chunk without fcTL chunk.") + CrcOk + IendOk},
      {"before IDAT, with the frame open: the frame's data",
       Grey()
           .Chunk("acTL", Actl(1))
           .Chunk("fcTL", Fctl(0))
           .Chunk("fdAT", whole)
           .Idats(GreyImage)
           .Iend(),
       FdatHeader(whole) + Yes("Must be after IDAT chunks.") + Sequence(1) + StreamStart +
           StreamEnd(15) + CrcOk + Header("IDAT", static_cast<std::int64_t>(GreyImage.size())) +
           StreamStart + StreamEnd(15) + CrcOk + IendOk},
      {"before IDAT, without a frame",
       Grey()
           .Chunk("acTL", Actl(1))
           .Chunk("fdAT", Fdat(0, frame))
           .Chunk("fcTL", Fctl(1))
           .Idats(GreyImage)
           .Iend(),
       Header("fdAT", static_cast<std::int64_t>(4 + frame.size())) +
           Yes("Must be after IDAT chunks.") + Sequence(0) + Yes("fdAT chunk without fcTL chunk.") +
           CrcOk + Header("fcTL", 26) + Sequence(1) + FullFrame + PlainDelay + CrcOk +
           Header("IDAT", static_cast<std::int64_t>(GreyImage.size())) + StreamStart +
           StreamEnd(15) + CrcOk + IendOk},
  };
  ExpectFrameReports(cases);
}

// The scanlines of a 3 x 3 interlaced grey frame: 15 bytes, the passes at
// 0 (1 row of 2), 2 (1 of 2), 4 (1 of 3), 7 and 9 (2 of 2), 11 (1 of 4).
// A byte of 9 at offset 8 starts a scanline only for a walk that ignores
// the passes; at offset 11 it starts the last pass's scanline.
TEST(HandleFDAT, InterlacedFrameIsWalkedByPasses) {
  struct Case {
    const char* Name;
    std::size_t IllegalAt;
    bool Warned;
  };
  // Without passes a row would have 4 bytes, so scanlines would start at 0, 4 and 8. Offset 8 lies
  // inside the second row of the pass that starts at 7, where 9 is an ordinary pixel value.
  const Case cases[] = {{"a scanline start only without passes", 8, false},
                        {"the last pass's scanline", 11, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes rows(15, 0);
    // Legal filter types are 0 to 4, so 9 is illegal wherever it is read as a filter byte, and
    // harmless as a pixel.
    rows[c.IllegalAt] = 9;
    Bytes stream = ZlibCompress(rows);
    const FrameFields f = {.Width = 3, .Height = 3};
    Bytes file = Grey(1)
                     .Chunk("acTL", Actl(2))
                     .Chunk("fcTL", Fctl(0))
                     .Idats(ZlibCompress(Bytes(18, 0)))  // the 4 x 3 image's 18 bytes in passes
                     .Chunk("fcTL", Fctl(1, f))
                     .Chunk("fdAT", Fdat(2, stream))
                     .Iend();
    // The count of 15 without a warning shows that the expected size is also summed over the
    // passes: three plain rows of 4 bytes would make 12.
    EXPECT_EQ(RunChunk(file, "fdAT"),
              Header("fdAT", static_cast<std::int64_t>(4 + stream.size())) + Sequence(2) +
                  StreamStart + StreamEnd(15) +
                  (c.Warned ? Yes("Frame contains illegal filter types.") : "") + CrcOk);
  }
}

// A frame of height 0 with data is walked as the image stream of height 0
// is: one scanline when not interlaced (the walk ends after the row that
// reaches the height), none when interlaced (every pass is empty). Only
// that scanline's filter byte is tested.
TEST(HandleFDAT, FrameOfHeightZeroWalksAsTheImageDoes) {
  struct Case {
    const char* Name;
    std::uint8_t Interlace;
    std::size_t IllegalAt;
    bool Warned;
  };
  // At width 2 a scanline has 3 bytes, so offset 0 holds the first filter byte and offset 3 would
  // hold the second. The data is long enough for both, so the missing warning in the second case
  // comes from where the walk ends and not from a lack of bytes.
  const Case cases[] = {
      {"not interlaced: the first scanline's filter byte", 0, 0, true},
      {"not interlaced: a byte where a second scanline would start", 0, 3, false},
      {"interlaced: no scanline", 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes rows(6, 0);
    rows[c.IllegalAt] = 9;
    Bytes stream = ZlibCompress(rows);
    const FrameFields noRows = {.Width = 2, .Height = 0};
    // The image must suit the interlace type in IHDR: 18 bytes in passes, or the usual 15 without.
    Bytes image = c.Interlace == 1 ? ZlibCompress(Bytes(18, 0)) : GreyImage;
    Bytes file = Grey(c.Interlace)
                     .Chunk("acTL", Actl(2))
                     .Chunk("fcTL", Fctl(0))
                     .Idats(image)
                     .Chunk("fcTL", Fctl(1, noRows))
                     .Chunk("fdAT", Fdat(2, stream))
                     .Iend();
    // Zero bytes are expected in both modes, even where the walk still tests one scanline. The
    // size warning for the height itself belongs to the fcTL report and does not appear here.
    EXPECT_EQ(RunChunk(file, "fdAT"),
              Header("fdAT", static_cast<std::int64_t>(4 + stream.size())) + Sequence(2) +
                  StreamStart + Decompressed(6) + Yes("0 bytes expected.") + AdlerOk +
                  (c.Warned ? Yes("Frame contains illegal filter types.") : "") + CrcOk);
  }
}

// The counter runs in 64 bits: after 2^32 - 1 it expects 2^32.
TEST(AnimationSequence, CounterDoesNotWrap) {
  // In 32 bits the counter would wrap from 4294967295 to 0 and accept this number without a word.
  // The warning that names 4294967296 is what tells the two apart. The chunk goes before IDAT so
  // that it is read as the data of the one open frame, which costs the extra warning about its
  // place.
  Bytes frame = Fdat(0, FrameStream(ImageWidth, ImageHeight));
  Bytes file = Grey()
                   .Chunk("acTL", Actl(1))
                   .Chunk("fcTL", Fctl(0xFFFFFFFFu))
                   .Chunk("fdAT", frame)
                   .Idats(GreyImage)
                   .Iend();
  std::string output = RunInProcess(file, ManyYes).Output;
  EXPECT_EQ(ChunkReport(output, "fcTL"),
            Header("fcTL", 26) + Yes("Sequence number 4294967295, expected 0.") +
                Sequence(4294967295u) + FullFrame + PlainDelay + CrcOk);
  EXPECT_EQ(ChunkReport(output, "fdAT"), FdatHeader(frame) + Yes("Must be after IDAT chunks.") +
                                             Yes("Sequence number 0, expected 4294967296.") +
                                             Sequence(0) + StreamStart + StreamEnd(15) + CrcOk);
}

TEST(CheckAnimationAtEnd, FrameCountAndOpenFrame) {
  const Bytes frame = FrameStream(2, 2);
  // The second stream's chunk after the first fdAT is an fcTL by its type:
  // read as frame data, it is no frame.
  const Bytes swallowed = Fdat(3, Part(frame, 5));
  struct Case {
    const char* Name;
    Bytes File;
    std::string IendReport;
  };
  // The count at IEND is the number of fcTL chunks handled as such. One too short to decode is
  // counted but opens no frame, so it leaves no warning about missing data. For acTL it is the
  // other way round: one of 4 bytes sets nothing, the next one sets 1, and a later 7 does not
  // replace it.
  const Case cases[] = {
      {"fewer frames than acTL says", AfterImage(3).Chunk("fdAT", Fdat(2, frame)).Iend(),
       IendHeader + Yes("acTL says 3 frames, but the file has 2.") + CrcOk},
      {"more frames than acTL says", AfterImage(1).Chunk("fdAT", Fdat(2, frame)).Iend(),
       IendHeader + Yes("acTL says 1 frames, but the file has 2.") + CrcOk},
      {"the first acTL decoded counts",
       Grey()
           .Chunk("acTL", Part(Actl(5), 0, 4))
           .Chunk("acTL", Actl(1))
           .Chunk("acTL", Actl(7))
           .Chunk("fcTL", Fctl(0))
           .Idats(GreyImage)
           .Iend(),
       IendOk},
      {"no acTL decoded: no count test",
       Grey().Chunk("acTL", Part(Actl(5), 0, 7)).Chunk("fcTL", Fctl(0)).Idats(GreyImage).Iend(),
       IendOk},
      {"a short fcTL counts",
       AfterImage(3).Chunk("fdAT", Fdat(2, frame)).Chunk("fcTL", Bytes{0}).Iend(), IendOk},
      {"an fcTL read as frame data does not",
       AfterImage(2).Chunk("fdAT", Fdat(2, Part(frame, 0, 5))).Chunk("fcTL", swallowed).Iend(),
       IendOk},
      {"open frame first, then the count", AfterImage(3).Iend(),
       IendHeader + Yes("Frame has no image data.") +
           Yes("acTL says 3 frames, but the file has 2.") + CrcOk},
      {"the frame before IDAT takes IDAT as its data",
       Grey().Chunk("acTL", Actl(1)).Chunk("fcTL", Fctl(0)).Idats(GreyImage).Iend(), IendOk},
      {"no IDAT: that warning first", Grey().Chunk("acTL", Actl(1)).Chunk("fcTL", Fctl(0)).Iend(),
       IendHeader + Yes("File contains no IDAT chunk.") + Yes("Frame has no image data.") + CrcOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RunChunk(c.File, "IEND"), c.IendReport);
  }
}

// A valid animation as an encoder writes it: the first frame is the image
// (fcTL before IDAT), two more frames in fdAT chunks, one stream cut over
// two chunks. No warning, so no key is needed; the filter statistics are
// those of the image alone, not of the frames (filter types 1 and 2).
TEST(Animation, ValidFileReportsNoWarning) {
  // Filter types 1 and 2 are absent from the image, whose rows all have type 0. If the frames were
  // counted in the statistics, the sub and up lines would not be 0 and type 0 would fall below 100
  // percent.
  Bytes second = FrameStream(2, 2, 1);
  Bytes third = FrameStream(4, 1, 2);
  // The frame ends at column 1 + 2 = 3 of 4 and at row 3 of 3, so it is inside the image.
  const FrameFields f2 = {.Width = 2, .Height = 2, .X = 1, .Y = 1, .Dispose = 1};
  // Full width and one row give 5 bytes, the count expected for the last stream. The denominator 0
  // is again printed as 100.
  const FrameFields f3 = {.Height = 1, .DelayDenominator = 0, .Blend = 1};
  // The numbers 0 to 5 run through both chunk types in file order, so the two halves of the cut
  // stream take 2 and 3 and the next fcTL continues with 4. acTL says 3 because the image itself
  // is the first frame.
  Bytes file = Grey()
                   .Chunk("acTL", Actl(3, 0))
                   .Chunk("fcTL", Fctl(0))
                   .Idats(GreyImage)
                   .Chunk("fcTL", Fctl(1, f2))
                   .Chunk("fdAT", Fdat(2, Part(second, 0, 4)))
                   .Chunk("fdAT", Fdat(3, Part(second, 4)))
                   .Chunk("fcTL", Fctl(4, f3))
                   .Chunk("fdAT", Fdat(5, third))
                   .Iend();
  RunResult run = RunInProcess(file);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.KeysRead, 0);
  // The whole output is compared, not one chunk's report, so a stray line anywhere in a valid
  // animation makes the test fail.
  EXPECT_EQ(
      run.Output,
      "Input file: " + TestFileName + "\n" + Header("IHDR", 13) +
          "   Width:     4\n   Height:    3\n   Bit depth: 8 (max. 256 values/sample)\n"
          "   Color type: 0 (greyscale)\n   Compression method: 0 (deflate/32K)\n"
          "   Filter type: 0 (adaptive/5)\n   Interlace type: 0 (none)\n" +
          CrcOk + Header("acTL", 8) + "   Frames: 3, plays: 0 (forever).\n" + CrcOk +
          Header("fcTL", 26) + Sequence(0) + FullFrame + PlainDelay + CrcOk +
          Header("IDAT", static_cast<std::int64_t>(GreyImage.size())) + StreamStart +
          StreamEnd(15) + CrcOk + Header("fcTL", 26) + Sequence(1) + "   Frame: 2 x 2 at 1, 1.\n" +
          "   Delay: 1/10 s, dispose: 1 (background), blend: 0 (source).\n" + CrcOk +
          Header("fdAT", 8) + Sequence(2) + StreamStart + CrcOk +
          Header("fdAT", static_cast<std::int64_t>(4 + second.size() - 4)) + Sequence(3) +
          StreamEnd(6) + CrcOk + Header("fcTL", 26) + Sequence(4) + "   Frame: 4 x 1 at 0, 0.\n" +
          "   Delay: 1/100 s, dispose: 0 (none), blend: 1 (over).\n" + CrcOk +
          Header("fdAT", static_cast<std::int64_t>(4 + third.size())) + Sequence(5) + StreamStart +
          StreamEnd(5) + CrcOk + IendOk + "-EOF-\n" +
          "Filter usage statistics:\n"
          "Filter #0    (none):    3  100.0%\n"
          "Filter #1     (sub):    0    0.0%\n"
          "Filter #2      (up):    0    0.0%\n"
          "Filter #3 (average):    0    0.0%\n"
          "Filter #4   (paeth):    0    0.0%\n"
          "Filter #5 (illegal):    0    0.0%\n"
          "-Ok-\n");
}

}  // namespace
