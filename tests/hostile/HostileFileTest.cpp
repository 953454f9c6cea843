// Files made to hurt, each run by the built checker in a child process
// with no terminal (every prompt is answered no), a time limit and, outside
// AddressSanitizer builds, an address-space limit and a bound on the peak
// resident memory: whatever the file, the run ends with its report and the
// right exit code, in time that grows with the bytes read and memory that
// stays at the fixed buffers.
//
// The largest inputs (passing over 4 GiB of a sparse file, a stream that
// inflates to 4 GiB) run in optimized builds without sanitizers; debug and
// sanitizer builds use smaller sizes or skip (see FullSizeInputs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hostile/ChildRun.h"
#include "support/PngBuilder.h"
#include "support/Reports.h"
#include "support/TempDir.h"

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
// The program needs about 12 MiB of address space and 3 MiB resident; the
// limits leave room but stop any growth with the input.
constexpr std::uint64_t AddressSpaceLimit = 64 * MiB;
constexpr long PeakResidentLimitKiB = 16 * 1024;

const std::string CrcOk = "   Chunk CRC ok.\n";

ChildResult RunLimited(const std::string& parameter, int timeLimitMillis) {
  ChildOptions options;
  options.Parameter = parameter;
  options.TimeLimitMillis = timeLimitMillis;
  if (!SanitizedBuild()) options.AddressSpaceLimit = AddressSpaceLimit;
  ChildResult run = RunChild(options);
  EXPECT_FALSE(run.TimedOut) << "no end within " << timeLimitMillis << " ms";
  EXPECT_EQ(run.Signal, 0);
  if (!SanitizedBuild()) {
    EXPECT_LE(run.PeakResidentKiB, PeakResidentLimitKiB);
  }
  return run;
}

// A 1 x 1 grey image header: its report lines belong to the header tests,
// so the reports below are compared from the line after its CRC line.
PngBuilder WithHeader() {
  PngBuilder png;
  png.Ihdr(1, 1, 8, 0);
  return png;
}

// The report after the first line, the IHDR header line and the IHDR block
// up to its CRC line; a marked excerpt when the report does not start so.
std::string AfterHeader(const std::string& output, const std::string& name) {
  std::string start = "Input file: " + name + "\n" + HeaderLine("IHDR", 13);
  if (output.rfind(start, 0) != 0) return "(report starts otherwise) " + output.substr(0, 200);
  std::size_t crc = output.find(CrcOk);
  return crc == std::string::npos ? std::string() : output.substr(crc + CrcOk.size());
}

// zlib's CRC-32 of count zero bytes, by doubling: O(log count).
std::uint32_t CrcOfZeros(std::uint64_t count) {
  std::uint8_t zero = 0;
  uLong block = crc32(0L, &zero, 1);  // of 2^bit zeros
  uLong result = crc32(0L, Z_NULL, 0);
  for (std::uint64_t length = 1; count != 0; length *= 2, count >>= 1) {
    if ((count & 1) != 0) result = crc32_combine(result, block, static_cast<z_off_t>(length));
    block = crc32_combine(block, block, static_cast<z_off_t>(length));
  }
  return static_cast<std::uint32_t>(result);
}

// The chunk CRC of a type followed by count zero bytes.
std::uint32_t ZeroChunkCrc(std::string_view type, std::uint64_t count) {
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
  return static_cast<std::uint32_t>(
      crc32_combine(crc, CrcOfZeros(count), static_cast<z_off_t>(count)));
}

// The lines that follow the last data byte of an image stream read whole,
// in one chunk that ends with the trailer.
std::string StreamEnd(std::uint64_t decompressed) {
  return "   " + std::to_string(decompressed) + " bytes decompressed.\n" +
         "   Reading Adler32 checksum...\n   Adler32 check ok.\n" + CrcOk;
}
const std::string EndOfWalk = HeaderLine("IEND", 0) + CrcOk + "-EOF-\nFilter usage statistics:\n";

