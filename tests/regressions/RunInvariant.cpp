#include "regressions/RunInvariant.h"

#include <vector>

namespace {

constexpr std::string_view Prompt = "Try to continue [Y(es)/n(o)/a(lways)]? ";
constexpr std::string_view Blank = "\r                                       \r";
constexpr std::string_view Halted = "*** Halted.\n";

std::string Repeat(std::string_view piece, int times, std::string_view before = {},
                   std::string_view after = {}) {
  std::string out(before);
  for (int i = 0; i < times; ++i) out.append(piece);
  out.append(after);
  return out;
}

enum class Answer { Yes, Always, No };

struct ScriptedAnswer {
  Answer Kind;
  std::size_t KeysTaken;  // script bytes read once this prompt is answered
};

// The answer the prompt gets after the keyboard has handed out keysTaken
// bytes, as the prompt reads keys: letters in either case, Enter (13) and
// Esc (27) answer; any other key, and a key without a character together
// with its second code, is ignored; a script that has run out answers no.
ScriptedAnswer NextAnswer(std::string_view keys, std::size_t keysTaken) {
  std::size_t pos = keysTaken;
  for (;;) {
    if (pos >= keys.size()) return {Answer::No, pos};
    unsigned char key = static_cast<unsigned char>(keys[pos++]);
    if (key == 0) {
      if (pos < keys.size()) ++pos;  // the key code comes with it
      continue;
    }
    if (key >= 'a' && key <= 'z') key = static_cast<unsigned char>(key - 'a' + 'A');
    if (key == 13 || key == 'Y') return {Answer::Yes, pos};
    if (key == 'A') return {Answer::Always, pos};
    if (key == 'N' || key == 27) return {Answer::No, pos};
  }
}

// The line as a terminal shows it: what follows its last carriage return.
std::string_view Shown(std::string_view line) {
  std::size_t cr = line.rfind('\r');
  return cr == std::string_view::npos ? line : line.substr(cr + 1);
}

// The UTF-8 form of a printable Latin-1 character above ASCII (U+00A1 to
// U+00FF), as shown names are written: C2 A1..BF or C3 80..BF.
bool IsLatin1Letter(unsigned char lead, unsigned char next) {
  return (lead == 0xC2 && next >= 0xA1 && next <= 0xBF) ||
         (lead == 0xC3 && next >= 0x80 && next <= 0xBF);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

const std::array<std::string, KeyScriptCount>& KeyScripts() {
  static const std::array<std::string, KeyScriptCount> scripts = {
      std::string(),                                         // no keyboard
      std::string("a"),                                      // always at once
      Repeat("y", 100),                                      // yes, then gone
      std::string("n"),                                      // no at once
      std::string("yn"),                                     // yes, then no
      Repeat(std::string_view("x7\0Hy", 5), 30, "\r", "N"),  // ignored keys between
      std::string("\x1b"),                                   // Esc
      std::string("yYa"),                                    // yes, yes, always
  };
  return scripts;
}

RunControl DecodeControl(unsigned char control) {
  RunControl decoded;
  decoded.Script = control & 7u;
  if ((control & 0x80u) != 0) decoded.FailAllocation = ((control >> 4) & 7) + 1;
  return decoded;
}

std::string CheckRun(std::string_view output, int exitCode, std::size_t keysRead,
                     std::string_view keys, std::string_view fileName) {
  if (exitCode != 0 && exitCode != 20) return "exit code " + std::to_string(exitCode);
  std::string firstLine = "Input file: " + std::string(fileName) + "\n";
  if (!StartsWith(output, firstLine)) return "report does not start with the input file line";
  if (output.back() != '\n') return "report does not end with a line end";
  for (std::size_t i = 0; i < output.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(output[i]);
    if (byte == '\n' || byte == '\r' || (byte >= 0x20 && byte <= 0x7E)) continue;
    if (i + 1 < output.size() && IsLatin1Letter(byte, static_cast<unsigned char>(output[i + 1]))) {
      ++i;
      continue;
    }
    return "byte " + std::to_string(byte) + " at offset " + std::to_string(i) + " of the report";
  }

  // Lines as shown, the last line end dropped.
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (Shown(lines[i]).empty()) return "empty line " + std::to_string(i + 1);
    if (i + 1 < lines.size() && StartsWith(Shown(lines[i]), "*** "))
      return "fatal line " + std::to_string(i + 1) + " is not the last line";
  }
  std::string_view last = Shown(lines.back());
  if (exitCode == 0 && last != "-Ok-") return "exit code 0 without -Ok- as the last line";
  if (exitCode == 20) {
    // The fatal message continues an open line: the prompt, or a row of
    // values printed without its line end yet.
    std::size_t fatal = last.find("*** ");
    if (fatal == std::string_view::npos || fatal + 4 == last.size())
      return "exit code 20 without a fatal last line";
    std::string_view before = last.substr(0, fatal);
    bool openRow = before.find_first_not_of(" ,0123456789") == std::string_view::npos;
    if (before != Prompt && !openRow) return "a fatal message after other text on its line";
    if ((last.substr(fatal) == "*** Halted.") != (before == Prompt))
      return "Halted. without the prompt, or the prompt ended otherwise";
  }
  if (exitCode == 20 && output.find("\n-Ok-\n") != std::string_view::npos)
    return "-Ok- in a run that failed";

  // Every prompt against the script.
  std::size_t keysTaken = 0;
  bool always = false;
  for (std::size_t at = output.find(Prompt); at != std::string_view::npos;
       at = output.find(Prompt, at + 1)) {
    // The program writes its prompt only at the start of a line; the text
    // inside a line is a shown name of the file's that spells it.
    if (at > 0 && output[at - 1] != '\n') continue;
    if (always) return "a prompt after the answer always";
    std::size_t lineStart = output.rfind('\n', at - 1);
    if (at == 0 || lineStart == std::string_view::npos)
      return "a prompt that does not follow a warning line";
    std::size_t warningStart = output.rfind('\n', lineStart - 1) + 1;
    if (!StartsWith(Shown(output.substr(warningStart, lineStart - warningStart)), "!!! "))
      return "a prompt that does not follow a warning line";
    ScriptedAnswer answer = NextAnswer(keys, keysTaken);
    keysTaken = answer.KeysTaken;
    std::string_view after = output.substr(at + Prompt.size());
    if (answer.Kind == Answer::No) {
      if (after != Halted || exitCode != 20) return "a prompt answered no that did not halt";
    } else if (!StartsWith(after, Blank)) {
      return "a prompt answered yes that was not blanked";
    }
    always = answer.Kind == Answer::Always;
  }
  if (keysRead != keysTaken)
    return "keyboard read " + std::to_string(keysRead) + " bytes, the prompts took " +
           std::to_string(keysTaken);
  return {};
}
