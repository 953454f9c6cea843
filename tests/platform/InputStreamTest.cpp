// The stream behind "-" when standard input is no regular file: every byte
// delivered once in order whatever the pieces, a step back served from the
// last StreamHistorySize bytes (across the ring's wrap), refused beyond
// them, and the test for the end reading the rest.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/PlatformShared.h"

namespace {

// The system's side: a source of known bytes handed out in reads of at
// most sourcePiece bytes, as a pipe does.
std::vector<std::uint8_t> source;
std::size_t sourceAt = 0;
std::size_t sourcePiece = 1;
int rawCalls = 0;

std::size_t SourceRead(std::uint8_t* dest, std::size_t count, int& error) {
  error = 0;
  ++rawCalls;
  std::size_t piece = std::min({count, sourcePiece, source.size() - sourceAt});
  std::memcpy(dest, source.data() + sourceAt, piece);
  sourceAt += piece;
  return piece;
}

constexpr int SeekRefused = 29;

void StartSource(std::size_t size, std::size_t piece, Platform::Shared::InputStream& stream) {
  source.resize(size);
  for (std::size_t i = 0; i < size; ++i) source[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  sourceAt = 0;
  sourcePiece = piece;
  rawCalls = 0;
  stream.Start(SourceRead, SeekRefused);
}

TEST(InputStream, StepsBackWithinTheHistoryAndNoFurther) {
  constexpr std::size_t Ring = Platform::StreamHistorySize;
  static Platform::Shared::InputStream stream;  // 64 KiB: not on the stack
  StartSource(3 * Ring + 1000, 7000, stream);
  std::vector<std::uint8_t> got(Ring + 5000);
  int error = 0;
  // Past the ring's end once, so that the history wraps.
  ASSERT_EQ(stream.Read(got.data(), got.size(), error), got.size());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(std::memcmp(got.data(), source.data(), got.size()), 0);
  auto position = static_cast<std::int64_t>(got.size());  // the furthest read
  EXPECT_EQ(stream.Position(), position);
  struct Case {
    std::int64_t back;
    int result;
  };
  for (const Case& c : {Case{1, 0}, Case{13, 0}, Case{5001, 0},
                        Case{static_cast<std::int64_t>(Ring), 0},
                        Case{static_cast<std::int64_t>(Ring) + 1, SeekRefused}}) {
    SCOPED_TRACE(c.back);
    ASSERT_EQ(stream.Seek(position - c.back), c.result);
    if (c.result != 0) continue;
    // The bytes stepped back over, then on into new ones, in one read.
    std::vector<std::uint8_t> again(static_cast<std::size_t>(c.back) + 100);
    ASSERT_EQ(stream.Read(again.data(), again.size(), error), again.size());
    EXPECT_EQ(std::memcmp(again.data(), source.data() + (position - c.back), again.size()), 0);
    position += 100;
    EXPECT_EQ(stream.Position(), position);
  }
  EXPECT_EQ(stream.Seek(position + 1), SeekRefused);  // not read yet
}

TEST(InputStream, AtEndReadsTheRestAndSaysWhetherAnyFollowed) {
  static Platform::Shared::InputStream stream;
  for (std::size_t rest : {std::size_t{0}, std::size_t{1}, std::size_t{200000}}) {
    SCOPED_TRACE(rest);
    StartSource(100 + rest, 4096, stream);
    std::vector<std::uint8_t> got(100);
    int error = 0;
    ASSERT_EQ(stream.Read(got.data(), got.size(), error), got.size());
    EXPECT_EQ(stream.AtEnd(), rest == 0);
    EXPECT_EQ(sourceAt, source.size()) << "the writer's data all taken";
    // Nothing more is delivered, and a step back still is.
    EXPECT_EQ(stream.Read(got.data(), 1, error), 0u);
    ASSERT_EQ(stream.Seek(99), 0);
    ASSERT_EQ(stream.Read(got.data(), 10, error), 1u);
    EXPECT_EQ(got[0], source[99]);
  }
}

}  // namespace