// The statistics block of a run that reached its end: the count of each
// filter type (in its field of 5 after the ":"), then "-Ok-".
void ExpectStatistics(const std::string& report, const std::vector<std::uint64_t>& counts) {
  std::size_t at = report.find("Filter usage statistics:\n");
  ASSERT_NE(at, std::string::npos) << report.substr(0, 300);
  std::string tail = report.substr(at);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    char count[32];
    std::snprintf(count, sizeof count, ":%5llu ", static_cast<unsigned long long>(counts[i]));
    std::size_t line = tail.find("Filter #" + std::to_string(i));
    ASSERT_NE(line, std::string::npos) << tail;
    EXPECT_EQ(tail.find(count, line), tail.find(':', line)) << tail;
  }
  EXPECT_TRUE(tail.size() >= 5 && tail.substr(tail.size() - 5) == "-Ok-\n") << tail;
}

// ---- Declared lengths far beyond the file ----

TEST(HostileLength, LargestLengthInASmallFileEndsAtTheEndOfTheFile) {
  // 2^31 - 1 bytes declared, 100 present: read or passed over through the
  // CRC to the end of the file, whichever handler has the chunk (the text
  // chunks' data is right as far as it goes: a keyword, then text or a
  // stored block running on).
  const Bytes stored = {0x78, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00};
  for (const char* type : {"huGe", "tEXt", "zTXt"}) {
    SCOPED_TRACE(type);
    TempDir dir;
    Bytes data = Bytes(100, 7);
    if (std::string(type) == "tEXt") data = TextData(100, 7);
    if (std::string(type) == "zTXt") data = TextData(3, 0) + stored + Bytes(90, 7);
    std::string name = dir.Write("max.png", WithHeader().ChunkRaw(type, 0x7FFFFFFF, data));
    ChildResult run = RunLimited(name, 5000);
    std::string expected = HeaderLine(type, 2147483647);
    if (std::string(type) == "huGe") expected += "   Unknown ancillary chunk.\n";
    EXPECT_EQ(AfterHeader(run.Output, name), expected + Fatal("Premature end of file."));
    EXPECT_EQ(run.ExitCode, 20);
  }
}

TEST(HostileLength, LargestLengthsInASparseFilePassedOverBeyond4GiB) {
  if (!FullSizeInputs()) GTEST_SKIP() << "4 GiB pass-over: optimized builds only";
  // Two chunks of 2^31 - 1 zero bytes with their true CRCs, IEND behind
  // them past the 4 GiB mark, zeros to 5 GiB: every byte is passed over
  // through the CRC and the walk finds the data after IEND. The image's one
  // scanline comes first, so IEND draws no warning of its own.
  constexpr std::uint32_t Largest = 0x7FFFFFFF;
  TempDir dir;
  std::string name = dir / "sparse.png";
  Bytes stream = ZlibCompress(MakeScanlines(2, 1), 9);
  Bytes head = WithHeader().Idats(stream).Data() + Be32(Largest) + AsBytes("huGe");
  Bytes middle = Be32(ZeroChunkCrc("huGe", Largest)) + Be32(Largest) + AsBytes("biGg");
  Bytes tail =
      Be32(ZeroChunkCrc("biGg", Largest)) + Be32(0) + AsBytes("IEND") + Be32(ChunkCrc("IEND", {}));
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  off_t at = 0;
  for (const Bytes* piece : {&head, &middle, &tail}) {
    ASSERT_EQ(::pwrite(fd, piece->data(), piece->size(), at), static_cast<ssize_t>(piece->size()));
    at += static_cast<off_t>(piece->size()) + Largest;
  }
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(5 * GiB)), 0);
  ::close(fd);

  ChildResult run = RunLimited(name, 60000);
  EXPECT_EQ(AfterHeader(run.Output, name),
            HeaderLine("IDAT", static_cast<long long>(stream.size())) +
                "   CMF/FLG: 0x78da\n   maximum compression\n" + StreamEnd(2) +
                HeaderLine("huGe", Largest) + "   Unknown ancillary chunk.\n" + CrcOk +
                HeaderLine("biGg", Largest) + "   Unknown ancillary chunk.\n" + CrcOk +
                HeaderLine("IEND", 0) + CrcOk + WarnNo("File contains data after IEND chunk."));
  EXPECT_EQ(run.ExitCode, 20);
}

