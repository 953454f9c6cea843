// The piece decoder of the parallel image-data check: canonical prefix
// codes in two-level tables, a 64-bit bit register over a buffer of the
// source, and one decode loop for 16-bit symbols (with markers for the
// unknown history) and for bytes. It accepts exactly the streams the
// Inflater accepts, or fewer (a code the Inflater would take as incomplete
// but valid, such as a lone 1-bit code, is taken the same way here).
//
// The loop has two speeds. The fast steps run while the input buffer and
// the output have room for a whole step and no stop (a full buffer, the
// markers' end, the tracking limit) can fall inside one: one lookup of the
// literal/length table yields up to three literals, or a literal and a
// length, stored in one wide write; a refill per step, not per code; copies
// in 16-byte moves. Anywhere else one code is decoded at a time with every
// check before it, so each stop comes before the same code as it would in
// a loop of single codes.
#include "inflate/ParallelInflate.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "inflate/InflateInternal.h"

namespace ParallelInflate {

namespace {

// ---- Literal/length table entries, 64 bits ----
//   bits  0 ..  5  bits to consume: the codes of the entry and a length's
//                  extra bits (a link: the top level's width)
//   bits  6 ..  7  literals in the entry, 1 .. 3 (0: anything else)
//   bits  8 .. 11  a length: the bits before its extra bits, whose value is
//                  the consumed bits above them; a link: its sub-table's width
//   bit  12        a literal comes before the length (its value in bits 32 ..)
//   bit  13        end of block
//   bit  14        a link to a sub-table (bits 16 .. 31 its index), or, with
//                  index 0, a code that stands for no symbol
//   bits 16 .. 63  literals: their values, 16 bits each, the first lowest;
//                  a length: its base in bits 16 .. 31
// The consumed bits are the entry's low 6 bits, so a 64-bit shift by the
// entry masked to 6 bits consumes it.
constexpr std::uint64_t RunField = 3u << 6;
constexpr std::uint64_t LiteralFirst = 1u << 12;
constexpr std::uint64_t EndOfBlock = 1u << 13;
constexpr std::uint64_t LiteralLink = 1u << 14;

// ---- Distance entries, 64 bits (the high 32 zero: as wide as the
// literal/length entries, so that one guard-bit form addresses both), and
// code-length entries, 32 bits ----
//   bits  0 ..  5  bits to consume: the code and its extra bits (a link:
//                  the top level's width)
//   bits  8 .. 11  the code's bits (a link: its sub-table's width)
//   bit  15        a link (bits 16 .. 31 its index), or with index 0 no symbol
//   bits 16 .. 31  base distance, or the code-length symbol
constexpr std::uint32_t DistanceLink = 1u << 15;

constexpr unsigned Consumed(std::uint64_t e) { return static_cast<unsigned>(e & 63u); }
constexpr unsigned InnerBits(std::uint64_t e) { return static_cast<unsigned>((e >> 8) & 15u); }
constexpr unsigned RunLength(std::uint64_t e) { return static_cast<unsigned>((e >> 6) & 3u); }
constexpr unsigned Field16(std::uint64_t e) { return static_cast<unsigned>((e >> 16) & 0xFFFFu); }

// The value of a length or distance entry: its base plus the extra bits,
// which lie above the code's bits in the consumed ones.
constexpr unsigned EntryValueFrom(std::uint64_t e, std::uint64_t bits) {
  const std::uint64_t taken = bits & ((std::uint64_t{1} << Consumed(e)) - 1);
  return Field16(e) + static_cast<unsigned>(taken >> InnerBits(e));
}

constexpr unsigned LiteralBits = 11;
constexpr unsigned DistanceBits = 8;
constexpr unsigned CodeLengthBits = 7;
constexpr std::uint64_t LiteralMask = (1u << LiteralBits) - 1;
constexpr std::uint64_t DistanceMask = (1u << DistanceBits) - 1;

// The fast steps keep the register three bits up: bit GuardBits is the
// next stream bit, the three below it are left over from consumed codes.
// So the next code's bits masked out of the register as it is are the byte
// offset of an 8-byte entry, and a lookup's address needs no scaled index
// (a cycle less on each dependent lookup on the processors measured). A
// refill then counts at most FastRegisterBits stream bits (63 with the
// guard bits, as a refill of the register as it is leaves it), so that no
// counted bit is shifted out.
constexpr unsigned GuardBits = 3;
constexpr unsigned FastRegisterBits = 64 - GuardBits - 1;

// Sub-tables: in a complete code every prefix with longer codes under it
// has at least two of them, so at most 286 / 2 (30 / 2) prefixes of the
// top level's width have one, each of 2^(15 - width) entries at most.
constexpr std::size_t LiteralCapacity = (1u << LiteralBits) + 143 * (1u << (15 - LiteralBits));
constexpr std::size_t DistanceCapacity = (1u << DistanceBits) + 15 * (1u << (15 - DistanceBits));

// Output of a block decoded with one code per lookup before its table is
// packed (PackLiterals): the packing costs about what decoding a thousand
// elements saves, and the block search's candidates mostly fail sooner.
constexpr std::size_t PackAfter = 1024;

// The format's constant tables (code length order, length and distance
// bases with their extra bits) are the Inflater's own.
enum class CodeKind { LiteralLength, Distance, CodeLength };

}  // namespace

struct Tables {
  // The literal/length code, one code per entry, then its sub-tables; the
  // packed top level (several codes per entry, links into Literal).
  std::uint64_t Literal[LiteralCapacity];
  std::uint64_t Packed[1u << LiteralBits];
  std::uint64_t Distance[DistanceCapacity];
  std::uint32_t CodeLength[1u << CodeLengthBits];
  unsigned Shortest = 1;  // the shortest literal/length code
  bool FixedBuilt = false;
};

Tables* NewTables() { return new (std::nothrow) Tables; }
void DeleteTables(Tables* tables) { delete tables; }

namespace {

constexpr std::uint64_t InvalidLiteral = LiteralLink;
constexpr std::uint32_t InvalidDistance = DistanceLink;

std::uint64_t LiteralEntry(unsigned symbol, unsigned bits) {
  if (symbol < 256) return std::uint64_t{symbol} << 16 | 1u << 6 | bits;
  if (symbol == 256) return EndOfBlock | bits;
  if (symbol >= 286) return InvalidLiteral;
  const unsigned extra = LengthExtraBits[symbol - 257];
  return std::uint64_t{LengthStarts[symbol - 257]} << 16 | bits << 8 | (bits + extra);
}

std::uint32_t DistanceEntry(unsigned symbol, unsigned bits) {
  if (symbol >= 30) return InvalidDistance;
  return static_cast<std::uint32_t>(DistanceStarts[symbol]) << 16 | bits << 8 |
         (bits + DistanceExtraBits[symbol]);
}

constexpr unsigned ReverseByte(unsigned b) {
  unsigned r = 0;
  for (unsigned i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
  return r;
}
struct ReversedBytes {
  std::uint8_t Of[256];
  constexpr ReversedBytes() : Of() {
    for (unsigned b = 0; b < 256; ++b) Of[b] = static_cast<std::uint8_t>(ReverseByte(b));
  }
};
constexpr ReversedBytes Reversed;

// The low `length` bits of code in reverse order (length 1 .. 15).
unsigned ReverseCode(unsigned code, unsigned length) {
  const unsigned r = static_cast<unsigned>(Reversed.Of[code & 255u]) << 8 | Reversed.Of[(code >> 8) & 255u];
  return r >> (16 - length);
}

// Builds the tables of one code. Accepted, as by the Inflater: a complete
// code, an empty one (every lookup invalid), and a lone code of 1 bit (its
// free pattern invalid); refused: an over-subscribed code and any other
// incomplete one. shortest: the shortest length (16 for an empty code).
template <class Entry, class Make>
bool BuildCode(const std::uint8_t* lengths, unsigned count, unsigned top, Entry* table,
               std::size_t capacity, Entry invalid, Entry link, Make make, unsigned& shortest) {
  unsigned perLength[16] = {};
  for (unsigned i = 0; i < count; ++i) ++perLength[lengths[i]];
  const unsigned used = count - perLength[0];
  const unsigned topSize = 1u << top;
  table[0] = invalid;
  shortest = 16;
  if (used == 0) {
    std::fill(table, table + topSize, invalid);
    return true;
  }
  int left = 1;
  unsigned maxLength = 0;
  for (unsigned length = 1; length <= 15; ++length) {
    left = left * 2 - static_cast<int>(perLength[length]);
    if (left < 0) return false;
    if (perLength[length] != 0) {
      maxLength = length;
      shortest = std::min(shortest, length);
    }
  }
  if (left != 0 && !(used == 1 && perLength[1] == 1)) return false;

  // Canonical codes: the first code of each length follows the last of
  // the length before.
  unsigned nextCode[16] = {};
  unsigned code = 0;
  for (unsigned length = 2; length <= 15; ++length) {
    code = (code + perLength[length - 1]) << 1;
    nextCode[length] = code;
  }
  // The symbols by length, in symbol order within one.
  unsigned place[17] = {};
  for (unsigned length = 1; length <= 15; ++length) place[length + 1] = place[length] + perLength[length];
  std::uint16_t sorted[320];
  for (unsigned symbol = 0; symbol < count; ++symbol)
    if (lengths[symbol] != 0) sorted[place[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
  // The top level, each code written once: the codes of one length go into
  // the first 2^length entries, which are then doubled for the next, so
  // every index ends with the code in its low bits; the prefixes of longer
  // codes and a lone code's free pattern keep the first fill's invalid.
  unsigned k = 0;
  const unsigned first = std::min(shortest, top);
  std::fill(table + 1, table + (1u << first), invalid);
  unsigned filled = 1u << first;
  for (unsigned length = first; length <= std::min(top, maxLength); ++length) {
    if (length > first) {
      std::copy(table, table + filled, table + filled);
      filled *= 2;
    }
    for (unsigned end = k + perLength[length]; k < end; ++k)
      table[ReverseCode(nextCode[length]++, length)] = make(sorted[k], length);
  }
  for (; filled < topSize; filled *= 2) std::copy(table, table + filled, table + filled);
  // The longer codes, each at every index of its sub-table that agrees
  // with it in its bits.
  const unsigned subBits = maxLength > top ? maxLength - top : 0;
  std::size_t subNext = topSize;
  for (unsigned length = top + 1; length <= maxLength; ++length) {
    for (unsigned end = k + perLength[length]; k < end; ++k) {
      const unsigned reversed = ReverseCode(nextCode[length]++, length);
      const unsigned prefix = reversed & (topSize - 1);
      if (table[prefix] == invalid) {
        // The bound above holds for every complete code; the check keeps
        // the memory safe should it not.
        if (subNext + (std::size_t{1} << subBits) > capacity) return false;
        std::fill(table + subNext, table + subNext + (1u << subBits), invalid);
        table[prefix] = static_cast<Entry>(link | static_cast<Entry>(subNext) << 16 |
                                           static_cast<Entry>(subBits << 8 | top));
        subNext += std::size_t{1} << subBits;
      }
      Entry* sub = table + Field16(table[prefix]);
      const Entry entry = make(sorted[k], length - top);
      for (unsigned i = reversed >> top; i < (1u << subBits); i += 1u << (length - top)) sub[i] = entry;
    }
  }
  return true;
}

bool BuildLiteralCode(const std::uint8_t* lengths, unsigned count, Tables& t) {
  return BuildCode<std::uint64_t>(lengths, count, LiteralBits, t.Literal, LiteralCapacity,
                                  InvalidLiteral, LiteralLink, LiteralEntry, t.Shortest);
}
bool BuildDistanceCode(const std::uint8_t* lengths, unsigned count, Tables& t) {
  unsigned shortest;
  return BuildCode<std::uint64_t>(lengths, count, DistanceBits, t.Distance, DistanceCapacity,
                                  std::uint64_t{InvalidDistance}, std::uint64_t{DistanceLink},
                                  DistanceEntry, shortest);
}
bool BuildCodeLengthCode(const std::uint8_t* lengths, Tables& t) {
  unsigned shortest;
  return BuildCode<std::uint32_t>(
      lengths, 19, CodeLengthBits, t.CodeLength, std::size_t{1} << CodeLengthBits, InvalidDistance,
      DistanceLink, [](unsigned symbol, unsigned bits) { return static_cast<std::uint32_t>(symbol << 16 | bits); },
      shortest);
}

// The packed top level: at each index, after a literal in its low bits,
// the code in the bits above that one's, and so on, as long as each is a
// literal whose code lies within the bits the index still has (an index
// shifted right has zeros above: a code reaching into them is not taken);
// a single literal followed by a length code within them makes one entry
// with the length (its extra bits come from the register, above the
// entry's codes). shortest: the shortest code of any symbol.
void PackLiterals(const std::uint64_t* single, std::uint64_t* packed, unsigned shortest) {
  constexpr unsigned width = LiteralBits;
  std::memcpy(packed, single, sizeof(std::uint64_t) << width);
  if (shortest >= width) return;
  // Only a literal of at most width - shortest bits can have a code after
  // it. Each such literal code once, at the index equal to its code, and
  // then every index that agrees with it in its bits.
  const unsigned maxFirst = width - shortest;
  for (unsigned code = 0; code < (1u << maxFirst); ++code) {
    const std::uint64_t first = single[code];
    const unsigned firstBits = Consumed(first);
    if (RunLength(first) == 0 || firstBits > maxFirst || (code >> firstBits) != 0) continue;
    const std::uint64_t firstValue = first & 0xFFFF0000u;
    const unsigned left = width - firstBits;
    for (unsigned rest = 0; rest < (1u << left); ++rest) {
      const std::uint64_t second = single[rest];
      const unsigned secondBits = Consumed(second);
      std::uint64_t entry = first;
      if (RunLength(second) != 0 && secondBits <= left) {
        const unsigned used = firstBits + secondBits;
        entry = firstValue | (second & 0xFFFF0000u) << 16 | 2u << 6 | used;
        const std::uint64_t third = single[rest >> secondBits];
        if (RunLength(third) != 0 && used + Consumed(third) <= width)
          entry = (entry & ~std::uint64_t{255}) | (third & 0xFFFF0000u) << 32 | 3u << 6 |
                  (used + Consumed(third));
      } else if ((second & (RunField | EndOfBlock | LiteralLink)) == 0 && InnerBits(second) <= left) {
        entry = (second & 0xFFFF0000u) | firstValue << 16 | LiteralFirst |
                (firstBits + InnerBits(second)) << 8 | (firstBits + secondBits);
      }
      packed[code | rest << firstBits] = entry;
    }
  }
}

// ---- Output ----
template <class T>
inline void Move16(T* to, const T* from) {
  std::uint8_t block[16];
  std::memcpy(block, from, 16);
  std::memcpy(to, block, 16);
}
template <class T>
inline void Move8(T* to, const T* from) {
  std::uint64_t word;
  std::memcpy(&word, from, 8);
  std::memcpy(to, &word, 8);
}

// The literals of a packed entry at `to`; writes four elements, those past
// its literals not yet produced.
template <class T>
inline void StoreRun(T* to, std::uint64_t entry) {
  const std::uint64_t values = entry >> 16;  // 16 bits each, the first lowest
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(T) == 2) {
      std::memcpy(to, &values, 8);
    } else {
      const std::uint32_t bytes = static_cast<std::uint32_t>((values & 0xFFu) | ((values >> 8) & 0xFF00u) |
                                                             ((values >> 16) & 0xFF0000u));
      std::memcpy(to, &bytes, 4);
    }
  } else {
    for (unsigned i = 0; i < 3; ++i) to[i] = static_cast<T>(values >> (16 * i));
  }
}

// A match of `length` elements from `distance` back, with the result of a
// forward copy one element at a time (a source closer than the length
// repeats what the match has just written). Writes up to 16 elements past
// the match's end (the buffer's slack takes them), elements not yet
// produced.
template <class T>
inline void CopyMatch(T* to, unsigned distance, unsigned length) {
  constexpr unsigned PerMove = 16 / sizeof(T);
  const T* from = to - distance;
  T* const end = to + length;
  if (distance >= PerMove) [[likely]] {
    // Each 16-byte move reads only elements already final: the source lies
    // at least 16 bytes behind its target.
    Move16(to, from);
    if (length > PerMove) {
      to += PerMove;
      from += PerMove;
      do {
        Move16(to, from);
        to += PerMove;
        from += PerMove;
      } while (to < end);
    }
  } else if (distance == 1) {
    // One element repeated, in 8-byte words, at least two.
    std::uint64_t word = *from;
    word *= sizeof(T) == 2 ? 0x0001000100010001u : 0x0101010101010101u;
    std::memcpy(to, &word, 8);
    do {
      std::memcpy(to + 8 / sizeof(T), &word, 8);
      to += 8 / sizeof(T);
    } while (to + 8 / sizeof(T) < end);
  } else if (sizeof(T) == 1 && distance >= 8) {
    // 8 .. 15 bytes behind: 8-byte moves read only final bytes.
    do {
      Move8(to, from);
      to += 8;
      from += 8;
    } while (to < end);
  } else {
    // Closer than a move: each move, read `distance` elements behind its
    // target, starts with that many final elements, and those are all that
    // stay of its store (the next move overwrites the rest).
    do {
      Move16(to, to - distance);
      to += distance;
    } while (to < end);
  }
}

// lastMarker after a match of length 1 .. 8 at pos: the highest index of
// out[pos .. pos + length) that holds a marker, else lastMarker. Reads the
// eight elements from pos, which every copy writes.
inline std::int64_t ShortMatchMarker(const std::uint16_t* out, std::size_t pos, unsigned length,
                                     std::int64_t lastMarker) {
  std::uint64_t low, high;
  std::memcpy(&low, out + pos, 8);
  std::memcpy(&high, out + pos + 4, 8);
  if constexpr (std::endian::native != std::endian::little) {
    for (unsigned n = length; n > 0; --n)
      if (out[pos + n - 1] >= 256) return static_cast<std::int64_t>(pos + n - 1);
    return lastMarker;
  }
  // The high bytes of the match's elements: element i at bits 16 i + 8 ..
  const unsigned lowBits = 16 * std::min(length, 4u);
  const unsigned highBits = length > 4 ? 16 * (length - 4) : 0;
  low &= 0xFF00FF00FF00FF00u & (lowBits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << lowBits) - 1);
  high &= 0xFF00FF00FF00FF00u & (highBits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << highBits) - 1);
  const std::int64_t inHigh = static_cast<std::int64_t>(pos + 4) + (63 - std::countl_zero(high)) / 16;
  const std::int64_t inLow = static_cast<std::int64_t>(pos) + (63 - std::countl_zero(low)) / 16;
  return high != 0 ? inHigh : low != 0 ? inLow : lastMarker;
}

// The highest index in out[pos .. pos + length) that holds a marker after
// a match from `back` behind, or -1; no marker lies beyond lastMarker, so a
// match that does not overlap itself has none past its source's part up to
// there.
inline std::int64_t HighestMarker(const std::uint16_t* out, std::size_t pos, unsigned back,
                                  unsigned length, std::int64_t lastMarker) {
  std::size_t n = length;
  if (back >= length)
    n = std::min<std::size_t>(n, static_cast<std::size_t>(lastMarker - static_cast<std::int64_t>(pos - back) + 1));
  if constexpr (std::endian::native == std::endian::little) {
    // Four symbols a word: a marker (256 and up) has a high byte.
    while (n >= 4) {
      std::uint64_t word;
      std::memcpy(&word, out + pos + n - 4, 8);
      word &= 0xFF00FF00FF00FF00u;
      if (word != 0)
        return static_cast<std::int64_t>(pos + n - 4 + static_cast<unsigned>(63 - std::countl_zero(word)) / 16);
      n -= 4;
    }
  }
  for (; n > 0; --n)
    if (out[pos + n - 1] >= 256) return static_cast<std::int64_t>(pos + n - 1);
  return -1;
}

}  // namespace

