// The pHYs and oFFs handlers, twins: an X value, a Y value and a unit byte,
// before the image data, printed plain or converted from the metric unit.
// Nothing is kept for later chunks.
#include "checkers/PhysicalSize.h"

#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"

namespace {

constexpr std::int32_t PlacementLength = 9;  // X (4), Y (4), unit (1)
constexpr double CentimetresPerMetre = 100.0;
constexpr double CentimetresPerInch = 2.54;
constexpr double MicrometresPerCentimetre = 10000.0;
constexpr double MicrometresPerInch = 25400.0;

struct Placement {
  std::int32_t X;
  std::int32_t Y;
  std::uint8_t Unit;
};

// The shared start of both handlers. False when the chunk is too short to
// decode; the caller then goes straight to FinishChunk.
bool ReadPlacement(Placement& placement) {
  CheckChunkOnce();
  if (IsSeen("IDAT")) AskContinue("Must be before IDAT chunks.");
  if (CheckChunkLength(PlacementLength) < PlacementLength) return false;
  std::uint8_t bytes[PlacementLength];
  ReadChunkData(bytes, PlacementLength);
  placement.X = static_cast<std::int32_t>(BigEndian32(bytes));
  placement.Y = static_cast<std::int32_t>(BigEndian32(bytes + 4));
  placement.Unit = bytes[8];
  // An unknown unit is printed like a plain one after the warning.
  if (placement.Unit > 1)
    AskContinue(Text("Unknown unit specifier ") + WordStr(placement.Unit) + ".");
  return true;
}

// "X:" + pixels per cm + " dpcm =" + pixels per inch + " dpi" for unit 1
// (pixels per metre), else the plain number.
void PrintPixelsPerUnit(std::string_view axis, std::int32_t value, std::uint8_t unit) {
  if (unit == 1) {
    double perCentimetre = value / CentimetresPerMetre;
    PrintLine(Text("   ") + axis + ":" + FixedStr(perCentimetre, 7, 2) +
              " dpcm =" + FixedStr(perCentimetre * CentimetresPerInch, 7, 2) + " dpi");
  } else {
    PrintLine(Text("   ") + axis + ": " + LongStr(value));
  }
}

// Unit 0 is pixels, unit 1 micrometres (shown in cm and inches), any other
// unit the plain number without a unit word.
void PrintOffset(std::string_view axis, std::int32_t value, std::uint8_t unit) {
  Text line = Text("   ") + axis + " offset: ";
  if (unit == 0) {
    line += LongStr(value) + " pixels";
  } else if (unit == 1) {
    line += FixedStr(value / MicrometresPerCentimetre, 6, 3) +
            " cm =" + FixedStr(value / MicrometresPerInch, 6, 3) + "\"";
  } else {
    line += LongStr(value);
  }
  PrintLine(line);
}

}  // namespace

void HandlePHYS() {
  Placement placement{};
  if (ReadPlacement(placement)) {
    PrintPixelsPerUnit("X", placement.X, placement.Unit);
    PrintPixelsPerUnit("Y", placement.Y, placement.Unit);
    // "ascpect" is the report's own spelling.
    Text ratio = Text("   => X/Y ascpect ratio = ");
    if (placement.Y == 0)
      ratio += "undefined";
    else
      ratio += FixedStr(static_cast<double>(placement.X) / placement.Y, 5, 3);
    PrintLine(ratio);
  }
  FinishChunk();
}

void HandleOFFS() {
  Placement placement{};
  if (ReadPlacement(placement)) {
    PrintOffset("X", placement.X, placement.Unit);
    PrintOffset("Y", placement.Y, placement.Unit);
  }
  FinishChunk();
}