// ---- A stream that inflates a thousandfold ----

// The zlib stream of count bytes of value (a multiple of 1 MiB) at level 9:
// one compressed MiB repeated, each copy after a full flush, so it starts
// on a byte boundary with no history, as zlib itself would write it.
Bytes ZerosStream(std::uint64_t count, std::uint8_t value = 0) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes zeros(MiB, value), piece(MiB), last(64);
  stream.next_in = zeros.data();
  stream.avail_in = static_cast<uInt>(zeros.size());
  stream.next_out = piece.data();
  stream.avail_out = static_cast<uInt>(piece.size());
  deflate(&stream, Z_FULL_FLUSH);
  piece.resize(piece.size() - stream.avail_out);
  stream.next_out = last.data();
  stream.avail_out = static_cast<uInt>(last.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  last.resize(last.size() - stream.avail_out);
  deflateEnd(&stream);

  Bytes out = {0x78, 0xDA};
  out.reserve(piece.size() * (count / MiB) + 16);
  for (std::uint64_t i = 0; i < count / MiB; ++i) out.insert(out.end(), piece.begin(), piece.end());
  out.insert(out.end(), last.begin(), last.end());
  // Adler-32 of n bytes b: s1 = 1 + n b, s2 = n + b n (n + 1) / 2, mod 65521
  // (for zeros s1 stays 1 and s2 grows by 1 a byte).
  const std::uint64_t mod = 65521;
  const std::uint64_t half = count % 2 == 0 ? (count / 2 % mod) * ((count + 1) % mod)
                                            : (count % mod) * ((count + 1) / 2 % mod);
  const std::uint64_t s1 = (1 + count % mod * value) % mod;
  const std::uint64_t s2 = (count % mod + half % mod * value) % mod;
  return out + Be32(static_cast<std::uint32_t>(s2 << 16 | s1));
}

struct BombRun {
  ChildResult Run;
  std::uint64_t Rows = 0;
};

BombRun RunBomb(const TempDir& dir, std::uint64_t count) {
  // Grey, 8 bits, 65535 pixels a row: 65536-byte scanlines of filter type 0.
  BombRun bomb;
  bomb.Rows = count / 65536;
  Bytes stream = ZerosStream(count);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 65536; at + 16 < stream.size(); at += 65536) cuts.push_back(at);
  std::string name = dir.Write("bomb" + std::to_string(count) + ".png",
                               PngBuilder()
                                   .Ihdr(65535, static_cast<std::uint32_t>(bomb.Rows), 8, 0)
                                   .Idats(stream, cuts)
                                   .Iend());
  bomb.Run = RunLimited(name, 60000);

  std::string expected =
      HeaderLine("IDAT", cuts.empty() ? static_cast<long long>(stream.size()) : 65536) +
      "   CMF/FLG: 0x78da\n   maximum compression\n";
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    std::size_t end = i + 1 < cuts.size() ? cuts[i + 1] : stream.size();
    expected += CrcOk + HeaderLine("IDAT", static_cast<long long>(end - cuts[i]));
  }
  expected += StreamEnd(count) + EndOfWalk;
  std::string report = AfterHeader(bomb.Run.Output, name);
  EXPECT_EQ(report.substr(0, expected.size()), expected);
  ExpectStatistics(report, {bomb.Rows, 0, 0, 0, 0, 0});
  EXPECT_EQ(bomb.Run.ExitCode, 0);
  return bomb;
}

