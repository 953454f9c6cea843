// The slow reference Inflater; see LiteralModel.h. Every step is kept in the
// order the format's decoder takes it, since the order of byte fetches and
// flushes is what the comparison checks.
#include "inflate/LiteralModel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace literal_model {

namespace {

// RFC 1951, 3.2.5 and 3.2.7; codes 286 and 287 get length 0 and the
// invalid mark 99 as their extra-bit count.
const std::uint16_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                           11, 4, 12, 3, 13, 2, 14, 1, 15};
// Index i stands for symbol 257 + i and is read together with LengthExtraBits. Index 8, symbol
// 265, starts at 11 with one extra bit and so covers lengths 11 and 12.
const std::uint16_t LengthStarts[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,
                                        17, 19, 23, 27, 31, 35, 43, 51, 59,  67,  83,
                                        99, 115, 131, 163, 195, 227, 258, 0, 0};
const std::uint16_t LengthExtraBits[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                           3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Paired with DistanceExtraBits by symbol. The last entry reaches 24577 + 8191 = 32768, exactly
// one window, which is why a position modulo the window size is enough to find any source byte.
const std::uint16_t DistanceStarts[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                          17,   25,   33,   49,   65,   97,    129,   193,
                                          257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                          4097, 6145, 8193, 12289, 16385, 24577};
const std::uint16_t DistanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// ExtraBits doubles as the entry's kind: up to 13 it is a count of extra bits, 15 ends the block,
// 16 is a literal, 16 plus a width is a link to a deeper table, and 99 is invalid. The decoding
// loops rely on links and the invalid mark both being above 16.
constexpr std::uint8_t MarkEndOfBlock = 15;
constexpr std::uint8_t MarkLiteral = 16;
constexpr std::uint8_t MarkInvalid = 99;
constexpr std::uint32_t WindowBytes = 32768;

std::uint32_t LowBitMask(unsigned n) { return (std::uint32_t{1} << n) - 1u; }

// Reserved for broken rules of the model itself. Bad compressed data is reported through a nonzero
// status instead, so a run over damaged input can still be compared.
[[noreturn]] void ModelFault(const char* what) {
  std::fprintf(stderr, "literal model: %s\n", what);
  std::abort();
}

}  // namespace

