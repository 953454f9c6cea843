// The real Inflater against the slow reference model (LiteralModel.h), on
// zlib streams, damaged streams, random bytes and hand-made blocks with
// random code lengths. For every input both must give the same result, the
// same sequence of byte fetches and flushes (count and window contents),
// and stop at the same input byte. The real decoder runs twice: through
// InputByte only, and with a fast span cut at random borders; bytes taken
// from the span count as fetches at the moment they are taken.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "inflate/Inflate.h"
#include "inflate/InflateInternal.h"
#include "inflate/LiteralModel.h"
#include "platform/Platform.h"

namespace {

using literal_model::Event;

// mt19937 with 32-bit results, so arithmetic on them stays unsigned int.
struct Random {
  using result_type = std::uint32_t;
  explicit Random(std::uint32_t seed) : engine(seed) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 0xFFFFFFFFu; }
  result_type operator()() { return static_cast<result_type>(engine()); }
  std::mt19937 engine;
};

// Fetches allowed beyond the stream before a run is stopped: enough for any
// read-ahead, few enough that a stream decoding zeros forever ends fast.
constexpr std::size_t ZerosAfterEnd = 48;

// The sanitizer build runs a third of the cases, to stay a few seconds long;
// the normal build runs them all.
#if defined(__SANITIZE_ADDRESS__)
constexpr int CaseDivisor = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int CaseDivisor = 3;
#else
constexpr int CaseDivisor = 1;
#endif
#else
constexpr int CaseDivisor = 1;
#endif

struct Case {
  std::vector<std::uint8_t> Stream;
  int FailFlush = -1;
  std::int16_t FailStatus = 7;
  long FailAllocation = -1;
};

struct Outcome {
  std::int16_t Result = 0;        // -1: stopped at the bound
  std::vector<Event> Events;
  std::size_t Consumed = 0;       // where the caller reads on
  std::vector<std::uint8_t> Held; // bytes handed back (real decoder)
  long Allocations = 0;
  long WideTables = 0;            // model: tables wider than their limit
  int DeepestLevel = -1;          // model: deepest table level built
  std::vector<unsigned> TableEntries;  // entries of each table asked for
  std::vector<bool> Taken;        // fast run: bytes that came through TakeInput
  long LiveTables = 0;            // after the run, before any reset
  int BadTakes = 0;
  std::vector<std::size_t> Cuts;  // fast run, ascending: borders only InputByte may cross
  bool Fast = false;
};

// ---- The real decoder's caller ----

struct RealCaller {
  const std::vector<std::uint8_t>* Stream = nullptr;
  std::size_t Position = 0;
  std::size_t Bound = 0;
  std::vector<std::size_t> Cuts;  // ascending; InputByte must deliver the byte at each cut
  std::size_t SpanEnd = 0;
  std::vector<Event>* Log = nullptr;
  std::vector<std::uint8_t> Window;
  int Flushes = 0;
  const Case* Current = nullptr;
  long Allocations = 0;
  long Live = 0;
  int BadTakes = 0;
  std::vector<unsigned> TableEntries;
  std::vector<bool> Taken;
};
RealCaller caller;

std::uint8_t RealInputByte() {
  if (caller.Position >= caller.Bound) Platform::EndProgram(20);
  caller.Log->push_back({false, caller.Position, 0, 0});
  const std::size_t at = caller.Position++;
  return at < caller.Stream->size() ? (*caller.Stream)[at] : std::uint8_t{0};
}

std::span<const std::uint8_t> RealPeekInput() {
  std::size_t end = std::min(caller.Stream->size(), caller.Bound);
  const auto cut = std::upper_bound(caller.Cuts.begin(), caller.Cuts.end(), caller.Position);
  if (cut != caller.Cuts.end() && *cut < end) end = *cut;
  // The byte at a cut itself only comes through InputByte.
  if (std::binary_search(caller.Cuts.begin(), caller.Cuts.end(), caller.Position))
    end = caller.Position;
  end = std::max(end, caller.Position);
  caller.SpanEnd = end;
  return {caller.Stream->data() + caller.Position, end - caller.Position};
}

void RealTakeInput(std::size_t count) {
  if (caller.Position + count > caller.SpanEnd) ++caller.BadTakes;
  for (std::size_t i = 0; i < count; ++i) {
    caller.Taken[caller.Position] = true;
    caller.Log->push_back({false, caller.Position++, 0, 0});
  }
}

std::int16_t RealOutputFlush(std::uint16_t count) {
  caller.Log->push_back(
      {true, caller.Position, count, literal_model::HashBytes(InflateSettings.WindowPtr, count)});
  return caller.Flushes++ == caller.Current->FailFlush ? caller.Current->FailStatus
                                                       : std::int16_t{0};
}

std::uint8_t* RealAllocate(std::size_t size) {
  ++caller.Allocations;
  caller.TableEntries.push_back(static_cast<unsigned>(size / sizeof(DecodeEntry)));
  if (caller.Allocations == caller.Current->FailAllocation) return nullptr;
  ++caller.Live;
  return Platform::AllocateBlock(size);
}
void RealRelease(std::uint8_t* block) {
  --caller.Live;
  Platform::ReleaseBlock(block);
}

void RunBody(void* context) { *static_cast<std::int16_t*>(context) = Inflate(); }

// cutStyle: 0 one span, 1 .. 3 borders every few, some dozen or some
// thousand bytes; -1 picks one at random.
Outcome RunReal(const Case& c, bool fast, Random& random, int cutStyle = -1) {
  Outcome out;
  caller = RealCaller{};
  caller.Stream = &c.Stream;
  caller.Bound = c.Stream.size() + ZerosAfterEnd;
  caller.Log = &out.Events;
  out.Events.reserve(caller.Bound + 8);
  caller.Window.assign(WindowSize, 0);
  caller.Current = &c;
  caller.Taken.assign(caller.Bound + 1, false);
  if (fast) {
    // No cuts at all, or borders every few bytes, or a few long pieces.
    const unsigned style = cutStyle >= 0 ? static_cast<unsigned>(cutStyle) : random() % 4;
    std::size_t at = 0;
    while (style != 0 && at < c.Stream.size()) {
      at += style == 1 ? 1 + random() % 6 : style == 2 ? 1 + random() % 40 : 1 + random() % 2000;
      caller.Cuts.push_back(at);
    }
  }
  ResetInflater();
  TableMemory = {RealAllocate, RealRelease};
  InflateSettings.WindowPtr = caller.Window.data();
  InflateSettings.InputByte = RealInputByte;
  InflateSettings.OutputFlush = RealOutputFlush;
  InflateSettings.PeekInput = fast ? RealPeekInput : nullptr;
  InflateSettings.TakeInput = fast ? RealTakeInput : nullptr;
  std::int16_t result = 0;
  if (Platform::RunTrapped(RunBody, &result) != -1) result = -1;
  out.Result = result;
  out.Allocations = caller.Allocations;
  out.LiveTables = caller.Live;
  out.BadTakes = caller.BadTakes;
  out.Cuts = caller.Cuts;
  out.Taken = caller.Taken;
  out.TableEntries = caller.TableEntries;
  out.Fast = fast;
  const HeldInputRecord held = InflateHeldInput;
  out.Held.assign(held.Bytes, held.Bytes + std::min<unsigned>(held.Count, 4));
  out.Consumed = result == 0 ? caller.Position - held.Count : caller.Position;
  ResetInflater();
  UseDefaultTableMemory();
  InflateSettings.PeekInput = nullptr;
  InflateSettings.TakeInput = nullptr;
  return out;
}

