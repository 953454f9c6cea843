// Hand-built Deflate streams for every way a block can fail, each with its
// result and the input bytes fetched, run in all three input modes; the
// table shapes of the fixed codes; out of memory, flush status and a run
// that ends inside the decoder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "inflate/InflateHarness.h"
#include "inflate/InflateInternal.h"
#include "platform/Platform.h"
#include "support/InProcess.h"
#include "support/BitWriter.h"

namespace {

// The shortest non-zero length among lengths[0 .. count-1]; 16 when none
// is: what the table build reports as the shortest codes.
unsigned ShortestCode(const std::uint16_t* lengths, unsigned count) {
  unsigned shortest = MaxCodeBits + 1;
  for (unsigned symbol = 0; symbol < count; ++symbol)
    if (lengths[symbol] != 0) shortest = std::min<unsigned>(shortest, lengths[symbol]);
  return shortest;
}

// Canonical prefix codes from code lengths (RFC 1951, 3.2.2).
std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  int counts[16] = {};
  for (int len : lengths) ++counts[len];
  counts[0] = 0;
  std::uint32_t nextCode[16] = {};
  std::uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + static_cast<std::uint32_t>(counts[bits - 1])) << 1;
    nextCode[bits] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i] != 0) codes[i] = nextCode[lengths[i]]++;
  return codes;
}

// A dynamic block written field by field. It tracks the most bits the
// decoder's code-length lookups ask for (each asks for the longest
// code-length code), which sets the bytes fetched when the block fails.
class DynamicBlock {
public:
  // Final flag 1, type 2, HLIT, HDIST, HCLEN and the code-length code,
  // after the blocks already in `before`.
  DynamicBlock(unsigned hlit, unsigned hdist, const std::vector<int>& codeLengthLengths,
               BitWriter before = {})
      : Writer(std::move(before)), lengths_(codeLengthLengths), codes_(CanonicalCodes(codeLengthLengths)) {
    unsigned stored = 4;
    for (unsigned i = 0; i < 19; ++i)
      if (lengths_[CodeLengthOrder[i]] != 0) stored = std::max(stored, i + 1);
    Writer.PutBits(1, 1);           // final block
    Writer.PutBits(2, 2);           // dynamic codes
    Writer.PutBits(hlit, 5);        // HLIT
    Writer.PutBits(hdist, 5);       // HDIST
    Writer.PutBits(stored - 4, 4);  // HCLEN
    for (unsigned i = 0; i < stored; ++i) Writer.PutBits(static_cast<std::uint32_t>(lengths_[CodeLengthOrder[i]]), 3);
    width_ = *std::max_element(lengths_.begin(), lengths_.end());
    highWater_ = Writer.BitCount();
  }
  // One code-length symbol with its repeat field.
  void Put(int symbol, unsigned field = 0) {
    highWater_ = std::max(highWater_, Writer.BitCount() + static_cast<std::size_t>(width_));
    Writer.PutCode(codes_[static_cast<std::size_t>(symbol)], static_cast<unsigned>(lengths_[static_cast<std::size_t>(symbol)]));
    if (symbol == 16) Writer.PutBits(field, 2);
    if (symbol == 17) Writer.PutBits(field, 3);
    if (symbol == 18) Writer.PutBits(field, 7);
    highWater_ = std::max(highWater_, Writer.BitCount());
  }
  std::size_t FetchedAtFailure() const { return (highWater_ + 7) / 8; }
  BitWriter Writer;

private:
  std::vector<int> lengths_;
  std::vector<std::uint32_t> codes_;
  int width_ = 0;
  std::size_t highWater_ = 0;
};

// The code-length code of most cases: 18 -> 0, 2 -> 10, 0 -> 110, 1 -> 111.
std::vector<int> CommonCodeLengthCode() {
  std::vector<int> lengths(19, 0);
  lengths[18] = 1;
  lengths[2] = 2;
  lengths[0] = 3;
  lengths[1] = 3;
  return lengths;
}

// Code lengths 0 for symbols [from, to) with symbol 18 repeats (11 .. 138).
void PutZeros(DynamicBlock& block, unsigned count) {
  while (count > 0) {
    const unsigned run = std::min(count, 138u);
    block.Put(18, run - 11);  // 18: run of zeros, 11 + field
    count -= run;
  }
}

// Code lengths one by one, runs of 11 or more zeros as symbol 18 repeats.
void PutLengths(DynamicBlock& block, const std::vector<int>& lengths) {
  const auto count = static_cast<unsigned>(lengths.size());
  for (unsigned symbol = 0; symbol < count;) {
    unsigned zeros = 0;
    while (symbol + zeros < count && lengths[symbol + zeros] == 0) ++zeros;
    if (zeros >= 11) {
      PutZeros(block, zeros);
      symbol += zeros;
    } else {
      block.Put(lengths[symbol++]);
    }
  }
}

// Literal/length code: 'A' (65) 1 bit, end of block and length 3 (257)
// 2 bits each: 'A' = 0, 256 = 10, 257 = 11. HLIT 1.
void PutLiteralLengthsA256And257(DynamicBlock& block) {
  PutZeros(block, 65);
  block.Put(1);  // 65: 1 bit
  PutZeros(block, 190);
  block.Put(2);  // 256: 2 bits
  block.Put(2);  // 257: 2 bits
}

struct StreamCase {
  std::string Name;
  std::vector<std::uint8_t> Stream;
  std::int16_t Result;
  std::size_t Fetched;  // bytes fetched (held ones excluded)
  std::vector<std::uint8_t> Output;
};

std::vector<std::uint8_t> Padded(const BitWriter& writer) {
  std::vector<std::uint8_t> bytes = writer.Bytes();
  bytes.insert(bytes.end(), 8, 0xA5);  // the lookups of a failing code may ask past the end
  return bytes;
}

