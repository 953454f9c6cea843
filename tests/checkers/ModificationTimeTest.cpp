// The tIME handler: the day-month-year line, every range test in field
// order, the month replaced by "???", short, long and repeated chunks.
#include <gtest/gtest.h>

#include "checkers/CheckerReport.h"

namespace {

// Builds the seven tIME data bytes that TimeReport wraps in a small PNG: a big-endian year, then
// one byte per field. Nothing is range-checked here, so a case can hand month 13 or hour 255
// straight to the handler. For example, 1996 (0x07CC), 7, 4, 14, 5, 9 becomes 07 CC 07 04 0E 05
// 09.
Bytes Time(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
           std::uint8_t minute, std::uint8_t second) {
  return Be16(year) + Bytes{month, day, hour, minute, second};
}

// The file has no IDAT, which does not matter because only the tIME part of the output is
// compared.
std::string TimeReport(const Bytes& data) {
  return RunChunk(PngBuilder().Ihdr(1, 1, 8, 2).Chunk("tIME", data).Iend(), "tIME");
}

// Warnings precede the time line, which is still printed with the raw numbers. Second 60 passes
// while 61 is warned about, and 31 February passes because the day is not tested against the
// month. Hours are not padded; minutes and seconds take two digits.
TEST(HandleTIME, LineAndRangeTests) {
  struct Case {
    Bytes Data;
    std::string Lines;
  };
  const std::string line = "   Time of last modification: ";
  const Case cases[] = {
      {Time(1996, 7, 4, 14, 5, 9), line + "4-Jul-1996, 14:05:09\n"},
      {Time(2000, 12, 25, 9, 0, 0), line + "25-Dec-2000, 9:00:00\n"},
      {Time(100, 1, 1, 0, 0, 0), line + "1-Jan-100, 0:00:00\n"},
      {Time(1996, 2, 31, 23, 59, 60), line + "31-Feb-1996, 23:59:60\n"},  // no warning
      {Time(65535, 6, 1, 0, 0, 0), line + "1-Jun-65535, 0:00:00\n"},
      {Time(95, 7, 4, 14, 5, 9), Yes("Illegal year (95).") + line + "4-Jul-95, 14:05:09\n"},
      {Time(1996, 13, 1, 0, 0, 0), Yes("Illegal month (13).") + line + "1-\?\?\?-1996, 0:00:00\n"},
      {Time(1996, 7, 4, 14, 75, 9), Yes("Illegal minute (75).") + line + "4-Jul-1996, 14:75:09\n"},
      {Time(1996, 7, 32, 24, 0, 61), Yes("Illegal day (32).") + Yes("Illegal hour (24).") +
                                         Yes("Illegal second (61).") + line +
                                         "32-Jul-1996, 24:00:61\n"},
      {Time(0, 0, 0, 255, 60, 255),
       Yes("Illegal year (0).") + Yes("Illegal month (0).") + Yes("Illegal day (0).") +
           Yes("Illegal hour (255).") + Yes("Illegal minute (60).") + Yes("Illegal second (255).") +
           line + "0-\?\?\?-0, 255:60:255\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lines);
    // Length 7 fits every case because each Data comes from Time.
    EXPECT_EQ(TimeReport(c.Data), Header("tIME", 7) + c.Lines + CrcOk);
  }
}

TEST(HandleTIME, LengthAndRepetition) {
  const std::string warning = Yes("Illegal length of tIME chunk, must be 7 bytes.");
  const Bytes data = Time(1996, 7, 4, 14, 5, 9);
  const std::string line = "   Time of last modification: 4-Jul-1996, 14:05:09\n";
  // Without the last byte the warning stands alone and no time is decoded.
  EXPECT_EQ(TimeReport(Bytes(data.begin(), data.end() - 1)), Header("tIME", 6) + warning + CrcOk);
  // Two extra bytes bring the same warning, but the first seven are still decoded.
  EXPECT_EQ(TimeReport(data + Bytes{1, 2}), Header("tIME", 9) + warning + line + CrcOk);

  // No place rule: after PLTE and IDAT only the repetition is reported.
  Bytes file = PngBuilder().Ihdr(1, 1, 8, 2).Chunk("tIME", data).Chunk("PLTE", Bytes(3, 0))
                   .Idats(ImageStream(4, 1)).Chunk("tIME", data).Iend();
  // ManyYes supplies the keys that answer the warnings, so the run reaches the second tIME.
  std::string output = RunInProcess(file, ManyYes).Output;
  EXPECT_EQ(ChunkReport(output, "tIME", 1), Header("tIME", 7) + line + CrcOk);
  EXPECT_EQ(ChunkReport(output, "tIME", 2),
            Header("tIME", 7) + Yes("This chunk may not appear more than once.") + line + CrcOk);
}

}  // namespace
