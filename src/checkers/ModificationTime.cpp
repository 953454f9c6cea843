// The tIME handler: the time of the last modification, each field tested
// against its range and printed as day-month-year with the month's name.
// The chunk may stand anywhere among the others.
#include "checkers/ModificationTime.h"

#include <array>

#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"

namespace {

constexpr std::int32_t TimeLength = 7;  // year (2), month, day, hour, minute, second

// Index 0 stands for a month that failed its test.
inline constexpr std::array<std::string_view, 13> MonthNames = {
    "???", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};

}  // namespace

void HandleTIME() {
  CheckChunkOnce();
  if (CheckChunkLength(TimeLength) >= TimeLength) {
    std::uint8_t bytes[TimeLength];
    ReadChunkData(bytes, TimeLength);
    std::uint16_t year = BigEndian16(bytes);
    std::uint8_t month = bytes[2];
    std::uint8_t day = bytes[3];
    std::uint8_t hour = bytes[4];
    std::uint8_t minute = bytes[5];
    std::uint8_t second = bytes[6];

    // Every test is made, in field order. The day is not checked against
    // the month's length; a second of 60 is a leap second.
    if (year < 100) AskContinue(Text("Illegal year (") + WordStr(year) + ").");
    if (month == 0 || month > 12) {
      AskContinue(Text("Illegal month (") + WordStr(month) + ").");
      month = 0;
    }
    if (day == 0 || day > 31) AskContinue(Text("Illegal day (") + WordStr(day) + ").");
    if (hour > 23) AskContinue(Text("Illegal hour (") + WordStr(hour) + ").");
    if (minute > 59) AskContinue(Text("Illegal minute (") + WordStr(minute) + ").");
    if (second > 60) AskContinue(Text("Illegal second (") + WordStr(second) + ").");

    PrintLine(Text("   Time of last modification: ") + WordStr(day) + "-" + MonthNames[month] +
              "-" + WordStr(year) + ", " + WordStr(hour) + ":" + ZeroPadStr(minute, 2) + ":" +
              ZeroPadStr(second, 2));
  }
  FinishChunk();
}
