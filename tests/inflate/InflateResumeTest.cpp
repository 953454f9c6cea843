// The Inflater resumed at a block boundary with the history before it
// (InflateFromBoundary) against the same stream decoded from its start:
// the same bytes after the boundary, flushed in the same windows, the same
// result and the same place where the caller reads on, in every input mode;
// with the boundary at a window's end, inside one, within the first window
// (zeros in front of the history), and at every bit offset of its byte;
// like a whole run, a resumed one keeps no released table once it ends.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "inflate/InflateHarness.h"
#include "inflate/InflateInternal.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows that match each other at short and long distances, with noise.
Bytes Rows(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes raw(size);
  for (std::size_t i = 0; i < size; ++i)
    raw[i] = static_cast<std::uint8_t>(i % 997 / 3 + random() % 7);
  return raw;
}

// Raw Deflate of first then second, the first part's blocks completed
// without alignment; boundaryBit is where the second part's first block
// starts.
Bytes DeflateAt(const Bytes& first, const Bytes& second, int level, std::uint64_t& boundaryBit) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(first.size() + second.size())) + 64);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  z.next_in = const_cast<Bytef*>(first.data());
  z.avail_in = static_cast<uInt>(first.size());
  deflate(&z, Z_BLOCK);
  unsigned pending = 0;
  int bits = 0;
  // With room enough, only the bits of a last partial byte are held back.
  deflatePending(&z, &pending, &bits);
  EXPECT_EQ(pending, 0u);
  boundaryBit = z.total_out * 8 + static_cast<unsigned>(bits);
  z.next_in = const_cast<Bytef*>(second.data());
  z.avail_in = static_cast<uInt>(second.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(InflateResume, ContinuesAtABlockBoundaryAsTheWholeRunDoes) {
  struct Case {
    std::size_t First;
    std::size_t Second;
    int Level;
  };
  const Case cases[] = {
      {100000, 150000, 6}, {65536, 70000, 6}, {20000, 90000, 6}, {32768 + 1, 40000, 9},
      {131071, 5000, 1},   {777, 100000, 6},  {50000, 60000, 0},
  };
  int offsets[8] = {};
  for (const Case& c : cases) {
    const Bytes first = Rows(c.First, 1);
    Bytes second = Rows(c.Second, 2);
    // Matches reaching back over the boundary into the first part.
    const std::size_t repeated = std::min<std::size_t>(1000, first.size());
    std::copy(first.end() - static_cast<std::ptrdiff_t>(repeated), first.end(), second.begin());
    std::uint64_t boundary = 0;
    const Bytes stream = DeflateAt(first, second, c.Level, boundary);
    ++offsets[boundary % 8];
    const std::string what = std::to_string(c.First) + " + " + std::to_string(c.Second) +
                             ", level " + std::to_string(c.Level) + ", bit " + std::to_string(boundary);

    Bytes history(32768, 0);
    const std::size_t known = std::min<std::size_t>(first.size(), 32768);
    std::copy(first.end() - static_cast<std::ptrdiff_t>(known), first.end(), history.end() - static_cast<std::ptrdiff_t>(known));
    ResumePoint resume;
    resume.Bit = boundary;
    resume.History = history.data();
    resume.WindowPos = static_cast<std::uint16_t>(first.size() % 32768);
    const std::size_t flushed = first.size() - resume.WindowPos;

    for (const InputMode mode : {InputMode::ByteOnly, InputMode::WholeSpan, InputMode::CutSpans}) {
      InflateOptions whole;
      whole.Mode = mode;
      const InflateRun full = RunInflate(stream, whole);
      ASSERT_EQ(full.Result, 0) << what;
      Bytes expected = first;
      expected.insert(expected.end(), second.begin(), second.end());
      ASSERT_EQ(full.Output, expected) << what;

      InflateOptions options;
      options.Mode = mode;
      options.Resume = &resume;
      const InflateRun resumed = RunInflate(stream, options);
      EXPECT_EQ(resumed.Result, 0) << what;
      // The window in progress at the boundary is flushed with the bytes after it.
      EXPECT_TRUE(std::equal(resumed.Output.begin(), resumed.Output.end(),
                             full.Output.begin() + static_cast<std::ptrdiff_t>(flushed),
                             full.Output.end()))
          << what;
      EXPECT_EQ(resumed.Output.size(), full.Output.size() - flushed) << what;
      const std::size_t windowsBefore = flushed / 32768;
      EXPECT_EQ(resumed.FlushCounts,
                std::vector<std::uint16_t>(full.FlushCounts.begin() + static_cast<std::ptrdiff_t>(windowsBefore),
                                           full.FlushCounts.end()))
          << what;
      EXPECT_EQ(resumed.NextReadPosition(), full.NextReadPosition()) << what;
      EXPECT_EQ(resumed.Held.Count, full.Held.Count) << what;
      EXPECT_FALSE(resumed.ReadPastEnd) << what;
      EXPECT_EQ(resumed.BadTakes, 0) << what;
      EXPECT_TRUE(std::all_of(std::begin(InflaterMemory->KeptTables), std::end(InflaterMemory->KeptTables),
                              [](const std::uint8_t* list) { return list == nullptr; }))
          << what;
    }
  }
  // The cases put the boundary at more than one bit offset of its byte.
  EXPECT_GE(std::count_if(std::begin(offsets), std::end(offsets), [](int n) { return n > 0; }), 3);
}

}  // namespace
