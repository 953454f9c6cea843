// Whole runs over image data written by zlib: the stream across IDAT
// chunks, the zlib framing, the byte count, Adler-32, the bytes left, and
// the scanline walk with its filter statistics.
#include <gtest/gtest.h>

#include <zlib.h>

#include "support/InProcess.h"

namespace {

const std::string Start = "Input file: " + TestFileName + "\n";
const std::string CrcOk = "   Chunk CRC ok.\n";

// The seven header lines of an 8-bit RGB image, not interlaced.
std::string RgbHeaderReport(int width, int height) {
  auto field = [](int value) {
    std::string digits = std::to_string(value);
    return std::string(digits.size() < 5 ? 5 - digits.size() : 0, ' ') + digits;
  };
  return "\"IHDR\"     13 bytes\n"
         "   Width: " + field(width) + "\n"
         "   Height:" + field(height) + "\n"
         "   Bit depth: 8 (max. 256 values/sample)\n"
         "   Color type: 2 (RGB)\n"
         "   Compression method: 0 (deflate/32K)\n"
         "   Filter type: 0 (adaptive/5)\n"
         "   Interlace type: 0 (none)\n" + CrcOk;
}

std::string IdatHeader(std::size_t length) {
  std::string digits = std::to_string(length);
  return "\"IDAT\"" + std::string(digits.size() < 7 ? 7 - digits.size() : 0, ' ') + digits +
         " bytes\n";
}

const std::string EndReport = "\"IEND\"      0 bytes\n" + CrcOk + "-EOF-\n";

std::string AllNoneStats(int rows) {
  std::string count = std::to_string(rows);
  return "Filter usage statistics:\n"
         "Filter #0    (none):" + std::string(5 - count.size(), ' ') + count + "  100.0%\n"
         "Filter #1     (sub):    0    0.0%\n"
         "Filter #2      (up):    0    0.0%\n"
         "Filter #3 (average):    0    0.0%\n"
         "Filter #4   (paeth):    0    0.0%\n"
         "Filter #5 (illegal):    0    0.0%\n"
         "-Ok-\n";
}

std::uint32_t Adler(const Bytes& data) {
  return static_cast<std::uint32_t>(
      adler32(adler32(0, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
}

// A 4 x 3 RGB image: 3 scanlines of 13 bytes.
const Bytes SmallRows = MakeScanlines(13, 3);

TEST(ImageData, TypicalFileReadsAcrossTwoChunks) {
  Bytes stream = ZlibCompress(SmallRows, 6);
  std::size_t cut = stream.size() / 2;
  Bytes file = PngBuilder()
                   .Ihdr(4, 3)
                   .Chunk("gAMA", Be32(45455))
                   .Idats(stream, {cut})
                   .Iend();
  RunResult run = RunInProcess(file);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, Start + RgbHeaderReport(4, 3) + "\"gAMA\"      4 bytes\n" +
                            "   Image gamma is 0.45.\n" + CrcOk + IdatHeader(cut) +
                            "   CMF/FLG: 0x789c\n   default compression\n" + CrcOk +
                            IdatHeader(stream.size() - cut) + "   39 bytes decompressed.\n" +
                            "   Reading Adler32 checksum...\n   Adler32 check ok.\n" + CrcOk +
                            EndReport + AllNoneStats(3));
}

// Wherever the chunk borders fall — inside the header, the Deflate data or
// the trailer, with empty chunks between — the stream reads the same and
// every chunk shows its header and CRC lines.
TEST(ImageData, ChunkBordersAnywhereReadTheSame) {
  Bytes raw = MakeScanlines(301, 40);  // 100 pixels wide
  for (int level : {0, 1, 9}) {
    Bytes stream = ZlibCompress(raw, level);
    std::size_t n = stream.size();
    const std::vector<std::vector<std::size_t>> cutSets = {
        {1}, {2}, {n / 3, n / 3, 2 * n / 3}, {n - 5}, {n - 4}, {n - 3}, {n - 2}, {n - 1}};
    for (const auto& cuts : cutSets) {
      SCOPED_TRACE("level " + std::to_string(level) + ", first cut " + std::to_string(cuts[0]));
      Bytes file = PngBuilder().Ihdr(100, 40).Idats(stream, cuts).Iend();
      RunResult run = RunInProcess(file);
      EXPECT_EQ(run.ExitCode, 0);
      std::vector<std::string> lines = Lines(run.Output);
      std::size_t idatHeaders = 0;
      for (const std::string& line : lines) idatHeaders += line.rfind("\"IDAT\"", 0) == 0;
      EXPECT_EQ(idatHeaders, cuts.size() + 1);
      EXPECT_NE(run.Output.find("   12040 bytes decompressed.\n"), std::string::npos);
      EXPECT_NE(run.Output.find("   Adler32 check ok.\n"), std::string::npos);
      EXPECT_EQ(run.Output.find("!!!"), std::string::npos) << run.Output;
      EXPECT_NE(run.Output.find("Filter #0    (none):   40  100.0%\n"), std::string::npos);
      EXPECT_TRUE(run.Output.ends_with("    0.0%\n-Ok-\n"));
    }
  }
}

TEST(ImageData, StreamRunningIntoAnotherChunkIsTakenForImageData) {
  Bytes stream = ZlibCompress(SmallRows, 6);
  Bytes first(stream.begin(), stream.begin() + 10);
  Bytes rest(stream.begin() + 10, stream.end());
  Bytes file = PngBuilder().Ihdr(4, 3).Chunk("IDAT", first).Chunk("tEXt", rest).Iend();
  RunResult run = RunInProcess(file, "y");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Output.find(CrcOk + "\"tEXt\"" + std::string(7 - std::to_string(rest.size()).size(), ' ') +
                                std::to_string(rest.size()) + " bytes\n" +
                                WarnedYes("IDAT chunk expected (compressed stream is not complete yet).") +
                                "   Assume that this is actually an IDAT chunk.\n"),
            std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("   Adler32 check ok.\n" + CrcOk + EndReport), std::string::npos);
}

struct HeaderCase {
  const char* name;
  std::uint8_t cmf, flg;
  std::string expected;  // the lines after the CMF/FLG line, up to the byte count
};

// Header warnings come in their order, each after the line it concerns;
// the stream is decoded in every case.
TEST(ImageData, ZlibHeaderTests) {
  const HeaderCase cases[] = {
      {"fastest", 0x78, 0x01, "   fastest compression\n"},
      {"maximum", 0x78, 0xDA, "   maximum compression\n"},
      {"mod 31", 0x78, 0x9D, WarnedYes("CMF/FLG mod 31 check fails.") + "   default compression\n"},
      {"window 8", 0x88, 0x98,
       WarnedYes("CMF: unsupported sliding window size, must be <=7 (32K).") +
           "   default compression\n"},
      // No window test and no level line when the method is not 8.
      {"method 7", 0x77, 0x85, WarnedYes("CMF: illegal compression method, must be 8.")},
      {"method 7, mod 31", 0x77, 0x86,
       WarnedYes("CMF/FLG mod 31 check fails.") +
           WarnedYes("CMF: illegal compression method, must be 8.")},
      {"bit 5", 0x78, 0xBB, "   default compression\n" + WarnedYes("Bit 5 (reserved) in FLG is set.")},
  };
  Bytes deflate = DeflateRaw(SmallRows, 6);
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = Bytes{c.cmf, c.flg} + deflate + Be32(Adler(SmallRows));
    RunResult run = RunInProcess(PngBuilder().Ihdr(4, 3).Idats(stream).Iend(), "yyy");
    EXPECT_EQ(run.ExitCode, 0);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x", c.cmf, c.flg);
    EXPECT_NE(run.Output.find(std::string("   CMF/FLG: 0x") + hex + "\n" + c.expected +
                              "   39 bytes decompressed.\n"),
              std::string::npos)
        << run.Output;
  }
}

TEST(ImageData, ByteCountAdlerAndLeftoverWarnings) {
  Bytes stream = ZlibCompress(SmallRows, 6);
  {
    SCOPED_TRACE("too many bytes");
    RunResult run = RunInProcess(
        PngBuilder().Ihdr(4, 3).Chunk("IDAT", stream + Bytes{1, 2, 3}).Iend(), "y");
    EXPECT_NE(run.Output.find("   Adler32 check ok.\n" +
                              WarnedYes("Too many bytes in IDAT chunks (3 bytes remaining).") + CrcOk),
              std::string::npos)
        << run.Output;
  }
  {
    SCOPED_TRACE("adler fails");
    Bytes broken = stream;
    broken.back() ^= 1;
    std::uint32_t good = Adler(SmallRows);
    char line[80];
    std::snprintf(line, sizeof line, "   Adler32, file: 0x%08x, computed: 0x%08x\n", good ^ 1, good);
    RunResult run = RunInProcess(PngBuilder().Ihdr(4, 3).Idats(broken).Iend(), "y");
    EXPECT_NE(run.Output.find("   Reading Adler32 checksum...\n" + std::string(line) +
                              WarnedYes("Adler32 check on uncompressed data fails.") + CrcOk),
              std::string::npos)
        << run.Output;
  }
  {
    SCOPED_TRACE("bytes expected");
    // Height 4, but only three scanlines in the stream.
    RunResult run = RunInProcess(PngBuilder().Ihdr(4, 4).Idats(stream).Iend(), "y");
    EXPECT_NE(run.Output.find("   39 bytes decompressed.\n" + WarnedYes("52 bytes expected.") +
                              "   Reading Adler32 checksum...\n"),
              std::string::npos)
        << run.Output;
    // Percentages are shares of the rows the geometry calls for.
    EXPECT_NE(run.Output.find("Filter #0    (none):    3   75.0%\n"), std::string::npos);
  }
}

// A chunk declared with 2^31 bytes or more holds a negative count: the
// stream reads on in it, and after the trailer it is short of bytes.
TEST(ImageData, NegativeLengthChunkIsShortOfBytes) {
  Bytes stream = ZlibCompress(SmallRows, 6);
  Bytes file = PngBuilder().Ihdr(4, 3).ChunkRaw("IDAT", 0x80000000u, stream).Iend();
  RunResult run = RunInProcess(file, "y");
  EXPECT_EQ(run.ExitCode, 20);
  std::string missing = std::to_string(2147483648ll + static_cast<long long>(stream.size()));
  EXPECT_NE(run.Output.find("\"IDAT\"-2147483648 bytes\n"), std::string::npos);
  EXPECT_NE(run.Output.find("   Adler32 check ok.\n" +
                            WarnedYes("Too few bytes in IDAT chunks (" + missing + " bytes missing).") +
                            "*** Premature end of file.\n"),
            std::string::npos)
      << run.Output;
}

TEST(ImageData, InflateErrorIsReportedAndTheTrailerStillRead) {
  // Block type 3 right after the zlib header.
  Bytes stream = Bytes{0x78, 0x9C, 0x07, 0, 0, 0, 0, 0};
  RunResult run = RunInProcess(PngBuilder().Ihdr(4, 3).Idats(stream).Iend(), "yyyy");
  EXPECT_NE(run.Output.find("   default compression\n" +
                            WarnedYes("Inflate returns error code 2.") +
                            "   0 bytes decompressed.\n" + WarnedYes("39 bytes expected.") +
                            "   Reading Adler32 checksum...\n"),
            std::string::npos)
      << run.Output;
}

TEST(ImageData, LaterIdatChunksAreRefused) {
  Bytes stream = ZlibCompress(SmallRows, 6);
  Bytes file = PngBuilder()
                   .Ihdr(4, 3)
                   .Idats(stream)
                   .Chunk("tEXt", AsBytes(std::string("Comment\0x", 9)))
                   .Chunk("IDAT", Bytes{1, 2})
                   .Iend();
  RunResult run = RunInProcess(file, "y");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Output.find(IdatHeader(2) +
                            WarnedYes("Image is complete, no more IDAT chunks allowed.") + CrcOk),
            std::string::npos)
      << run.Output;
}