PieceDecoder::PieceDecoder(ByteSource& source, std::uint8_t* inputBuffer, std::size_t inputSize,
                           Tables& tables)
    : source_(source), input_(inputBuffer), inputSize_(inputSize), tables_(tables) {}

void PieceDecoder::Start(std::uint64_t startBit) {
  const std::uint64_t byte = startBit >> 3;
  const bool inBuffer = byte >= inputBase_ && byte - inputBase_ <= have_ &&
                        (byte - inputBase_ + 65536 <= have_ || inputBase_ + have_ >= source_.Size());
  if (inBuffer) {
    next_ = static_cast<std::size_t>(byte - inputBase_);
  } else {
    inputBase_ = byte;
    next_ = 0;
    have_ = byte < source_.Size() ? source_.ReadAt(byte, input_, inputSize_) : 0;
  }
  if (observer_ != nullptr && next_ < have_)
    observer_->Loaded(inputBase_ + next_, input_ + next_, have_ - next_);
  padded_ = 0;
  bits_ = 0;
  count_ = 0;
  Refill();
  bits_ >>= startBit & 7;
  count_ -= static_cast<unsigned>(startBit & 7);
  inBlock_ = false;
  final_ = false;
  finalDone_ = false;
  blocks_ = 0;
  startBit_ = startBit;
  stopIndex_ = 0;
}

