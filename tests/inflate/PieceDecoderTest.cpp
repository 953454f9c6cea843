// The parallel check's piece decoder on its own, against the data zlib
// compressed and against the Inflater: from a stream's start in every
// output form (bytes, 16-bit symbols with and without the markers
// followed) with buffers that fill and are resumed; from block starts in
// the middle, with the unknown history as markers, resolved afterwards,
// lastMarker checked against the symbols, and the stops at Clean,
// Untracked and a given block boundary; and on damaged streams, where
// whatever it decodes to the end the Inflater must decode the same.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inflate/InflateHarness.h"
#include "inflate/ParallelInflate.h"

namespace {

using ParallelInflate::History;
using ParallelInflate::Slack;
using ParallelInflate::Stop;
using Data = std::vector<std::uint8_t>;

class MemorySource final : public ParallelInflate::ByteSource {
public:
  explicit MemorySource(const Data& bytes) : bytes_(bytes) {}
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dest, std::size_t count) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(count, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(dest, bytes_.data() + offset, n);
    return n;
  }
  std::uint64_t Size() const override { return bytes_.size(); }

private:
  const Data& bytes_;
};

// ---- The data ----
Data PhotoRows(std::size_t width, std::size_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  Data data;
  for (std::size_t y = 0; y < height; ++y) {
    data.push_back(1);
    for (std::size_t x = 0; x < width * 3; ++x)
      data.push_back(static_cast<std::uint8_t>((x / 7 + y / 3) % 5 + random() % 3));
  }
  return data;
}

// Literals of very unequal frequency: codes up to 15 bits (sub-tables),
// and matches over them.
Data Skewed(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::geometric_distribution<int> pick(0.35);
  Data data;
  while (data.size() < size) {
    if (data.size() > 64 && random() % 6 == 0) {
      const std::size_t back = 1 + random() % std::min<std::size_t>(data.size(), 30000);
      const std::size_t length = 3 + random() % 40;
      for (std::size_t i = 0; i < length; ++i) data.push_back(data[data.size() - back]);
    } else {
      data.push_back(static_cast<std::uint8_t>(std::min(pick(random), 255)));
    }
  }
  return data;
}

// Repeats with periods 1 .. 20 (the short-distance copies) between literals
// of a small alphabet (short codes: several literals a lookup).
Data Periodic(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Data data;
  while (data.size() < size) {
    const std::size_t period = 1 + random() % 20;
    Data unit(period);
    for (auto& b : unit) b = static_cast<std::uint8_t>('a' + random() % 4);
    const std::size_t length = period * (1 + random() % 30) + random() % period;
    for (std::size_t i = 0; i < length; ++i) data.push_back(unit[i % period]);
    for (int i = static_cast<int>(random() % 8); i > 0; --i) data.push_back(static_cast<std::uint8_t>('a' + random() % 4));
  }
  return data;
}

Data Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Data data(size);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  return data;
}