TEST(ImageData, ColormappedImageNeedsPaletteFirst) {
  Bytes rows = MakeScanlines(5, 2);
  RunResult run = RunInProcess(
      PngBuilder().Ihdr(4, 2, 8, 3).Idats(ZlibCompress(rows)).Iend(), "y");
  EXPECT_NE(run.Output.find(IdatHeader(ZlibCompress(rows).size()) +
                            WarnedYes("PLTE chunk must precede IDAT for colormapped images.") +
                            "   CMF/FLG: 0x789c\n"),
            std::string::npos)
      << run.Output;
}

// Interlaced images: empty passes hold no scanlines at all.
TEST(ImageData, InterlacedPassesAreWalkedInOrder) {
  struct Case {
    std::uint32_t width, height;
    Bytes rows;  // the scanlines of all passes in order, filter bytes 0..4
    int expectedRows;
  };
  // 1 x 1: one scanline of 4 bytes (RGB + filter byte), in pass 1 only.
  // 1 x 9: passes 1, 3, 5, 7 hold 2, 1, 2, 4 scanlines of 4 bytes.
  Bytes oneByNine;
  const std::uint8_t filters[9] = {1, 1, 2, 3, 3, 4, 4, 4, 4};
  for (std::uint8_t f : filters) oneByNine = oneByNine + Bytes{f, 9, 9, 9};
  const Case cases[] = {{1, 1, Bytes{0, 1, 2, 3}, 1}, {1, 9, oneByNine, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Surplus bytes after the last scanline are not counted as scanlines.
    Bytes data = c.rows + Bytes(40, 7);
    RunResult run = RunInProcess(
        PngBuilder().Ihdr(c.width, c.height, 8, 2, 1).Idats(ZlibCompress(data)).Iend(), "y");
    EXPECT_EQ(run.ExitCode, 0);
    std::string expectedBytes = std::to_string(c.rows.size()) + " bytes expected.";
    EXPECT_NE(run.Output.find(WarnedYes(expectedBytes)), std::string::npos) << run.Output;
    if (c.height == 1) {
      EXPECT_NE(run.Output.find("Filter #0    (none):    1  100.0%\n"), std::string::npos);
    } else {
      EXPECT_NE(run.Output.find("Filter #0    (none):    0    0.0%\n"
                                "Filter #1     (sub):    2   22.2%\n"
                                "Filter #2      (up):    1   11.1%\n"
                                "Filter #3 (average):    2   22.2%\n"
                                "Filter #4   (paeth):    4   44.4%\n"),
                std::string::npos)
          << run.Output;
    }
  }
}

TEST(ImageData, IllegalFilterTypesAreCountedAndReported) {
  Bytes rows = MakeScanlines(13, 4);
  rows[0] = 5;
  rows[13] = 255;
  rows[26] = 4;
  RunResult run = RunInProcess(PngBuilder().Ihdr(4, 4).Idats(ZlibCompress(rows)).Iend(), "y");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Output.find("Filter #0    (none):    1   25.0%\n"
                            "Filter #1     (sub):    0    0.0%\n"
                            "Filter #2      (up):    0    0.0%\n"
                            "Filter #3 (average):    0    0.0%\n"
                            "Filter #4   (paeth):    1   25.0%\n"
                            "Filter #5 (illegal):    2   50.0%\n" +
                            WarnedYes("File contains illegal filter types.") + "-Ok-\n"),
            std::string::npos)
      << run.Output;
}