void PieceDecoder::SetStops(const std::uint64_t* stops, std::size_t count) {
  stops_ = stops;
  stopCount_ = count;
  stopIndex_ = 0;
}

void PieceDecoder::SetAbort(const std::atomic<std::size_t>* flag, std::size_t value) {
  abortFlag_ = flag;
  abortValue_ = value;
}

std::uint64_t PieceDecoder::BitPosition() const {
  return (inputBase_ + next_ + padded_) * 8 - count_;
}

void PieceDecoder::RefillSlow() {
  if (have_ - next_ < 8) {
    const std::size_t rest = have_ - next_;
    std::memmove(input_, input_ + next_, rest);
    inputBase_ += next_;
    next_ = 0;
    have_ = rest;
    const std::uint64_t offset = inputBase_ + have_;
    if (offset < source_.Size()) {
      const std::size_t got = source_.ReadAt(offset, input_ + have_, inputSize_ - have_);
      if (observer_ != nullptr && got > 0) observer_->Loaded(offset, input_ + have_, got);
      have_ += got;
    }
  }
  if (next_ + 8 <= have_) {
    Refill();
    return;
  }
  // The end of the source: zero bytes behind it, counted, so that a
  // decoding that reads into them is found out.
  while (count_ <= 56) {
    std::uint64_t byte = 0;
    if (next_ < have_) byte = input_[next_++];
    else ++padded_;
    bits_ |= byte << count_;
    count_ += 8;
  }
}

