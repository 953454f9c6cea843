// The chunk walk run in process: the signature, the framing of every chunk
// and where a short file ends, the CRC test, unknown and odd chunk types,
// declared lengths of every size and the test for data after IEND.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/InProcess.h"
#include "support/Reports.h"

namespace {

const std::string Header = "Input file: " + TestFileName + "\n";
const std::string FirstNotIhdr = WarnYes("First chunk is not IHDR.");
const std::string CrcOk = "   Chunk CRC ok.\n";
// Every IEND of a file without image data is warned of first.
const std::string NoIdat = WarnYes("File contains no IDAT chunk.");

Bytes Cut(const Bytes& file, std::size_t size) { return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)); }

TEST(ChunkWalk, SmallValidFileEndsWithEof) {
  Bytes file = PngBuilder().Chunk("IEND");
  RunResult run = RunInProcess(file, "yy");
  ExpectNormalEnd(run.Output, run.ExitCode,
                  Header + HeaderLine("IEND", 0) + FirstNotIhdr + NoIdat + CrcOk + "-EOF-\n");
}

TEST(ChunkWalk, TruncatedFileEndsAtEachPlace) {
  // tEXt of 6 bytes at offset 8: header 8..15, data 16..21, CRC 22..25.
  const Bytes whole = PngBuilder().Chunk("tEXt", TextData(6)).Iend();
  const std::string premature = Fatal("Premature end of file.");
  const std::string textStart = Header + HeaderLine("tEXt", 6) + FirstNotIhdr;
  struct Case {
    const char* label;
    std::size_t size;
    std::string report;
  };
  for (const Case& c : std::vector<Case>{
           {"empty", 0, Header + premature},
           {"inside the signature", 5, Header + premature},
           {"after the signature", 8, Header + premature},
           {"inside the header", 13, Header + premature},
           {"inside the data", 19, textStart + premature},
           {"before the CRC", 22, textStart + premature},
           {"inside the CRC", 24, textStart + premature},
           {"before IEND", 26, textStart + CrcOk + premature},
           {"inside the IEND CRC", 36,
            textStart + CrcOk + HeaderLine("IEND", 0) + NoIdat + premature},
       }) {
    SCOPED_TRACE(c.label);
    RunResult run = RunInProcess(Cut(whole, c.size), "yy");
    EXPECT_EQ(run.Output, c.report);
    EXPECT_EQ(run.ExitCode, 20);
  }
}

TEST(ChunkWalk, BadSignatureIsFatal) {
  const Bytes good = PngBuilder().Iend();
  for (std::size_t at : {0u, 3u, 7u}) {
    SCOPED_TRACE(at);
    Bytes file = good;
    file[at] ^= 0x20;
    RunResult run = RunInProcess(file);
    EXPECT_EQ(run.Output,
              Header + Fatal("Not a valid PNG file (PNG magic mismatch in first 8 bytes)."));
    EXPECT_EQ(run.ExitCode, 20);
  }
}

TEST(ChunkWalk, CrcFailureWarnsAndGoesOnToTheNextChunk) {
  Bytes file = PngBuilder().ChunkBadCrc("tEXt", TextData(3)).ChunkBadCrc("IEND");
  RunResult yes = RunInProcess(file, "yyyy");
  ExpectNormalEnd(yes.Output, yes.ExitCode,
                  Header + HeaderLine("tEXt", 3) + FirstNotIhdr + WarnYes("Chunk CRC fails.") +
                      HeaderLine("IEND", 0) + NoIdat + WarnYes("Chunk CRC fails.") + "-EOF-\n");
  RunResult no = RunInProcess(file, "yn");
  EXPECT_EQ(no.Output,
            Header + HeaderLine("tEXt", 3) + FirstNotIhdr + WarnNo("Chunk CRC fails."));
  EXPECT_EQ(no.ExitCode, 20);
}

TEST(ChunkWalk, CrcCoversTypeAndEveryDataByte) {
  // A stored CRC over other data or another type fails; one over the chunk's
  // own type and data passes, also for a chunk of length 0.
  struct Case {
    const char* label;
    Bytes file;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {"own data", PngBuilder().ChunkRaw("tEXt", 3, TextData(3)).Iend(), true},
           {"last byte differs",
            PngBuilder().ChunkRaw("tEXt", 3, TextData(3), ChunkCrc("tEXt", TextData(3, 'y'))).Iend(),
            false},
           {"type differs",
            PngBuilder().ChunkRaw("tEXt", 3, TextData(3), ChunkCrc("zTXt", TextData(3))).Iend(),
            false},
           {"length 0", PngBuilder().ChunkRaw("tEXt", 0, {}).Iend(), true},
       }) {
    SCOPED_TRACE(c.label);
    RunResult run = RunInProcess(c.file, "yy");
    std::string first = run.Output.substr(0, run.Output.find(HeaderLine("IEND", 0)));
    EXPECT_EQ(first.substr(first.size() - (c.ok ? CrcOk.size() : WarnYes("Chunk CRC fails.").size())),
              c.ok ? CrcOk : WarnYes("Chunk CRC fails."));
  }
}