TEST(DeflateBomb, TimeGrowsWithTheOutputAndMemoryStaysAtTheBuffers) {
  // 4 MiB that inflate to 4 GiB (256 MiB in debug and sanitizer builds),
  // and a quarter of it: four times the output may take about four times as
  // long, never sixteen.
  const std::uint64_t large = FullSizeInputs() ? 4 * GiB : 256 * MiB;
  TempDir dir;
  BombRun quarter = RunBomb(dir, large / 4);
  BombRun whole = RunBomb(dir, large);
  RecordProperty("QuarterSeconds", std::to_string(quarter.Run.Seconds));
  RecordProperty("WholeSeconds", std::to_string(whole.Run.Seconds));
  RecordProperty("WholePeakResidentKiB", std::to_string(whole.Run.PeakResidentKiB));
  EXPECT_GT(whole.Run.PeakResidentKiB, 0) << "a run of seconds must have been sampled";
  EXPECT_LE(whole.Run.Seconds, 8 * quarter.Run.Seconds + 2.0)
      << "quarter " << quarter.Run.Seconds << " s, whole " << whole.Run.Seconds << " s";
}

// A zTXt chunk of 1 MiB whose text inflates to 1 GiB of letters (64 MiB in
// debug and sanitizer builds): the text passes through the window and its
// tests, so memory stays at the buffers and the stream's end is checked.
TEST(DeflateBomb, TextChunkInflatingToAGibibyteKeepsMemoryFlat) {
  const std::uint64_t count = FullSizeInputs() ? GiB : 64 * MiB;
  TempDir dir;
  Bytes data = AsBytes(std::string("Comment\0\0", 9)) + ZerosStream(count, 'a');
  std::string name = dir.Write("ztxt-bomb.png", WithHeader()
                                                     .Chunk("zTXt", data)
                                                     .Idats(ZlibCompress(Bytes{0, 0}))
                                                     .Iend());
  ChildResult run = RunLimited(name, 60000);
  RecordProperty("Seconds", std::to_string(run.Seconds));
  RecordProperty("PeakResidentKiB", std::to_string(run.PeakResidentKiB));
  std::string report = AfterHeader(run.Output, name);
  std::string expected = HeaderLine("zTXt", static_cast<long long>(data.size())) + CrcOk;
  EXPECT_EQ(report.substr(0, expected.size()), expected);
  EXPECT_NE(report.find(EndOfWalk), std::string::npos);
  EXPECT_EQ(run.ExitCode, 0);
}

// ---- Many chunks ----

Bytes SmallImageStream() { return ZlibCompress(MakeScanlines(9, 8), 9); }  // 8 x 8 grey

TEST(ManyChunks, HundredThousandEmptyChunksBeforeAndInsideTheImageData) {
  constexpr int Count = 100000;
  const Bytes stream = SmallImageStream();
  const Bytes empty = PngBuilder().Chunk("zzZz").Data();
  const Bytes emptyIdat = PngBuilder().Chunk("IDAT").Data();
  const std::size_t chunkSize = empty.size() - 8;  // without the signature

  struct Case {
    const char* label;
    bool insideStream;
  };
  for (const Case& c : {Case{"unknown ancillary chunks before IDAT", false},
                        Case{"empty IDAT chunks after the stream header", true}}) {
    SCOPED_TRACE(c.label);
    PngBuilder png;
    png.Ihdr(8, 8, 8, 0);
    const Bytes& repeated = c.insideStream ? emptyIdat : empty;
    Bytes chunks;
    chunks.reserve(chunkSize * Count);
    for (int i = 0; i < Count; ++i)
      chunks.insert(chunks.end(), repeated.begin() + 8, repeated.end());
    if (c.insideStream) {
      png.Chunk("IDAT", Bytes(stream.begin(), stream.begin() + 2)).Append(chunks);
      png.Chunk("IDAT", Bytes(stream.begin() + 2, stream.end()));
    } else {
      png.Append(chunks).Chunk("IDAT", stream);
    }
    TempDir dir;
    std::string name = dir.Write("many.png", png.Iend());
    ChildResult run = RunLimited(name, 30000);

    std::string expected;
    if (c.insideStream) {
      expected = HeaderLine("IDAT", 2) + "   CMF/FLG: 0x78da\n   maximum compression\n";
      for (int i = 0; i < Count; ++i) expected += CrcOk + HeaderLine("IDAT", 0);
      expected += CrcOk + HeaderLine("IDAT", static_cast<long long>(stream.size() - 2));
    } else {
      for (int i = 0; i < Count; ++i)
        expected += HeaderLine("zzZz", 0) + "   Unknown ancillary chunk.\n" + CrcOk;
      expected += HeaderLine("IDAT", static_cast<long long>(stream.size())) +
                  "   CMF/FLG: 0x78da\n   maximum compression\n";
    }
    expected += StreamEnd(72) + EndOfWalk;
    std::string report = AfterHeader(run.Output, name);
    EXPECT_EQ(report.substr(0, expected.size()), expected);
    ExpectStatistics(report, {8, 0, 0, 0, 0, 0});
    EXPECT_EQ(run.ExitCode, 0);
  }
}