// Raw Deflate; blockInput > 0 ends a block every blockInput input bytes.
Data Compress(const Data& data, int level, int strategy, std::size_t blockInput = 0) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  Data out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 + data.size() / 8);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const std::size_t step = blockInput == 0 ? data.size() : blockInput;
  for (std::size_t at = 0; at < data.size(); at += step) {
    const std::size_t piece = std::min(step, data.size() - at);
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(piece);
    deflate(&z, at + piece == data.size() ? Z_FINISH : Z_BLOCK);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Case {
  std::string Name;
  Data Raw;
  Data Stream;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = [] {
    std::vector<Case> c;
    const Data photo = PhotoRows(700, 260, 1);
    c.push_back({"photo", photo, Compress(photo, 6, Z_DEFAULT_STRATEGY)});
    c.push_back({"photo-small-blocks", photo, Compress(photo, 6, Z_DEFAULT_STRATEGY, 3000)});
    c.push_back({"photo-fixed", photo, Compress(photo, 6, Z_FIXED)});
    const Data skewed = Skewed(400000, 2);
    c.push_back({"skewed", skewed, Compress(skewed, 9, Z_DEFAULT_STRATEGY)});
    c.push_back({"skewed-huffman-only", skewed, Compress(skewed, 6, Z_HUFFMAN_ONLY)});
    const Data periodic = Periodic(300000, 3);
    c.push_back({"periodic", periodic, Compress(periodic, 6, Z_DEFAULT_STRATEGY)});
    c.push_back({"periodic-rle", periodic, Compress(periodic, 6, Z_RLE)});
    const Data noise = Noise(200000, 4);
    c.push_back({"noise", noise, Compress(noise, 6, Z_DEFAULT_STRATEGY)});
    c.push_back({"stored", photo, Compress(photo, 0, Z_DEFAULT_STRATEGY)});
    return c;
  }();
  return cases;
}

enum class Form { Bytes, Markers, Symbols };
const char* FormName(Form f) { return f == Form::Bytes ? "bytes" : f == Form::Markers ? "markers" : "symbols"; }

// Decodes from startBit to the stream's end in one form, into buffers of
// `room` elements that are resumed when full, the way a piece whose output
// does not fit goes on. history: the values of markers 256 .. 256 + 32767
// (the zero window at a stream's start). Returns the output with the
// markers resolved, and the last stop.
struct Decoded {
  Data Output;
  Stop Last = Stop::Error;
  std::uint64_t EndBit = 0;
  int Fulls = 0;
};
Decoded DecodeFrom(const Data& stream, std::uint64_t startBit, Form form, std::size_t room,
                   const std::uint8_t* history) {
  MemorySource source(stream);
  Data input(64 << 10);
  ParallelInflate::Tables* tables = ParallelInflate::NewTables();
  ParallelInflate::PieceDecoder decoder(source, input.data(), input.size(), *tables);
  decoder.Start(startBit);
  Decoded d;
  const std::size_t limit = History + room;
  std::vector<std::uint16_t> symbols(limit + Slack);
  Data bytes(limit + Slack);
  for (std::size_t k = 0; k < History; ++k) {
    symbols[k] = static_cast<std::uint16_t>(256 + k);
    bytes[k] = history[k];
  }
  std::int64_t lastMarker = static_cast<std::int64_t>(History) - 1;
  for (;;) {
    std::size_t pos = History;
    if (d.Last == Stop::Clean) form = Form::Symbols;  // the markers have ended
    if (form == Form::Bytes) {
      d.Last = decoder.Decode(bytes.data(), pos, limit);
      d.Output.insert(d.Output.end(), bytes.begin() + History, bytes.begin() + static_cast<std::ptrdiff_t>(pos));
      if (d.Last != Stop::Full) break;
      std::memmove(bytes.data(), bytes.data() + pos - History, History);
    } else {
      d.Last = form == Form::Markers ? decoder.Decode(symbols.data(), pos, limit, lastMarker, SIZE_MAX)
                                     : decoder.DecodeSymbols(symbols.data(), pos, limit);
      if (form == Form::Markers) {
        // lastMarker is exact here: no marker beyond it, and one at it
        // unless it still names the history's last.
        for (std::size_t k = static_cast<std::size_t>(lastMarker) + 1; k < pos; ++k)
          if (symbols[k] >= 256) {
            ADD_FAILURE() << "marker at " << k << " past lastMarker " << lastMarker;
            break;
          }
        if (lastMarker >= static_cast<std::int64_t>(History)) {
          EXPECT_GE(symbols[static_cast<std::size_t>(lastMarker)], 256);
        }
        if (d.Last == Stop::Clean) {
          EXPECT_GT(static_cast<std::int64_t>(pos) - lastMarker, static_cast<std::int64_t>(History));
        }
      }
      for (std::size_t k = History; k < pos; ++k)
        d.Output.push_back(symbols[k] < 256 ? static_cast<std::uint8_t>(symbols[k]) : history[symbols[k] - 256]);
      if (d.Last != Stop::Full && d.Last != Stop::Clean) break;
      // Resumed: a full buffer goes on after its last History symbols; a
      // piece whose markers ended goes on likewise (the symbols are bytes).
      std::memmove(symbols.data(), symbols.data() + pos - History, 2 * History);
      lastMarker -= static_cast<std::int64_t>(pos - History);
      if (lastMarker < -1) lastMarker = -1;
    }
    ++d.Fulls;
  }
  d.EndBit = decoder.BitPosition();
  ParallelInflate::DeleteTables(tables);
  return d;
}

const std::uint8_t ZeroHistory[History] = {};

TEST(PieceDecoder, DecodesWholeStreamsInEveryFormAndBufferSize) {
  for (const Case& c : Cases()) {
    for (const Form form : {Form::Bytes, Form::Markers, Form::Symbols}) {
      for (const std::size_t room : {std::size_t{4} << 20, std::size_t{1000}, std::size_t{5000}}) {
        SCOPED_TRACE(c.Name + " " + FormName(form) + " room " + std::to_string(room));
        const Decoded d = DecodeFrom(c.Stream, 0, form, room, ZeroHistory);
        EXPECT_EQ(d.Last, Stop::End);
        EXPECT_TRUE(d.Output == c.Raw) << "output differs (" << d.Output.size() << " of " << c.Raw.size() << " bytes)";
        // The end of the final block lies in the stream's last byte.
        EXPECT_EQ((d.EndBit + 7) / 8, c.Stream.size());
        if (room == 1000) {
          EXPECT_GT(d.Fulls, 0);
        }
      }
    }
  }
}

// Block starts in the middle of a stream: found by the search, confirmed by
// decoding from the start with that bit as a stop (a real boundary stops
// there), with the output offset it has.
struct Boundary {
  std::uint64_t Bit;
  std::size_t Offset;
};
std::vector<Boundary> BoundariesOf(const Case& c) {
  MemorySource source(c.Stream);
  Data input(64 << 10);
  ParallelInflate::Tables* tables = ParallelInflate::NewTables();
  ParallelInflate::PieceDecoder decoder(source, input.data(), input.size(), *tables);
  Data scratch(ParallelInflate::SearchScratchBytes);
  std::vector<Boundary> found;
  const std::uint64_t bits = c.Stream.size() * 8;
  for (std::uint64_t from = bits / 5; from < bits; from += bits / 5) {
    const std::uint64_t bit =
        ParallelInflate::FindBlockStart(decoder, source, from, bits, scratch.data(), scratch.size());
    if (bit == UINT64_MAX) continue;
    Data out(History + c.Raw.size() + Slack);
    decoder.Start(0);
    decoder.SetStops(&bit, 1);
    std::size_t pos = History;
    if (decoder.Decode(out.data(), pos, out.size() - Slack) == Stop::Boundary &&
        decoder.BitPosition() == bit && decoder.StopIndex() == 0)
      found.push_back({bit, pos - History});
    decoder.SetStops(nullptr, 0);
  }
  ParallelInflate::DeleteTables(tables);
  return found;
}

TEST(PieceDecoder, DecodesFromBlockStartsWithTheHistoryAsMarkers) {
  int tried = 0;
  for (const Case& c : Cases()) {
    for (const Boundary& b : BoundariesOf(c)) {
      ++tried;
      Data history(History, 0);
      const std::size_t known = std::min<std::size_t>(b.Offset, History);
      std::copy(c.Raw.begin() + static_cast<std::ptrdiff_t>(b.Offset - known),
                c.Raw.begin() + static_cast<std::ptrdiff_t>(b.Offset), history.end() - static_cast<std::ptrdiff_t>(known));
      const Data expected(c.Raw.begin() + static_cast<std::ptrdiff_t>(b.Offset), c.Raw.end());
      for (const Form form : {Form::Bytes, Form::Markers, Form::Symbols}) {
        for (const std::size_t room : {std::size_t{4} << 20, std::size_t{3000}}) {
          SCOPED_TRACE(c.Name + " from bit " + std::to_string(b.Bit) + " " + FormName(form) + " room " +
                       std::to_string(room));
          const Decoded d = DecodeFrom(c.Stream, b.Bit, form, room, history.data());
          EXPECT_EQ(d.Last, Stop::End);
          EXPECT_TRUE(d.Output == expected) << "output differs";
        }
      }
    }
  }
  EXPECT_GT(tried, 5);
}

// Every block's start bit and its first three header bits (final, type),
// found by decoding the stream block by block.
struct BlockStart {
  std::uint64_t Bit;
  unsigned Header;
};
std::vector<BlockStart> BlocksOf(const Case& c) {
  MemorySource source(c.Stream);
  Data input(64 << 10);
  ParallelInflate::Tables* tables = ParallelInflate::NewTables();
  ParallelInflate::PieceDecoder decoder(source, input.data(), input.size(), *tables);
  decoder.StopAfterFirstBlock(true);
  Data out(History + c.Raw.size() + ParallelInflate::MaxMatch + Slack);
  std::vector<BlockStart> blocks;
  std::uint64_t bit = 0;
  for (;;) {
    const std::size_t at = static_cast<std::size_t>(bit / 8);
    const unsigned two = c.Stream[at] | (at + 1 < c.Stream.size() ? unsigned{c.Stream[at + 1]} << 8 : 0u);
    const unsigned header = two >> (bit % 8) & 7u;
    blocks.push_back({bit, header});
    decoder.Start(bit);
    std::size_t pos = History;
    const Stop stop = decoder.Decode(out.data(), pos, out.size() - Slack);
    if ((header & 1) != 0 || stop != Stop::Boundary) {
      EXPECT_EQ(stop, (header & 1) != 0 ? Stop::End : Stop::Boundary) << c.Name << " at bit " << bit;
      break;
    }
    bit = decoder.BitPosition();
  }
  ParallelInflate::DeleteTables(tables);
  return blocks;
}

// The search finds the first start of a non-final block with dynamic codes
// at or after the bit it starts from (before the bit it ends at), whatever
// lies between: no false start passes the short test of the first block,
// and no true one is missed. From every block start, the bits around it,
// and offsets spread over the stream.
TEST(PieceDecoder, FindsTheFirstDynamicBlockStartAfterAnyBit) {
  int searches = 0;
  for (const Case& c : Cases()) {
    const std::vector<BlockStart> blocks = BlocksOf(c);
    std::vector<std::uint64_t> dynamic;
    for (const BlockStart& b : blocks)
      if (b.Header == 4) dynamic.push_back(b.Bit);
    const std::uint64_t bits = c.Stream.size() * 8;
    std::vector<std::uint64_t> froms;
    for (const BlockStart& b : blocks)
      for (const std::uint64_t d : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{9}})
        if (b.Bit >= d) froms.push_back(b.Bit - d), froms.push_back(b.Bit + d);
    for (std::uint64_t from = 0; from < bits; from += bits / 37 + 1) froms.push_back(from);
    MemorySource source(c.Stream);
    Data input(256 << 10);  // the parallel check's
    ParallelInflate::Tables* tables = ParallelInflate::NewTables();
    ParallelInflate::PieceDecoder decoder(source, input.data(), input.size(), *tables);
    Data scratch(ParallelInflate::SearchScratchBytes);
    for (const std::uint64_t from : froms) {
      if (from >= bits) continue;
      // To the stream's end, and to just before the next start (not found).
      const auto next = std::lower_bound(dynamic.begin(), dynamic.end(), from);
      const std::uint64_t expected = next == dynamic.end() ? UINT64_MAX : *next;
      for (const std::uint64_t to : {bits, expected}) {
        if (to == UINT64_MAX) continue;
        const std::uint64_t found =
            ParallelInflate::FindBlockStart(decoder, source, from, to, scratch.data(), scratch.size());
        EXPECT_EQ(found, to == bits ? expected : UINT64_MAX) << c.Name << " from bit " << from << " to " << to;
        ++searches;
      }
    }
    ParallelInflate::DeleteTables(tables);
  }
  EXPECT_GT(searches, 100);
}