bool PieceDecoder::ReadDynamicHeader() {
  const unsigned literalCount = 257 + Bits(5);
  const unsigned distanceCount = 1 + Bits(5);
  const unsigned lengthCodes = 4 + Bits(4);
  if (literalCount > 286 || distanceCount > 30) return false;
  std::uint8_t codeLengths[19] = {};
  for (unsigned i = 0; i < lengthCodes; ++i)
    codeLengths[CodeLengthOrder[i]] = static_cast<std::uint8_t>(Bits(3));
  if (!BuildCodeLengthCode(codeLengths, tables_)) return false;
  // Both codes' lengths as one list; a repeat may run from one into the
  // other. Code 16 repeats the previous length, 0 when there is none, and
  // after 17 or 18 the previous length is 0.
  std::uint8_t lengths[286 + 30];
  const unsigned total = literalCount + distanceCount;
  unsigned position = 0;
  std::uint8_t previous = 0;
  while (position < total) {
    Refill();
    const std::uint32_t entry = tables_.CodeLength[bits_ & ((1u << CodeLengthBits) - 1)];
    if ((entry & DistanceLink) != 0) return false;
    bits_ >>= Consumed(entry);
    count_ -= Consumed(entry);
    const unsigned symbol = Field16(entry);
    if (symbol < 16) {
      lengths[position++] = static_cast<std::uint8_t>(symbol);
      previous = static_cast<std::uint8_t>(symbol);
      continue;
    }
    unsigned repeat;
    std::uint8_t repeated = 0;
    if (symbol == 16) {
      repeat = 3 + Bits(2);
      repeated = previous;
    } else if (symbol == 17) {
      repeat = 3 + Bits(3);
    } else {
      repeat = 11 + Bits(7);
    }
    previous = repeated;
    if (position + repeat > total) return false;
    std::fill(lengths + position, lengths + position + repeat, repeated);
    position += repeat;
  }
  tables_.FixedBuilt = false;
  return BuildLiteralCode(lengths, literalCount, tables_) &&
         BuildDistanceCode(lengths + literalCount, distanceCount, tables_);
}

