// Builds and frees the lookup tables of one prefix code, and holds the
// constant tables of the format. Reads no input, prints nothing; every table
// dies with the block that built it.
#include "inflate/InflateInternal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/Platform.h"

const std::uint16_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                           11, 4, 12, 3, 13, 2, 14, 1, 15};
const std::uint16_t LengthStarts[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,
                                        17, 19, 23, 27, 31, 35, 43, 51, 59,  67,  83,
                                        99, 115, 131, 163, 195, 227, 258, 0, 0};
const std::uint16_t LengthExtraBits[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                           3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0,
                                           MarkInvalid, MarkInvalid};
const std::uint16_t DistanceStarts[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                          17,   25,   33,   49,   65,   97,    129,   193,
                                          257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                          4097, 6145, 8193, 12289, 16385, 24577};
const std::uint16_t DistanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const std::uint16_t LowBitMasks[17] = {0,   1,   3,    7,    15,   31,   63,    127,  255,
                                       511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};


namespace {

// The table of every empty code: any lookup in it is an invalid code.
const DecodeEntry EmptyCodeTable[1] = {MakeDecodeEntry(MarkInvalid, 0, 0)};

// The default table memory keeps released tables for reuse within one
// stream: a stream's blocks build tables of the same few sizes over and
// over, and a reused table costs no heap call. Each table has a header of
// TableHeader bytes before it: while the table is in use, its size class in
// the first byte (a table of 2^k entries, k <= MaxCodeBits, or NoTableClass
// for any other size); while it waits for reuse, the link to the next one
// of its class (the list it is in gives the class). A released table waits
// in its class's list of this thread's InflaterMemory until
// ReleaseKeptTables hands the lists back to the platform, at the end of
// every stream and at a reset: so a stream's first table of each size
// always comes from the platform, in the same order as without reuse, and
// nothing stays held between streams. What a list holds is at most what was
// alive at once before, so the memory bound is unchanged.
constexpr std::size_t TableHeader = sizeof(std::uint8_t*);
constexpr std::uint8_t NoTableClass = 0xFF;

std::uint8_t TableClass(std::size_t size) {
  const std::size_t entries = size / sizeof(DecodeEntry);
  // A power of two tested by its lowest bit, not std::has_single_bit: without
  // a population-count instruction in the target, that is a library call.
  if (size % sizeof(DecodeEntry) != 0 || entries == 0 || (entries & (entries - 1)) != 0 ||
      entries > (std::size_t{1} << MaxCodeBits))
    return NoTableClass;
  return static_cast<std::uint8_t>(std::countr_zero(entries));
}

std::uint8_t* DefaultAllocate(std::size_t size) {
  const std::uint8_t sizeClass = TableClass(size);
  std::uint8_t* block = nullptr;
  if (sizeClass != NoTableClass && InflaterMemory->KeptTables[sizeClass] != nullptr) {
    block = InflaterMemory->KeptTables[sizeClass];
    std::memcpy(&InflaterMemory->KeptTables[sizeClass], block, sizeof(std::uint8_t*));
  } else {
    block = Platform::AllocateBlock(size + TableHeader);
    if (block == nullptr) return nullptr;
  }
  block[0] = sizeClass;
  return block + TableHeader;
}

void DefaultRelease(std::uint8_t* table) {
  std::uint8_t* const block = table - TableHeader;
  const std::uint8_t sizeClass = block[0];
  if (sizeClass == NoTableClass) {
    Platform::ReleaseBlock(block);
    return;
  }
  std::memcpy(block, &InflaterMemory->KeptTables[sizeClass], sizeof(std::uint8_t*));
  InflaterMemory->KeptTables[sizeClass] = block;
}

// The fast entry of the code that `entry` ends, found after `above` bits
// consumed by links, whose lookups asked for `ask` bits from its start.
template <bool distanceCode>
FastEntry ToFastEntry(DecodeEntry entry, unsigned above, unsigned ask) {
  const unsigned extra = EntryExtraBits(entry);
  if (extra > MarkLiteral) return distanceCode ? FastDistanceSlow : FastLiteralSlow;
  const unsigned codeBits = above + EntryCodeBits(entry);
  unsigned consumed = codeBits;
  unsigned value = EntryValue(entry);
  if (!distanceCode && extra == MarkLiteral) {
    value = 0x8000u | (value & 0xFFu);
  } else if (!distanceCode && extra == MarkEndOfBlock) {
    value = 0x4000u;
  } else {
    consumed += extra;
    ask = std::max(ask, consumed);  // the extra-bit read asks for them all
  }
  return static_cast<FastEntry>(consumed | codeBits << 8 | (ask - consumed) << 12 | value << 16);
}

// Fills all 2^tableBits entries of a fast table. The top-level entries go
// in first, then copies of them up to the width of the longest code
// answered (doubling what is there: every index agreeing with a top-level
// index in its low bits gets its entry), then, for each link, the entries of
// its sub-table within that width, at the indices agreeing in the link's
// bits plus as many sub-table bits as the width leaves; then copies again up
// to 2^tableBits. A code longer than the width, an invalid code and a
// deeper link become entries that send the fast loop to the tables above.
// The slack fits its 4 bits: a code reached directly consumes at least 1 of
// the at most tableBits (11) asked, one reached through a link more than the
// link's bits, of at most 15 asked (the width of a sub-table below a link
// of L bits is at most 15 - L): at most 14.
template <bool distanceCode>
void BuildFast(const DecodeTableSet& tables, unsigned lookupBits, unsigned tableBits,
               FastEntry* fast) {
  const FastEntry slow = distanceCode ? FastDistanceSlow : FastLiteralSlow;
  const unsigned top = lookupBits;
  const unsigned fullSize = 1u << tableBits;
  if (top > tableBits) {
    std::fill(fast, fast + fullSize, slow);
    return;
  }
  unsigned width = top;
  for (unsigned i = 1; i < tables.Count; ++i)
    width = std::max(width, top + tables.TableBits[i]);
  width = std::min(width, tableBits);
  const unsigned size = 1u << width;
  const unsigned topSize = 1u << top;
  for (unsigned j = 0; j < topSize; ++j)
    fast[j] = ToFastEntry<distanceCode>(tables.Top[j], 0, top);
  for (unsigned filled = topSize; filled < size; filled *= 2)
    std::copy(fast, fast + filled, fast + filled);
  if (width > top) {
    for (unsigned j = 0; j < topSize; ++j) {
      const DecodeEntry entry = tables.Top[j];
      const unsigned extra = EntryExtraBits(entry);
      if (extra <= MarkLiteral || extra == MarkInvalid) continue;
      const unsigned above = EntryCodeBits(entry);
      const unsigned subBits = extra - MarkLiteral;
      const DecodeEntry* const sub = tables.Tables[EntryValue(entry)];
      const unsigned reach = std::min(subBits, width - above);
      const unsigned stride = 1u << (above + reach);
      for (unsigned k = 0; k < (1u << reach); ++k) {
        FastEntry f = ToFastEntry<distanceCode>(sub[k], above, above + subBits);
        if (FastCodeBits(f) > width) f = slow;
        for (unsigned i = j | k << above; i < size; i += stride) fast[i] = f;
      }
    }
  }
  for (unsigned filled = size; filled < fullSize; filled *= 2)
    std::copy(fast, fast + filled, fast + filled);
}

// The packed entry of a run of one literal: its byte and its code's bits.
constexpr PackedEntry PackedOneLiteral(unsigned byte, unsigned codeBits) {
  return byte << 8 | 1u << 6 | codeBits;
}

// The packed form of one literal/length fast entry: a run of one literal,
// or the form of anything else (a length whose code and extra bits take 16
// is sent to the block's tables, as the form's 4 bits to consume require).
PackedEntry PackedSingle(FastEntry entry) {
  if ((entry & FastLiteral) != 0) return PackedOneLiteral(FastValue(entry) & 0xFFu, FastConsumed(entry));
  if ((entry & FastLiteralSlow) != 0 || FastConsumed(entry) > 15) return PackedNoLength;
  const PackedEntry common = FastConsumed(entry) | FastSlack(entry) << 12;
  if ((entry & FastEndOfBlock) != 0) return common | PackedNoLength;
  return common | FastCodeBits(entry) << 8 | (FastValue(entry) - 3) << 24;
}

// Each number below 2^9 with its 9 bits in reverse order: a code of
// len <= 9 bits reversed is ReversedBits[code] >> (9 - len).
constexpr unsigned ReversedBitsWidth = 9;
constexpr auto ReversedBits = [] {
  std::array<std::uint16_t, 1u << ReversedBitsWidth> table{};
  for (unsigned value = 0; value < table.size(); ++value)
    for (unsigned bit = 0; bit < ReversedBitsWidth; ++bit)
      table[value] = static_cast<std::uint16_t>(table[value] | ((value >> bit) & 1u) << (ReversedBitsWidth - 1 - bit));
  return table;
}();

// The code after `code` among the codes of `len` bits, both kept
// bit-reversed (first bit lowest): the carry clears the run of ones from
// the top and sets the highest zero below it (all of them ones: the last
// code of the length, 0 after it).
unsigned NextReversedCode(unsigned code, unsigned len) {
  const unsigned zeros = ~code & ((1u << len) - 1);
  if (zeros == 0) return 0;
  const unsigned bit = 1u << (std::bit_width(zeros) - 1);
  return (code & (bit - 1)) | bit;
}

// After a literal/length build into a packed target: how many indices
// BuildPackedLiteralTable starts from, listed in PackedCodeIndex, walked in
// canonical order over the codes short enough to be followed by another
// one (`counts` codes of each length, the first `listedCodes` of them
// symbols', then free codes), read from the finished one-code table.
unsigned ListedPackedCodes(const PackedEntry* table, const int* counts, unsigned minLen,
                           unsigned listedCodes) {
  if (minLen >= FastLiteralBits) return 0;
  const unsigned listBits = FastLiteralBits - minLen;
  std::uint16_t* const list = InflaterMemory->PackedCodeIndex;
  unsigned listed = 0, code = 0, placed = 0;
  for (unsigned len = minLen; len <= listBits; ++len) {
    for (int k = counts[len]; k > 0; --k) {
      if (placed++ == listedCodes) return listed;
      const PackedEntry entry = table[code];
      const unsigned bits = PackedConsumed(entry);
      if (bits <= listBits && ((entry & PackedLiterals) != 0 || (entry & PackedNoLength) == 0))
        for (unsigned index = code; index < (1u << bits); index += 1u << len)
          list[listed++] = static_cast<std::uint16_t>(index);
      code = NextReversedCode(code, len);
    }
  }
  return listed;
}

}  // namespace