// The stops of a piece in the parallel check: markers followed up to a
// tracking limit (Untracked) and then not, markers that end (Clean, with
// bytes after), and a later piece's start (Boundary, with its index).
TEST(PieceDecoder, StopsAtTheTrackingLimitTheMarkersEndAndAGivenBoundary) {
  int cleanSeen = 0;
  for (const Case& c : Cases()) {
    const std::vector<Boundary> boundaries = BoundariesOf(c);
    if (boundaries.size() < 2) continue;
    const Boundary& from = boundaries.front();
    const Boundary& to = boundaries.back();
    if (to.Bit <= from.Bit) continue;
    SCOPED_TRACE(c.Name);
    MemorySource source(c.Stream);
    Data input(64 << 10);
    ParallelInflate::Tables* tables = ParallelInflate::NewTables();
    ParallelInflate::PieceDecoder decoder(source, input.data(), input.size(), *tables);
    const std::size_t total = c.Raw.size();
    Data history(History, 0);
    const std::size_t known = std::min<std::size_t>(from.Offset, History);
    std::copy(c.Raw.begin() + static_cast<std::ptrdiff_t>(from.Offset - known),
              c.Raw.begin() + static_cast<std::ptrdiff_t>(from.Offset), history.end() - static_cast<std::ptrdiff_t>(known));
    std::vector<std::uint16_t> symbols(History + total + Slack);
    for (const std::size_t track : {std::size_t{0}, std::size_t{777}, std::size_t{40000}, SIZE_MAX - History}) {
      SCOPED_TRACE("tracking " + std::to_string(track));
      for (std::size_t k = 0; k < History; ++k) symbols[k] = static_cast<std::uint16_t>(256 + k);
      const std::uint64_t stops[] = {from.Bit, to.Bit};
      decoder.Start(from.Bit);
      decoder.SetStops(stops, 2);
      std::size_t pos = History;
      std::int64_t lastMarker = History - 1;
      Stop stop = decoder.Decode(symbols.data(), pos, symbols.size() - Slack, lastMarker, History + track);
      Data bytes;
      if (stop == Stop::Untracked) {
        EXPECT_GT(pos, History + track);
        EXPECT_LE(pos, History + track + 1 + 258);
        stop = decoder.DecodeSymbols(symbols.data(), pos, symbols.size() - Slack);
      } else if (stop == Stop::Clean) {
        ++cleanSeen;
        // Bytes from here, the last History symbols as their history.
        Data out(History + total + Slack);
        for (std::size_t k = 0; k < History; ++k) {
          ASSERT_LT(symbols[pos - History + k], 256);
          out[k] = static_cast<std::uint8_t>(symbols[pos - History + k]);
        }
        std::size_t bytePos = History;
        stop = decoder.Decode(out.data(), bytePos, out.size() - Slack);
        bytes.assign(out.begin() + History, out.begin() + static_cast<std::ptrdiff_t>(bytePos));
      }
      EXPECT_EQ(stop, Stop::Boundary);
      EXPECT_EQ(decoder.StopIndex(), 1u);
      EXPECT_EQ(decoder.BitPosition(), to.Bit);
      // What it decoded is the stream from one boundary to the other.
      Data got;
      for (std::size_t k = History; k < pos; ++k)
        got.push_back(symbols[k] < 256 ? static_cast<std::uint8_t>(symbols[k]) : history[symbols[k] - 256u]);
      got.insert(got.end(), bytes.begin(), bytes.end());
      EXPECT_TRUE(got == Data(c.Raw.begin() + static_cast<std::ptrdiff_t>(from.Offset),
                              c.Raw.begin() + static_cast<std::ptrdiff_t>(to.Offset)));
    }
    decoder.SetStops(nullptr, 0);
    ParallelInflate::DeleteTables(tables);
  }
  EXPECT_GT(cleanSeen, 0);
}

