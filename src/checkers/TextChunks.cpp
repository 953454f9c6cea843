// The text chunks: tEXt (Latin-1 text), zTXt (the same, compressed) and
// iTXt (UTF-8 text with a language tag and a translated keyword, compressed
// or not). They print nothing of their own: the keyword and text tests
// speak only through warnings. Keeps the per-chunk state of the text tests.
#include "checkers/TextChunks.h"

#include <cstring>

#include "checkers/EmbeddedStream.h"
#include "checkers/Keyword.h"
#include "chunks/ChunkStream.h"
#include "common/Utf8.h"
#include "driver/Diagnostics.h"

namespace {

// The warnings of one chunk's text, each given at most once.
struct TextTestState {
  Utf8Validator Utf8;
  bool Utf8Warned = false;
  bool ZeroWarned = false;
};
constinit thread_local TextTestState textTests;

void WarnZeroByte() {
  textTests.ZeroWarned = true;
  AskContinue("Text contains a zero byte.");
}

void WarnNotUtf8() {
  textTests.Utf8Warned = true;
  AskContinue("Text is not valid UTF-8.");
}

// Latin-1 text: only a zero byte is wrong.
void TakeLatin1Text(const std::uint8_t* bytes, std::size_t count) {
  if (!textTests.ZeroWarned && std::memchr(bytes, 0, count) != nullptr) WarnZeroByte();
}

// UTF-8 text: at one byte the UTF-8 test comes before the zero-byte test.
void TakeUtf8Text(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (textTests.Utf8Warned && textTests.ZeroWarned) return;
    std::uint8_t byte = bytes[i];
    if (!textTests.Utf8Warned && !textTests.Utf8.Feed(byte)) WarnNotUtf8();
    if (byte == 0 && !textTests.ZeroWarned) WarnZeroByte();
  }
}

// A sequence cut by the end of the text.
void EndUtf8Text() {
  if (!textTests.Utf8Warned && !textTests.Utf8.AtBoundary()) WarnNotUtf8();
}

constexpr ChunkContentTests Latin1Text = {TakeLatin1Text, nullptr};
constexpr ChunkContentTests Utf8Text = {TakeUtf8Text, EndUtf8Text};

// One byte of the chunk's data, or false (after the chunk's "Missing field"
// warning) when the data has ended.
bool ReadField(std::uint8_t& byte, std::string_view missing) {
  if (CurrentChunk.BytesLeft == 0) {
    AskContinue(missing);
    return false;
  }
  ReadChunkData(&byte, 1);
  return true;
}

bool LanguageTagByte(std::uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '-';
}

constexpr std::string_view ItxtMissing = "Missing field in iTXt chunk.";

// The language tag up to its zero byte, each byte tested as it is read.
bool ReadLanguageTag() {
  bool warned = false;
  for (;;) {
    std::uint8_t byte = 0;
    if (!ReadField(byte, ItxtMissing)) return false;
    if (byte == 0) return true;
    if (!warned && !LanguageTagByte(byte)) {
      warned = true;
      AskContinue("Illegal language tag.");
    }
  }
}

// The translated keyword up to its zero byte: UTF-8 that must not end
// inside a sequence.
bool ReadTranslatedKeyword() {
  Utf8Validator utf8;
  bool warned = false;
  auto warn = [&warned] {
    warned = true;
    AskContinue("Translated keyword is not valid UTF-8.");
  };
  for (;;) {
    std::uint8_t byte = 0;
    if (!ReadField(byte, ItxtMissing)) return false;
    if (byte == 0) {
      if (!warned && !utf8.AtBoundary()) warn();
      return true;
    }
    if (!warned && !utf8.Feed(byte)) warn();
  }
}

}  // namespace

void HandleTEXT() {
  KeywordRecord keyword;
  if (ReadKeyword(keyword)) {
    textTests = TextTestState{};
    PassRestOfChunk(Latin1Text);
  }
  FinishChunk();
}

void HandleZTXT() {
  KeywordRecord keyword;
  std::uint8_t method = 0;
  if (ReadKeyword(keyword) && ReadField(method, "Missing field in zTXt chunk.") &&
      CheckCompressionMethod(method)) {
    textTests = TextTestState{};
    CheckEmbeddedStream(Latin1Text);
  }
  FinishChunk();
}

void HandleITXT() {
  KeywordRecord keyword;
  if (!ReadKeyword(keyword)) {
    FinishChunk();
    return;
  }
  std::uint8_t flag = 0;
  std::uint8_t method = 0;
  if (!ReadField(flag, ItxtMissing)) {
    FinishChunk();
    return;
  }
  // An unknown flag: the text is taken as uncompressed.
  if (flag > 1) AskContinue("Illegal compression flag.");
  if (!ReadField(method, ItxtMissing)) {
    FinishChunk();
    return;
  }
  // Text compressed by an unknown method is passed over untested.
  bool textReadable = flag != 1 || CheckCompressionMethod(method);
  if (ReadLanguageTag() && ReadTranslatedKeyword() && textReadable) {
    textTests = TextTestState{};
    if (flag == 1) CheckEmbeddedStream(Utf8Text);
    else PassRestOfChunk(Utf8Text);
  }
  FinishChunk();
}