void BuildFastTable(const DecodeTableSet& tables, unsigned lookupBits, unsigned tableBits,
                    bool distanceCode, FastEntry* fast) {
  if (distanceCode)
    BuildFast<true>(tables, lookupBits, tableBits, fast);
  else
    BuildFast<false>(tables, lookupBits, tableBits, fast);
}

// An index's entry answers, after a literal in its low bits, the code in
// the bits above that one's, and so on, as long as each is a literal whose
// code lies within the bits the index still has; a single literal followed
// by a length code and its extra bits within them makes one entry with the
// length instead. So the pass goes by codes, not by indices: the codes that
// can come first or second (one-code entries of at most width -
// shortestCode bits: literals, and lengths with their extra bits, each at
// the index equal to its bits) are listed once, by their bits, and each
// pair of a literal and a code that fits after it is written to the
// indices that start with both, a third literal that fits after two to
// the indices that start with all three. An index that starts with no such
// pair keeps its one-code entry. Only literals of at most width -
// shortestCode bits can have a code after them.
void BuildPackedLiteralTable(unsigned shortestLiteral, unsigned shortestCode) {
  constexpr unsigned width = FastLiteralBits;
  if (shortestLiteral + shortestCode > width) return;
  PackedEntry* const table = InflaterMemory->PackedLiteralTable;
  const unsigned maxFirst = width - shortestCode;  // the longest code worth listing
  // The listed codes, by their bits: those of b bits at [ends[b - 1], ends[b]).
  std::uint16_t codeIndex[1u << (width - 1)];
  PackedEntry codeEntry[1u << (width - 1)];
  unsigned ends[width + 1] = {};
  const auto listed = [&](unsigned index, PackedEntry entry) {
    const unsigned bits = PackedConsumed(entry);
    const bool code = (entry & PackedLiterals) != 0 || (entry & PackedNoLength) == 0;
    return code && bits != 0 && bits <= maxFirst && (index >> bits) == 0;
  };
  // The build listed their indices (ListPackedCodes); a counting sort of
  // that short list puts them in order of their bits (among codes of the
  // same bits the order does not matter: no two pairs fill the same index).
  const std::uint16_t* const foundIndex = InflaterMemory->PackedCodeIndex;
  unsigned found = 0;
  for (unsigned k = 0; k < InflaterMemory->PackedCodeCount; ++k) {
    const unsigned index = InflaterMemory->PackedCodeIndex[k];
    if (!listed(index, table[index])) continue;
    InflaterMemory->PackedCodeIndex[found++] = static_cast<std::uint16_t>(index);
    ++ends[PackedConsumed(table[index])];
  }
  for (unsigned bits = 1; bits <= width; ++bits) ends[bits] += ends[bits - 1];
  unsigned place[width + 1];
  place[0] = 0;
  for (unsigned bits = 1; bits <= width; ++bits) place[bits] = ends[bits - 1];
  for (unsigned k = 0; k < found; ++k) {
    const PackedEntry entry = table[foundIndex[k]];
    const unsigned at = place[PackedConsumed(entry)]++;
    codeIndex[at] = foundIndex[k];
    codeEntry[at] = entry;
  }
  // Every index whose low `bits` bits are `index`.
  const auto fill = [table](unsigned index, unsigned bits, PackedEntry entry) {
    for (unsigned i = index; i < (1u << width); i += 1u << bits) table[i] = entry;
  };
  for (unsigned first = 0; first < ends[maxFirst]; ++first) {
    const PackedEntry firstEntry = codeEntry[first];
    if ((firstEntry & PackedLiterals) == 0) continue;
    const unsigned firstBits = PackedConsumed(firstEntry);
    const std::uint32_t firstByte = PackedBytes(firstEntry) & 0xFFu;
    for (unsigned second = 0; second < ends[width - firstBits]; ++second) {
      const PackedEntry secondEntry = codeEntry[second];
      const unsigned used = firstBits + PackedConsumed(secondEntry);
      const unsigned index = codeIndex[first] | static_cast<unsigned>(codeIndex[second]) << firstBits;
      if ((secondEntry & PackedLiterals) == 0) {
        // A length code after the one literal: both in one entry.
        fill(index, used,
             (secondEntry + (firstBits | firstBits << 8)) | PackedLiteralFirst | firstByte << 16);
        continue;
      }
      const std::uint32_t bytes = firstByte | (PackedBytes(secondEntry) & 0xFFu) << 8;
      fill(index, used, bytes << 8 | 2u << 6 | used);
      if (used + shortestLiteral > width) continue;
      for (unsigned third = 0; third < ends[width - used]; ++third) {
        const PackedEntry thirdEntry = codeEntry[third];
        if ((thirdEntry & PackedLiterals) == 0) continue;
        const unsigned all = used + PackedConsumed(thirdEntry);
        fill(index | static_cast<unsigned>(codeIndex[third]) << used, all,
             (bytes | (PackedBytes(thirdEntry) & 0xFFu) << 16) << 8 | 3u << 6 | all);
      }
    }
  }
}

