// The eXIf handler: the two byte orders, a short chunk, a bad header, and
// the place rule (before IDAT, not before PLTE).
#include <gtest/gtest.h>

#include "checkers/CheckerReport.h"

namespace {

TEST(HandleEXIF, HeaderAndLength) {
  struct Case {
    Bytes Data;
    std::string Lines;
  };
  const std::string illegal = Yes("Illegal Exif header.");
  const Case cases[] = {
      {AsBytes(std::string("MM\0\x2a\0\0\0\x08", 8)),
       "   Exif data: 8 bytes, byte order MM (big-endian).\n"},
      {AsBytes(std::string("II\x2a\0\x08\0\0\0", 8)) + Bytes(12, 0),
       "   Exif data: 20 bytes, byte order II (little-endian).\n"},
      {AsBytes(std::string("MM\0\x2a\0\0\0", 7)), Yes("Exif data is too short.")},
      {{}, Yes("Exif data is too short.")},
      {AsBytes(std::string("II\0\x2a\0\0\0\x08", 8)), illegal},  // 42 in the wrong order
      {AsBytes(std::string("MI\0\x2a\0\0\0\x08", 8)), illegal},
      {AsBytes(std::string("MM\0\x2b\0\0\0\x08", 8)), illegal},
      // The prefix of a JPEG file's Exif segment does not belong here.
      {AsBytes(std::string("Exif\0\0MM\0*", 10)), illegal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lines);
    Bytes file = PngBuilder().Ihdr(1, 1, 8, 2).Chunk("eXIf", c.Data).Iend();
    EXPECT_EQ(RunChunk(file, "eXIf"),
              Header("eXIf", static_cast<std::int64_t>(c.Data.size())) + c.Lines + CrcOk);
  }
}

TEST(HandleEXIF, OnceAndBeforeIdat) {
  const Bytes data = AsBytes(std::string("MM\0\x2a\0\0\0\x08", 8));
  const std::string line = "   Exif data: 8 bytes, byte order MM (big-endian).\n";
  Bytes file = PngBuilder().Ihdr(1, 1, 8, 3).Chunk("PLTE", Bytes(3, 0)).Chunk("eXIf", data)
                   .Idats(ImageStream(2, 1)).Chunk("eXIf", data).Iend();
  std::string output = RunInProcess(file, ManyYes).Output;
  EXPECT_EQ(ChunkReport(output, "eXIf", 1), Header("eXIf", 8) + line + CrcOk);
  EXPECT_EQ(ChunkReport(output, "eXIf", 2), Header("eXIf", 8) +
                                                Yes("This chunk may not appear more than once.") +
                                                Yes("Must be before IDAT chunks.") + line + CrcOk);
}

// A declared length of 2^31 or more is the unsigned length, read on into
// the end of the file.
TEST(HandleEXIF, HugeDeclaredLength) {
  Bytes file = PngBuilder().Ihdr(1, 1, 8, 2)
                   .ChunkRaw("eXIf", 0x80000010u, AsBytes(std::string("MM\0\x2a\0\0\0\x08", 8)))
                   .Iend();
  RunResult run = RunInProcess(file, ManyYes);
  EXPECT_EQ(ChunkReport(run.Output, "eXIf"),
            Header("eXIf", -2147483632ll) +
                "   Exif data: 2147483664 bytes, byte order MM (big-endian).\n"
                "*** Premature end of file.\n");
  EXPECT_EQ(run.ExitCode, 20);
}

}  // namespace
