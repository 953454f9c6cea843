// What a check of one file comes to, for --brief and --json: its messages
// with the chunk each came in, the image header, the frame count, the exit
// code; and the two line forms.
#ifndef VARNLEX_DRIVER_VERDICT_H
#define VARNLEX_DRIVER_VERDICT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Warnings kept of one file; the count goes on beyond them.
inline constexpr std::size_t KeptWarnings = 1000;

struct VerdictMessage {
  bool Fatal = false;
  std::string Text;   // without "!!! " or "*** "
  bool InChunk = false;  // false before the first chunk header
  std::string Chunk;     // the type as the report shows it
  std::int64_t Offset = -1;  // the chunk's length field
};

struct VerdictImage {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint8_t BitDepth = 0;
  std::uint8_t ColorType = 0;
  std::uint8_t Interlace = 0;
};

struct Verdict {
  std::string Name;  // as after "Input file: "
  int Exit = 0;
  int Warnings = 0;
  bool Halted = false;        // ended by the answer no
  std::string FirstWarning;   // the first warning's text
  std::string LastWarning;    // the latest warning's text (the one a halt answered)
  std::string FatalText;      // the fatal message, if any
  std::vector<VerdictMessage> Messages;  // the first KeptWarnings warnings, then the fatal one
  bool Truncated = false;     // warnings were left out
  bool HasImage = false;
  VerdictImage Image;
  bool HasFrames = false;
  std::uint32_t Frames = 0;
};

enum class VerdictStatus { Ok, Warnings, Failed, Halted };
VerdictStatus StatusOf(const Verdict& verdict);

// "NAME: ok" and the like, with a line end.
std::string BriefLine(const Verdict& verdict);
// One JSON object on one line, with a line end.
std::string JsonLine(const Verdict& verdict);
// A JSON string literal: valid UTF-8 kept (a byte that is not part of it
// becomes U+FFFD), '"' and '\' escaped, control characters as \uXXXX.
std::string JsonString(std::string_view text);

#endif
