// Cuts the report of one chunk out of a whole run's report.
#include "checkers/CheckerReport.h"

// Finds a chunk by its type in double quotes, the form in which Header writes it, and ends the
// piece behind the next CrcOk line. Each search starts one character past the last hit, so
// occurrence counts header lines in file order. The other functions supply input bytes and
// expected lines for comparison with such a piece.
std::string ChunkReport(const std::string& output, std::string_view type, int occurrence) {
  std::string quoted(1, '"');
  quoted.append(type).push_back('"');
  std::size_t start = std::string::npos;
  std::size_t from = 0;
  for (int i = 0; i < occurrence; ++i) {
    start = output.find(quoted, from);
    if (start == std::string::npos) return {};
    from = start + 1;
  }
  std::size_t end = output.find(CrcOk, start);
  if (end == std::string::npos) return output.substr(start);
  return output.substr(start, end + CrcOk.size() - start);
}

std::string RunChunk(const Bytes& file, std::string_view type, int occurrence) {
  return ChunkReport(RunInProcess(file, ManyYes).Output, type, occurrence);
}

std::string Header(std::string_view type, std::int64_t length) {
  std::string number = std::to_string(length);
  std::string line(1, '"');
  line.append(type).push_back('"');
  // Right-aligns the length in seven columns: 26 gets five spaces, longer numbers stay whole.
  if (number.size() < 7) line.append(7 - number.size(), ' ');
  return line + number + " bytes\n";
}

std::string Yes(const std::string& message) { return WarnedYes(message); }

Bytes ImageStream(std::int64_t rowBytes, std::int64_t rows) {
  return ZlibCompress(MakeScanlines(rowBytes, rows, 0));
}

Bytes Placement(std::int32_t x, std::int32_t y, std::uint8_t unit) {
  return Be32(static_cast<std::uint32_t>(x)) + Be32(static_cast<std::uint32_t>(y)) + Bytes{unit};
}
