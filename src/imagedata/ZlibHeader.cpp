// The zlib header tests shared by the image stream and the streams inside
// chunks. Keeps no state.
#include "imagedata/ZlibHeader.h"

#include <string_view>

#include "common/Text.h"
#include "driver/Diagnostics.h"

bool CheckZlibHeader(std::uint8_t cmf, std::uint8_t flg, bool printLines) {
  bool clean = true;
  auto warn = [&clean](std::string_view message) {
    AskContinue(message);
    clean = false;
  };
  std::uint16_t header = static_cast<std::uint16_t>(cmf << 8 | flg);
  if (printLines) PrintLine(Text("   CMF/FLG: 0x") + HexWord(header));
  if (header % 31 != 0) warn("CMF/FLG mod 31 check fails.");
  if ((cmf & 0x0F) != 8) {
    warn("CMF: illegal compression method, must be 8.");
  } else {
    if ((cmf >> 4) > 7) warn("CMF: unsupported sliding window size, must be <=7 (32K).");
    // FLEVEL, the top two bits of FLG: the compressor's own description.
    static constexpr std::string_view LevelLines[4] = {
        "   fastest compression", "   fast compression", "   default compression",
        "   maximum compression"};
    if (printLines) PrintLine(LevelLines[flg >> 6]);
  }
  // The preset dictionary bit is reserved in PNG: the Deflate data follows
  // FLG.
  if ((flg & 32) != 0) warn("Bit 5 (reserved) in FLG is set.");
  return clean;
}