// A final dynamic block whose end-of-block code has 1 bit and whose
// literal/length lookups take 9 bits: after it, at least 8 bits fetched
// lie beyond the Deflate data, so one whole byte is held and handed back.
// Literal/length lengths: 256 1, 'A' .. 'H' 2 .. 9, 'I' 9; no distance code.
BitWriter HeldByteBlock() {
  std::vector<int> codeLengthCode(19, 0);
  for (int symbol : {18, 0, 1, 2, 3}) codeLengthCode[static_cast<std::size_t>(symbol)] = 3;
  for (int symbol : {4, 5, 6, 7, 8, 9}) codeLengthCode[static_cast<std::size_t>(symbol)] = 4;
  DynamicBlock block(0, 0, codeLengthCode);
  PutZeros(block, 65);
  for (int len = 2; len <= 9; ++len) block.Put(len);  // 'A' .. 'H'
  block.Put(9);                                      // 'I'
  PutZeros(block, 182);
  block.Put(1);                // 256: 1 bit
  block.Put(0);                // distance 0: no code
  block.Writer.PutCode(2, 2);  // 'A' = 10
  block.Writer.PutCode(0, 1);  // end of block = 0
  return block.Writer;
}

std::vector<StreamCase> FailureCases() {
  std::vector<StreamCase> cases;
  {
    BitWriter w;
    w.PutBits(1, 1);  // final
    w.PutBits(3, 2);  // block type 3
    cases.push_back({"BlockType3", Padded(w), InflateBadBlock, 1, {}});
  }
  {
    BitWriter w;
    w.PutBits(1, 1);       // final
    w.PutBits(0, 2);       // stored
    w.AlignToByte();
    w.PutBits(0, 16);      // LEN 0
    w.PutBits(0xFFFF, 16); // NLEN
    cases.push_back({"StoredEmpty", Padded(w), InflateOk, 5, {}});
  }
  {
    BitWriter w;
    w.PutBits(1, 1);                      // final
    w.PutBits(0, 2);                      // stored
    w.AlignToByte();
    w.PutBits(3, 16);                     // LEN 3
    w.PutBits(~3u & 0xFFFF, 16);          // NLEN
    for (std::uint8_t b : {std::uint8_t{7}, std::uint8_t{8}, std::uint8_t{9}}) w.PutByte(b);
    cases.push_back({"StoredThreeBytes", Padded(w), InflateOk, 8, {7, 8, 9}});
  }
  {
    BitWriter w;
    w.PutBits(1, 1);                      // final
    w.PutBits(0, 2);                      // stored
    w.AlignToByte();
    w.PutBits(3, 16);                     // LEN 3
    w.PutBits((~3u & 0xFFFF) ^ 0x100, 16);  // NLEN with one bit wrong
    for (std::uint8_t b : {std::uint8_t{7}, std::uint8_t{8}, std::uint8_t{9}}) w.PutByte(b);
    cases.push_back({"StoredNlenOneBitOff", Padded(w), InflateBadData, 5, {}});
  }
  for (unsigned field : {30u, 31u}) {
    for (bool literal : {true, false}) {
      BitWriter w;
      w.PutBits(1, 1);                   // final
      w.PutBits(2, 2);                   // dynamic
      w.PutBits(literal ? field : 0, 5); // HLIT
      w.PutBits(literal ? 0 : field, 5); // HDIST
      w.PutBits(15, 4);                  // HCLEN, read before the test
      cases.push_back({std::string(literal ? "Hlit" : "Hdist") + std::to_string(field), Padded(w),
                       InflateBadData, 3, {}});
    }
  }
  {
    // NL + ND = 257 + 11; the last repeat ends exactly at 268. Distance
    // code empty; literal/length code 'A' = 0, 256 = 1.
    for (bool pastEnd : {false, true}) {
      DynamicBlock block(0, 10, CommonCodeLengthCode());
      PutZeros(block, 65);
      block.Put(1);  // 65: 1 bit
      PutZeros(block, 190);
      block.Put(1);  // 256: 1 bit
      block.Put(18, pastEnd ? 1 : 0);  // 11 zeros (12: one past the end)
      if (pastEnd) {
        cases.push_back({"RepeatPastEnd", Padded(block.Writer), InflateBadData, block.FetchedAtFailure(), {}});
      } else {
        block.Writer.PutCode(0, 1);  // 'A'
        block.Writer.PutCode(0, 1);  // 'A'
        block.Writer.PutCode(1, 1);  // end of block
        cases.push_back({"RepeatEndsExactly", Padded(block.Writer), InflateOk,
                         block.Writer.Bytes().size(), {'A', 'A'}});
      }
    }
  }
  {
    std::vector<int> lengths(19, 0);
    lengths[16] = lengths[17] = lengths[18] = 1;  // three 1-bit codes
    DynamicBlock block(0, 0, lengths);
    cases.push_back({"CodeLengthCodeOversubscribed", Padded(block.Writer), InflateBadBlock,
                     block.FetchedAtFailure(), {}});
  }
  {
    std::vector<int> lengths(19, 0);
    lengths[16] = lengths[17] = lengths[18] = 2;  // three of four 2-bit codes
    DynamicBlock block(0, 0, lengths);
    cases.push_back({"CodeLengthCodeIncomplete", Padded(block.Writer), InflateBadData,
                     block.FetchedAtFailure(), {}});
  }
  {
    std::vector<int> lengths(19, 0);
    lengths[18] = 1;  // a single 1-bit code: 18 = 0, the code 1 is free
    DynamicBlock block(0, 0, lengths);
    block.Writer.PutCode(1, 1);  // the free code
    cases.push_back({"CodeLengthFreeCode", Padded(block.Writer), InflateBadData, 4, {}});
  }
  {
    // Literal/length lengths 'A' 1, 'B' 1, 256 1: over-subscribed.
    DynamicBlock block(0, 0, CommonCodeLengthCode());
    PutZeros(block, 65);
    block.Put(1);  // 65
    block.Put(1);  // 66
    PutZeros(block, 189);
    block.Put(1);  // 256
    block.Put(1);  // distance 0
    cases.push_back({"LiteralOversubscribed", Padded(block.Writer), InflateBadBlock, block.FetchedAtFailure(), {}});
  }
  {
    // 'A' 2 bits, 256 1 bit: one 2-bit code free.
    DynamicBlock block(0, 0, CommonCodeLengthCode());
    PutZeros(block, 65);
    block.Put(2);  // 65
    PutZeros(block, 190);
    block.Put(1);  // 256
    block.Put(1);  // distance 0
    cases.push_back({"LiteralIncomplete", Padded(block.Writer), InflateBadData, block.FetchedAtFailure(), {}});
  }
  for (bool oversubscribed : {true, false}) {
    DynamicBlock block(1, 2, CommonCodeLengthCode());
    PutLiteralLengthsA256And257(block);
    block.Put(oversubscribed ? 1 : 2);  // distance 0
    block.Put(oversubscribed ? 1 : 2);  // distance 1
    block.Put(oversubscribed ? 1 : 0);  // distance 2
    cases.push_back({oversubscribed ? "DistanceOversubscribed" : "DistanceIncomplete", Padded(block.Writer),
                     oversubscribed ? InflateBadBlock : InflateBadData, block.FetchedAtFailure(), {}});
  }
  for (bool valid : {true, false}) {
    // Distance code of one 1-bit symbol: 0 = distance 1, 1 is free.
    DynamicBlock block(1, 0, CommonCodeLengthCode());
    PutLiteralLengthsA256And257(block);
    block.Put(1);                        // distance 0: 1 bit
    block.Writer.PutCode(0, 1);          // 'A'
    block.Writer.PutCode(3, 2);          // 257: length 3
    block.Writer.PutCode(valid ? 0 : 1, 1);  // distance code
    if (valid) {
      block.Writer.PutCode(2, 2);        // end of block
      cases.push_back({"OneBitDistanceCode", Padded(block.Writer), InflateOk, block.Writer.Bytes().size(),
                       {'A', 'A', 'A', 'A'}});
    } else {
      // Lookups: literal width 2, distance width 1; the free code fails.
      cases.push_back({"OneBitDistanceFreeCode", Padded(block.Writer), InflateBadData,
                       block.Writer.Bytes().size(), {}});
    }
  }
  for (unsigned literals = 0; literals < 8; ++literals) {
    // A length code whose lookup asks for more bits beyond it than the
    // distance code after it does: literal/length lookups of 9 bits, 257 a
    // 2-bit code; the distance code is one 1-bit code (distance 16, seven
    // extra bits; the code 1 is free), and its free code fails. The bytes
    // fetched are the length lookup's 9 bits, at each of the 8 alignments
    // the leading 1-bit literals give it; the span runs on past them, so
    // that the fast loop decodes the codes.
    std::vector<int> codeLengthCode(19, 0);
    for (int symbol : {18, 0, 1, 2, 3}) codeLengthCode[static_cast<std::size_t>(symbol)] = 3;
    for (int symbol : {4, 5, 6, 7, 8, 9}) codeLengthCode[static_cast<std::size_t>(symbol)] = 4;
    DynamicBlock block(1, 16, codeLengthCode);
    std::vector<int> literalLengths(258, 0);
    literalLengths['A'] = 1;
    for (int i = 0; i < 7; ++i) literalLengths[static_cast<std::size_t>('B' + i)] = 4 + i;  // 'B' .. 'H'
    literalLengths['H'] = 9;
    literalLengths[256] = 3;
    literalLengths[257] = 2;
    PutLengths(block, literalLengths);
    PutZeros(block, 16);  // distances 0 .. 15
    block.Put(1);         // distance 16: 1 bit
    const std::vector<std::uint32_t> codes = CanonicalCodes(literalLengths);
    for (unsigned i = 0; i < literals; ++i) block.Writer.PutCode(codes['A'], 1);
    const std::size_t lengthStart = block.Writer.BitCount();
    block.Writer.PutCode(codes[257], 2);
    block.Writer.PutCode(1, 1);  // the free distance code
    std::vector<std::uint8_t> stream = Padded(block.Writer);
    stream.insert(stream.end(), 64, 0xA5);
    cases.push_back({"LengthAsksBeyondOneDistanceCode" + std::to_string(literals), stream,
                     InflateBadData, std::max(block.FetchedAtFailure(), (lengthStart + 9 + 7) / 8), {}});
  }
  for (bool withLength : {false, true}) {
    // All distance lengths 0: literals decode, the first length code fails.
    DynamicBlock block(1, 0, CommonCodeLengthCode());
    PutLiteralLengthsA256And257(block);
    block.Put(0);                  // distance 0: no code
    block.Writer.PutCode(0, 1);    // 'A'
    if (withLength) {
      block.Writer.PutCode(3, 2);  // 257
      cases.push_back({"EmptyDistanceCodeLength", Padded(block.Writer), InflateBadData,
                       block.Writer.Bytes().size(), {}});
    } else {
      block.Writer.PutCode(2, 2);  // end of block
      cases.push_back({"EmptyDistanceCodeLiterals", Padded(block.Writer), InflateOk,
                       block.Writer.Bytes().size(), {'A'}});
    }
  }
  for (std::uint32_t code : {0b11000110u, 0b11000111u}) {
    BitWriter w;
    w.PutBits(1, 1);   // final
    w.PutBits(1, 2);   // fixed codes
    w.PutCode(code, 8);  // literal/length 286 or 287
    // Lookup of 7 bits, link to a 1-bit sub-table: 3 + 7 + 1 bits.
    cases.push_back({"Fixed" + std::to_string(code == 0b11000110u ? 286 : 287), Padded(w), InflateBadData, 2, {}});
  }
  for (std::uint32_t distance : {30u, 31u}) {
    BitWriter w;
    w.PutBits(1, 1);         // final
    w.PutBits(1, 2);         // fixed codes
    w.PutCode(0b0000001, 7); // 257: length 3, no extra bits
    w.PutCode(distance, 5);  // distance code 30 or 31
    cases.push_back({"FixedDistance" + std::to_string(distance), Padded(w), InflateBadData, 2, {}});
  }
  {
    BitWriter w;
    w.PutBits(1, 1);         // final
    w.PutBits(1, 2);         // fixed codes
    w.PutCode(0b0000001, 7); // 257: length 3
    w.PutCode(0, 5);         // distance 1, before the first byte: the cleared window
    w.PutCode(0, 7);         // end of block
    cases.push_back({"DistanceBeforeFirstByte", Padded(w), InflateOk, 3, {0, 0, 0}});
  }
  {
    // A 258-byte match that ends exactly at the window end, then a literal:
    // the full window must be flushed before the literal is stored.
    BitWriter w;
    w.PutBits(1, 1);                            // final
    w.PutBits(1, 2);                            // fixed codes
    w.PutCode(0x30 + 'A', 8);                   // 'A'
    for (int i = 0; i < 126; ++i) {
      w.PutCode(0b11000101, 8);                 // 285: length 258
      w.PutCode(0, 5);                          // distance 1
    }                                           // 32509 bytes
    w.PutCode(0x30 + 'A', 8);                   // 'A': 32510
    w.PutCode(0b11000101, 8);                   // 285: length 258, to 32768
    w.PutCode(0, 5);                            // distance 1
    w.PutCode(0x30 + 'B', 8);                   // 'B'
    w.PutCode(0, 7);                            // end of block
    std::vector<std::uint8_t> output(WindowSize, 'A');
    output.push_back('B');
    // Room after the data, so that the fast loop is still running there.
    std::vector<std::uint8_t> stream = Padded(w);
    stream.insert(stream.end(), 64, 0xA5);
    cases.push_back({"MatchEndsAtWindowEnd", stream, InflateOk, w.Bytes().size(), output});
  }
  for (unsigned literals = 0; literals < 8; ++literals) {
    // A 258-byte match from window position 32700 across the window end,
    // so that the window is handed over inside its copy, right after its
    // distance code: the bytes fetched by then include the length lookup's
    // 9 bits, one more than its distance code and extra bits reach (length
    // 285 a 3-bit code under 9-bit lookups; distance codes 10 and 11 of 1
    // bit, 4 extra bits each). At one of the 8 alignments the leading 1-bit
    // literals give, that bit starts a byte of its own.
    BitWriter stored;
    const unsigned storedCount = 32700 - literals;
    stored.PutBits(0, 1);  // not final
    stored.PutBits(0, 2);  // stored
    stored.AlignToByte();
    stored.PutBits(storedCount, 16);
    stored.PutBits(~storedCount & 0xFFFFu, 16);
    std::vector<std::uint8_t> output;
    for (unsigned i = 0; i < storedCount; ++i) {
      output.push_back(static_cast<std::uint8_t>(i * 7));
      stored.PutByte(output.back());
    }
    std::vector<int> codeLengthCode(19, 0);
    for (int symbol : {18, 0, 1, 2, 3}) codeLengthCode[static_cast<std::size_t>(symbol)] = 3;
    for (int symbol : {4, 5, 6, 7, 8, 9}) codeLengthCode[static_cast<std::size_t>(symbol)] = 4;
    DynamicBlock block(29, 11, codeLengthCode, stored);
    std::vector<int> literalLengths(286, 0);
    literalLengths['A'] = 1;
    for (int i = 0; i < 7; ++i) literalLengths[static_cast<std::size_t>('B' + i)] = 3 + i;  // 'B' .. 'H'
    literalLengths['I'] = 9;
    literalLengths[256] = 3;
    literalLengths[285] = 3;
    PutLengths(block, literalLengths);
    for (int i = 0; i < 10; ++i) block.Put(0);  // distances 0 .. 9
    block.Put(1);                               // distance 10: 33 + 4 extra bits
    block.Put(1);                               // distance 11
    const std::vector<std::uint32_t> codes = CanonicalCodes(literalLengths);
    for (unsigned i = 0; i < literals; ++i) {
      block.Writer.PutCode(codes['A'], 1);
      output.push_back('A');
    }
    block.Writer.PutCode(codes[285], 3);  // length 258
    block.Writer.PutCode(0, 1);           // distance code 10
    block.Writer.PutBits(0, 4);           // distance 33
    for (int i = 0; i < 258; ++i) output.push_back(output[output.size() - 33]);
    block.Writer.PutCode(codes[256], 3);  // end of block
    std::vector<std::uint8_t> stream = Padded(block.Writer);
    stream.insert(stream.end(), 64, 0xA5);
    cases.push_back({"HandOverInsideMatchAfterLengthAsk" + std::to_string(literals), stream, InflateOk,
                     block.Writer.Bytes().size(), output});
  }
  {
    const BitWriter w = HeldByteBlock();
    cases.push_back({"HeldByteAfterFinalBlock", Padded(w), InflateOk, w.Bytes().size(), {'A'}});
  }
  return cases;
}

class InflateFailureTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(InflateFailureTest, ResultAndInputConsumed) {
  const StreamCase& c = GetParam();
  InflateRun exact;
  for (InputMode mode : {InputMode::ByteOnly, InputMode::WholeSpan, InputMode::CutSpans}) {
    SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      const InflateRun run = RunInflate(c.Stream, {mode, seed});
      EXPECT_EQ(run.Result, c.Result);
      EXPECT_EQ(run.NextReadPosition(), c.Fetched);
      EXPECT_EQ(run.Output, c.Output);
      for (unsigned i = 0; i < run.Held.Count; ++i) EXPECT_EQ(run.Held.Bytes[i], c.Stream[c.Fetched + i]);
      if (c.Name == "HeldByteAfterFinalBlock" && mode == InputMode::ByteOnly) {
        EXPECT_EQ(run.Held.Count, 1);
      }
      if (c.Result == InflateOk) {
        std::vector<std::uint16_t> flushes(c.Output.size() / WindowSize, static_cast<std::uint16_t>(WindowSize));
        flushes.push_back(static_cast<std::uint16_t>(c.Output.size() % WindowSize));
        EXPECT_EQ(run.FlushCounts, flushes);
      } else {
        EXPECT_TRUE(run.FlushCounts.empty());
        EXPECT_EQ(run.Held.Count, 0);
      }
      if (mode == InputMode::ByteOnly) {
        exact = run;
      } else {
        ExpectSameEvents(exact, run);
      }
      if (mode == InputMode::ByteOnly) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HandBuilt, InflateFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& param) { return param.param.Name; });