bool PieceDecoder::ReadBlockHeader() {
  final_ = Bits(1) != 0;
  blockType_ = static_cast<int>(Bits(2));
  packed_ = false;
  packLeft_ = PackAfter;
  switch (blockType_) {
    case 0: {
      // The rest of the current byte is dropped; LEN and NLEN follow.
      const unsigned spare = count_ & 7u;
      bits_ >>= spare;
      count_ -= spare;
      const std::uint32_t length = Bits(16);
      const std::uint32_t complement = Bits(16);
      if (length != (~complement & 0xFFFFu)) return false;
      storedLeft_ = length;
      return true;
    }
    case 1: {
      if (!tables_.FixedBuilt) {
        std::uint8_t lengths[288];
        std::fill(lengths, lengths + 144, std::uint8_t{8});
        std::fill(lengths + 144, lengths + 256, std::uint8_t{9});
        std::fill(lengths + 256, lengths + 280, std::uint8_t{7});
        std::fill(lengths + 280, lengths + 288, std::uint8_t{8});
        BuildLiteralCode(lengths, 288, tables_);
        // 32 five-bit codes: 30 and 31 are invalid distance symbols.
        std::fill(lengths, lengths + 32, std::uint8_t{5});
        BuildDistanceCode(lengths, 32, tables_);
        tables_.FixedBuilt = true;
      }
      return true;
    }
    case 2:
      return ReadDynamicHeader();
    default:
      return false;
  }
}