// A scanline longer than the row buffer is walked whole and counted once.
TEST(ImageData, ScanlineLongerThanRowBufferCountsOnce) {
  const std::int64_t rowBytes = 3 * 30000 + 1;
  Bytes rows = MakeScanlines(rowBytes, 3, 2);
  RunResult run = RunInProcess(PngBuilder().Ihdr(30000, 3).Idats(ZlibCompress(rows)).Iend());
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Output.find("   270003 bytes decompressed.\n"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("Filter #2      (up):    3  100.0%\n"), std::string::npos);
}

// With no image header there is no geometry: nothing is counted as a
// scanline, and every percentage shows 0.0.
TEST(ImageData, ImageDataWithoutHeaderCountsNoScanlines) {
  Bytes stream = ZlibCompress(SmallRows, 6);
  RunResult run = RunInProcess(PngBuilder().Idats(stream).Iend(), "a");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Output.find("   39 bytes decompressed.\n!!! 0 bytes expected.\n"), std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("Filter #0    (none):    0    0.0%\n"), std::string::npos);
}

// Headers of 2^32 - 1 x 2^32 - 1 pixels of 8 bytes call for sizes beyond
// 2^64: the expected size is exact, not held at the largest 64-bit value.
TEST(ImageData, ExpectedSizesBeyond64BitsArePrintedExactly) {
  struct Case {
    std::uint8_t interlace;
    const char* expected;
  };
  for (const Case& c : {Case{0, "147573952525251903495"}, Case{1, "147573952529009999879"}}) {
    SCOPED_TRACE(c.expected);
    Bytes stream = ZlibCompress(SmallRows, 6);
    RunResult run = RunInProcess(
        PngBuilder().Ihdr(0xFFFFFFFFu, 0xFFFFFFFFu, 16, 6, c.interlace).Idats(stream).Iend(), "a");
    EXPECT_NE(run.Output.find("   39 bytes decompressed.\n!!! " + std::string(c.expected) +
                              " bytes expected.\n"),
              std::string::npos)
        << run.Output;
  }
}

}  // namespace