// 64-bit FNV-1a: the xor comes before the multiplication, and a count of 0 returns the starting
// constant.
std::uint64_t HashBytes(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < count; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

Inflater::Inflater(std::uint8_t* window, Source& source, int failFlush, std::int16_t failStatus,
                   long failAllocation)
    : window_(window), source_(source), failFlush_(failFlush), failStatus_(failStatus),
      failAllocation_(failAllocation) {}

// InputByte can throw StopRun in the middle of a block, past the calls that free the tables.
// Whatever is still in live_ is deleted here.
Inflater::~Inflater() { ReleaseAll(); }

void Inflater::ReleaseAll() {
  for (auto& [block, size] : live_) delete[] block;
  live_.clear();
}

// ---- The caller's operations ----

std::uint8_t Inflater::InputByte() {
  // Bound, not the stream's size, ends the run. Positions between the two read as zero bytes, and
  // each one is logged like a real fetch.
  if (source_.Position >= source_.Bound) throw StopRun{};
  source_.Log->push_back({false, source_.Position, 0, 0});
  const std::size_t at = source_.Position++;
  return at < source_.Stream->size() ? (*source_.Stream)[at] : std::uint8_t{0};
}

std::int16_t Inflater::OutputFlush(std::uint16_t count) {
  // The window is overwritten after a flush, so the event keeps a hash of the flushed bytes. The
  // source position next to it shows how many bytes had been fetched by then.
  source_.Log->push_back({true, source_.Position, count, HashBytes(window_, count)});
  return flushes_++ == failFlush_ ? failStatus_ : std::int16_t{0};
}

// ---- Bit input ----

void Inflater::EnsureBits(unsigned n) {
  // New bytes go above the bits already held, so the oldest bit stays lowest. Fetching stops as
  // soon as n bits are there: with n at most 16, the worst case is 15 held bits plus one byte,
  // which is the limit of 23 checked below.
  while (InputBitCount < n) {
    const std::uint8_t b = InputByte();
    InputBits = InputBits | (std::uint32_t{b} << InputBitCount);
    InputBitCount += 8;
  }
  if (InputBitCount > 23) ModelFault("more than 23 bits held");
}

void Inflater::ConsumeBits(unsigned n) {
  if (n > InputBitCount) ModelFault("consumed bits that are not held");
  InputBits = InputBits >> n;
  InputBitCount -= n;
}

unsigned Inflater::ReadField(unsigned n) {
  EnsureBits(n);
  const unsigned value = InputBits & LowBitMask(n);
  ConsumeBits(n);
  return value;
}

// ---- Output rule ----

std::int16_t Inflater::StoreByte(std::uint8_t byte) {
  window_[OutputPos] = byte;
  OutputPos += 1;
  // The window is flushed the moment it fills, not when the next byte arrives. OutputPos goes back
  // to 0 only after a successful flush, so between successful calls it stays below WindowBytes.
  if (OutputPos == WindowBytes) {
    const std::int16_t status = OutputFlush(static_cast<std::uint16_t>(WindowBytes));
    if (status != 0) return status;
    OutputPos = 0;
  }
  return 0;
}

// ---- Block loop ----

std::int16_t Inflater::Inflate() {
  OutputPos = 0;
  InputBitCount = 0;
  InputBits = 0;
  unsigned final = 0;
  do {
    const std::int16_t result = DecodeBlock(final);
    // A failed block ends the run without the closing flush, so bytes written since the last full
    // window are not reported.
    if (result != 0) return result;
  } while (final != 1);
  if (OutputPos >= WindowBytes) ModelFault("full window at the end");
  // Runs even with zero bytes pending, and its status becomes the result of the whole run. Whole
  // bytes fetched beyond the data remain in InputBits.
  return OutputFlush(static_cast<std::uint16_t>(OutputPos));
}

// Result 0 means the block ended normally, 1 and 2 mean bad data, and 3 means a table could not be
// allocated. A nonzero status from OutputFlush is passed through unchanged.
std::int16_t Inflater::DecodeBlock(unsigned& final) {
  final = ReadField(1);
  const unsigned type = ReadField(2);
  if (type == 2) return DecodeDynamicBlock();
  if (type == 0) return DecodeStoredBlock();
  if (type == 1) return DecodeFixedBlock();
  return 2;
}

std::int16_t Inflater::DecodeStoredBlock() {
  // Input arrives in whole bytes, so the count modulo 8 is the unread rest of the current byte.
  // With 13 bits held, 5 are dropped and the full byte above them is kept.
  ConsumeBits(InputBitCount % 8);
  const unsigned len = ReadField(16);
  EnsureBits(16);
  // The second field must be the complement of the first: length 5 needs 0xFFFA. It is compared
  // while still held, so a mismatch leaves those 16 bits unconsumed.
  if (len != (~InputBits & 0xFFFFu)) return 1;
  ConsumeBits(16);
  for (unsigned i = 0; i < len; ++i) {
    EnsureBits(8);
    const std::int16_t status = StoreByte(static_cast<std::uint8_t>(InputBits & 0xFFu));
    if (status != 0) return status;
    // The byte is consumed only after it is stored, so a flush triggered by StoreByte happens
    // while its 8 bits are still held.
    ConsumeBits(8);
  }
  return 0;
}

// ---- Tables ----
// A table block is 2^w + 2 entries: [0] holds the Size (Value, widened by
// ExtraBits: a 15-bit table's size does not fit 16 bits), [1] is the Link,
// then the entries. A table reference points at [2].

DecodeEntry* Inflater::AllocateTable(unsigned entries) {
  // The request is counted and its size recorded before the forced failure, so a failing
  // allocation shows up in both.
  ++allocations_;
  tableEntries_.push_back(entries);
  if (allocations_ == failAllocation_) return nullptr;
  DecodeEntry* block = new DecodeEntry[entries + 2];
  live_[block] = (entries + 1) * 6 + 2;
  return block;
}

void Inflater::ReleaseTable(DecodeEntry* block, unsigned size) {
  const auto found = live_.find(block);
  if (found == live_.end()) ModelFault("release of a block that is not allocated");
  if (found->second != size) ModelFault("release with a wrong Size");
  live_.erase(found);
  delete[] block;
}

void Inflater::FreeDecodeTables(DecodeEntry* table) {
  while (table != nullptr) {
    DecodeEntry* block = table - 2;
    // The link lives inside the block, so it has to be read before the block is released.
    DecodeEntry* next = block[1].SubTable;
    ReleaseTable(block, block[0].Value | unsigned{block[0].ExtraBits} << 16);
    table = next;
  }
}

// Symbols below s become literals or, from 256 up, the end of block; the others take starts[v - s]
// and extras[v - s], which may be null when s equals n. lookupBits is the wished width on entry
// and the real one on return. Result 0 is usable, though table may be null; 1 is an incomplete
// code whose tables the caller must free; 2 is too many codes and 3 a failed allocation, both
// leaving table null.
std::int16_t Inflater::BuildDecodeTable(const std::uint16_t* lengths, unsigned n, unsigned s,
                                        const std::uint16_t* starts,
                                        const std::uint16_t* extras, DecodeEntry*& table,
                                        unsigned& lookupBits) {
  table = nullptr;
  // 1. Counts of each length.
  int count[17] = {};
  for (unsigned i = 0; i < n; ++i) {
    if (lengths[i] > 16) ModelFault("code length above 16");
    ++count[lengths[i]];
  }
  // 2. No codes at all.
  if (count[0] == static_cast<int>(n)) {
    // Success with a null table and width 0: the decoders test for null before they look anything
    // up.
    lookupBits = 0;
    return 0;
  }
  // 3. Shortest and longest length; the width brought into their range.
  int minLen = 1;
  while (count[minLen] == 0) ++minLen;
  int maxLen = 16;
  while (count[maxLen] == 0) --maxLen;
  // A wish of 9 bits shrinks to 7 if no code is longer than 7, and a wish below the shortest code
  // grows to that code's length.
  int L = static_cast<int>(lookupBits);
  if (L < minLen) L = minLen;
  if (L > maxLen) L = maxLen;
  lookupBits = static_cast<unsigned>(L);
  // 4. Free codes.
  int freeCodes = 1 << minLen;
  for (int len = minLen; len < maxLen; ++len) {
    freeCodes -= count[len];
    if (freeCodes < 0) return 2;
    freeCodes *= 2;
  }
  freeCodes -= count[maxLen];
  if (freeCodes < 0) return 2;
  // Unused codes are treated as extra codes of the longest length, so the fill reaches every slot
  // and gives them the invalid mark.
  count[maxLen] += freeCodes;
  // 5. Symbols in canonical order.
  unsigned symbols[288];
  unsigned listed = 0;
  for (int len = 1; len <= 16; ++len)
    for (unsigned v = 0; v < n; ++v)
      if (lengths[v] == len) symbols[listed++] = v;
  // 6. Fill.
  unsigned code = 0;
  int level = -1;
  // Starting one table width below zero makes the first code open the top table through the same
  // loop that opens the deeper ones.
  int covered = -L;
  unsigned savedCode[17] = {};
  DecodeEntry* tableAt[17] = {};
  unsigned sizeAt[17] = {};
  DecodeEntry* lastTable = nullptr;
  unsigned placed = 0;
  for (int len = minLen; len <= maxLen; ++len) {
    for (int k = 0; k < count[len]; ++k) {
      const int toPlace = count[len] - k;  // this one included
      // 6.1 Deeper tables.
      while (len > covered + L) {
        level += 1;
        covered += L;
        deepestLevel_ = std::max(deepestLevel_, level);
        const int limit = std::min(maxLen - covered, L);
        int width = len - covered;
        if ((1 << width) > toPlace) {
          // The table widens until the codes still to come can fill it. Suppose 9 bits are
          // covered, one code of length 10 is left, two of length 11 follow and the limit is 6:
          // width 1 leaves 1 spare slot, width 2 doubles that to 2, the two codes take both, and
          // the table gets 4 entries.
          int spare = (1 << width) - toPlace;
          while (width < limit) {
            width += 1;
            if (width == limit) break;
            spare *= 2;
            if (spare <= count[covered + width]) break;
            spare -= count[covered + width];
          }
        }
        // len - Covered exceeds Limit when the first code under a new prefix
        // skips a level (only codes with free codes can do that); the width
        // is kept as computed.
        if (width > limit) ++widthAboveLimit_;
        const unsigned entries = 1u << width;
        DecodeEntry* block = AllocateTable(entries);
        if (block == nullptr) {
          // Every table made so far hangs on the chain that starts at the first one, so this
          // single call releases them all.
          if (table != nullptr) FreeDecodeTables(table);
          table = nullptr;
          return 3;
        }
        const unsigned size = (entries + 1) * 6 + 2;
        // A 15-bit table has size 32769 * 6 + 2 = 196616, stored as 8 here and 3 in ExtraBits.
        // ReleaseTable checks the joined value against the size noted by AllocateTable.
        block[0].Value = static_cast<std::uint16_t>(size & 0xFFFFu);
        block[0].ExtraBits = static_cast<std::uint8_t>(size >> 16);
        block[1].SubTable = nullptr;
        DecodeEntry* first = block + 2;
        if (lastTable == nullptr) {
          table = first;
        } else {
          (lastTable - 2)[1].SubTable = first;
        }
        lastTable = first;
        tableAt[level] = first;
        sizeAt[level] = entries;
        if (level > 0) {
          // Remembers the prefix that leads to this table; step 6.5 compares against it to see
          // when the prefix is used up.
          savedCode[level] = code;
          const unsigned index = code >> (covered - L);
          if (index >= sizeAt[level - 1]) ModelFault("link index outside the table above");
          DecodeEntry& link = tableAt[level - 1][index];
          // The decoder subtracts 16 to learn how many bits index the next table. CodeBits is the
          // full width L, since following a link uses up all the index bits of the table above.
          link.ExtraBits = static_cast<std::uint8_t>(16 + width);
          link.CodeBits = static_cast<std::uint8_t>(L);
          link.SubTable = first;
        }
      }
      // 6.2 The entry.
      DecodeEntry entry;
      // Only the bits decoded in this table count, because the links on the way here have already
      // consumed the covered ones.
      entry.CodeBits = static_cast<std::uint8_t>(len - covered);
      if (placed == listed) {
        entry.ExtraBits = MarkInvalid;
      } else {
        const unsigned v = symbols[placed++];
        if (v < s) {
          entry.ExtraBits = v >= 256 ? MarkEndOfBlock : MarkLiteral;
          entry.Value = static_cast<std::uint16_t>(v);
        } else {
          entry.ExtraBits = static_cast<std::uint8_t>(extras[v - s] & 0xFFu);
          entry.Value = starts[v - s];
        }
      }
      // 6.3 Store at every index that agrees with the code's low bits.
      const unsigned step = 1u << (len - covered);
      const unsigned startIndex = code >> covered;
      if (startIndex >= sizeAt[level]) ModelFault("entry index outside its table");
      for (unsigned i = startIndex; i < sizeAt[level]; i += step) tableAt[level][i] = entry;
      // 6.4 Next code of this length, in reversed bit order.
      unsigned bit = 1u << (len - 1);
      while ((code & bit) != 0) {
        code ^= bit;
        bit /= 2;
      }
      code ^= bit;
      // 6.5 Leave the tables of a finished prefix.
      while ((code & ((1u << covered) - 1u)) != savedCode[level]) {
        level -= 1;
        covered -= L;
      }
    }
  }
  // 7.
  return freeCodes > 0 && maxLen != 1 ? 1 : 0;
}

// ---- Blocks with prefix codes ----

std::int16_t Inflater::DecodeFixedBlock() {
  std::uint16_t lengths[288];
  for (unsigned v = 0; v < 144; ++v) lengths[v] = 8;
  for (unsigned v = 144; v < 256; ++v) lengths[v] = 9;
  for (unsigned v = 256; v < 280; ++v) lengths[v] = 7;
  for (unsigned v = 280; v < 288; ++v) lengths[v] = 8;
  DecodeEntry* literals = nullptr;
  unsigned lw = 7;
  std::int16_t result = BuildDecodeTable(lengths, 288, 257, LengthStarts, LengthExtraBits,
                                         literals, lw);
  // These 288 lengths form a complete code, so the only possible failure is an allocation, and
  // that leaves nothing to free.
  if (result != 0) return result;
  for (unsigned v = 0; v < 30; ++v) lengths[v] = 5;
  DecodeEntry* distances = nullptr;
  unsigned dw = 5;
  result = BuildDecodeTable(lengths, 30, 0, DistanceStarts, DistanceExtraBits, distances, dw);
  // Thirty 5-bit codes leave two of the 32 unused, so result 1 is expected here and decoding goes
  // on. The unused two are caught as invalid if they turn up in the data.
  if (result > 1) {
    FreeDecodeTables(literals);
    return result;
  }
  result = DecodeHuffmanCodes(literals, distances, 7, 5);
  FreeDecodeTables(literals);
  FreeDecodeTables(distances);
  return result;
}

std::int16_t Inflater::DecodeDynamicBlock() {
  // 1.-2.
  const unsigned nl = 257 + ReadField(5);
  const unsigned nd = 1 + ReadField(5);
  const unsigned nc = 4 + ReadField(4);
  // The 5-bit fields can give up to 288 and 32. The limits of 286 and 30 also keep the total
  // within the 316 entries of the lengths array.
  if (nl > 286 || nd > 30) return 1;
  // 3.
  std::uint16_t codeLengthLengths[19] = {};
  for (unsigned i = 0; i < nc; ++i)
    codeLengthLengths[CodeLengthOrder[i]] = static_cast<std::uint16_t>(ReadField(3));
  // 4.
  DecodeEntry* codeLengthTable = nullptr;
  // These lengths are 3-bit fields, so no code is longer than 7 and the width settles on the
  // longest one. Everything fits in one table, which is why the loop below follows no links.
  unsigned w = 7;
  std::int16_t result =
      BuildDecodeTable(codeLengthLengths, 19, 19, nullptr, nullptr, codeLengthTable, w);
  if (result != 0) {
    if (result == 1) FreeDecodeTables(codeLengthTable);
    return result;
  }
  // 5.
  std::uint16_t lengths[316] = {};
  unsigned position = 0;
  unsigned previous = 0;
  // Both sets of lengths are read as one sequence, so a repeat may start among the literal lengths
  // and run on into the distance lengths.
  while (position < nl + nd) {
    EnsureBits(w);
    if (codeLengthTable == nullptr) return 1;  // empty table: nothing to release
    const DecodeEntry& entry = codeLengthTable[InputBits & LowBitMask(w)];
    ConsumeBits(entry.CodeBits);
    // The free code of a one-code code-length code is an invalid code.
    if (entry.ExtraBits == MarkInvalid) {
      FreeDecodeTables(codeLengthTable);
      return 1;
    }
    const unsigned symbol = entry.Value;
    unsigned repeat = 0;
    unsigned value = 0;
    if (symbol <= 15) {
      lengths[position++] = static_cast<std::uint16_t>(symbol);
      previous = symbol;
      continue;
    }
    if (symbol == 16) {
      repeat = 3 + ReadField(2);
      // previous starts at 0, so a 16 before any other symbol writes zeros.
      value = previous;
    } else if (symbol == 17) {
      repeat = 3 + ReadField(3);
      value = 0;
      previous = 0;
    } else {
      repeat = 11 + ReadField(7);
      value = 0;
      previous = 0;
    }
    // Tested before anything is written. A repeat that ends exactly at the total is accepted.
    if (position + repeat > nl + nd) {
      FreeDecodeTables(codeLengthTable);
      return 1;
    }
    for (unsigned i = 0; i < repeat; ++i) lengths[position++] = static_cast<std::uint16_t>(value);
  }
  // 6.
  FreeDecodeTables(codeLengthTable);
  // 7.
  DecodeEntry* literals = nullptr;
  unsigned lw = 9;
  result = BuildDecodeTable(lengths, nl, 257, LengthStarts, LengthExtraBits, literals, lw);
  if (result != 0) {
    if (result == 1) FreeDecodeTables(literals);
    return result;
  }
  // 8.
  DecodeEntry* distances = nullptr;
  unsigned dw = 6;
  // Unlike in a fixed block, result 1 is an error here. A single 1-bit distance code still passes,
  // and so does having no distance codes at all, which leaves distances null.
  result = BuildDecodeTable(lengths + nl, nd, 0, DistanceStarts, DistanceExtraBits, distances, dw);
  if (result != 0) {
    if (result == 1) FreeDecodeTables(distances);
    FreeDecodeTables(literals);
    return result;
  }
  // 9.
  result = DecodeHuffmanCodes(literals, distances, lw, dw);
  FreeDecodeTables(literals);
  FreeDecodeTables(distances);
  return result;
}

// Decodes until the end-of-block code and returns 0 there. The tables stay owned by the caller,
// which frees them whatever the result, and lw and dw must be the widths BuildDecodeTable
// returned, since they index the top tables.
std::int16_t Inflater::DecodeHuffmanCodes(DecodeEntry* literals, DecodeEntry* distances,
                                          unsigned lw, unsigned dw) {
  for (;;) {
    // 1.
    EnsureBits(lw);
    if (literals == nullptr) return 1;
    const DecodeEntry* entry = &literals[InputBits & LowBitMask(lw)];
    unsigned e = entry->ExtraBits;
    // 2.
    while (e > 16) {
      // Has to come before the subtraction: 99 - 16 would otherwise be taken as an 83-bit index.
      if (e == MarkInvalid) return 1;
      ConsumeBits(entry->CodeBits);
      e -= 16;
      EnsureBits(e);
      entry = &entry->SubTable[InputBits & LowBitMask(e)];
      e = entry->ExtraBits;
    }
    // 3.
    ConsumeBits(entry->CodeBits);
    // 4.
    if (e == 16) {
      const std::int16_t status = StoreByte(static_cast<std::uint8_t>(entry->Value & 0xFFu));
      if (status != 0) return status;
      continue;
    }
    // 5.
    if (e == 15) return 0;
    // 6.
    EnsureBits(e);
    unsigned length = entry->Value + (InputBits & LowBitMask(e));
    ConsumeBits(e);
    // 7.
    EnsureBits(dw);
    // A null table means the block declared no distance codes, so it is an error only once a
    // length code actually asks for one.
    if (distances == nullptr) return 1;
    entry = &distances[InputBits & LowBitMask(dw)];
    e = entry->ExtraBits;
    while (e > 16) {
      if (e == MarkInvalid) return 1;
      ConsumeBits(entry->CodeBits);
      e -= 16;
      EnsureBits(e);
      entry = &entry->SubTable[InputBits & LowBitMask(e)];
      e = entry->ExtraBits;
    }
    ConsumeBits(entry->CodeBits);
    e = entry->ExtraBits;
    // Distance tables are built with s = 0, so the literal and end-of-block marks cannot occur in
    // them and the largest count is 13.
    if (e > 13) ModelFault("distance entry without an extra-bit count");
    // 8.
    EnsureBits(e);
    const unsigned distance = entry->Value + (InputBits & LowBitMask(e));
    ConsumeBits(e);
    // Adding the window size first keeps the subtraction from going below zero: position 10 and
    // distance 20 give 32758. Distance 32768 gives OutputPos itself, the byte about to be
    // overwritten.
    unsigned from = (OutputPos + WindowBytes - distance) % WindowBytes;
    // 9.
    do {
      from &= 0x7FFFu;
      // A piece stops where either position reaches the window's end. At position 32700 with
      // distance 1 and length 258, the first piece is 68 bytes and fills the window; after the
      // flush one byte is copied from 32767, then from wraps to 0 and the last 189 follow.
      unsigned piece = WindowBytes - std::max(from, OutputPos);
      if (piece > length) piece = length;
      length -= piece;
      // Copying forward one byte at a time is required: when the distance is shorter than the
      // length, later bytes repeat ones this same match has just written.
      for (unsigned i = 0; i < piece; ++i) {
        window_[OutputPos] = window_[from];
        ++OutputPos;
        ++from;
      }
      // Checked after every piece, so a match that ends exactly at the window's end is flushed
      // before the next code is read.
      if (OutputPos == WindowBytes) {
        const std::int16_t status = OutputFlush(static_cast<std::uint16_t>(WindowBytes));
        if (status != 0) return status;
        OutputPos = 0;
      }
    } while (length != 0);
  }
}

}  // namespace literal_model
