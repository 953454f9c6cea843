// The sPLT handler: the name and entry lines, the sample depth, entries that
// do not fill the chunk, the frequency order, names repeated across chunks
// (also among many), the keyword's own tests and the place rule.
#include <gtest/gtest.h>

#include <string>

#include "checkers/CheckerReport.h"

namespace {

// An entry of depth 8: red, green, blue, alpha, frequency.
Bytes Entry8(std::uint8_t value, std::uint16_t frequency) {
  return Bytes{value, value, value, 255} + Be16(frequency);
}

Bytes Entry16(std::uint16_t value, std::uint16_t frequency) {
  return Be16(value) + Be16(value) + Be16(value) + Be16(65535) + Be16(frequency);
}

Bytes Splt(std::string_view name, const Bytes& rest) { return AsBytes(name) + Bytes{0} + rest; }

std::string NameLine(const std::string& name) { return "   Palette name: " + name + "\n"; }

TEST(HandleSPLT, NameDepthAndEntries) {
  struct Case {
    const char* Name;
    Bytes Data;
    std::string Lines;
  };
  const std::string order = Yes("Palette entries are not in decreasing order of frequency.");
  const std::string fill = Yes("Palette entries do not fill the chunk.");
  const Case cases[] = {
      {"depth 8", Splt("web", Bytes{8} + Entry8(1, 9) + Entry8(2, 9) + Entry8(3, 0)),
       NameLine("web") + "   3 entries, sample depth 8.\n"},
      {"depth 16", Splt("deep", Bytes{16} + Entry16(1000, 65535) + Entry16(2, 1)),
       NameLine("deep") + "   2 entries, sample depth 16.\n"},
      {"no entries", Splt("none", Bytes{8}), NameLine("none") + "   0 entries, sample depth 8.\n"},
      {"rising frequency, once per chunk",
       Splt("up", Bytes{8} + Entry8(1, 5) + Entry8(2, 6) + Entry8(3, 1) + Entry8(4, 7)),
       NameLine("up") + "   4 entries, sample depth 8.\n" + order},
      {"depth 16 frequency is the last two bytes",
       Splt("up", Bytes{16} + Entry16(9, 0x0100) + Entry16(1, 0x0101)),
       NameLine("up") + "   2 entries, sample depth 16.\n" + order},
      {"part of an entry left", Splt("cut", Bytes{8} + Entry8(1, 2) + Bytes{1, 2, 3, 4, 5}),
       NameLine("cut") + fill + "   1 entries, sample depth 8.\n"},
      {"depth 16 rest of 6", Splt("cut", Bytes{16} + Entry8(1, 2)),
       NameLine("cut") + fill + "   0 entries, sample depth 16.\n"},
      {"illegal depth", Splt("four", Bytes{4} + Entry8(1, 2)),
       NameLine("four") + Yes("Illegal sample depth.")},
      {"missing depth", Splt("short", {}), NameLine("short") + Yes("Missing field in sPLT chunk.")},
      {"Latin-1 name", Splt("Caf\xe9 \xff", Bytes{8}),
       NameLine("Caf\xc3\xa9 \xc3\xbf") + "   0 entries, sample depth 8.\n"},
      {"name with a control byte",
       Splt("a\x01", Bytes{8}),
       Yes("Keyword contains a character that is not printable Latin-1.") + NameLine("a?") +
           "   0 entries, sample depth 8.\n"},
      {"unterminated name: content tests stop", AsBytes("nozero"),
       Yes("Keyword is not terminated.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes file = PngBuilder().Ihdr(1, 1, 8, 2).Chunk("sPLT", c.Data).Iend();
    EXPECT_EQ(RunChunk(file, "sPLT"),
              Header("sPLT", static_cast<std::int64_t>(c.Data.size())) + c.Lines + CrcOk);
  }
}

// Several sPLT chunks are allowed, each with a name of its own; after IDAT
// only the place is reported.
TEST(HandleSPLT, NamesMustBeUnique) {
  const std::string notUnique = Yes("Palette name is not unique.");
  const std::string entries = "   0 entries, sample depth 8.\n";
  Bytes file = PngBuilder().Ihdr(1, 1, 8, 2).Chunk("sPLT", Splt("a", {8}))
                   .Chunk("sPLT", Splt("ab", {8})).Chunk("sPLT", Splt("A", {8}))
                   .Idats(ImageStream(4, 1)).Chunk("sPLT", Splt("ab", {8})).Iend();
  std::string output = RunInProcess(file, ManyYes).Output;
  EXPECT_EQ(ChunkReport(output, "sPLT", 2), Header("sPLT", 4) + NameLine("ab") + entries + CrcOk);
  EXPECT_EQ(ChunkReport(output, "sPLT", 3), Header("sPLT", 3) + NameLine("A") + entries + CrcOk);
  EXPECT_EQ(ChunkReport(output, "sPLT", 4), Header("sPLT", 4) + Yes("Must be before IDAT chunks.") +
                                                notUnique + NameLine("ab") + entries + CrcOk);

  // Many names of 56 to 78 bytes, so that their index grows several times
  // and they fill several blocks of 64 KiB: a repeat of the first and of
  // the last kept is found, a new name is not.
  auto longName = [](int i) {
    return std::string(static_cast<std::size_t>(55 + i % 20), '-') + std::to_string(i);
  };
  PngBuilder many;
  many.Ihdr(1, 1, 8, 2);
  const int count = 3000;
  for (int i = 0; i < count; ++i) many.Chunk("sPLT", Splt(longName(i), {8}));
  many.Chunk("sPLT", Splt(longName(0), {8}))
      .Chunk("sPLT", Splt(longName(count - 1), {8}))
      .Chunk("sPLT", Splt(longName(count), {8}))
      .Iend();
  output = RunInProcess(many, ManyYes).Output;
  std::size_t warnings = 0;
  for (std::size_t at = output.find(notUnique); at != std::string::npos;
       at = output.find(notUnique, at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u);
  struct Late {
    int Occurrence;
    int Name;
    std::string Warning;
  };
  for (const Late& late : {Late{count + 1, 0, notUnique}, Late{count + 2, count - 1, notUnique},
                           Late{count + 3, count, ""}}) {
    std::string name = longName(late.Name);
    EXPECT_EQ(ChunkReport(output, "sPLT", late.Occurrence),
              Header("sPLT", static_cast<std::int64_t>(name.size()) + 2) + late.Warning +
                  NameLine(name) + entries + CrcOk);
  }
}

// When the names' memory cannot be had the name is not kept: the run goes
// on, and a repeat of it is not noticed.
TEST(HandleSPLT, NameMemoryRefusedIsNotFatal) {
  const std::string lines = NameLine("p") + "   0 entries, sample depth 8.\n" + CrcOk;
  struct Case {
    int Fail;  // the allocation refused, 0 for none
    std::string Expected;
  };
  // The window, the read buffer and the row buffer come first; then the
  // names' bytes, then their index.
  const Case cases[] = {
      {0, Header("sPLT", 3) + Yes("Palette name is not unique.") + lines},
      {4, Header("sPLT", 3) + lines},
      {5, Header("sPLT", 3) + lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Fail);
    MemoryPlatform platform;
    platform.File = PngBuilder().Ihdr(1, 1, 8, 0).Chunk("sPLT", Splt("p", {8}))
                        .Chunk("sPLT", Splt("p", {8})).Idats(ImageStream(2, 1)).Iend();
    platform.Keys = ManyYes;
    platform.FailAllocation = c.Fail;
    RunResult run = RunInProcess(platform);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ChunkReport(run.Output, "sPLT", 2), c.Expected);
  }
}

// A declared length of 2^31 or more counts its entries by the unsigned
// length and reads them on into the end of the file: 2^31 + 9 bytes less
// the name and the depth byte are 357913942 entries. The file ends inside
// the second, at the stored CRC of the first.
TEST(HandleSPLT, HugeDeclaredLengthReadsOn) {
  Bytes file = PngBuilder().Ihdr(1, 1, 8, 2)
                   .ChunkRaw("sPLT", 0x80000009u, Splt("big", Bytes{8} + Entry8(1, 65535)));
  RunResult run = RunInProcess(file, ManyYes);
  EXPECT_EQ(ChunkReport(run.Output, "sPLT"),
            Header("sPLT", -2147483639ll) + NameLine("big") +
                "   357913942 entries, sample depth 8.\n*** Premature end of file.\n");
  EXPECT_EQ(run.ExitCode, 20);
}

}  // namespace