// Damaged streams: the decoder may refuse more than the Inflater, never
// less; what it decodes to the end, in any form, the Inflater decodes to
// the same bytes.
TEST(PieceDecoder, AcceptsOfDamagedStreamsOnlyWhatTheInflaterDecodesTheSame) {
  std::mt19937 random(99);
  int agreed = 0;
  for (const Case& c : Cases()) {
    if (c.Stream.size() > 200000) continue;
    for (int trial = 0; trial < 60; ++trial) {
      Data damaged = c.Stream;
      const int flips = 1 + static_cast<int>(random() % 3);
      for (int f = 0; f < flips; ++f) damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      if (trial % 4 == 0) damaged.resize(damaged.size() - 1 - random() % 64);  // cut short
      // A stream cut short may decode on zeros past its end for ever: the
      // run is ended a few bytes past it.
      InflateOptions options;
      options.Mode = InputMode::WholeSpan;
      options.EndProgramAfter = damaged.size() + 8;
      const InflateRun reference = RunInflate(damaged, options);
      for (const Form form : {Form::Bytes, Form::Markers, Form::Symbols}) {
        SCOPED_TRACE(c.Name + " trial " + std::to_string(trial) + " " + FormName(form));
        const Decoded d = DecodeFrom(damaged, 0, form, trial % 2 == 0 ? 3000 : 1 << 20, ZeroHistory);
        if (d.Last != Stop::End) continue;
        EXPECT_EQ(reference.Result, InflateOk);
        EXPECT_TRUE(d.Output == reference.Output) << "output differs";
        ++agreed;
      }
    }
  }
  EXPECT_GT(agreed, 0);
}

}  // namespace