// Each loop out of line in the hot text section, aligned to a cache line,
// so that where its loops lie does not move with the code linked before it.
template <class T, bool Markers>
[[gnu::noinline, gnu::hot, gnu::aligned(64)]] Stop PieceDecoder::Run(T* out, std::size_t& pos, std::size_t limit, std::int64_t* lastMarker,
                       std::size_t trackLimit) {
  const std::uint64_t* const single = tables_.Literal;
  const std::uint64_t* const distance = tables_.Distance;
  for (;;) {
    if (!inBlock_) {
      if (finalDone_) return Stop::End;
      if (blocks_ > 0) {
        if (firstOnly_) return Stop::Boundary;
        const std::uint64_t at = BitPosition();
        while (stopIndex_ < stopCount_ && stops_[stopIndex_] < at) ++stopIndex_;
        if (stopIndex_ < stopCount_ && stops_[stopIndex_] == at) return Stop::Boundary;
        if (abortFlag_ != nullptr && abortFlag_->load(std::memory_order_relaxed) > abortValue_)
          return Stop::Aborted;
      }
      if (!ReadBlockHeader() || BitPosition() > source_.Size() * 8) return Stop::Error;
      inBlock_ = true;
    }
    if (blockType_ == 0) {
      while (storedLeft_ > 0) {
        if (pos >= limit) return Stop::Full;
        if constexpr (Markers) {
          if (static_cast<std::int64_t>(pos) - *lastMarker > static_cast<std::int64_t>(History))
            return Stop::Clean;
        }
        out[pos++] = static_cast<T>(Bits(8));
        --storedLeft_;
      }
      if (BitPosition() > source_.Size() * 8) return Stop::Error;
    } else {
      // The codes of the block, on local copies of the bit state (stores
      // through out may alias the members when T is a byte).
      std::uint64_t bits = bits_;
      unsigned count = count_;
      std::size_t next = next_;
      const std::uint8_t* const input = input_;
      std::size_t have = have_;
      // Position and marker bound in locals too.
      std::size_t at = pos;
      std::int64_t marker = Markers ? *lastMarker : 0;
      // Where the block's table gets packed (PackAfter elements in).
      const std::size_t packAt = packed_ ? 0 : at + packLeft_;
      const std::uint64_t* literal = packed_ ? tables_.Packed : single;
      // The last element a fast step may start at: from there it writes at
      // most FastRoom - 1 elements (three runs of three literals, a literal
      // and a match), and its codes start at most FirstCodes after it, so
      // that neither a full buffer nor, with markers, the markers' end or
      // the tracking limit can come inside it.
      constexpr std::size_t FastRoom = 9 + 1 + MaxMatch + 4;
      constexpr std::size_t FirstCodes = 10;
      // The part that does not move with the markers, and the whole (the
      // marker bound is at least -1, so the markers' part is positive).
      const auto fixedEnd = [&] {
        std::size_t end = limit > FastRoom ? limit - FastRoom : 0;
        if constexpr (Markers) end = std::min(end, trackLimit > FirstCodes ? trackLimit - FirstCodes : 0);
        if (!packed_) end = std::min(end, packAt);
        return end;
      };
      std::size_t fixedLast = fixedEnd();
      const auto fastEnd = [&] {
        if constexpr (Markers)
          return std::min(fixedLast, static_cast<std::size_t>(marker + static_cast<std::int64_t>(History - FirstCodes)));
        return fixedLast;
      };
      std::size_t fastLast = fastEnd();
      // In the fast steps only the low 6 bits of count are kept exact: an
      // entry is subtracted whole (its consumed bits are its low 6), which
      // leaves them right modulo 64; the count itself is always below 64.
      // There it counts the guard bits too (see GuardBits), so the same
      // refill fills the register above them.
      const auto refill = [&] {
        const unsigned held = count & 63;
        std::uint64_t word;
        std::memcpy(&word, input + next, 8);
        bits |= word << held;
        next += (63 - held) / 8;
        count = held | 56;
      };
      // The entry of table at the register's next bits, in the guard-bit
      // form: the masked register is the byte offset of the entry.
      const auto entryAt = [](const std::uint64_t* table, std::uint64_t mask, std::uint64_t reg) {
        std::uint64_t found;
        std::memcpy(&found, reinterpret_cast<const std::uint8_t*>(table) + (reg & mask << GuardBits), sizeof found);
        return found;
      };
      const auto literalAt = [&](std::uint64_t reg) { return entryAt(literal, LiteralMask, reg); };
      const auto distanceAt = [&](std::uint64_t reg) { return entryAt(distance, DistanceMask, reg); };
      Stop stop = Stop::End;  // End: the end-of-block code
      for (;;) {
        if (!packed_ && at >= packAt) {
          PackLiterals(single, tables_.Packed, tables_.Shortest);
          packed_ = true;
          literal = tables_.Packed;
          fixedLast = fixedEnd();
          fastLast = fastEnd();
        }
        // Fast steps, on the register GuardBits up. Each starts with at
        // least 13 bits of the stream in the register (a refill loads all
        // 61 above the guard bits, a step consumes at most 48 after its
        // last refill), so its first lookup comes before its refill, off
        // the refill's dependency chain. After the refill the register
        // holds 53 or more bits: up to three literal runs take 33, and
        // before a length, when a run came first, it is refilled again;
        // the widest length and distance with their extra bits take 48.
        if (at <= fastLast && next + 16 <= have) {
          // Into the guard-bit form: a count above FastRegisterBits (a
          // one-code refill counts up to 63) gives its last byte back, which
          // the next refill loads again; the bits above the count stay
          // those of the stream or zero.
          if (count > FastRegisterBits) {
            --next;
            count -= 8;
          }
          bits <<= GuardBits;
          count += GuardBits;
          refill();
          bool stopped = false;
          do {
            std::uint64_t entry = literalAt(bits);
            refill();
            if ((entry & RunField) != 0) {
              StoreRun(out + at, entry);
              at += RunLength(entry);
              bits >>= entry & 63;
              count -= static_cast<unsigned>(entry);
              entry = literalAt(bits);
              if ((entry & RunField) != 0) {
                StoreRun(out + at, entry);
                at += RunLength(entry);
                bits >>= entry & 63;
                count -= static_cast<unsigned>(entry);
                entry = literalAt(bits);
                if ((entry & RunField) != 0) {
                  StoreRun(out + at, entry);
                  at += RunLength(entry);
                  bits >>= entry & 63;
                  count -= static_cast<unsigned>(entry);
                  continue;
                }
              }
              refill();
            }
            if ((entry & (EndOfBlock | LiteralLink)) != 0) [[unlikely]] {
              if ((entry & EndOfBlock) == 0) {
                // A code longer than the top level, or none.
                if (Field16(entry) == 0) {
                  stop = Stop::Error;
                  stopped = true;
                  break;
                }
                bits >>= LiteralBits;
                count -= LiteralBits;
                entry = single[Field16(entry) + ((bits >> GuardBits) & ((1u << InnerBits(entry)) - 1))];
                if ((entry & RunField) != 0) {
                  out[at++] = static_cast<T>(entry >> 16);
                  bits >>= entry & 63;
                  count -= static_cast<unsigned>(entry);
                  continue;
                }
              }
              if ((entry & (EndOfBlock | LiteralLink)) != 0) {
                if ((entry & EndOfBlock) != 0) {
                  bits >>= entry & 63;
                  count -= static_cast<unsigned>(entry);
                } else {
                  stop = Stop::Error;
                }
                stopped = true;
                break;
              }
            }
            // A length, a literal before it when the entry has one: its
            // value is stored either way and counted only then (the match
            // overwrites it otherwise).
            out[at] = static_cast<T>(entry >> 32);
            at += (entry & LiteralFirst) != 0 ? 1 : 0;
            const unsigned length = EntryValueFrom(entry, bits >> GuardBits);
            bits >>= entry & 63;
            count -= static_cast<unsigned>(entry);
            std::uint64_t code = distanceAt(bits);
            if ((code & DistanceLink) != 0) [[unlikely]] {
              if (Field16(code) == 0) {
                stop = Stop::Error;
                stopped = true;
                break;
              }
              bits >>= DistanceBits;
              count -= DistanceBits;
              code = distance[Field16(code) + ((bits >> GuardBits) & ((1u << InnerBits(code)) - 1))];
              if ((code & DistanceLink) != 0) {
                stop = Stop::Error;
                stopped = true;
                break;
              }
            }
            const unsigned back = EntryValueFrom(code, bits >> GuardBits);
            bits >>= code & 63;
            count -= static_cast<unsigned>(code);
            CopyMatch(out + at, back, length);
            if constexpr (Markers) {
              if (length <= 8) {
                // The usual short match: its eight elements looked at
                // without a branch (a copy writes at least eight).
                marker = ShortMatchMarker(out, at, length, marker);
                fastLast = fastEnd();
              } else if (static_cast<std::int64_t>(at - back) <= marker) {
                // Only a copy from where markers may be can bring one.
                const std::int64_t found = HighestMarker(out, at, back, length, marker);
                if (found >= 0) {
                  marker = found;
                  fastLast = fastEnd();
                }
              }
            }
            at += length;
          } while (at <= fastLast && next + 16 <= have);
          count = (count & 63) - GuardBits;
          bits >>= GuardBits;
          if (stopped) break;
          continue;
        }

        // One code, with every check before it.
        if (at + MaxMatch > limit) {
          stop = Stop::Full;
          break;
        }
        if constexpr (Markers) {
          if (static_cast<std::int64_t>(at) - marker > static_cast<std::int64_t>(History)) {
            stop = Stop::Clean;
            break;
          }
          if (at > trackLimit) {
            stop = Stop::Untracked;
            break;
          }
        }
        // 48 bits cover the widest code: length code, its extra bits, the
        // distance code and its extra bits.
        if (count < 48) {
          if (next + 8 <= have) [[likely]] {
            refill();
          } else {
            bits_ = bits;
            count_ = count;
            next_ = next;
            RefillSlow();
            bits = bits_;
            count = count_;
            next = next_;
            have = have_;
            if (padded_ > 8) {
              stop = Stop::Error;
              break;
            }
          }
        }
        std::uint64_t entry = single[bits & LiteralMask];
        if ((entry & LiteralLink) != 0) {
          if (Field16(entry) == 0) {
            stop = Stop::Error;
            break;
          }
          bits >>= LiteralBits;
          count -= LiteralBits;
          entry = single[Field16(entry) + (bits & ((1u << InnerBits(entry)) - 1))];
          if ((entry & LiteralLink) != 0) {
            stop = Stop::Error;
            break;
          }
        }
        if ((entry & RunField) != 0) {
          out[at++] = static_cast<T>(entry >> 16);
          bits >>= entry & 63;
          count -= Consumed(entry);
          continue;
        }
        if ((entry & EndOfBlock) != 0) {
          bits >>= entry & 63;
          count -= Consumed(entry);
          break;
        }
        const unsigned length = EntryValueFrom(entry, bits);
        bits >>= entry & 63;
        count -= Consumed(entry);
        std::uint64_t code = distance[bits & DistanceMask];
        if ((code & DistanceLink) != 0) {
          if (Field16(code) == 0) {
            stop = Stop::Error;
            break;
          }
          bits >>= DistanceBits;
          count -= DistanceBits;
          code = distance[Field16(code) + (bits & ((1u << InnerBits(code)) - 1))];
          if ((code & DistanceLink) != 0) {
            stop = Stop::Error;
            break;
          }
        }
        const unsigned back = EntryValueFrom(code, bits);
        bits >>= code & 63;
        count -= Consumed(code);
        CopyMatch(out + at, back, length);
        if constexpr (Markers) {
          if (static_cast<std::int64_t>(at - back) <= marker) {
            const std::int64_t found = HighestMarker(out, at, back, length, marker);
            if (found >= 0) {
              marker = found;
              fastLast = fastEnd();
            }
          }
        }
        at += length;
      }
      bits_ = bits;
      count_ = count;
      next_ = next;
      pos = at;
      if constexpr (Markers) *lastMarker = marker;
      if (!packed_) packLeft_ = packAt > pos ? packAt - pos : 0;
      if (stop != Stop::End) return stop;
      if (BitPosition() > source_.Size() * 8) return Stop::Error;
    }
    inBlock_ = false;
    ++blocks_;
    if (final_) finalDone_ = true;
  }
}