Outcome RunModel(const Case& c) {
  Outcome out;
  std::vector<std::uint8_t> window(WindowSize, 0);
  literal_model::Source source{&c.Stream, 0, c.Stream.size() + ZerosAfterEnd, &out.Events};
  out.Events.reserve(source.Bound + 8);
  literal_model::Inflater model(window.data(), source, c.FailFlush, c.FailStatus,
                                c.FailAllocation);
  try {
    out.Result = model.Inflate();
    out.LiveTables = static_cast<long>(model.LiveTables());
  } catch (const literal_model::StopRun&) {
    out.Result = -1;
  }
  out.Allocations = model.Allocations();
  out.WideTables = model.WidthAboveLimit();
  out.DeepestLevel = model.DeepestLevel();
  out.TableEntries = model.TableEntries();
  out.Consumed = source.Position - (out.Result == 0 ? model.HeldWholeBytes() : 0u);
  if (out.Result == 0)
    for (std::size_t at = out.Consumed; at < source.Position; ++at)
      out.Held.push_back(at < c.Stream.size() ? c.Stream[at] : std::uint8_t{0});
  return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

std::string Describe(const Event& e) {
  std::ostringstream text;
  if (e.IsFlush)
    text << "flush(" << e.Count << ", hash " << std::hex << e.Hash << std::dec << ") after "
         << e.Position << " bytes";
  else
    text << "fetch byte " << e.Position;
  return text.str();
}

struct Tally {
  long Cases = 0;
  long Mismatches = 0;
  long ByResult[8] = {};
  long HeldByte = 0;  // cases that end with a byte read beyond the Deflate data
  long CasesWithWideTables = 0;
  long ByDeepestLevel[3] = {};    // cases whose deepest table is at level 0, 1, 2
};

// Compares one run of the real decoder with the model's; reports the first
// difference with the case in hex.
bool Same(const char* mode, const Case& c, const Outcome& modelRun, const Outcome& realRun) {
  std::ostringstream why;
  const Outcome& model = modelRun;
  const Outcome& real = realRun;
  if (model.Result != real.Result)
    why << "result: model " << model.Result << ", real " << real.Result << "\n";
  const std::size_t n = std::min(model.Events.size(), real.Events.size());
  std::size_t first = 0;
  while (first < n && model.Events[first] == real.Events[first]) ++first;
  if (first < n || model.Events.size() != real.Events.size()) {
    why << "events differ at #" << first << " (model " << model.Events.size() << ", real "
        << real.Events.size() << " events)\n";
    const std::size_t from = first >= 3 ? first - 3 : 0;
    for (std::size_t i = from; i < first + 3; ++i) {
      why << "  #" << i << " model: "
          << (i < model.Events.size() ? Describe(model.Events[i]) : std::string("-"))
          << " | real: " << (i < real.Events.size() ? Describe(real.Events[i]) : std::string("-"))
          << "\n";
    }
    if (real.Fast) {
      const std::size_t at = first < model.Events.size() ? model.Events[first].Position : 0;
      why << "  borders (only InputByte crosses) near byte " << at << ":";
      for (std::size_t cut : real.Cuts)
        if (cut + 40 >= at && cut <= at + 40) why << " " << cut;
      why << (real.Cuts.empty() ? " none (one span)" : "") << "\n";
    }
  }
  if (model.Consumed != real.Consumed)
    why << "consumed: model " << model.Consumed << ", real " << real.Consumed << "\n";
  if (model.Result != -1 && model.Held != real.Held)
    why << "held bytes: model " << Hex(model.Held) << ", real " << Hex(real.Held) << "\n";
  if (model.Result != -1 && real.LiveTables != 0)
    why << "real decoder left " << real.LiveTables << " tables allocated\n";
  if (model.Result != -1 && model.LiveTables != 0)
    why << "model left " << model.LiveTables << " tables allocated\n";
  if (real.BadTakes != 0) why << "TakeInput beyond the span offered\n";
  if (model.TableEntries != real.TableEntries) {
    why << "table sizes differ (entries, in allocation order):\n  model:";
    for (unsigned e : model.TableEntries) why << " " << e;
    why << "\n  real: ";
    for (unsigned e : real.TableEntries) why << " " << e;
    why << "\n";
  }
  if (why.str().empty()) return true;
  ADD_FAILURE() << mode << " run differs from the model:\n"
                << why.str() << "fail flush " << c.FailFlush << " status " << c.FailStatus
                << ", fail allocation " << c.FailAllocation << "\nstream ("
                << c.Stream.size() << " bytes): " << Hex(c.Stream);
  return false;
}

void Check(const Case& c, Tally& tally, Random& random) {
  ++tally.Cases;
  const Outcome model = RunModel(c);
  const int slot = model.Result >= 0 && model.Result <= 3 ? model.Result : model.Result == -1 ? 4 : 5;
  ++tally.ByResult[slot];
  if (model.WideTables != 0) ++tally.CasesWithWideTables;
  if (model.DeepestLevel >= 0) ++tally.ByDeepestLevel[std::min(model.DeepestLevel, 2)];
  if (model.Result == 0 && !model.Held.empty()) ++tally.HeldByte;
  const Outcome exact = RunReal(c, false, random);
  bool ok = Same("InputByte", c, model, exact);
  const Outcome fast = RunReal(c, true, random);
  ok = Same("fast span", c, model, fast) && ok;
  if (!ok) ++tally.Mismatches;
}

void Report(const char* name, const Tally& t) {
  std::printf(
      "[ model    ] %s: %ld cases, results 0:%ld 1:%ld 2:%ld 3:%ld stopped:%ld other:%ld; "
      "ending with a held byte: %ld; "
      "cases with a table wider than its limit: %ld; deepest table level 0/1/2: %ld/%ld/%ld\n",
      name, t.Cases, t.ByResult[0], t.ByResult[1], t.ByResult[2], t.ByResult[3], t.ByResult[4],
      t.ByResult[5], t.HeldByte, t.CasesWithWideTables,
      t.ByDeepestLevel[0], t.ByDeepestLevel[1], t.ByDeepestLevel[2]);
}

// ---- Inputs ----

std::vector<std::uint8_t> MakeData(unsigned kind, std::size_t size, Random& random) {
  std::vector<std::uint8_t> data(size);
  switch (kind % 4) {
    case 0:
      for (auto& b : data) b = static_cast<std::uint8_t>(random());
      break;
    case 1: {
      const unsigned alphabet = 2 + random() % 20;
      for (auto& b : data) b = static_cast<std::uint8_t>('a' + random() % alphabet);
      break;
    }
    case 2:
      // Repeats at random distances: many matches of every length.
      for (std::size_t i = 0; i < size; ++i) {
        const std::size_t back = 1 + random() % 300;
        data[i] = i >= back && random() % 8 != 0 ? data[i - back]
                                                 : static_cast<std::uint8_t>(random() % 7);
      }
      break;
    default:
      for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((i / (1 + random() % 3000)) * 31);
      break;
  }
  return data;
}

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& data, int level, int strategy,
                                   int memLevel) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy), Z_OK);
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const int Strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};

