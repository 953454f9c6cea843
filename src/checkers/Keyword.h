// The keyword that opens tEXt, zTXt, iTXt, iCCP and sPLT chunks: 1 to 79
// Latin-1 bytes ended by a zero byte. ReadKeyword reads and tests it; the
// shown form of a name is built by Latin1Str.
#ifndef VARNLEX_CHECKERS_KEYWORD_H
#define VARNLEX_CHECKERS_KEYWORD_H

#include <array>
#include <cstdint>
#include <string_view>

#include "common/Text.h"

inline constexpr std::uint32_t KeywordReadLimit = 80;  // 79 bytes and the zero byte

struct KeywordRecord {
  std::array<std::uint8_t, KeywordReadLimit> Bytes{};
  std::uint8_t Length = 0;  // bytes before the zero byte

  std::string_view View() const {
    return {reinterpret_cast<const char*>(Bytes.data()), Length};
  }
};

// Reads the current chunk's data up to and including the zero byte that
// ends the keyword, at most 80 bytes, and warns about what is wrong with it.
// Returns false when no zero byte ended it: the chunk's content tests stop
// there (its FinishChunk passes over the rest).
bool ReadKeyword(KeywordRecord& keyword);

// The keyword as shown: bytes 32..126 as they are, 161..255 as the UTF-8
// form of that Latin-1 character, every other byte "?".
Text Latin1Str(std::string_view keyword);

#endif
