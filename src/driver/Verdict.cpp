// The --brief and --json lines of a check.
#include "driver/Verdict.h"

#include "common/Text.h"

// Turns a finished Verdict into one line of text, either the short --brief form or a JSON object.
// Both line builders take their status from StatusOf, which tests the gravest cases first: a
// halted check stays halted whatever else it holds, and an exit code of 20 or more counts as
// failed even without a fatal text. Names and message texts pass through JsonString on their way
// into the JSON, while the brief line copies them as they are. No state is kept between calls.
VerdictStatus StatusOf(const Verdict& verdict) {
  if (verdict.Halted) return VerdictStatus::Halted;
  if (!verdict.FatalText.empty() || verdict.Exit >= 20) return VerdictStatus::Failed;
  if (verdict.Warnings > 0) return VerdictStatus::Warnings;
  return VerdictStatus::Ok;
}

std::string BriefLine(const Verdict& verdict) {
  std::string line = verdict.Name + ": ";
  switch (StatusOf(verdict)) {
    case VerdictStatus::Ok:
      line += "ok";
      break;
    case VerdictStatus::Warnings:
      line += std::to_string(verdict.Warnings) + (verdict.Warnings == 1 ? " warning: " : " warnings: ") +
              verdict.FirstWarning;
      break;
    case VerdictStatus::Failed:
      line += "failed: " + verdict.FatalText;
      break;
    case VerdictStatus::Halted:
      // The warning that was answered: the last one reported.
      line += "halted: " + verdict.LastWarning;
      break;
  }
  line += '\n';
  return line;
}

std::string JsonString(std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Skips one byte only, so the scan resumes at the very next byte and a valid character after
      // a bad one is kept.
      ++at;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
      out += "\\u00";
      out += Hex[byte >> 4];
      out += Hex[byte & 15];
    } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      // A C1 control (U+0080..U+009F).
      out += "\\u00";
      const auto low = static_cast<unsigned char>(text[at + 1]);
      out += Hex[low >> 4];
      out += Hex[low & 15];
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  out += '"';
  return out;
}

std::string JsonLine(const Verdict& verdict) {
  // Indexed by the value of VerdictStatus, so the order must match the enumerators.
  static constexpr const char* StatusNames[] = {"ok", "warnings", "failed", "halted"};
  std::string line = "{\"file\": " + JsonString(verdict.Name);
  line += ", \"status\": \"";
  line += StatusNames[static_cast<int>(StatusOf(verdict))];
  line += "\", \"exit\": " + std::to_string(verdict.Exit);
  // The full count, which can exceed the messages listed below once KeptWarnings is reached.
  line += ", \"warnings\": " + std::to_string(verdict.Warnings);
  line += ", \"messages\": [";
  for (std::size_t i = 0; i < verdict.Messages.size(); ++i) {
    const VerdictMessage& message = verdict.Messages[i];
    if (i > 0) line += ", ";
    line += message.Fatal ? "{\"level\": \"fatal\"" : "{\"level\": \"warning\"";
    line += ", \"text\": " + JsonString(message.Text);
    line += ", \"chunk\": " + (message.InChunk ? JsonString(message.Chunk) : std::string("null"));
    line += ", \"offset\": " +
            (message.InChunk && message.Offset >= 0 ? std::to_string(message.Offset) : std::string("null"));
    line += '}';
  }
  line += ']';
  // This key appears only when true, unlike image and frames, which are null when absent.
  if (verdict.Truncated) line += ", \"truncated\": true";
  line += ", \"image\": ";
  if (verdict.HasImage) {
    line += "{\"width\": " + std::to_string(verdict.Image.Width) +
            ", \"height\": " + std::to_string(verdict.Image.Height) +
            ", \"bit_depth\": " + std::to_string(verdict.Image.BitDepth) +
            ", \"color_type\": " + std::to_string(verdict.Image.ColorType) +
            ", \"interlace\": " + std::to_string(verdict.Image.Interlace) + "}";
  } else {
    line += "null";
  }
  line += ", \"frames\": " + (verdict.HasFrames ? std::to_string(verdict.Frames) : std::string("null"));
  line += "}\n";
  return line;
}
