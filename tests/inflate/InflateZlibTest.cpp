// Differential tests: data compressed by zlib at every level and strategy
// must decode to the same bytes, flush in whole windows, stop exactly at the
// end of the Deflate data, and do so identically through InputByte only,
// one fast span and spans cut at random places.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "inflate/InflateHarness.h"

namespace {

enum class DataKind { Random, Text, Image, Runs };

// The generator is seeded by the caller, so a failing kind, size and seed can be rebuilt byte for
// byte. Size 0 gives an empty vector for every kind, because each filling loop stops before its
// first write.
std::vector<std::uint8_t> MakeData(DataKind kind, std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> data(size);
  switch (kind) {
    case DataKind::Random:
      for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
      break;
    case DataKind::Text: {
      static const char* const words[] = {"chunk ", "the ", "window ", "code ", "length ",
                                          "distance ", "of ", "a ", "table\n", "IDAT "};
      std::size_t at = 0;
      while (at < size) {
        const std::string word = words[random() % 10];
        for (char c : word) {
          // The last word is cut wherever the buffer ends, so the result has exactly the size
          // asked for.
          if (at == size) break;
          data[at++] = static_cast<std::uint8_t>(c);
        }
      }
      break;
    }
    case DataKind::Image:
      // Rows of 3-byte pixels: a smooth gradient with noise, like a photo.
      for (std::size_t i = 0; i < size; ++i) {
        // A row is 900 bytes, or 300 pixels, and x counts bytes rather than pixels. At the largest
        // size tested, 200000, the sum stays at or below 128 + 74 + 8 = 210, so the gradient does
        // not wrap past 255.
        const std::size_t x = i % 900;
        const std::size_t y = i / 900;
        data[i] = static_cast<std::uint8_t>(x / 7 + y / 3 + random() % 9);
      }
      break;
    case DataKind::Runs:
      // Long runs: distance 1 with length 258 across window ends.
      for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i / 5000) * 37);
      break;
  }
  return data;
}

// Raw Deflate (no zlib framing). syncEvery > 0 inserts Z_SYNC_FLUSH points,
// which put empty stored blocks right after prefix-coded blocks.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& data, int level, int strategy,
                                   std::size_t syncEvery = 0) {
  z_stream z{};
  // Negative window bits ask zlib for raw Deflate with a 2^15 byte window, so there is no header
  // before the data and no checksum after it.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  // deflateBound covers a single finishing call, so sync points need room of their own. The loop
  // below relies on this space: it hands over the output buffer once and never grows it.
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 +
                                (syncEvery ? data.size() / 4 + 64 : 0));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  int flush = Z_NO_FLUSH;
  do {
    // Without sync points the whole input is one piece and the loop runs once, also for empty
    // data. With syncEvery 1000 and 32767 bytes there are 32 pieces ended by a sync flush, then
    // 767 bytes with Z_FINISH.
    const std::size_t piece = syncEvery ? std::min(syncEvery, data.size() - at) : data.size() - at;
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(piece);
    at += piece;
    flush = at == data.size() ? Z_FINISH : Z_SYNC_FLUSH;
    const int status = deflate(&z, flush);
    // These checks are EXPECT rather than ASSERT because gtest's ASSERT macros return without a
    // value, which a function returning a vector cannot do.
    EXPECT_TRUE(status == (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) << status;
    EXPECT_EQ(z.avail_in, 0u);
  } while (flush != Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Config {
  int Level;
  int Strategy;
  std::size_t SyncEvery;
  const char* Name;
};

// Name and Level together form the gtest case name, so a new entry must not repeat a pair already
// in the list.
std::vector<Config> AllConfigs() {
  std::vector<Config> configs;
  for (int level = 0; level <= 9; ++level) configs.push_back({level, Z_DEFAULT_STRATEGY, 0, "default"});
  for (int level : {1, 6, 9}) {
    configs.push_back({level, Z_FILTERED, 0, "filtered"});
    configs.push_back({level, Z_HUFFMAN_ONLY, 0, "huffman"});
    configs.push_back({level, Z_RLE, 0, "rle"});
    configs.push_back({level, Z_FIXED, 0, "fixed"});
  }
  configs.push_back({6, Z_DEFAULT_STRATEGY, 1000, "sync1000"});
  configs.push_back({1, Z_FIXED, 777, "fixed-sync777"});
  return configs;
}

class InflateZlibTest : public ::testing::TestWithParam<Config> {};

TEST_P(InflateZlibTest, DecodesLikeZlibInEveryInputMode) {
  const Config config = GetParam();
  // The sizes sit on the edges: empty, one byte, one longest match, one byte either side of a full
  // window, and several windows with a remainder.
  const std::size_t sizes[] = {0, 1, 258, 32767, 32768, 32769, 2 * 32768 + 100, 200000};
  const DataKind kinds[] = {DataKind::Random, DataKind::Text, DataKind::Image, DataKind::Runs};
  // Known bytes after the Deflate data let the test check that whatever the decoder still holds at
  // the end is what really follows the data.
  const std::vector<std::uint8_t> marker = {0xA5, 0x5A, 0xC3, 0x3C};
  std::uint32_t seed = 11;
  for (DataKind kind : kinds) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " size " + std::to_string(size));
      const std::vector<std::uint8_t> data = MakeData(kind, size, ++seed);
      std::vector<std::uint8_t> stream = Compress(data, config.Level, config.Strategy, config.SyncEvery);
      const std::size_t deflateSize = stream.size();
      stream.insert(stream.end(), marker.begin(), marker.end());

      // Holds the ByteOnly run as the reference for the other two modes, so ByteOnly has to stay
      // first in the mode list.
      InflateRun exact;
      for (InputMode mode : {InputMode::ByteOnly, InputMode::WholeSpan, InputMode::CutSpans}) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
        const InflateRun run = RunInflate(stream, {mode, seed});
        ASSERT_EQ(run.Result, InflateOk);
        ASSERT_TRUE(run.Output == data) << "output differs";
        // The closing flush is expected even when nothing is left. With a 32768-byte window, size
        // 65636 gives 32768, 32768, 100; size 32768 gives 32768, 0; and size 0 gives a single 0.
        std::vector<std::uint16_t> flushes(size / WindowSize, static_cast<std::uint16_t>(WindowSize));
        flushes.push_back(static_cast<std::uint16_t>(size % WindowSize));
        EXPECT_EQ(run.FlushCounts, flushes);
        // The caller's next read is the first byte after the Deflate data.
        EXPECT_EQ(run.NextReadPosition(), deflateSize);
        for (unsigned i = 0; i < run.Held.Count; ++i)
          EXPECT_EQ(run.Held.Bytes[i], stream[deflateSize + i]);
        EXPECT_LE(run.Held.Count, 1);
        EXPECT_FALSE(run.ReadPastEnd);
        EXPECT_EQ(run.NeedlessInputBytes, 0);
        EXPECT_EQ(run.BadTakes, 0);
        if (mode == InputMode::ByteOnly)
          exact = run;
        else
          ExpectSameEvents(exact, run);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllLevelsAndStrategies, InflateZlibTest, ::testing::ValuesIn(AllConfigs()),
                         [](const ::testing::TestParamInfo<Config>& param) {
                           // gtest accepts only letters, digits and underscores in case names, so
                           // "fixed-sync777" at level 1 becomes "fixed_sync777_level1".
                           std::string name = std::string(param.param.Name) + "_level" +
                                              std::to_string(param.param.Level);
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