struct ZlibCase {
  std::vector<std::uint8_t> Data;
  std::vector<std::uint8_t> Deflate;
};

std::vector<ZlibCase> ZlibCases(Random& random, int count) {
  std::vector<ZlibCase> cases;
  for (int i = 0; i < count; ++i) {
    std::size_t size = random() % 16 == 0 ? random() % 70000 : random() % 1500;
    if (i == 0) size = 32768;
    if (i == 1) size = 2 * 32768 + 100;
    if (i == 2) size = 0;
    ZlibCase z;
    z.Data = MakeData(random(), size, random);
    z.Deflate = Compress(z.Data, i % 10, Strategies[(i / 10) % 5], 1 + static_cast<int>(random() % 9));
    cases.push_back(std::move(z));
  }
  return cases;
}

// Appends what follows the Deflate data in a zlib stream: four bytes.
void AddTrailer(std::vector<std::uint8_t>& stream, Random& random) {
  for (int i = 0; i < 4; ++i) stream.push_back(static_cast<std::uint8_t>(random()));
}

// Canonical codes of RFC 1951, 3.2.2, for any lengths (codes of an
// over-subscribed set are meaningless but harmless).
std::vector<std::uint32_t> CanonicalCodes(const std::vector<unsigned>& lengths) {
  unsigned count[17] = {};
  for (unsigned len : lengths) ++count[len];
  count[0] = 0;
  std::uint32_t next[17] = {};
  std::uint32_t code = 0;
  for (unsigned bits = 1; bits <= 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t v = 0; v < lengths.size(); ++v)
    if (lengths[v] != 0) codes[v] = next[lengths[v]]++;
  return codes;
}

// Deflate bit fields, lowest bit first; prefix codes most significant bit
// first. (Bulk bytes for stored blocks, hence not the bit-by-bit writer.)
class FieldWriter {
public:
  void PutBits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      pending_ |= std::uint64_t{(value >> i) & 1u} << pendingBits_;
      if (++pendingBits_ == 8) Drain();
    }
  }
  void PutCode(std::uint32_t code, unsigned count) {
    for (unsigned i = count; i-- > 0;) PutBits((code >> i) & 1u, 1);
  }
  void AlignToByte() {
    if (pendingBits_ != 0) Drain();
  }
  // Whole bytes; only at a byte boundary.
  void PutAlignedBytes(const std::vector<std::uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t> Bytes() {
    AlignToByte();
    return bytes_;
  }

private:
  void Drain() {
    bytes_.push_back(static_cast<std::uint8_t>(pending_));
    pending_ = 0;
    pendingBits_ = 0;
  }
  std::vector<std::uint8_t> bytes_;
  std::uint64_t pending_ = 0;
  unsigned pendingBits_ = 0;
};

// Random complete prefix code over `used` symbols, depths at most maxLen:
// leaves split at random, often the deepest, so long codes appear.
std::vector<unsigned> RandomDepths(unsigned used, unsigned maxLen, Random& random) {
  std::vector<unsigned> leaves{0};
  const bool deep = random() % 2 == 0;
  while (leaves.size() < used) {
    // The newest leaf lies at the depth of the last split: splitting it
    // again and again makes long codes.
    std::size_t pick = deep && random() % 3 != 0 ? leaves.size() - 1 : random() % leaves.size();
    if (leaves[pick] >= maxLen) pick = random() % leaves.size();
    if (leaves[pick] >= maxLen) {
      // Split the shallowest leaf instead; when none can split, stop.
      pick = static_cast<std::size_t>(std::min_element(leaves.begin(), leaves.end()) - leaves.begin());
      if (leaves[pick] >= maxLen) break;
    }
    const unsigned depth = leaves[pick] + 1;
    leaves[pick] = depth;
    leaves.push_back(depth);
  }
  if (used == 1) leaves[0] = 1;
  return leaves;
}

// Lengths for symbols 0 .. n-1: complete, then possibly damaged.
std::vector<unsigned> RandomLengths(unsigned n, unsigned maxLen, Random& random,
                                    const std::vector<unsigned>& required = {}) {
  std::vector<unsigned> lengths(n, 0);
  const unsigned shape = random() % 20;
  if (shape == 0) return lengths;  // empty code
  if (shape == 1) {                // anything at all
    for (auto& len : lengths) len = random() % 3 == 0 ? random() % (maxLen + 1) : 0;
    return lengths;
  }
  std::vector<unsigned> symbols(n);
  for (unsigned v = 0; v < n; ++v) symbols[v] = v;
  std::shuffle(symbols.begin(), symbols.end(), random);
  // Required symbols first, so they get lengths.
  for (std::size_t i = 0; i < required.size(); ++i) {
    const auto at = std::find(symbols.begin(), symbols.end(), required[i]);
    if (at != symbols.end()) std::iter_swap(symbols.begin() + static_cast<std::ptrdiff_t>(i), at);
  }
  unsigned used = shape == 2 || n == 1 ? 1 : 2 + random() % (n - 1);
  used = std::max<unsigned>(used, static_cast<unsigned>(required.size()));
  used = std::min(used, n);
  const std::vector<unsigned> depths = RandomDepths(used, maxLen, random);
  for (std::size_t i = 0; i < depths.size(); ++i) lengths[symbols[i]] = depths[i];
  if (shape == 2 && random() % 2 == 0) lengths[symbols[0]] = 1 + random() % maxLen;
  if (shape == 3) lengths[symbols[random() % depths.size()]] = 0;  // incomplete
  if (shape == 4) {                                              // one bit off
    unsigned& len = lengths[symbols[random() % depths.size()]];
    len = random() % 2 == 0 ? std::max(1u, len - 1) : std::min(maxLen, len + 1);
  }
  if (shape == 5 && depths.size() < n) lengths[symbols[depths.size()]] = 1 + random() % maxLen;
  return lengths;
}