TableMemoryHooks TableMemory = {DefaultAllocate, DefaultRelease};

void UseDefaultTableMemory() { TableMemory = {DefaultAllocate, DefaultRelease}; }

void ReleaseKeptTables() {
  for (std::uint8_t*& list : InflaterMemory->KeptTables) {
    while (list != nullptr) {
      std::uint8_t* const block = list;
      std::memcpy(&list, block, sizeof(std::uint8_t*));
      Platform::ReleaseBlock(block);
    }
  }
}

void FreeDecodeTables(DecodeTableSet& tables) {
  for (std::size_t i = 0; i < tables.Count; ++i)
    TableMemory.Release(reinterpret_cast<std::uint8_t*>(tables.Tables[i]));
  tables.Count = 0;
  tables.Top = EmptyCodeTable;
}

std::int16_t BuildDecodeTable(const std::uint16_t* lengths, unsigned count, unsigned plainCount,
                              const std::uint16_t* starts, const std::uint16_t* extras,
                              DecodeTableSet& tables, std::uint8_t& lookupBits,
                              const FastTableTarget* fast) {
  tables.Top = EmptyCodeTable;
  tables.Count = 0;
  if (fast != nullptr) fast->LengthSlack = 0;
  if (fast != nullptr) fast->ShortestCode = fast->ShortestLiteral = MaxCodeBits + 1;
  if (fast != nullptr && fast->Packed) InflaterMemory->PackedCodeCount = 0;
  const FastEntry fastSlow = fast == nullptr ? 0
                             : fast->Packed  ? PackedNoLength
                             : fast->Distance ? FastDistanceSlow
                                              : FastLiteralSlow;

  // Codes of each length, the literals counted in two halves side by side,
  // so that the counting and the placing below run as two independent
  // chains: a counter bumped for consecutive symbols of one length
  // otherwise waits for its own store each time.
  const unsigned literalEnd = std::min(plainCount, EndOfBlockSymbol);
  const unsigned lowHalf = literalEnd / 2;
  int lowCounts[MaxCodeBits + 1] = {};     // of symbols 0 .. lowHalf-1
  int lengthCounts[MaxCodeBits + 1] = {};  // of all; [MaxLen] gains the free codes
  for (unsigned i = 0; i < lowHalf; ++i) {
    ++lowCounts[lengths[i]];
    ++lengthCounts[lengths[lowHalf + i]];
  }
  for (unsigned i = 2 * lowHalf; i < count; ++i) ++lengthCounts[lengths[i]];
  for (unsigned len = 0; len <= MaxCodeBits; ++len) lengthCounts[len] += lowCounts[len];
  if (lengthCounts[0] == static_cast<int>(count)) {
    if (fast != nullptr) std::fill(fast->Table, fast->Table + (1u << fast->Bits), fastSlow);
    lookupBits = 0;
    return 0;
  }
  int minLen = 1;
  while (lengthCounts[minLen] == 0) ++minLen;
  int maxLen = static_cast<int>(MaxCodeBits);
  while (lengthCounts[maxLen] == 0) --maxLen;
  int width = lookupBits;  // L: the top-level width and what every link consumes
  if (width < minLen) width = minLen;
  if (width > maxLen) width = maxLen;
  lookupBits = static_cast<std::uint8_t>(width);

  // Code space left after each length; the codes that no symbol takes are
  // free codes of the longest length, placed after its last symbol.
  int freeCodes = 1 << minLen;
  for (int len = minLen; len < maxLen; ++len) {
    freeCodes -= lengthCounts[len];
    if (freeCodes < 0) return InflateBadBlock;
    freeCodes *= 2;
  }
  freeCodes -= lengthCounts[maxLen];
  if (freeCodes < 0) return InflateBadBlock;

  // The entries of the symbols in canonical order (by length, then by
  // symbol number), each without its CodeBits, which depend on the level it
  // lands in; a counting sort. The unused symbols' entries go after the
  // listed ones (offsets[0] starts there), so that placing takes no branch.
  DecodeEntry sorted[LiteralLengthCodes];
  unsigned offsets[MaxCodeBits + 1];
  offsets[1] = 0;
  for (unsigned len = 1; len < MaxCodeBits; ++len)
    offsets[len + 1] = offsets[len] + static_cast<unsigned>(lengthCounts[len]);
  const unsigned listedCount = offsets[MaxCodeBits] + static_cast<unsigned>(lengthCounts[MaxCodeBits]);
  offsets[0] = listedCount;
  {
    // The low lowHalf of the literals through offsets, everything from the
    // high lowHalf on through upper, which starts where the low lowHalf ends.
    unsigned upper[MaxCodeBits + 1];
    for (unsigned len = 0; len <= MaxCodeBits; ++len)
      upper[len] = offsets[len] + static_cast<unsigned>(lowCounts[len]);
    for (unsigned symbol = 0; symbol < lowHalf; ++symbol) {
      sorted[offsets[lengths[symbol]]++] = MakeDecodeEntry(MarkLiteral, 0, symbol);
      sorted[upper[lengths[lowHalf + symbol]]++] = MakeDecodeEntry(MarkLiteral, 0, lowHalf + symbol);
    }
    unsigned symbol = 2 * lowHalf;
    for (; symbol < literalEnd; ++symbol)
      sorted[upper[lengths[symbol]]++] = MakeDecodeEntry(MarkLiteral, 0, symbol);
    for (; symbol < plainCount; ++symbol)
      sorted[upper[lengths[symbol]]++] = MakeDecodeEntry(MarkEndOfBlock, 0, symbol);
    for (; symbol < count; ++symbol)
      sorted[upper[lengths[symbol]]++] =
          MakeDecodeEntry(extras[symbol - plainCount] & 0xFFu, 0, starts[symbol - plainCount]);
    std::copy(upper, upper + MaxCodeBits + 1, offsets);  // the ends, for the search below
  }
  // The shortest literal code: the first of its length in the sorted list.
  unsigned shortestLiteral = MaxCodeBits + 1;
  for (unsigned len = static_cast<unsigned>(minLen); len <= static_cast<unsigned>(maxLen); ++len) {
    if (lengthCounts[len] != 0 && EntryExtraBits(sorted[offsets[len] - static_cast<unsigned>(lengthCounts[len])]) == MarkLiteral) {
      shortestLiteral = len;
      break;
    }
  }
  if (fast != nullptr) {
    fast->ShortestLiteral = shortestLiteral;
    fast->ShortestCode = static_cast<unsigned>(minLen);
  }
  lengthCounts[maxLen] += freeCodes;

  // The fast table, filled along: every index starts as one that answers
  // nothing (the prefixes of longer codes keep that), the codes of the top
  // level go into its first 2^L entries, which are then copied up to the
  // full width, and the codes of the first sub-level no longer than the
  // fast width go in last, at every index agreeing with them in their bits.
  // A top level wider than the fast table leaves it answering nothing.
  FastEntry* const fastTable =
      fast != nullptr && width <= static_cast<int>(fast->Bits) ? fast->Table : nullptr;
  const unsigned fastSize = fast != nullptr ? 1u << fast->Bits : 0;
  if (fast != nullptr)
    std::fill(fast->Table, fast->Table + (fastTable != nullptr ? 1u << width : fastSize), fastSlow);
  bool fastWidened = false;
  const auto widenFast = [&] {
    for (unsigned filled = 1u << width; filled < fastSize; filled *= 2)
      std::copy(fastTable, fastTable + filled, fastTable + filled);
    fastWidened = true;
  };

  // Walk the codes in canonical order. code is kept bit-reversed (its first
  // bit lowest), so the low bits of code are the table index at each level.
  unsigned code = 0;
  int level = -1;                       // depth of the current table
  int covered = -width;                 // code bits consumed above the current table
  unsigned savedCode[MaxCodeBits + 1];  // code when the table of each level was made
  savedCode[0] = 0;
  DecodeEntry* levelTable[MaxCodeBits + 1] = {};
  unsigned levelBits[MaxCodeBits + 1] = {};
  unsigned placed = 0;                  // listed symbols placed so far

  // The entry of the next code in canonical order, which consumes codeBits
  // at its level; the free codes come after the last listed symbol.
  const auto nextEntry = [&](unsigned codeBits) {
    if (placed >= listedCount) return MakeDecodeEntry(MarkInvalid, codeBits, 0);
    return sorted[placed++] | codeBits;
  };
  // The fast entry, with the exact reader's asks: the top-level width, or
  // the link's bits and the sub-table's width.
  const auto fastEntryOf = [&](DecodeEntry entry, unsigned above, unsigned ask) {
    if (fast->Packed) {
      const PackedEntry packed = PackedSingle(ToFastEntry<false>(entry, above, ask));
      if ((packed & (PackedLiterals | PackedNoLength)) == 0)
        fast->LengthSlack = std::max(fast->LengthSlack, FastSlack(packed));
      return packed;
    }
    return fast->Distance ? ToFastEntry<true>(entry, above, ask)
                          : ToFastEntry<false>(entry, above, ask);
  };
  const auto stepCode = [&](int len) { code = NextReversedCode(code, static_cast<unsigned>(len)); };
  // Starts a table one level deeper, for the code of length len with
  // `remaining` codes of that length after it. False when the heap fails,
  // with every table of this build released.
  const auto openTable = [&](int len, int remaining) {
    ++level;
    covered += width;
    const int limit = maxLen - covered < width ? maxLen - covered : width;
    // A sub-table is as wide as the codes under its prefix need: grow it
    // while the codes of the next length cannot fill the patterns left.
    int tableBits = len - covered;
    int spare = 1 << tableBits;
    if (spare > remaining + 1) {
      spare -= remaining + 1;
      int nextLen = len;
      if (tableBits < limit) {
        while (++tableBits < limit) {
          spare <<= 1;
          ++nextLen;
          if (spare <= lengthCounts[nextLen]) break;
          spare -= lengthCounts[nextLen];
        }
      }
    }
    const unsigned size = 1u << tableBits;
    // The directory bound holds for every width the decoders ask; a full
    // directory is reported like a refused allocation.
    std::uint8_t* block = tables.Count < MaxTablesPerCode
                              ? TableMemory.Allocate(size * sizeof(DecodeEntry))
                              : nullptr;
    if (block == nullptr) {
      FreeDecodeTables(tables);
      return false;
    }
    DecodeEntry* table = reinterpret_cast<DecodeEntry*>(block);
    const unsigned tableNumber = tables.Count;
    tables.Tables[tableNumber] = table;
    tables.TableBits[tableNumber] = static_cast<std::uint8_t>(tableBits);
    tables.Count = static_cast<std::uint16_t>(tableNumber + 1);
    if (tableNumber == 0) tables.Top = table;
    levelTable[level] = table;
    levelBits[level] = static_cast<unsigned>(tableBits);
    if (level > 0) {
      savedCode[level] = code;
      levelTable[level - 1][code >> (covered - width)] = MakeDecodeEntry(
          MarkLiteral + static_cast<unsigned>(tableBits), static_cast<unsigned>(width), tableNumber);
    }
    return true;
  };

  if (!openTable(minLen, lengthCounts[minLen] - 1)) return InflateNoMemory;
  int len = minLen;
  // The codes of the top level (the top table is L bits wide, as the
  // growth rule gives for a complete code), each written once: the codes
  // of one length fill their places in the first 2^len entries, which are
  // then copied once for the next length, so every index ends with the
  // entry of the code in its low bits. The places of longer codes' prefixes
  // hold zeros (slow entries in the fast table) until their links come.
  if (levelBits[0] == static_cast<unsigned>(width)) {
    DecodeEntry* const top = levelTable[0];
    const bool packedTop = fastTable != nullptr && fast->Packed;
    std::fill(top, top + (1u << minLen), DecodeEntry{0});
    for (; len <= width; ++len) {
      if (len > minLen) {
        const unsigned half = 1u << (len - 1);
        std::copy(top, top + half, top + half);
        if (fastTable != nullptr) std::copy(fastTable, fastTable + half, fastTable + half);
      }
      const auto place = [&] {
        const DecodeEntry entry = nextEntry(static_cast<unsigned>(len));
        top[code] = entry;
        // A literal here is the packed form's run of one, its code all it
        // consumes (the most common entry, so written without the general
        // derivation, to the same value).
        if (packedTop && EntryExtraBits(entry) == MarkLiteral)
          fastTable[code] = PackedOneLiteral(EntryValue(entry), static_cast<unsigned>(len));
        else if (fastTable != nullptr)
          fastTable[code] = fastEntryOf(entry, 0, static_cast<unsigned>(width));
      };
      const unsigned codes = static_cast<unsigned>(lengthCounts[len]);
      if (len <= static_cast<int>(ReversedBitsWidth)) {
        // The codes of one length are consecutive numbers in canonical
        // (first bit highest) order: counted so and reversed by table.
        const unsigned shift = ReversedBitsWidth - static_cast<unsigned>(len);
        const auto reversed = [shift](unsigned value) {
          return static_cast<unsigned>(ReversedBits[value]) >> shift;
        };
        const unsigned canonical = reversed(code);
        for (unsigned k = 0; k < codes; ++k) {
          code = reversed(canonical + k);
          place();
        }
        code = reversed((canonical + codes) & ((1u << len) - 1));
      } else {
        for (unsigned k = 0; k < codes; ++k) {
          place();
          stepCode(len);
        }
      }
    }
  }
  // The codes longer than the top level, where all of them fit one level of
  // sub-tables below it (no code longer than 2L bits: always so for the
  // literal/length code's 9 bits). The codes under one top-level prefix
  // come in a row in canonical order, the first of them the prefix itself
  // (its bits above L are 0), so a sub-table starts exactly where the low L
  // bits of the code change; each code goes to every index of its sub-table
  // agreeing with it in its bits below, and to the fast table's indices
  // agreeing with all of its bits.
  if (len <= maxLen && levelBits[0] == static_cast<unsigned>(width) && maxLen <= 2 * width) {
    if (fastTable != nullptr && !fastWidened) widenFast();
    const bool packedLiterals = fastTable != nullptr && fast->Packed;
    const unsigned topMask = (1u << width) - 1;
    const int fastLongest = fastTable != nullptr ? static_cast<int>(fast->Bits) : 0;
    unsigned prefix = ~0u;  // the top-level bits of the current sub-table
    DecodeEntry* sub = nullptr;
    unsigned subSize = 0;
    for (; len <= maxLen; ++len) {
      const unsigned subLen = static_cast<unsigned>(len - width);
      for (int remaining = lengthCounts[len] - 1; remaining >= 0; --remaining) {
        if ((code & topMask) != prefix) {
          level = 0;
          covered = 0;
          if (!openTable(len, remaining)) return InflateNoMemory;
          prefix = code;
          sub = levelTable[1];
          subSize = 1u << levelBits[1];
        }
        const DecodeEntry entry = nextEntry(subLen);
        for (unsigned i = code >> width; i < subSize; i += 1u << subLen) sub[i] = entry;
        if (len <= fastLongest) {
          const FastEntry f =
              packedLiterals && EntryExtraBits(entry) == MarkLiteral
                  ? PackedOneLiteral(EntryValue(entry), static_cast<unsigned>(len))
                  : fastEntryOf(entry, static_cast<unsigned>(width), static_cast<unsigned>(width) + levelBits[1]);
          for (unsigned i = code; i < fastSize; i += 1u << len) fastTable[i] = f;
        }
        stepCode(len);
      }
    }
  }
  // The other codes (all of them if the top table came out narrower), one
  // by one, each at every index agreeing with it in its low bits.
  for (; len <= maxLen; ++len) {
    if (fastTable != nullptr && len > width && !fastWidened) widenFast();
    for (int remaining = lengthCounts[len] - 1; remaining >= 0; --remaining) {
      // remaining: codes of this length after this one
      while (len > covered + width)
        if (!openTable(len, remaining)) return InflateNoMemory;
      const unsigned codeBits = static_cast<unsigned>(len - covered);
      const DecodeEntry entry = nextEntry(codeBits);
      DecodeEntry* table = levelTable[level];
      for (unsigned i = code >> covered; i < 1u << levelBits[level]; i += 1u << codeBits)
        table[i] = entry;
      if (fastTable != nullptr && level <= 1 && len <= static_cast<int>(fast->Bits)) {
        const unsigned above = static_cast<unsigned>(covered);
        const FastEntry f =
            fastEntryOf(entry, above, level == 0 ? static_cast<unsigned>(width) : above + levelBits[level]);
        const unsigned limit = fastWidened ? fastSize : 1u << width;
        for (unsigned i = code; i < limit; i += 1u << len) fastTable[i] = f;
      }
      stepCode(len);
      // Leave the tables whose prefix is finished.
      while ((code & ((1u << covered) - 1)) != savedCode[level]) {
        --level;
        covered -= width;
      }
    }
  }
  if (fastTable != nullptr && !fastWidened) widenFast();
  if (fastTable != nullptr && fast->Packed)
    InflaterMemory->PackedCodeCount =
        ListedPackedCodes(fastTable, lengthCounts, static_cast<unsigned>(minLen), listedCount);
  return freeCodes > 0 && maxLen != 1 ? InflateBadData : InflateOk;
}