Stop PieceDecoder::Decode(std::uint16_t* out, std::size_t& pos, std::size_t limit,
                          std::int64_t& lastMarker, std::size_t trackLimit) {
  return Run<std::uint16_t, true>(out, pos, limit, &lastMarker, trackLimit);
}

Stop PieceDecoder::DecodeSymbols(std::uint16_t* out, std::size_t& pos, std::size_t limit) {
  return Run<std::uint16_t, false>(out, pos, limit, nullptr, 0);
}

Stop PieceDecoder::Decode(std::uint8_t* out, std::size_t& pos, std::size_t limit) {
  return Run<std::uint8_t, false>(out, pos, limit, nullptr, 0);
}

namespace {

// The code space four 3-bit code lengths take, in 128ths (a length l takes
// 128 >> l; 0 is no code): a code-length code is complete at 128.
struct CodeSpaceTable {
  std::uint16_t Of[4096];
  constexpr CodeSpaceTable() : Of() {
    for (unsigned v = 0; v < 4096; ++v) {
      unsigned space = 0;
      for (unsigned i = 0; i < 4; ++i) {
        const unsigned length = (v >> (3 * i)) & 7u;
        if (length != 0) space += 128u >> length;
      }
      Of[v] = static_cast<std::uint16_t>(space);
    }
  }
};
constexpr CodeSpaceTable CodeSpace;

}  // namespace