std::vector<std::uint8_t> ZlibRaw(const std::string& text, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(text.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  out.insert(out.end(), 4, 0);
  return out;
}

std::string SampleText(std::size_t size) {
  std::string text;
  for (unsigned i = 0; text.size() < size; ++i) text += "row " + std::to_string(i * 7919 % 1000) + " of the image; ";
  text.resize(size);
  return text;
}

TEST(InflateTables, FixedCodesHaveTheirTableShapes) {
  CountingTableMemory::Install();
  std::uint16_t lengths[288];
  std::fill(lengths, lengths + 144, std::uint16_t{8});
  std::fill(lengths + 144, lengths + 256, std::uint16_t{9});
  std::fill(lengths + 256, lengths + 280, std::uint16_t{7});
  std::fill(lengths + 280, lengths + 288, std::uint16_t{8});
  std::uint8_t bits = 7;
  ASSERT_EQ(BuildDecodeTable(lengths, 288, 257, LengthStarts, LengthExtraBits, InflaterMemory->LiteralTables, bits), 0);
  EXPECT_EQ(bits, 7);
  // The top table of 128 entries, 76 sub-tables of 2 and 28 of 4 entries.
  ASSERT_EQ(InflaterMemory->LiteralTables.Count, 105);
  EXPECT_EQ(InflaterMemory->LiteralTables.TableBits[0], 7);
  EXPECT_EQ(std::count(InflaterMemory->LiteralTables.TableBits + 1, InflaterMemory->LiteralTables.TableBits + 105, 1), 76);
  EXPECT_EQ(std::count(InflaterMemory->LiteralTables.TableBits + 1, InflaterMemory->LiteralTables.TableBits + 105, 2), 28);
  // 'A' (65) has the 8-bit code 01110001: its first 7 bits, first bit lowest,
  // index 0001110, which links to a 1-bit sub-table; its last bit is 1.
  const DecodeEntry link = InflaterMemory->LiteralTables.Top[0b0001110];
  EXPECT_EQ(EntryExtraBits(link), 16u + 1u);
  EXPECT_EQ(EntryCodeBits(link), 7u);
  const DecodeEntry a = InflaterMemory->LiteralTables.Tables[EntryValue(link)][1];
  EXPECT_EQ(EntryExtraBits(a), MarkLiteral);
  EXPECT_EQ(EntryValue(a), 65u);
  EXPECT_EQ(EntryCodeBits(a), 1u);
  FreeDecodeTables(InflaterMemory->LiteralTables);

  std::fill(lengths, lengths + 30, std::uint16_t{5});
  bits = 5;
  EXPECT_EQ(BuildDecodeTable(lengths, 30, 0, DistanceStarts, DistanceExtraBits, InflaterMemory->DistanceTables, bits), 1);
  ASSERT_EQ(InflaterMemory->DistanceTables.Count, 1);
  EXPECT_EQ(EntryExtraBits(InflaterMemory->DistanceTables.Top[0b01111]), MarkInvalid);  // code 30 = 11110
  EXPECT_EQ(EntryExtraBits(InflaterMemory->DistanceTables.Top[0b11111]), MarkInvalid);  // code 31
  EXPECT_EQ(EntryValue(InflaterMemory->DistanceTables.Top[0b00111]), 16385u);           // code 28 = 11100
  FreeDecodeTables(InflaterMemory->DistanceTables);
  EXPECT_EQ(CountingTableMemory::LiveBlocks(), 0);

  // Over-subscribed: refused before any memory is taken.
  const std::uint16_t three[3] = {1, 1, 1};
  bits = 7;
  const long before = CountingTableMemory::Allocations();
  EXPECT_EQ(BuildDecodeTable(three, 3, 3, nullptr, nullptr, InflaterMemory->CodeLengthTables, bits), 2);
  EXPECT_EQ(CountingTableMemory::Allocations(), before);
  CountingTableMemory::Uninstall();
}

// A fast table answers a code of at most its width, reached directly or
// through one link, the way the tables it comes from do: the same symbol
// or base, the same bits consumed with the extra bits, the same extra value,
// and as slack what the exact reader's lookups and extra-bit read ask for
// beyond them; every other code (longer, deeper, invalid) is sent back to
// those tables. Checked at every index, with random bits above it.
TEST(InflateTables, FastTablesAnswerAsTheTablesDo) {
  struct CodeCase {
    const char* Name;
    std::vector<std::uint16_t> Lengths;
    bool Distance;
    std::uint8_t Width;  // lookup width asked
  };
  std::vector<CodeCase> cases;
  std::vector<std::uint16_t> fixed(288);
  for (unsigned v = 0; v < 288; ++v) fixed[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
  cases.push_back({"fixed literal/length", fixed, false, FixedLiteralLookupBits});
  cases.push_back({"fixed distance", std::vector<std::uint16_t>(30, 5), true, FixedDistanceLookupBits});
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  // Complete codes made by splitting random leaves, deep ones included.
  const auto randomCode = [&next](unsigned count, bool deep) {
    std::vector<std::uint16_t> depths{0};
    while (depths.size() < count) {
      std::size_t pick = deep && next() % 3 != 0 ? depths.size() - 1 : next() % depths.size();
      while (depths[pick] >= 15) pick = next() % depths.size();
      ++depths[pick];
      depths.push_back(depths[pick]);
    }
    for (std::size_t i = depths.size(); i-- > 1;) std::swap(depths[i], depths[next() % (i + 1)]);
    return depths;
  };
  for (int i = 0; i < 6; ++i) {
    cases.push_back({"random literal/length", randomCode(286, i % 2 == 0), false, LiteralLookupBits});
    cases.push_back({"random distance", randomCode(30, i % 2 == 0), true, DistanceLookupBits});
  }
  std::vector<std::uint16_t> one(30, 0);
  one[4] = 1;  // a single 1-bit code, the other one invalid
  cases.push_back({"one 1-bit distance code", one, true, DistanceLookupBits});
  std::vector<std::uint16_t> incomplete = randomCode(286, false);
  *std::find_if(incomplete.begin(), incomplete.end(), [](std::uint16_t len) { return len > 2; }) = 0;
  cases.push_back({"incomplete literal/length", incomplete, false, LiteralLookupBits});
  cases.push_back({"empty distance code", std::vector<std::uint16_t>(30, 0), true, DistanceLookupBits});
  // Every code 12 bits or longer: a top-level table wider than the fast one.
  std::vector<std::uint16_t> wide(286, 0);
  for (unsigned v = 0; v < 256; ++v) wide[v] = 12;
  for (unsigned v = 256; v < 286; ++v) wide[v] = 13;
  cases.push_back({"all codes 12 or 13 bits", wide, false, LiteralLookupBits});

  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    DecodeTableSet& tables = c.Distance ? InflaterMemory->DistanceTables : InflaterMemory->LiteralTables;
    const auto build = [&](std::uint8_t& width, const FastTableTarget* target) {
      return c.Distance
                 ? BuildDecodeTable(c.Lengths.data(), 30, 0, DistanceStarts, DistanceExtraBits,
                                    tables, width, target)
                 : BuildDecodeTable(c.Lengths.data(), static_cast<unsigned>(c.Lengths.size()),
                                    FirstLengthSymbol, LengthStarts, LengthExtraBits, tables, width,
                                    target);
    };
    std::uint8_t top = c.Width;
    const std::int16_t built = build(top, nullptr);
    ASSERT_LE(built, 1);
    const unsigned fastBits = c.Distance ? FastDistanceBits : FastLiteralBits;
    FastEntry* const fast = c.Distance ? InflaterMemory->FastDistanceTable : InflaterMemory->FastLiteralTable;
    BuildFastTable(tables, top, fastBits, c.Distance, fast);
    // The decoder's own fill, in the pass that builds the tables, gives the
    // same fast table, over whatever the table held before.
    {
      const std::vector<FastEntry> derived(fast, fast + (1u << fastBits));
      const std::vector<DecodeEntry> derivedTop(tables.Top, tables.Top + (top == 0 ? 1 : 1u << top));
      FreeDecodeTables(tables);
      std::fill(fast, fast + (1u << fastBits), FastEntry{0x12345678u});
      std::uint8_t again = c.Width;
      ASSERT_EQ(build(again, c.Distance ? &InflaterMemory->FastDistanceTarget : &InflaterMemory->FastLiteralTarget), built);
      EXPECT_EQ(again, top);
      EXPECT_TRUE(std::equal(derived.begin(), derived.end(), fast));
      EXPECT_TRUE(std::equal(derivedTop.begin(), derivedTop.end(), tables.Top));
    }
    long answered = 0, mustAnswer = 0;
    for (std::uint32_t index = 0; index < (1u << fastBits); ++index) {
      const std::uint64_t bits = index | static_cast<std::uint64_t>(next()) << fastBits;
      // The exact decoding: lookups and their asks, links, the code's end.
      unsigned ask = top, consumed = 0, links = 0;
      DecodeEntry entry = tables.Top[bits & LowBitMasks[top]];
      while (EntryExtraBits(entry) > MarkLiteral && EntryExtraBits(entry) != MarkInvalid) {
        consumed += EntryCodeBits(entry);
        const unsigned subBits = EntryExtraBits(entry) - MarkLiteral;
        ask = std::max(ask, consumed + subBits);
        entry = tables.Tables[EntryValue(entry)][(bits >> consumed) & LowBitMasks[subBits]];
        ++links;
      }
      const FastEntry f = fast[index];
      const bool slow = (f & (c.Distance ? FastDistanceSlow : FastLiteralSlow)) != 0;
      const unsigned extra = EntryExtraBits(entry);
      const unsigned codeBits = consumed + EntryCodeBits(entry);
      if (extra == MarkInvalid || links > 1 || codeBits > fastBits || top > fastBits) {
        EXPECT_TRUE(slow || extra != MarkInvalid) << index;
        if (slow) continue;
      } else {
        ++mustAnswer;
        ASSERT_FALSE(slow) << "index " << index << ", code of " << codeBits << " bits";
      }
      ++answered;
      ASSERT_LE(codeBits, fastBits) << index;
      if (!c.Distance && extra == MarkLiteral) {
        EXPECT_EQ(f & FastLiteral, FastLiteral) << index;
        EXPECT_EQ(FastValue(f) & 0xFFu, EntryValue(entry)) << index;
        EXPECT_EQ(FastConsumed(f), codeBits) << index;
        EXPECT_EQ(FastSlack(f), ask - codeBits) << index;
      } else if (!c.Distance && extra == MarkEndOfBlock) {
        EXPECT_EQ(f & (FastLiteral | FastEndOfBlock), FastEndOfBlock) << index;
        EXPECT_EQ(FastConsumed(f), codeBits) << index;
        EXPECT_EQ(FastSlack(f), ask - codeBits) << index;
      } else {
        if (!c.Distance) {
          EXPECT_EQ(f & (FastLiteral | FastEndOfBlock), 0u) << index;
        }
        EXPECT_EQ(FastCodeBits(f), codeBits) << index;
        EXPECT_EQ(FastConsumed(f), codeBits + extra) << index;
        EXPECT_EQ(FastSlack(f), std::max(ask, codeBits + extra) - (codeBits + extra)) << index;
        const unsigned value = EntryValue(entry) + static_cast<unsigned>((bits >> codeBits) & LowBitMasks[extra]);
        const std::uint64_t taken = bits & ((std::uint64_t{1} << FastConsumed(f)) - 1);
        EXPECT_EQ(FastValue(f) + (taken >> FastCodeBits(f)), value) << index;
      }
    }
    // Every code a lookup of the fast width finds whole is answered.
    EXPECT_EQ(answered, mustAnswer);
    FreeDecodeTables(tables);
  }
}

// A packed entry answers, for its index (random bits above it), what the
// block's own tables decode from those bits one code after the other: up to
// three literals whose codes fit the width together (the same bytes and bits
// consumed), or one literal and a length code whose code and extra bits fit
// it too, or, like the fast table, a length code or the end of block of at
// most the width and one link; every other index is sent to the block's
// tables. A length carries its value (base plus extra bits) and as slack
// what the exact reader's lookups and extra-bit read ask for beyond its end.
// Codes with short literals (1 to 4 bits) make entries of two and three;
// literals of 10 and 11 bits lie below a 9-bit top level.
TEST(InflateTables, PackedEntriesAnswerTheLiteralsTheTablesDecode) {
  struct CodeCase {
    const char* Name;
    std::vector<std::uint16_t> Lengths;
  };
  std::vector<CodeCase> cases;
  std::vector<std::uint16_t> fixed(288);
  for (unsigned v = 0; v < 288; ++v) fixed[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
  cases.push_back({"fixed", fixed});
  // Complete codes made by splitting leaves: first the newest one `head`
  // times (lengths 1 .. head, then head again), then random ones up to 286
  // symbols of at most 15 bits; the shortest lengths go to literals, and
  // one length code gets a short one too.
  std::uint32_t seed = 777;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (unsigned head : {1u, 2u, 3u, 4u}) {
    std::vector<unsigned> leaves{0};
    for (unsigned i = 0; i < head; ++i) {
      ++leaves.back();
      leaves.push_back(leaves.back());
    }
    while (leaves.size() < 286) {
      const std::size_t pick = head + next() % (leaves.size() - head);
      if (leaves[pick] >= 15) continue;
      ++leaves[pick];
      leaves.push_back(leaves[pick]);
    }
    std::sort(leaves.begin(), leaves.end());
    std::vector<unsigned> symbols(286);
    for (unsigned v = 0; v < 286; ++v) symbols[v] = v;
    for (unsigned i = 255; i > 0; --i) std::swap(symbols[i], symbols[next() % (i + 1)]);
    std::swap(symbols[head], symbols[256 + next() % 30]);
    std::vector<std::uint16_t> lengths(286);
    for (unsigned i = 0; i < 286; ++i) lengths[symbols[i]] = static_cast<std::uint16_t>(leaves[i]);
    cases.push_back({"short literals", lengths});
  }
  std::vector<std::uint16_t> wide(286, 0);
  for (unsigned v = 0; v < 256; ++v) wide[v] = 12;
  for (unsigned v = 256; v < 286; ++v) wide[v] = 13;
  cases.push_back({"all codes 12 or 13 bits", wide});

  long packedTwo = 0, packedThree = 0, linkedInPack = 0, fused = 0;
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::uint8_t top = LiteralLookupBits;
    const unsigned count = static_cast<unsigned>(c.Lengths.size());
    const std::int16_t built = BuildDecodeTable(c.Lengths.data(), count, FirstLengthSymbol, LengthStarts,
                                                LengthExtraBits, InflaterMemory->LiteralTables, top, &InflaterMemory->PackedLiteralTarget);
    ASSERT_LE(built, 1);
    // The build finds the shortest codes the decoder packs with.
    EXPECT_EQ(InflaterMemory->PackedLiteralTarget.ShortestLiteral, ShortestCode(c.Lengths.data(), 256));
    EXPECT_EQ(InflaterMemory->PackedLiteralTarget.ShortestCode, ShortestCode(c.Lengths.data(), count));
    BuildPackedLiteralTable(ShortestCode(c.Lengths.data(), 256), ShortestCode(c.Lengths.data(), count));
    // One code decoded from `bits` by the block's tables: its final entry,
    // its bits, the most bits its lookups ask for, the links followed.
    struct Decoded {
      DecodeEntry Entry;
      unsigned Bits, Ask, Links;
    };
    const auto decode = [&](std::uint64_t bits) {
      Decoded d{InflaterMemory->LiteralTables.Top[bits & LowBitMasks[top]], 0, top, 0};
      while (EntryExtraBits(d.Entry) > MarkLiteral && EntryExtraBits(d.Entry) != MarkInvalid) {
        d.Bits += EntryCodeBits(d.Entry);
        const unsigned subBits = EntryExtraBits(d.Entry) - MarkLiteral;
        d.Ask = std::max(d.Ask, d.Bits + subBits);
        d.Entry = InflaterMemory->LiteralTables.Tables[EntryValue(d.Entry)][(bits >> d.Bits) & LowBitMasks[subBits]];
        ++d.Links;
      }
      d.Bits += EntryCodeBits(d.Entry);
      return d;
    };
    for (std::uint32_t index = 0; index < (1u << FastLiteralBits); ++index) {
      const std::uint64_t bits = index | static_cast<std::uint64_t>(next()) << FastLiteralBits;
      // The literals in a row, each whole within the width.
      unsigned used = 0, literals = 0;
      std::uint32_t bytes = 0;
      bool linked = false;
      Decoded after{};
      while (true) {
        after = decode(bits >> used);
        if (literals == 3 || EntryExtraBits(after.Entry) != MarkLiteral ||
            used + after.Bits > FastLiteralBits)
          break;
        bytes |= EntryValue(after.Entry) << (8 * literals);
        used += after.Bits;
        ++literals;
        linked = linked || after.Links != 0;
      }
      const PackedEntry packed = InflaterMemory->PackedLiteralTable[index];
      const unsigned extra = EntryExtraBits(after.Entry);
      const bool lengthAfter = extra <= 5 && after.Links <= 1;
      if (literals > 1 || (literals == 1 && !(lengthAfter && used + after.Bits + extra <= FastLiteralBits))) {
        ASSERT_NE(packed & PackedLiterals, 0u) << index;
        EXPECT_EQ(packed & 0x3Fu, used) << index;  // what a shift by the entry consumes
        EXPECT_EQ(PackedCount(packed), literals) << index;
        EXPECT_EQ(PackedConsumed(packed), used) << index;
        EXPECT_EQ(PackedBytes(packed) & ((1u << (8 * literals)) - 1), bytes) << index;
        if (literals == 2) ++packedTwo;
        if (literals == 3) ++packedThree;
        if (linked && literals > 1) ++linkedInPack;
        continue;
      }
      ASSERT_EQ(packed & PackedLiterals, 0u) << index;
      const unsigned start = used;  // bits of a literal before the code
      if (literals == 1) {
        EXPECT_EQ(packed & PackedLiteralFirst, PackedLiteralFirst) << index;
        EXPECT_EQ(PackedLiteralByte(packed), bytes) << index;
        ++fused;
      } else {
        EXPECT_EQ(packed & PackedLiteralFirst, 0u) << index;
      }
      if (after.Bits > FastLiteralBits - start || after.Links > 1 || extra == MarkInvalid ||
          top > FastLiteralBits || (extra <= 5 && start + after.Bits + extra > 15)) {
        EXPECT_EQ(packed, PackedNoLength) << index;  // the block's tables decide
        continue;
      }
      if (extra == MarkEndOfBlock) {
        EXPECT_EQ(packed & PackedNoLength, PackedNoLength) << index;
        EXPECT_EQ(PackedConsumed(packed), after.Bits) << index;
        EXPECT_EQ(FastSlack(packed), after.Ask - after.Bits) << index;
        continue;
      }
      ASSERT_LE(extra, 5u) << index;
      EXPECT_EQ(packed & PackedNoLength, 0u) << index;
      const unsigned codeEnd = start + after.Bits;
      EXPECT_EQ(PackedConsumed(packed), codeEnd + extra) << index;
      EXPECT_EQ(FastSlack(packed), std::max(after.Ask, after.Bits + extra) - (after.Bits + extra)) << index;
      const unsigned value =
          EntryValue(after.Entry) + static_cast<unsigned>((bits >> codeEnd) & LowBitMasks[extra]);
      const std::uint64_t taken = bits & ((std::uint64_t{1} << PackedConsumed(packed)) - 1);
      EXPECT_EQ(PackedLengthBase(packed) + (taken >> FastCodeBits(packed)), value) << index;
    }
    FreeDecodeTables(InflaterMemory->LiteralTables);
  }
  EXPECT_GT(packedTwo, 0);
  EXPECT_GT(packedThree, 0);
  EXPECT_GT(linkedInPack, 0);
  EXPECT_GT(fused, 0);
}

TEST(InflateMemory, EveryFailingAllocationGivesResult3AndLeavesNoTable) {
  for (int strategy : {Z_FIXED, Z_DEFAULT_STRATEGY}) {
    SCOPED_TRACE(strategy);
    const std::vector<std::uint8_t> stream = ZlibRaw(SampleText(5000), 9, strategy);
    CountingTableMemory::Install();
    ASSERT_EQ(RunInflate(stream).Result, InflateOk);
    const long needed = CountingTableMemory::Allocations();
    ASSERT_GT(needed, 1);
    for (long k = 1; k <= needed; ++k) {
      SCOPED_TRACE(k);
      for (InputMode mode : {InputMode::ByteOnly, InputMode::WholeSpan}) {
        CountingTableMemory::Install(k);
        const InflateRun run = RunInflate(stream, {mode});
        EXPECT_EQ(run.Result, InflateNoMemory);
        EXPECT_EQ(CountingTableMemory::LiveBlocks(), 0);
        EXPECT_EQ(run.Held.Count, 0);
      }
    }
    CountingTableMemory::Uninstall();
  }
}

// The default table memory: a stream of many blocks reuses its released
// tables (far fewer heap blocks than tables built), holds none once the
// stream ends, and a refused heap block at any point still ends the stream
// with result 3 and nothing held.
bool NoTablesKept() {
  return std::all_of(std::begin(InflaterMemory->KeptTables), std::end(InflaterMemory->KeptTables),
                     [](const std::uint8_t* list) { return list == nullptr; });
}

TEST(InflateMemory, DefaultTableMemoryReusesTablesWithinAStreamOnly) {
  // Letters in no pattern: few matches, so many blocks.
  std::string text(200000, 'a');
  std::uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  const std::vector<std::uint8_t> stream = ZlibRaw(text, 6, Z_FIXED);
  CountingTableMemory::Install();
  const InflateRun counted = RunInflate(stream);
  CountingTableMemory::Uninstall();
  ASSERT_EQ(counted.Result, InflateOk);
  const long tablesBuilt = CountingTableMemory::Allocations();

  MemoryPlatform heap;  // counts the heap blocks asked for, refuses the FailAllocation-th
  Platform::InstallOverride(&heap);
  for (InputMode mode : {InputMode::ByteOnly, InputMode::WholeSpan}) {
    SCOPED_TRACE(static_cast<int>(mode));
    heap.Allocations = 0;
    const InflateRun run = RunInflate(stream, {mode});
    ASSERT_EQ(run.Result, InflateOk);
    EXPECT_EQ(run.Output, std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_TRUE(NoTablesKept());
    // Several fixed-code blocks, 105 + 1 tables each: reuse after the first.
    ASSERT_GT(tablesBuilt, 4 * 106);
    EXPECT_LE(heap.Allocations, tablesBuilt / 4);
  }
  const int heapBlocks = heap.Allocations;
  for (int k = 1; k <= heapBlocks; ++k) {
    SCOPED_TRACE(k);
    heap.Allocations = 0;
    heap.FailAllocation = k;
    EXPECT_EQ(RunInflate(stream, {InputMode::WholeSpan}).Result, InflateNoMemory);
    EXPECT_TRUE(NoTablesKept());
  }
  Platform::InstallOverride(nullptr);
}

TEST(InflateFlush, NonZeroStatusIsReturnedAtOnce) {
  const std::vector<std::uint8_t> stream = ZlibRaw(SampleText(70000), 6, Z_DEFAULT_STRATEGY);
  InflateRun exact;
  for (InputMode mode : {InputMode::ByteOnly, InputMode::WholeSpan, InputMode::CutSpans}) {
    SCOPED_TRACE(static_cast<int>(mode));
    InflateOptions options{mode, 5};
    options.FailFlushNumber = 0;
    options.FailStatus = 7;
    const InflateRun run = RunInflate(stream, options);
    EXPECT_EQ(run.Result, 7);
    EXPECT_EQ(run.FlushCounts, std::vector<std::uint16_t>{32768});
    ASSERT_FALSE(run.Events.empty());
    EXPECT_TRUE(run.Events.back().IsFlush) << "input read after the failing flush";
    EXPECT_EQ(run.Held.Count, 0);
    if (mode == InputMode::ByteOnly) {
      exact = run;
    } else {
      ExpectSameEvents(exact, run);
    }
  }
}

TEST(InflateFlush, FailingFinalFlushHandsNothingBack) {
  const std::vector<std::uint8_t> stream = Padded(HeldByteBlock());
  const std::size_t deflateSize = HeldByteBlock().Bytes().size();
  InflateRun exact;
  for (InputMode mode : {InputMode::ByteOnly, InputMode::WholeSpan, InputMode::CutSpans}) {
    SCOPED_TRACE(static_cast<int>(mode));
    InflateOptions options{mode, 4};
    options.FailFlushNumber = 0;
    const InflateRun run = RunInflate(stream, options);
    EXPECT_EQ(run.Result, 7);
    EXPECT_EQ(run.Held.Count, 0);
    // The byte beyond the data stays read: the caller goes on after it.
    EXPECT_EQ(run.NextReadPosition(), deflateSize + 1);
  }
}

TEST(InflateReset, ReleasesTablesOfARunEndedInsideTheDecoder) {
  const std::vector<std::uint8_t> stream = ZlibRaw(SampleText(20000), 6, Z_DEFAULT_STRATEGY);
  for (InputMode mode : {InputMode::ByteOnly, InputMode::CutSpans}) {
    CountingTableMemory::Install();
    InflateOptions options{mode, 9};
    options.EndProgramAfter = stream.size() / 2;  // the end of file, inside a block
    const InflateRun run = RunInflate(stream, options);
    EXPECT_EQ(run.Result, -1);
    EXPECT_GT(CountingTableMemory::LiveBlocks(), 0);
    ResetInflater();
    EXPECT_EQ(CountingTableMemory::LiveBlocks(), 0);
    EXPECT_EQ(InflateSettings.WindowPtr, nullptr);
    CountingTableMemory::Uninstall();
  }
}

}  // namespace