TEST(ManyChunks, ImageStreamInOneByteChunks) {
  // Dynamic blocks over 128 x 128 grey rows of mixed content, every stream
  // byte in a chunk of its own: each bit-reader state meets a chunk border.
  Bytes rows;
  std::uint32_t seed = 12345;
  for (int row = 0; row < 128; ++row) {
    rows.push_back(static_cast<std::uint8_t>(row % 5));
    for (int x = 0; x < 128; ++x) {
      seed = seed * 1103515245u + 12345u;
      std::uint32_t plain = static_cast<std::uint32_t>(x ^ row);
      rows.push_back(static_cast<std::uint8_t>((seed >> 24) % 4 == 0 ? seed >> 16 : plain));
    }
  }
  Bytes stream = ZlibCompress(rows, 9);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 1; at < stream.size(); ++at) cuts.push_back(at);
  TempDir dir;
  std::string name =
      dir.Write("bytes.png", PngBuilder().Ihdr(128, 128, 8, 0).Idats(stream, cuts).Iend());
  ChildResult run = RunLimited(name, 30000);

  // The first chunk holds CMF; FLG is read from the second before the
  // header lines print. The Inflater may fetch up to 4 bytes beyond the
  // end of the Deflate data that then count as trailer bytes read: their
  // chunks are finished before the count line instead of after it.
  const std::string nextChunk = CrcOk + HeaderLine("IDAT", 1);
  const std::size_t deflateBytes = stream.size() - 2 - 4;
  std::string start =
      HeaderLine("IDAT", 1) + nextChunk + "   CMF/FLG: 0x78da\n   maximum compression\n";
  for (std::size_t i = 0; i < deflateBytes; ++i) start += nextChunk;
  std::string report = AfterHeader(run.Output, name);
  bool matched = false;
  for (int held = 0; held <= 4 && !matched; ++held) {
    std::string expected = start;
    for (int i = 0; i < held; ++i) expected += nextChunk;
    expected += "   " + std::to_string(rows.size()) + " bytes decompressed.\n" +
                "   Reading Adler32 checksum...\n";
    for (int i = held; i < 4; ++i) expected += nextChunk;
    expected += "   Adler32 check ok.\n" + CrcOk + EndOfWalk;
    matched = report.substr(0, expected.size()) == expected;
  }
  EXPECT_TRUE(matched) << report.substr(0, 300) << "\n...\n"
                       << report.substr(report.size() > 1200 ? report.size() - 1200 : 0);
  ExpectStatistics(report, {26, 26, 26, 25, 25, 0});  // row r has filter type r mod 5
  EXPECT_EQ(run.ExitCode, 0);
}

// ---- Many animation frames ----