namespace {

// The second stage's resolution, in place as the pieces do it (the bytes
// written from the start of the symbols' own buffer) and into a buffer of
// its own, for groups with and without markers and lengths that are no
// multiple of the groups.
TEST(PieceDecoder, ResolvesSymbolsInPlaceAndApart) {
  std::mt19937 random(5);
  Data values(256 + History);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = k < 256 ? static_cast<std::uint8_t>(k) : static_cast<std::uint8_t>(random());
  for (const unsigned markerEvery : {0u, 1u, 7u, 100u}) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{1000}, std::size_t{4099}}) {
      SCOPED_TRACE("marker every " + std::to_string(markerEvery) + ", " + std::to_string(count) + " symbols");
      std::vector<std::uint16_t> buffer(History + count);
      Data expected(count);
      for (std::size_t k = 0; k < count; ++k) {
        const bool marker = markerEvery != 0 && random() % markerEvery == 0;
        const std::uint16_t s = static_cast<std::uint16_t>(marker ? 256 + random() % History : random() % 256);
        buffer[History + k] = s;
        expected[k] = marker ? values[s] : static_cast<std::uint8_t>(s);
      }
      Data apart(count);
      ParallelInflate::ResolveSymbols(buffer.data() + History, count, values.data(), apart.data());
      EXPECT_TRUE(apart == expected);
      auto* raw = reinterpret_cast<std::uint8_t*>(buffer.data());
      ParallelInflate::ResolveSymbols(buffer.data() + History, count, values.data(), raw);
      EXPECT_TRUE(Data(raw, raw + count) == expected);
    }
  }
}

}  // namespace