const unsigned CodeLengthOrderTest[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                          11, 4, 12, 3, 13, 2, 14, 1, 15};
const unsigned LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Writes random symbols of a code (literals, matches, end of block).
void WriteSymbols(FieldWriter& w, const std::vector<unsigned>& litLengths,
                  const std::vector<unsigned>& distLengths, Random& random,
                  bool allowInvalid) {
  const std::vector<std::uint32_t> lit = CanonicalCodes(litLengths);
  const std::vector<std::uint32_t> dist = CanonicalCodes(distLengths);
  std::vector<unsigned> literals, matches, distances;
  for (unsigned v = 0; v < litLengths.size(); ++v) {
    if (litLengths[v] == 0) continue;
    if (v < 256) literals.push_back(v);
    if (v > 256 && (v < 286 || allowInvalid)) matches.push_back(v);
  }
  for (unsigned v = 0; v < distLengths.size(); ++v)
    if (distLengths[v] != 0 && (v < 30 || allowInvalid)) distances.push_back(v);
  const bool longBlock = random() % 25 == 0;
  const unsigned symbols = longBlock ? 300 + random() % 400 : random() % 60;
  for (unsigned i = 0; i < symbols; ++i) {
    const bool match = !matches.empty() && (literals.empty() || random() % (longBlock ? 8 : 3) != 0);
    if (!match) {
      if (literals.empty()) break;
      const unsigned v = literals[random() % literals.size()];
      w.PutCode(lit[v], litLengths[v]);
      continue;
    }
    const unsigned v = longBlock && litLengths.size() > 285 && litLengths[285] != 0
                           ? 285
                           : matches[random() % matches.size()];
    w.PutCode(lit[v], litLengths[v]);
    if (v < 286) w.PutBits(random(), LengthExtra[v - 257]);
    if (distances.empty()) {
      w.PutBits(random(), 16);  // whatever follows
      return;
    }
    const unsigned d = distances[random() % distances.size()];
    w.PutCode(dist[d], distLengths[d]);
    if (d < 30) w.PutBits(random(), DistanceExtra[d]);
  }
  if (litLengths.size() > 256 && litLengths[256] != 0) w.PutCode(lit[256], litLengths[256]);
}

void WriteStoredBlock(FieldWriter& w, bool final, Random& random) {
  w.PutBits(final ? 1 : 0, 1);
  w.PutBits(0, 2);
  w.AlignToByte();
  const unsigned len = random() % 30 == 0 ? 32000 + random() % 3000 : random() % 40;
  unsigned nlen = ~len & 0xFFFFu;
  if (random() % 8 == 0) nlen ^= 1u << (random() % 16);
  w.PutBits(len, 16);
  w.PutBits(nlen, 16);
  std::vector<std::uint8_t> bytes(len);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % 4);
  w.PutAlignedBytes(bytes);
}

void WriteFixedBlock(FieldWriter& w, bool final, Random& random) {
  w.PutBits(final ? 1 : 0, 1);
  w.PutBits(1, 2);
  std::vector<unsigned> lit(288), dist(32, 5);
  for (unsigned v = 0; v < 288; ++v) lit[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
  WriteSymbols(w, lit, dist, random, random() % 6 == 0);
}

// A dynamic block: random code lengths, written with a code-length code
// that can encode them (or a damaged one), then random symbols.
void WriteDynamicBlock(FieldWriter& w, bool final, Random& random) {
  w.PutBits(final ? 1 : 0, 1);
  w.PutBits(2, 2);
  unsigned hlit = random() % 30;
  unsigned hdist = random() % 30;
  if (random() % 40 == 0) hlit = 30 + random() % 2;
  if (random() % 40 == 0) hdist = 30 + random() % 2;
  const unsigned nl = 257 + hlit;
  const unsigned nd = 1 + hdist;
  std::vector<unsigned> litLengths = RandomLengths(nl, 15, random, {256});
  std::vector<unsigned> distLengths = RandomLengths(nd, 15, random);
  // Code lengths as code-length symbols with their extra bits.
  std::vector<unsigned> all(litLengths);
  all.insert(all.end(), distLengths.begin(), distLengths.end());
  struct Item {
    unsigned Symbol, Extra, ExtraBits;
  };
  std::vector<Item> items;
  unsigned previous = 0;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t run = 1;
    while (at + run < all.size() && all[at + run] == all[at]) ++run;
    const unsigned value = all[at];
    const unsigned choice = random() % 3;
    if (run >= 3 && value == previous && choice == 0) {
      const unsigned r = static_cast<unsigned>(std::min<std::size_t>(run, 3 + random() % 4));
      items.push_back({16, r - 3, 2});
      at += r;
    } else if (run >= 3 && value == 0 && choice != 2) {
      if (run >= 11 && random() % 2 == 0) {
        const unsigned r = static_cast<unsigned>(std::min<std::size_t>(run, 11 + random() % 128));
        items.push_back({18, r - 11, 7});
        at += r;
      } else {
        const unsigned r = static_cast<unsigned>(std::min<std::size_t>(run, 3 + random() % 8));
        items.push_back({17, r - 3, 3});
        at += r;
      }
      previous = 0;
    } else {
      items.push_back({value, 0, 0});
      previous = value;
      ++at;
    }
  }
  // Sometimes a last repeat that ends exactly at the end or runs past it.
  if (random() % 10 == 0 && !items.empty()) {
    items.back() = random() % 2 == 0 ? Item{18, random() % 128, 7} : Item{17, random() % 8, 3};
  }
  std::vector<unsigned> needed;
  for (const Item& item : items)
    if (std::find(needed.begin(), needed.end(), item.Symbol) == needed.end())
      needed.push_back(item.Symbol);
  std::vector<unsigned> clLengths(19, 0);
  if (random() % 8 == 0) {
    clLengths = RandomLengths(19, 7, random, needed);
  } else {
    std::shuffle(needed.begin(), needed.end(), random);
    std::vector<unsigned> extra;
    for (unsigned v = 0; v < 19; ++v)
      if (std::find(needed.begin(), needed.end(), v) == needed.end() && random() % 4 == 0)
        needed.push_back(v);
    const std::vector<unsigned> depths =
        RandomDepths(static_cast<unsigned>(needed.size()), 7, random);
    for (std::size_t i = 0; i < depths.size(); ++i) clLengths[needed[i]] = depths[i];
  }
  unsigned nc = 4;
  for (unsigned i = 0; i < 19; ++i)
    if (clLengths[CodeLengthOrderTest[i]] != 0) nc = std::max(nc, i + 1);
  if (random() % 4 == 0) nc = std::max(nc, 4 + static_cast<unsigned>(random() % 16));
  w.PutBits(hlit, 5);
  w.PutBits(hdist, 5);
  w.PutBits(nc - 4, 4);
  for (unsigned i = 0; i < nc; ++i) w.PutBits(clLengths[CodeLengthOrderTest[i]], 3);
  const std::vector<std::uint32_t> clCodes = CanonicalCodes(clLengths);
  for (const Item& item : items) {
    w.PutCode(clCodes[item.Symbol], clLengths[item.Symbol]);
    w.PutBits(item.Extra, item.ExtraBits);
  }
  if (random() % 10 == 0) {
    for (int i = 0; i < 8; ++i) w.PutBits(random(), 32);  // random symbols
    return;
  }
  WriteSymbols(w, litLengths, distLengths, random, false);
}