// Every frame's stream is read, counted and walked, and none leaves
// anything behind: memory stays at the buffers. The frames' scanlines have
// filter type 1; the statistics count the image's (type 0) alone.
TEST(ManyFrames, HundredThousandFramesInFdatChunks) {
  constexpr std::uint32_t Frames = 100000;
  const Bytes frameStream = ZlibCompress(MakeScanlines(9, 8, 1), 9);
  // An 8 x 8 frame at 0, 0 shown for 1/25 s.
  auto fctl = [](std::uint32_t sequence) {
    return Be32(sequence) + Be32(8) + Be32(8) + Be32(0) + Be32(0) + Be16(1) + Be16(25) +
           Bytes{0, 0};
  };
  Bytes chunks;
  std::uint32_t sequence = 1;
  for (std::uint32_t frame = 1; frame < Frames; ++frame) {
    Bytes pair =
        PngBuilder().Chunk("fcTL", fctl(sequence)).Chunk("fdAT", Be32(sequence + 1) + frameStream);
    sequence += 2;
    chunks.insert(chunks.end(), pair.begin() + 8, pair.end());
  }
  TempDir dir;
  std::string name = dir.Write("frames.png", PngBuilder()
                                                 .Ihdr(8, 8, 8, 0)
                                                 .Chunk("acTL", Be32(Frames) + Be32(0))
                                                 .Chunk("fcTL", fctl(0))
                                                 .Chunk("IDAT", SmallImageStream())
                                                 .Append(chunks)
                                                 .Iend());
  ChildResult run = RunLimited(name, 60000);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output.find("!!!"), std::string::npos);
  std::size_t sequenceLines = 0;
  for (std::size_t at = run.Output.find("   Sequence number: "); at != std::string::npos;
       at = run.Output.find("   Sequence number: ", at + 1))
    ++sequenceLines;
  EXPECT_EQ(sequenceLines, 2 * std::size_t{Frames} - 1);
  ExpectStatistics(run.Output, {8, 0, 0, 0, 0, 0});
}

// ---- Not a regular file ----

TEST(NotARegularFile, EndsAtOnceWithItsMessage) {
  // Inputs that a careless reader would block on, read without end, or
  // read at all: each ends at once with the message of its kind.
  TempDir dir;
  const std::string& t = dir.Path();
  ASSERT_EQ(::chmod(t.c_str(), 0755), 0);  // the unprivileged run must reach its file
  std::filesystem::create_symlink("/dev/zero", t + "/zero.png");
  ASSERT_EQ(::mkfifo((t + "/fed.png").c_str(), 0644), 0);
  // A writer that keeps the FIFO open and filled with a whole PNG file.
  int writer = ::open((t + "/fed.png").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  Bytes png = WithHeader().Iend();
  ASSERT_EQ(::write(writer, png.data(), png.size()), static_cast<ssize_t>(png.size()));
  std::string locked = dir.Write("locked.png", png);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  std::string lockedPlain = dir.Write("lockedplain", png);
  ASSERT_EQ(::chmod(lockedPlain.c_str(), 0), 0);
  dir.Write("closed/inside.png", png);
  ASSERT_EQ(::chmod((t + "/closed").c_str(), 0), 0);

  struct Case {
    const char* parameter;
    const char* shown;
    const char* message;
  };
  const std::string denied = "Input file cannot be read (permission denied).";
  for (const Case& c : {
           Case{"zero.png", "zero.png", "Input file cannot be opened."},
           Case{"fed.png", "fed.png", "Input file cannot be opened."},
           Case{"locked.png", "locked.png", denied.c_str()},
           // Without an extension: the name as given, refused all the same.
           Case{"lockedplain", "lockedplain", denied.c_str()},
           // A directory on the way that may not be searched.
           Case{"closed/inside.png", "closed/inside.png", denied.c_str()},
           Case{"closed/inside", "closed/inside.PNG", denied.c_str()},
       }) {
    SCOPED_TRACE(c.parameter);
    ChildOptions options;
    options.Parameter = t + "/" + c.parameter;
    options.TimeLimitMillis = 5000;
    // Permission bits do not stop root: the run drops to "nobody".
    options.AsNobody = true;
    ChildResult run = RunChild(options);
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Output, "Input file: " + t + "/" + c.shown + "\n" + Fatal(c.message));
    EXPECT_EQ(run.ExitCode, 20);
    EXPECT_LT(run.Seconds, 2.0);
  }
  ::close(writer);
  ::chmod((t + "/closed").c_str(), 0755);  // so that the directory can be removed
}

}  // namespace