std::uint64_t FindBlockStart(PieceDecoder& decoder, ByteSource& source, std::uint64_t fromBit,
                             std::uint64_t toBit, std::uint8_t* scratch, std::size_t scratchSize) {
  bool historySet = false;
  constexpr std::size_t Block = 4096;
  std::uint8_t window[Block + 16];
  decoder.StopAfterFirstBlock(true);
  decoder.SetStops(nullptr, 0);
  std::uint64_t found = UINT64_MAX;
  for (std::uint64_t blockStart = fromBit >> 3; blockStart * 8 < toBit && found == UINT64_MAX;
       blockStart += Block) {
    std::memset(window, 0, sizeof window);
    const std::size_t got = source.ReadAt(blockStart, window, sizeof window);
    if (got < 8) break;
    const std::uint64_t firstBit = std::max(fromBit, blockStart * 8);
    const std::uint64_t lastBit = std::min(toBit, (blockStart + Block) * 8);
    // 48 bit offsets a load: a candidate is not final, has dynamic codes
    // (its first three bits 0, 0, 1) and at most 286 and 30 codes (neither
    // 5-bit count 30 or 31, whose four high bits are all 1), which the bits
    // of the word show for every offset at once.
    for (std::uint64_t base = firstBit & ~std::uint64_t{7}; base < lastBit && found == UINT64_MAX;
         base += 48) {
      std::uint64_t w;
      std::memcpy(&w, window + ((base >> 3) - blockStart), 8);
      std::uint64_t candidates = ~w & ~(w >> 1) & (w >> 2);
      candidates &= ~((w >> 4) & (w >> 5) & (w >> 6) & (w >> 7));
      candidates &= ~((w >> 9) & (w >> 10) & (w >> 11) & (w >> 12));
      candidates &= (std::uint64_t{1} << 48) - 1;
      if (base < firstBit) candidates &= ~std::uint64_t{0} << (firstBit - base);
      if (lastBit - base < 48) candidates &= (std::uint64_t{1} << (lastBit - base)) - 1;
      while (candidates != 0) {
        const std::uint64_t bit = base + static_cast<unsigned>(std::countr_zero(candidates));
        candidates &= candidates - 1;
        const std::size_t at = static_cast<std::size_t>((bit >> 3) - blockStart);
        if (at + 16 > got) continue;
        std::uint64_t word;
        std::memcpy(&word, window + at, 8);
        word >>= bit & 7;
        // The code-length code must be complete. Its 3-bit lengths start
        // 17 bits after the block start: 57 bits from one load.
        const unsigned lengthCodes = 4 + static_cast<unsigned>((word >> 13) & 15u);
        const unsigned field = static_cast<unsigned>(bit & 7) + 17;
        std::uint64_t lengths;
        std::memcpy(&lengths, window + at + field / 8, 8);
        lengths >>= field % 8;
        const std::uint64_t given = lengths & ((std::uint64_t{1} << (3 * lengthCodes)) - 1);
        unsigned space = 0;
        for (unsigned shift = 0; shift < 60; shift += 12) space += CodeSpace.Of[(given >> shift) & 4095u];
        if (space != 128) continue;
        // The first block into bytes on a made-up history: whether a
        // block decodes does not depend on the bytes it copies, only on
        // its codes and distances (any distance reaches into the 32 KiB).
        if (!historySet) {
          std::memset(scratch, 0, History);
          historySet = true;
        }
        decoder.Start(bit);
        std::size_t pos = History;
        const Stop stop = decoder.Decode(scratch, pos, scratchSize - Slack);
        if (stop == Stop::Boundary || stop == Stop::Full) {
          found = bit;
          break;
        }
      }
    }
  }
  decoder.StopAfterFirstBlock(false);
  return found;
}

void ResolveSymbols(const std::uint16_t* symbols, std::size_t count, const std::uint8_t* values,
                    std::uint8_t* out) {
  std::size_t k = 0;
#if defined(__SSE2__)
  // Sixteen at a time: a group without a marker (no symbol with a high
  // byte) is its bytes, packed in one step; the others one by one.
  const __m128i zero = _mm_setzero_si128();
  for (; k + 16 <= count; k += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + k));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + k + 8));
    const __m128i highBytes = _mm_srli_epi16(_mm_or_si128(low, high), 8);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(highBytes, zero)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(low, high));
    } else {
      for (std::size_t i = k; i < k + 16; ++i) out[i] = values[symbols[i]];
    }
  }
#endif
  for (; k < count; ++k) out[k] = values[symbols[k]];
}

std::uint32_t CombineAdler32(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
  constexpr std::uint32_t Modulus = 65521;
  const std::uint32_t remainder = static_cast<std::uint32_t>(secondLength % Modulus);
  const std::uint32_t s1First = first & 0xFFFF;
  const std::uint32_t s2First = first >> 16;
  // s1 of the whole: s1 of both less the start value 1 of the second; s2:
  // both s2 plus the second's length times the first's s1 (less the 1 that
  // the second's own s2 already counted).
  std::uint64_t s1 = static_cast<std::uint64_t>(s1First) + (second & 0xFFFF) + Modulus - 1;
  std::uint64_t s2 = static_cast<std::uint64_t>(remainder) * s1First % Modulus + s2First +
                     (second >> 16) + Modulus - remainder;
  s1 %= Modulus;
  s2 %= Modulus;
  return static_cast<std::uint32_t>(s2 << 16 | s1);
}

namespace {

// Product of two polynomials over GF(2) modulo the CRC polynomial, in the
// reflected bit order of the CRC register (bit 31 is x^0).
std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b & 1u) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

// x^(8 n) modulo the polynomial: the register's shift over n zero bytes.
std::uint32_t ShiftForBytes(std::uint64_t n) {
  std::uint32_t result = 1u << 31;  // x^0
  std::uint32_t square = 1u << 23;  // x^8
  while (n != 0) {
    if ((n & 1u) != 0) result = MultiplyModP(square, result);
    square = MultiplyModP(square, square);
    n >>= 1;
  }
  return result;
}

}  // namespace

std::uint32_t CombineCrc32(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
  return MultiplyModP(ShiftForBytes(secondLength), first) ^ second;
}

}  // namespace ParallelInflate