TEST(ChunkWalk, UnknownTypesByTheirFirstByte) {
  // Bit 5 of the first type byte: clear is critical (a warning), set is
  // ancillary (an info line). Types are matched exactly, case included, so
  // "Iend" is unknown and the walk does not stop at it.
  struct Case {
    std::string type;
    bool critical;
  };
  for (const Case& c : std::vector<Case>{{"ABCD", true},
                                         {"Iend", true},
                                         {"IHDr", true},
                                         {"@bcd", true},
                                         {"abcd", false},
                                         {"iEND", false},
                                         {"{bcd", false}}) {
    SCOPED_TRACE(c.type);
    std::string unknown = c.critical ? WarnYes("Unknown critical chunk.")
                                     : std::string("   Unknown ancillary chunk.\n");
    // As the first chunk: the first-chunk warning comes before.
    Bytes first = PngBuilder().Chunk(c.type, AsBytes("data")).Iend();
    RunResult runFirst = RunInProcess(first, "yyy");
    ExpectNormalEnd(runFirst.Output, runFirst.ExitCode,
                    Header + HeaderLine(c.type, 4) + FirstNotIhdr + unknown + CrcOk +
                        HeaderLine("IEND", 0) + NoIdat + CrcOk + "-EOF-\n");
    // After another chunk: only its own line.
    Bytes later = PngBuilder().Chunk("tEXt", TextData(2)).Chunk(c.type, AsBytes("data")).Iend();
    RunResult runLater = RunInProcess(later, "yyy");
    ExpectNormalEnd(runLater.Output, runLater.ExitCode,
                    Header + HeaderLine("tEXt", 2) + FirstNotIhdr + CrcOk + HeaderLine(c.type, 4) +
                        unknown + CrcOk + HeaderLine("IEND", 0) + NoIdat + CrcOk + "-EOF-\n");
  }
}

TEST(ChunkWalk, UnknownCriticalAnsweredNoHalts) {
  Bytes file = PngBuilder().Chunk("ABCD").Iend();
  RunResult run = RunInProcess(file, "yn");
  EXPECT_EQ(run.Output, Header + HeaderLine("ABCD", 0) + FirstNotIhdr +
                            WarnNo("Unknown critical chunk."));
  EXPECT_EQ(run.ExitCode, 20);
}

TEST(ChunkWalk, TypeBytesOutsidePrintableAsciiShowAsQuestionMarks) {
  // The raw bytes still classify the chunk: 0x01 has bit 5 clear (critical),
  // 0xE1 has it set (ancillary).
  struct Case {
    std::string type;
    std::string shown;
    bool critical;
  };
  for (const Case& c : std::vector<Case>{{std::string("\x01\x1b[m", 4), "??[m", true},
                                         {std::string("\xe1\x7f\x20\x7e", 4), "?? ~", false},
                                         {std::string("A\nB\r", 4), "A?B?", true}}) {
    SCOPED_TRACE(c.shown);
    Bytes file = PngBuilder().Chunk("tEXt", TextData(2)).Chunk(c.type, AsBytes("x")).Iend();
    RunResult run = RunInProcess(file, "yyy");
    ExpectNormalEnd(run.Output, run.ExitCode,
                    Header + HeaderLine("tEXt", 2) + FirstNotIhdr + CrcOk + HeaderLine(c.shown, 1) +
                        (c.critical ? WarnYes("Unknown critical chunk.")
                                    : std::string("   Unknown ancillary chunk.\n")) +
                        CrcOk + HeaderLine("IEND", 0) + NoIdat + CrcOk + "-EOF-\n");
  }
}

TEST(ChunkWalk, DeclaredLengthsOfEverySize) {
  // The field is 7 wide and widens; a length of 2^31 or more prints as its
  // negative signed value and is passed over by its unsigned length, which
  // runs past the end of any test file.
  struct Case {
    std::uint32_t length;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{{9999999u, "9999999"},
                                         {12345678u, "12345678"},
                                         {2147483647u, "2147483647"},
                                         {2147483648u, "-2147483648"},
                                         {4294967295u, "-1"},
                                         {4294967284u, "-12"}}) {
    SCOPED_TRACE(c.shown);
    // Enough bytes behind the header that a skip by a signed or a short
    // length would find a chunk header or an end to stop at. A type without
    // a handler: its data is only passed over.
    Bytes file = PngBuilder().ChunkRaw("prVt", c.length, Bytes(40, 'x')).Iend();
    RunResult run = RunInProcess(file, "yyyy");
    std::string line = "\"prVt\"" + std::string(c.shown.size() < 7 ? 7 - c.shown.size() : 0, ' ') +
                       c.shown + " bytes\n";
    EXPECT_EQ(run.Output, Header + line + FirstNotIhdr + "   Unknown ancillary chunk.\n" +
                              Fatal("Premature end of file."));
    EXPECT_EQ(run.ExitCode, 20);
  }
}