std::vector<std::uint8_t> HandMadeStream(Random& random) {
  FieldWriter w;
  const unsigned blocks = 1 + random() % 3;
  for (unsigned b = 0; b < blocks; ++b) {
    const bool final = b + 1 == blocks && random() % 10 != 0;
    const unsigned type = random() % 10;
    if (type < 6)
      WriteDynamicBlock(w, final, random);
    else if (type < 8)
      WriteFixedBlock(w, final, random);
    else
      WriteStoredBlock(w, final, random);
  }
  std::vector<std::uint8_t> stream = w.Bytes();
  AddTrailer(stream, random);
  return stream;
}

// ---- Streams around the window end ----
// A stored block fills the window to a chosen point; then prefix-coded
// blocks write literals and matches whose lengths and distances are picked
// for the edges of a decoder that works a window pass at a time: matches
// and literal runs that end exactly at the window end, matches that reach
// across it, short matches right before history that a distance of up to
// 32768 reads back (the bytes after a short match's end), the longest
// match as code 285 and as code 284 with all extra bits set, and codes
// longer than any first-level table.

const unsigned DistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

struct EdgeCodes {
  std::vector<unsigned> Lit, Dist;            // code lengths
  std::vector<std::uint32_t> LitCode, DistCode;
};

EdgeCodes MakeEdgeCodes(bool fixed, Random& random) {
  EdgeCodes codes;
  if (fixed) {
    codes.Lit.resize(288);
    for (unsigned v = 0; v < 288; ++v) codes.Lit[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
    codes.Dist.assign(30, 5);
  } else {
    // Complete codes over every symbol, often deep (codes up to 15 bits).
    const auto shuffled = [&random](unsigned n, unsigned maxLen) {
      std::vector<unsigned> depths = RandomDepths(n, maxLen, random);
      depths.resize(n, 0);
      std::shuffle(depths.begin(), depths.end(), random);
      return depths;
    };
    do codes.Lit = shuffled(286, 15);
    while (std::count(codes.Lit.begin(), codes.Lit.end(), 0u) != 0);
    do codes.Dist = shuffled(30, 15);
    while (std::count(codes.Dist.begin(), codes.Dist.end(), 0u) != 0);
  }
  codes.LitCode = CanonicalCodes(codes.Lit);
  codes.DistCode = CanonicalCodes(codes.Dist);
  return codes;
}

// Header of a dynamic block with all 286 + 30 lengths, each written with a
// code-length code that gives the lengths 0 .. 15 four bits each.
void WriteEdgeDynamicHeader(FieldWriter& w, bool final, const EdgeCodes& codes) {
  w.PutBits(final ? 1 : 0, 1);
  w.PutBits(2, 2);
  w.PutBits(29, 5);
  w.PutBits(29, 5);
  w.PutBits(15, 4);
  for (unsigned i = 0; i < 19; ++i) w.PutBits(CodeLengthOrderTest[i] < 16 ? 4 : 0, 3);
  for (unsigned len : codes.Lit) w.PutCode(len, 4);
  for (unsigned len : codes.Dist) w.PutCode(len, 4);
}

void WriteEdgeMatch(FieldWriter& w, const EdgeCodes& codes, unsigned length, unsigned distance,
                    bool longest284) {
  unsigned l = 28;
  if (length < 258 || longest284) {
    l = 27;
    while (LengthBase[l] > length) --l;
  }
  w.PutCode(codes.LitCode[257 + l], codes.Lit[257 + l]);
  w.PutBits(length - LengthBase[l], LengthExtra[l]);
  unsigned d = 29;
  while (DistanceBase[d] > distance) --d;
  w.PutCode(codes.DistCode[d], codes.Dist[d]);
  w.PutBits(distance - DistanceBase[d], DistanceExtra[d]);
}

// Symbols of one block; `produced` counts the stream's output bytes.
void WriteEdgeSymbols(FieldWriter& w, const EdgeCodes& codes, std::size_t& produced,
                      unsigned symbols, Random& random) {
  for (unsigned i = 0; i < symbols; ++i) {
    const unsigned room = WindowSize - static_cast<unsigned>(produced % WindowSize);
    const unsigned pick = random() % 16;
    if (pick < 5 || (pick < 7 && room <= 8)) {
      // A literal, or a run of them up to the window end.
      const unsigned run = pick >= 5 ? room : 1;
      for (unsigned k = 0; k < run; ++k) {
        const unsigned v = random() % 256;
        w.PutCode(codes.LitCode[v], codes.Lit[v]);
      }
      produced += run;
      continue;
    }
    unsigned length;
    const unsigned shape = random() % 8;
    if (shape < 3 && room >= 3 && room <= 258)
      length = room;  // ends exactly at the window end
    else if (shape < 5)
      length = 3 + random() % 6;  // 3 .. 8
    else if (shape == 5)
      length = 258;
    else
      length = 3 + random() % 256;
    unsigned distance;
    const unsigned far = random() % 4;
    if (far == 0)
      distance = WindowSize - random() % 12;  // reads what short matches must keep
    else if (far == 1)
      distance = 1 + random() % 10;  // overlapping
    else
      distance = 1 + random() % WindowSize;
    WriteEdgeMatch(w, codes, length, distance, length == 258 && random() % 2 == 0);
    produced += length;
  }
  w.PutCode(codes.LitCode[256], codes.Lit[256]);
}

// A stored block, not final, of len random bytes (len below 65536).
void PutStoredRandomBlock(FieldWriter& w, unsigned len, Random& random) {
  w.PutBits(0, 1);
  w.PutBits(0, 2);
  w.AlignToByte();
  w.PutBits(len, 16);
  w.PutBits(~len & 0xFFFFu, 16);
  std::vector<std::uint8_t> bytes(len);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  w.PutAlignedBytes(bytes);
}

std::vector<std::uint8_t> WindowEdgeStream(Random& random) {
  FieldWriter w;
  // The stored prefix: 1 .. 300 bytes short of one or two window passes.
  const std::size_t passes = 1 + random() % 2;
  std::size_t produced = 0;
  std::size_t prefix = passes * WindowSize - 1 - random() % 300;
  while (prefix > 0) {
    const unsigned len = static_cast<unsigned>(std::min<std::size_t>(prefix, 65535));
    PutStoredRandomBlock(w, len, random);
    prefix -= len;
    produced += len;
  }
  const unsigned blocks = 1 + random() % 2;
  for (unsigned b = 0; b < blocks; ++b) {
    const bool final = b + 1 == blocks;
    const bool fixed = random() % 3 == 0;
    const EdgeCodes codes = MakeEdgeCodes(fixed, random);
    if (fixed) {
      w.PutBits(final ? 1 : 0, 1);
      w.PutBits(1, 2);
    } else {
      WriteEdgeDynamicHeader(w, final, codes);
    }
    WriteEdgeSymbols(w, codes, produced, 100 + random() % 400, random);
  }
  std::vector<std::uint8_t> stream = w.Bytes();
  AddTrailer(stream, random);
  return stream;
}

// ---- The widest match right before the window end ----
// A length code of 15 bits with 5 extra bits and a distance code of 15 bits
// with 13 extra take 48 bits, so the fast decoder's step can end with fewer
// bits held than a lookup asks for; ending within its last bytes before the
// window end, it leaves the next code to the exact decoding, whose ask then
// loads eight bytes at once. A 1-bit literal after it takes almost none of
// them before the fast decoder starts again, from a register as full as a
// wide load leaves it.

// A complete code over n symbols in which `oneBit` has 1 bit and `deepest`
// 15 (oneBit may be n: none of 1 bit).
std::vector<unsigned> CodeWithOneBitAndDeepest(unsigned n, unsigned oneBit, unsigned deepest,
                                               Random& random) {
  // Leaves of depths 1, 2, .., 14, 15, 15 (complete), then random splits
  // below the first leaf, none deeper than 15.
  std::vector<unsigned> leaves{0};
  for (unsigned depth = 1; depth <= 15; ++depth) {
    leaves.back() = depth;
    leaves.push_back(depth);
  }
  const std::size_t keep = oneBit < n ? 1 : 0;  // the 1-bit leaf stays
  while (leaves.size() < n) {
    const std::size_t pick = keep + random() % (leaves.size() - keep);
    if (leaves[pick] >= 15) continue;
    ++leaves[pick];
    leaves.push_back(leaves[pick]);
  }
  std::vector<unsigned> lengths(n, 0);
  std::vector<unsigned> symbols;
  for (unsigned v = 0; v < n; ++v)
    if (v != oneBit && v != deepest) symbols.push_back(v);
  std::shuffle(symbols.begin(), symbols.end(), random);
  const auto deep = std::find(leaves.begin() + 1, leaves.end(), 15u);
  lengths[deepest] = *deep;
  leaves.erase(deep);
  if (oneBit < n) {
    lengths[oneBit] = leaves.front();
    leaves.erase(leaves.begin());
  }
  for (std::size_t i = 0; i < symbols.size(); ++i) lengths[symbols[i]] = leaves[i];
  return lengths;
}

std::vector<std::uint8_t> WidestMatchStream(Random& random) {
  EdgeCodes codes;
  codes.Lit = CodeWithOneBitAndDeepest(286, 0, 284, random);
  codes.Dist = CodeWithOneBitAndDeepest(30, 30, 29, random);
  codes.LitCode = CanonicalCodes(codes.Lit);
  codes.DistCode = CanonicalCodes(codes.Dist);
  // A stored prefix, `before` 1-bit literals (which move the match against
  // the fast decoder's loads), the match of code 284 and distance code 29
  // ending `short` bytes before the window end, 1-bit literals past it.
  const unsigned before = random() % 64;
  const unsigned length = 227 + random() % 32;
  const unsigned shortOfEnd = 1 + random() % 13;
  const unsigned prefix = WindowSize - shortOfEnd - length - before;
  FieldWriter w;
  PutStoredRandomBlock(w, prefix, random);
  WriteEdgeDynamicHeader(w, true, codes);
  for (unsigned k = 0; k < before; ++k) w.PutCode(codes.LitCode[0], codes.Lit[0]);
  w.PutCode(codes.LitCode[284], codes.Lit[284]);
  w.PutBits(length - LengthBase[27], LengthExtra[27]);
  w.PutCode(codes.DistCode[29], codes.Dist[29]);
  w.PutBits(random() % 7800, DistanceExtra[29]);  // 24577 .. 32376: within what came before
  for (unsigned k = 0, after = shortOfEnd + 150 + random() % 100; k < after; ++k)
    w.PutCode(codes.LitCode[0], codes.Lit[0]);
  w.PutCode(codes.LitCode[256], codes.Lit[256]);
  std::vector<std::uint8_t> stream = w.Bytes();
  AddTrailer(stream, random);
  return stream;
}

// ---- Runs of short literal codes ----
// Blocks whose literal code gives a few literals 1 to 4 bits, so that one
// lookup of the fast decoder answers two or three of them, and others of
// 10 and 11 bits, below a 9-bit first table: runs of them end at the end
// of a block, at the window end (a flush right after the run's last byte,
// or inside it), before a match, and anywhere against the span's cuts.

EdgeCodes MakeShortLiteralCodes(Random& random) {
  EdgeCodes codes;
  const unsigned head = 1 + random() % 4;
  // Splitting leaves keeps the code complete: first the newest leaf `head`
  // times (lengths 1 .. head), then random deeper ones, up to 15 bits.
  std::vector<unsigned> leaves{0};
  for (unsigned i = 0; i < head; ++i) {
    ++leaves.back();
    leaves.push_back(leaves.back());
  }
  while (leaves.size() < 286) {
    const std::size_t pick = head + random() % (leaves.size() - head);
    if (leaves[pick] >= 15) continue;
    ++leaves[pick];
    leaves.push_back(leaves[pick]);
  }
  std::sort(leaves.begin(), leaves.end());
  // The shortest codes to literals; a 10- and an 11-bit code to literals
  // too where the code has them.
  std::vector<unsigned> symbols(286);
  for (unsigned v = 0; v < 286; ++v) symbols[v] = v;
  std::shuffle(symbols.begin(), symbols.begin() + 256, random);
  std::shuffle(symbols.begin() + 256, symbols.end(), random);
  std::vector<unsigned> order;  // indices into leaves, literals first
  for (unsigned i = 0; i < head + 1; ++i) order.push_back(i);
  for (unsigned len : {10u, 11u}) {
    const auto at = std::find(leaves.begin() + head + 1, leaves.end(), len);
    if (at != leaves.end()) order.push_back(static_cast<unsigned>(at - leaves.begin()));
  }
  std::vector<unsigned> rest;
  for (unsigned i = 0; i < 286; ++i)
    if (std::find(order.begin(), order.end(), i) == order.end()) rest.push_back(i);
  std::shuffle(rest.begin(), rest.end(), random);
  order.insert(order.end(), rest.begin(), rest.end());
  codes.Lit.resize(286);
  for (unsigned i = 0; i < 286; ++i) codes.Lit[symbols[i]] = leaves[order[i]];
  do {
    codes.Dist = RandomDepths(30, 15, random);
    codes.Dist.resize(30, 0);
    std::shuffle(codes.Dist.begin(), codes.Dist.end(), random);
  } while (std::count(codes.Dist.begin(), codes.Dist.end(), 0u) != 0);
  codes.LitCode = CanonicalCodes(codes.Lit);
  codes.DistCode = CanonicalCodes(codes.Dist);
  return codes;
}

std::vector<std::uint8_t> ShortLiteralStream(Random& random) {
  FieldWriter w;
  // A stored prefix ending 1 .. 200 bytes short of the window end.
  const unsigned prefix = WindowSize - 1 - random() % 200;
  PutStoredRandomBlock(w, prefix, random);
  std::size_t produced = prefix;
  const unsigned blocks = 1 + random() % 3;
  for (unsigned b = 0; b < blocks; ++b) {
    const EdgeCodes codes = MakeShortLiteralCodes(random);
    WriteEdgeDynamicHeader(w, b + 1 == blocks, codes);
    // The literals by code length, shortest first.
    std::vector<unsigned> literals(256);
    for (unsigned v = 0; v < 256; ++v) literals[v] = v;
    std::stable_sort(literals.begin(), literals.end(),
                     [&codes](unsigned x, unsigned y) { return codes.Lit[x] < codes.Lit[y]; });
    // Enough runs that the fast decoder packs the table (after its first
    // kilobyte of a block), and now and then too few.
    const unsigned runs = random() % 8 == 0 ? 5 + random() % 40 : 100 + random() % 200;
    for (unsigned r = 0; r < runs; ++r) {
      const unsigned room = WindowSize - static_cast<unsigned>(produced % WindowSize);
      if (room >= 26 && room <= 400 && random() % 3 == 0) {
        // A match, then the 1-bit literal up to the window end, a multiple
        // of 12 times: the fast decoder takes it three at a time, four
        // lookups a step, as close to the window end as its steps may come,
        // and leaves the last bytes before the flush to the exact decoding.
        const unsigned length = 3 + (room - 3) % 12;
        WriteEdgeMatch(w, codes, length, 1 + random() % WindowSize, false);
        for (unsigned k = length; k < room; ++k)
          w.PutCode(codes.LitCode[literals[0]], codes.Lit[literals[0]]);
        produced += room;
        continue;
      }
      if (room >= 4 && room <= 259 && random() % 3 == 0) {
        // A short literal, then a match without extra distance bits that
        // ends exactly at the window end: one lookup may answer the literal
        // and the length, whose asks can reach beyond the distance code's.
        const unsigned v = literals[random() % 3];
        w.PutCode(codes.LitCode[v], codes.Lit[v]);
        WriteEdgeMatch(w, codes, room - 1, 1 + random() % 4, false);
        produced += room;
        continue;
      }
      unsigned run = 1 + random() % 24;
      if (random() % 4 == 0 && room <= 64) run = room;  // ends exactly at the window end
      for (unsigned k = 0; k < run; ++k) {
        const unsigned pick = random() % 16;
        // Mostly the short ones; now and then a long one, or any literal.
        const unsigned v = pick < 12 ? literals[random() % 5] : pick < 14 ? literals[255 - random() % 8]
                                                                          : literals[random() % 256];
        w.PutCode(codes.LitCode[v], codes.Lit[v]);
      }
      produced += run;
      // Then a match, or the next run (the last run ends at the block end).
      if (r + 1 < runs && random() % 2 == 0) {
        const unsigned length = 3 + random() % 20;
        const unsigned distance = 1 + random() % WindowSize;  // the prefix alone fills nearly a window
        WriteEdgeMatch(w, codes, length, distance, false);
        produced += length;
      }
    }
    w.PutCode(codes.LitCode[256], codes.Lit[256]);
  }
  std::vector<std::uint8_t> stream = w.Bytes();
  AddTrailer(stream, random);
  return stream;
}

// Some cases also fail a flush: status 1 to 3 look like the decoder's own
// results, 7 and -5 are foreign.
void MaybeFailFlush(Case& c, Random& random) {
  if (random() % 8 != 0) return;
  static const std::int16_t statuses[] = {1, 2, 3, 7, -5};
  c.FailFlush = static_cast<int>(random() % 3);
  c.FailStatus = statuses[random() % 5];
}

class ModelDifferential : public ::testing::Test {
protected:
  void TearDown() override {
    ResetInflater();
    UseDefaultTableMemory();
  }
};

// ---- The model on its own ----

TEST_F(ModelDifferential, ModelBuildsTheFixedTablesOfTheFormat) {
  std::vector<std::uint8_t> window(WindowSize, 0);
  std::vector<Event> log;
  const std::vector<std::uint8_t> none;
  literal_model::Source source{&none, 0, 0, &log};
  literal_model::Inflater model(window.data(), source, -1, 0, -1);
  std::uint16_t lengths[288];
  for (unsigned v = 0; v < 288; ++v) lengths[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
  literal_model::DecodeEntry* table = nullptr;
  unsigned width = 7;
  static const std::uint16_t zeros[31] = {};
  EXPECT_EQ(model.BuildDecodeTable(lengths, 288, 257, zeros, zeros, table, width), 0);
  EXPECT_EQ(width, 7u);
  // 1 top-level table of 128 entries, 76 of 2 and 28 of 4.
  EXPECT_EQ(model.Allocations(), 105);
  long twos = 0, fours = 0;
  for (unsigned i = 0; i < 128; ++i) {
    if (table[i].ExtraBits == 17) ++twos;
    if (table[i].ExtraBits == 18) ++fours;
  }
  EXPECT_EQ(twos, 76);
  EXPECT_EQ(fours, 28);
  model.FreeDecodeTables(table);
  EXPECT_EQ(model.LiveTables(), 0u);
  // The distance code: one table of 32 entries, two free codes, result 1.
  for (unsigned v = 0; v < 30; ++v) lengths[v] = 5;
  width = 5;
  EXPECT_EQ(model.BuildDecodeTable(lengths, 30, 0, zeros, zeros, table, width), 1);
  EXPECT_EQ(model.Allocations(), 106);
  EXPECT_EQ(table[0x1F].ExtraBits, 99);
  EXPECT_EQ(table[0x0F].ExtraBits, 99);  // code 11110 reversed
  model.FreeDecodeTables(table);
  // A single 1-bit code is accepted; a single 2-bit code is incomplete.
  std::uint16_t one[3] = {0, 1, 0};
  width = 7;
  EXPECT_EQ(model.BuildDecodeTable(one, 3, 3, nullptr, nullptr, table, width), 0);
  EXPECT_EQ(width, 1u);
  EXPECT_EQ(table[1].ExtraBits, 99);
  model.FreeDecodeTables(table);
  one[1] = 2;
  width = 7;
  EXPECT_EQ(model.BuildDecodeTable(one, 3, 3, nullptr, nullptr, table, width), 1);
  model.FreeDecodeTables(table);
  std::uint16_t over[3] = {1, 1, 1};
  EXPECT_EQ(model.BuildDecodeTable(over, 3, 3, nullptr, nullptr, table, width), 2);
  EXPECT_EQ(model.LiveTables(), 0u);
}

// ---- Differential runs ----

TEST_F(ModelDifferential, ZlibStreams) {
  Random random(20240501);
  Tally tally;
  for (ZlibCase& z : ZlibCases(random, 400 / CaseDivisor)) {
    Case c;
    c.Stream = z.Deflate;
    AddTrailer(c.Stream, random);
    // The model itself must reproduce zlib's input, window by window.
    const Outcome model = RunModel(c);
    ASSERT_EQ(model.Result, 0) << Hex(c.Stream);
    ASSERT_EQ(model.Consumed, z.Deflate.size());
    std::size_t at = 0;
    for (const Event& e : model.Events) {
      if (!e.IsFlush) continue;
      ASSERT_LE(at + e.Count, z.Data.size());
      ASSERT_EQ(e.Hash, literal_model::HashBytes(z.Data.data() + at, e.Count));
      at += e.Count;
    }
    ASSERT_EQ(at, z.Data.size());
    MaybeFailFlush(c, random);
    Check(c, tally, random);
  }
  Report("zlib streams", tally);
  EXPECT_EQ(tally.Mismatches, 0);
}

TEST_F(ModelDifferential, DamagedStreams) {
  Random random(77);
  Tally tally;
  for (ZlibCase& z : ZlibCases(random, 300 / CaseDivisor)) {
    if (z.Deflate.size() > 6000) continue;
    for (int variant = 0; variant < 6; ++variant) {
      Case c;
      c.Stream = z.Deflate;
      if (variant < 4) {
        const unsigned flips = 1 + random() % 3;
        for (unsigned f = 0; f < flips && !c.Stream.empty(); ++f)
          c.Stream[random() % c.Stream.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        AddTrailer(c.Stream, random);
      } else {
        // Cut short: zeros follow.
        c.Stream.resize(c.Stream.empty() ? 0 : random() % c.Stream.size());
      }
      MaybeFailFlush(c, random);
      Check(c, tally, random);
    }
  }
  Report("damaged streams", tally);
  EXPECT_EQ(tally.Mismatches, 0);
}

TEST_F(ModelDifferential, RandomBytes) {
  Random random(5);
  Tally tally;
  for (int i = 0; i < 3000 / CaseDivisor; ++i) {
    Case c;
    c.Stream.resize(1 + random() % 120);
    for (auto& b : c.Stream) b = static_cast<std::uint8_t>(random());
    // Mostly a dynamic block header, so the code-length code gets built.
    if (random() % 4 != 0) c.Stream[0] = static_cast<std::uint8_t>((c.Stream[0] & 0xF9u) | 0x04u);
    Check(c, tally, random);
  }
  Report("random bytes", tally);
  EXPECT_EQ(tally.Mismatches, 0);
}

TEST_F(ModelDifferential, HandMadeBlocks) {
  Random random(1951);
  Tally tally;
  for (int i = 0; i < 4000 / CaseDivisor; ++i) {
    Case c;
    c.Stream = HandMadeStream(random);
    MaybeFailFlush(c, random);
    Check(c, tally, random);
  }
  Report("hand-made blocks", tally);
  EXPECT_EQ(tally.Mismatches, 0);
  // The inputs reach every kind of result and tables two levels deep.
  for (int result = 0; result <= 3; ++result) EXPECT_GT(tally.ByResult[result], 0) << result;
  EXPECT_GT(tally.ByDeepestLevel[2], 10);
  EXPECT_GT(tally.HeldByte, 0);
}

// Codes and matches at the window end, with every cut style of the span:
// the fast decoder must hand over the same windows at the same moments,
// keep the history after short matches, and leave a match that does not fit
// to the exact path.
TEST_F(ModelDifferential, WindowEdges) {
  Random random(32768);
  Tally tally;
  for (int i = 0; i < 600 / CaseDivisor; ++i) {
    Case c;
    c.Stream = WindowEdgeStream(random);
    MaybeFailFlush(c, random);
    Check(c, tally, random);
  }
  Report("window edges", tally);
  EXPECT_EQ(tally.Mismatches, 0);
  EXPECT_GT(tally.ByResult[0], 500 / CaseDivisor);
}

// Runs of literals that the fast decoder takes two or three at a time, with
// every cut style of the span: the same fetches and windows as the exact
// decoder and the model where a run ends at a block end, at the window end,
// before a match or at the span's end.
TEST_F(ModelDifferential, ShortLiteralRuns) {
  Random random(4096);
  Tally tally;
  for (int i = 0; i < 600 / CaseDivisor; ++i) {
    Case c;
    c.Stream = ShortLiteralStream(random);
    MaybeFailFlush(c, random);
    Check(c, tally, random);
  }
  Report("short literal runs", tally);
  EXPECT_EQ(tally.Mismatches, 0);
  EXPECT_GT(tally.ByResult[0], 500 / CaseDivisor);
}

// The widest match ending just before the window end, then 1-bit literals:
// the same fetches and windows as the exact decoder and the model wherever
// the match lies against the fast decoder's loads.
TEST_F(ModelDifferential, WidestMatchBeforeTheWindowEnd) {
  Random random(48);
  Tally tally;
  for (int i = 0; i < 800 / CaseDivisor; ++i) {
    Case c;
    c.Stream = WidestMatchStream(random);
    Check(c, tally, random);
  }
  Report("widest match before the window end", tally);
  EXPECT_EQ(tally.Mismatches, 0);
  EXPECT_EQ(tally.ByResult[0], 800 / CaseDivisor);
}

// Both decoders allocate one block per table, in the order of the chain, so
// refusing the k-th allocation must give the same result at the same point.
TEST_F(ModelDifferential, RefusedAllocations) {
  Random random(3);
  Tally tally;
  for (int i = 0; i < 600 / CaseDivisor; ++i) {
    Case c;
    c.Stream = HandMadeStream(random);
    const Outcome model = RunModel(c);
    const Outcome real = RunReal(c, false, random);
    if (model.Result != real.Result) continue;  // reported by HandMadeBlocks
    ASSERT_EQ(model.Allocations, real.Allocations) << Hex(c.Stream);
    if (model.Allocations == 0) continue;
    c.FailAllocation = 1 + static_cast<long>(random() % static_cast<unsigned long>(model.Allocations));
    Check(c, tally, random);
  }
  Report("refused allocations", tally);
  EXPECT_GT(tally.ByResult[3], 100 / CaseDivisor);
  EXPECT_EQ(tally.Mismatches, 0);
}

// A final flush that fails after a dynamic final block whose last lookup
// fetched one byte beyond the Deflate data: the exact reader fetches that
// byte before the flush, and the fast one, reading from one span, must take
// it before the flush too. (It used to take it only after the flush
// returned: the same bytes consumed, but one byte less seen by the flush.)
TEST_F(ModelDifferential, FailingFinalFlushAfterReadAheadInOneSpan) {
  Random random(9);
  Case c;
  Outcome model;
  for (unsigned attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 200u);
    const std::vector<std::uint8_t> data = MakeData(1, 100 + attempt, random);
    c.Stream = Compress(data, 6, Z_DEFAULT_STRATEGY, 8);
    AddTrailer(c.Stream, random);
    model = RunModel(c);
    ASSERT_EQ(model.Result, 0);
    if (model.Held.size() == 1) break;
  }
  c.FailFlush = 0;
  c.FailStatus = 7;
  model = RunModel(c);
  const Outcome real = RunReal(c, true, random, 0);
  ASSERT_EQ(model.Result, 7);
  EXPECT_EQ(real.Result, 7);
  EXPECT_EQ(real.Consumed, model.Consumed);
  ASSERT_GE(model.Events.size(), 2u);
  // The model: the byte beyond the data, then the flush.
  EXPECT_FALSE(model.Events[model.Events.size() - 2].IsFlush);
  EXPECT_TRUE(model.Events.back().IsFlush);
  ASSERT_EQ(real.Events.size(), model.Events.size()) << Hex(c.Stream);
  for (std::size_t i = 0; i < model.Events.size(); ++i)
    EXPECT_EQ(Describe(real.Events[i]), Describe(model.Events[i])) << "event " << i;
}

}  // namespace
