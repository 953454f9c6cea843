// Keywords of the text, profile and suggested-palette chunks.
#include "checkers/Keyword.h"

#include "chunks/ChunkStream.h"
#include "driver/Diagnostics.h"

namespace {

bool PrintableLatin1(std::uint8_t byte) { return (byte >= 32 && byte <= 126) || byte >= 161; }

}  // namespace

bool ReadKeyword(KeywordRecord& keyword) {
  keyword = KeywordRecord{};
  bool terminated = false;
  std::uint32_t read = 0;
  // The data ends only at BytesLeft 0: a declared length of 2^31 or more
  // leaves it negative, and such a chunk is read on into the end of the file
  // as the image stream's reader does.
  while (read < KeywordReadLimit && CurrentChunk.BytesLeft != 0) {
    std::uint8_t byte = 0;
    ReadChunkData(&byte, 1);
    ++read;
    if (byte == 0) {
      terminated = true;
      break;
    }
    keyword.Bytes[keyword.Length++] = byte;
  }
  if (!terminated) {
    AskContinue(read < KeywordReadLimit ? "Keyword is not terminated."
                                        : "Keyword is longer than 79 bytes.");
    return false;
  }

  std::string_view name = keyword.View();
  if (name.empty()) AskContinue("Keyword is empty.");
  for (char c : name)
    if (!PrintableLatin1(static_cast<std::uint8_t>(c))) {
      AskContinue("Keyword contains a character that is not printable Latin-1.");
      break;
    }
  bool badSpace = !name.empty() && (name.front() == ' ' || name.back() == ' ');
  if (name.find("  ") != std::string_view::npos) badSpace = true;
  if (badSpace) AskContinue("Keyword has a leading, trailing or double space.");
  return true;
}

Text Latin1Str(std::string_view keyword) {
  Text shown;
  for (char c : keyword) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 32 && byte <= 126) {
      shown += std::string_view(&c, 1);
    } else if (byte >= 161) {
      const char utf8[2] = {static_cast<char>(0xC0 | byte >> 6), static_cast<char>(0x80 | (byte & 0x3F))};
      shown += std::string_view(utf8, 2);
    } else {
      shown += "?";
    }
  }
  return shown;
}