TEST(ChunkWalk, IendWithDataWarnsOfItsLength) {
  Bytes file = PngBuilder().Chunk("tEXt", TextData(2)).Chunk("IEND", AsBytes("xy"));
  RunResult run = RunInProcess(file, "yyy");
  ExpectNormalEnd(run.Output, run.ExitCode,
                  Header + HeaderLine("tEXt", 2) + FirstNotIhdr + CrcOk + HeaderLine("IEND", 2) +
                      NoIdat + WarnYes("Illegal length of IEND chunk, must be 0 bytes.") + CrcOk +
                      "-EOF-\n");
}

TEST(ChunkWalk, DataAfterIendInTheBufferAndBehindIt) {
  // The first fill holds 65528 bytes. A tEXt chunk of 65496 bytes makes IEND
  // end exactly there, so an appended byte lies in the file behind the
  // buffer; a shorter chunk leaves it inside the buffer.
  struct Case {
    std::size_t textLength;
    std::size_t appended;
  };
  for (const Case& c : std::vector<Case>{{100, 0},
                                         {100, 1},
                                         {65495, 1},
                                         {65496, 0},
                                         {65496, 1},
                                         {65496, 3000},
                                         {65497, 0},
                                         {65528 + 65496, 0},
                                         {65528 + 65496, 1}}) {
    SCOPED_TRACE(testing::Message() << c.textLength << " + " << c.appended);
    Bytes file = PngBuilder().Chunk("tEXt", TextData(c.textLength)).Iend().Append(Bytes(c.appended, 0));
    std::string walk = Header + HeaderLine("tEXt", static_cast<long long>(c.textLength)) +
                       FirstNotIhdr + CrcOk + HeaderLine("IEND", 0) + NoIdat + CrcOk;
    if (c.appended == 0) {
      RunResult run = RunInProcess(file, "yy");
      ExpectNormalEnd(run.Output, run.ExitCode, walk + "-EOF-\n");
    } else {
      RunResult run = RunInProcess(file, "yyn");
      EXPECT_EQ(run.Output, walk + WarnNo("File contains data after IEND chunk."));
      EXPECT_EQ(run.ExitCode, 20);
      // Going on ends the walk without "-EOF-".
      RunResult yes = RunInProcess(file, "yyy");
      ExpectNormalEnd(yes.Output, yes.ExitCode, walk + WarnYes("File contains data after IEND chunk."));
    }
  }
}

TEST(ChunkWalk, AlwaysStopsAskingForTheRestOfTheRun) {
  Bytes file = PngBuilder().ChunkBadCrc("ABCD").ChunkBadCrc("IEND").Append({0});
  RunResult run = RunInProcess(file, "a");
  ExpectNormalEnd(run.Output, run.ExitCode,
                  Header + HeaderLine("ABCD", 0) + FirstNotIhdr +
                      WarnQuiet("Unknown critical chunk.") + WarnQuiet("Chunk CRC fails.") +
                      HeaderLine("IEND", 0) + WarnQuiet("File contains no IDAT chunk.") +
                      WarnQuiet("Chunk CRC fails.") +
                      WarnQuiet("File contains data after IEND chunk."));
  EXPECT_EQ(run.KeysRead, 1);
}

}  // namespace

namespace {

// The report from the IEND header line on.
std::string FromIend(const std::string& output) {
  std::size_t at = output.find(HeaderLine("IEND", 0));
  return at == std::string::npos ? "(no IEND line) " + output : output.substr(at);
}

TEST(ChunkWalk, FileWithoutImageDataIsWarnedOfAtIend) {
  // A valid header and nothing else: no image. The warning comes before the
  // length test of IEND; after a yes the run ends as before.
  const Bytes file = PngBuilder().Ihdr(1, 1, 8, 0).Chunk("tEXt", TextData(2)).Iend();
  RunResult no = RunInProcess(file, "n");
  EXPECT_EQ(FromIend(no.Output), HeaderLine("IEND", 0) + WarnNo("File contains no IDAT chunk."));
  EXPECT_EQ(no.ExitCode, 20);
  RunResult yes = RunInProcess(file, "y");
  EXPECT_EQ(yes.ExitCode, 0);
  EXPECT_EQ(FromIend(yes.Output).substr(0, HeaderLine("IEND", 0).size() + NoIdat.size() +
                                               CrcOk.size() + 6),
            HeaderLine("IEND", 0) + NoIdat + CrcOk + "-EOF-\n");
  EXPECT_EQ(yes.Output.substr(yes.Output.size() - 5), "-Ok-\n");

  const Bytes withData = PngBuilder().Ihdr(1, 1, 8, 0).Chunk("IEND", AsBytes("z"));
  RunResult both = RunInProcess(withData, "yy");
  EXPECT_NE(both.Output.find(HeaderLine("IEND", 1) + NoIdat +
                             WarnYes("Illegal length of IEND chunk, must be 0 bytes.") + CrcOk),
            std::string::npos)
      << both.Output;

  // With image data, IEND draws no warning.
  const Bytes image = OneGreyPixel().Iend();
  RunResult good = RunInProcess(image);
  EXPECT_EQ(good.ExitCode, 0);
  EXPECT_EQ(FromIend(good.Output).substr(0, HeaderLine("IEND", 0).size() + CrcOk.size() + 6),
            HeaderLine("IEND", 0) + CrcOk + "-EOF-\n");
}

}  // namespace
