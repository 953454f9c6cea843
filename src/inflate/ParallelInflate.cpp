// The piece decoder of the parallel image-data check: canonical prefix
// codes in two-level tables, a 64-bit bit register over a buffer of the
// source, and one decode loop for 16-bit symbols (with markers for the
// unknown history) and for bytes. It accepts exactly the streams the
// Inflater accepts, or fewer (a code the Inflater would take as incomplete
// but valid, such as a lone 1-bit code, is taken the same way here).
#include "inflate/ParallelInflate.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "inflate/InflateInternal.h"

namespace ParallelInflate {

namespace {

// ---- Table entries, packed into 32 bits ----
//   bits  0 ..  3  extra bits of a length or distance (0 .. 13)
//   bits  4 ..  7  kind
//   bits  8 .. 15  bits of the code (a link: the width of its sub-table)
//   bits 16 .. 31  literal byte, base length or distance, symbol, or the
//                  index of the sub-table
enum Kind : std::uint32_t { KindValue = 0, KindLiteral = 1, KindEnd = 2, KindLink = 3, KindInvalid = 4 };
constexpr std::uint32_t MakeEntry(std::uint32_t kind, std::uint32_t bits, std::uint32_t value,
                                  std::uint32_t extra = 0) {
  return extra | kind << 4 | bits << 8 | value << 16;
}
constexpr std::uint32_t EntryKind(std::uint32_t e) { return (e >> 4) & 15u; }
constexpr unsigned EntryBits(std::uint32_t e) { return (e >> 8) & 255u; }
constexpr unsigned EntryExtra(std::uint32_t e) { return e & 15u; }
constexpr unsigned EntryValue(std::uint32_t e) { return e >> 16; }
constexpr std::uint32_t InvalidEntry = MakeEntry(KindInvalid, 0, 0);

constexpr unsigned LiteralBits = 10;
constexpr unsigned DistanceBits = 8;
constexpr unsigned CodeLengthBits = 7;

// The format's constant tables (code length order, length and distance
// bases with their extra bits) are the Inflater's own.
enum class CodeKind { LiteralLength, Distance, CodeLength };

}  // namespace

struct Tables {
  // Top level, then the sub-tables: at most 286 (30) codes are longer than
  // the top level, each with a sub-table of at most 2^(15 - top) entries.
  std::uint32_t Literal[(1u << LiteralBits) + 286 * (1u << (15 - LiteralBits))];
  std::uint32_t Distance[(1u << DistanceBits) + 30 * (1u << (15 - DistanceBits))];
  std::uint32_t CodeLength[1u << CodeLengthBits];
  std::uint16_t SubTableOf[1u << LiteralBits];
  bool FixedBuilt = false;
};

Tables* NewTables() { return new (std::nothrow) Tables; }
void DeleteTables(Tables* tables) { delete tables; }

namespace {

std::uint32_t SymbolEntry(CodeKind kind, unsigned symbol, unsigned bits) {
  switch (kind) {
    case CodeKind::CodeLength:
      return MakeEntry(KindValue, bits, symbol);
    case CodeKind::Distance:
      if (symbol >= 30) return MakeEntry(KindInvalid, bits, 0);
      return MakeEntry(KindValue, bits, DistanceStarts[symbol], DistanceExtraBits[symbol]);
    case CodeKind::LiteralLength:
      break;
  }
  if (symbol < 256) return MakeEntry(KindLiteral, bits, symbol);
  if (symbol == 256) return MakeEntry(KindEnd, bits, 0);
  if (symbol >= 286) return MakeEntry(KindInvalid, bits, 0);
  return MakeEntry(KindValue, bits, LengthStarts[symbol - 257], LengthExtraBits[symbol - 257]);
}

// Builds the tables of one code. Accepted, as by the Inflater: a complete
// code, an empty one (every lookup invalid), and a lone code of 1 bit (its
// free pattern invalid); refused: an over-subscribed code and any other
// incomplete one.
bool BuildCode(const std::uint8_t* lengths, unsigned count, CodeKind kind, unsigned top,
               std::uint32_t* table, std::uint16_t* subTableOf) {
  unsigned perLength[16] = {};
  for (unsigned i = 0; i < count; ++i) ++perLength[lengths[i]];
  const unsigned used = count - perLength[0];
  const unsigned topSize = 1u << top;
  std::fill(table, table + topSize, InvalidEntry);
  if (used == 0) return true;
  int left = 1;
  unsigned maxLength = 0;
  for (unsigned length = 1; length <= 15; ++length) {
    left = left * 2 - static_cast<int>(perLength[length]);
    if (left < 0) return false;
    if (perLength[length] != 0) maxLength = length;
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
  const unsigned subBits = maxLength > top ? maxLength - top : 0;
  std::size_t subNext = topSize;
  if (subBits > 0) std::fill(subTableOf, subTableOf + topSize, std::uint16_t{0});
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    const unsigned canonical = nextCode[length]++;
    unsigned reversed = 0;
    for (unsigned i = 0; i < length; ++i) reversed |= ((canonical >> i) & 1u) << (length - 1 - i);
    const std::uint32_t entry = SymbolEntry(kind, symbol, length);
    if (length <= top) {
      for (unsigned i = reversed; i < topSize; i += 1u << length) table[i] = entry;
      continue;
    }
    const unsigned prefix = reversed & (topSize - 1);
    if (subTableOf[prefix] == 0) {
      subTableOf[prefix] = static_cast<std::uint16_t>(subNext);
      std::fill(table + subNext, table + subNext + (1u << subBits), InvalidEntry);
      table[prefix] = MakeEntry(KindLink, subBits, static_cast<std::uint32_t>(subNext));
      subNext += 1u << subBits;
    }
    std::uint32_t* sub = table + subTableOf[prefix];
    for (unsigned i = reversed >> top; i < (1u << subBits); i += 1u << (length - top)) sub[i] = entry;
  }
  return true;
}

inline std::uint32_t Lookup(const std::uint32_t* table, unsigned top, std::uint64_t bits) {
  std::uint32_t entry = table[bits & ((1u << top) - 1)];
  if (EntryKind(entry) == KindLink)
    entry = table[EntryValue(entry) + ((bits >> top) & ((1u << EntryBits(entry)) - 1))];
  return entry;
}

template <class T>
inline void CopyMatch(T* out, std::size_t pos, unsigned distance, unsigned length) {
  T* to = out + pos;
  const T* from = to - distance;
  constexpr unsigned PerBlock = 16 / sizeof(T);
  if (distance >= PerBlock) {
    // Each 16-byte move reads only elements already final: the source lies
    // at least 16 bytes behind. The buffer's slack takes the overshoot.
    for (unsigned i = 0; i < length; i += PerBlock) std::memcpy(to + i, from + i, 16);
  } else if (distance == 1) {
    std::fill(to, to + length, *from);
  } else {
    for (unsigned i = 0; i < length; ++i) to[i] = from[i];
  }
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
    if (offset < source_.Size())
      have_ += source_.ReadAt(offset, input_ + have_, inputSize_ - have_);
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
  if (!BuildCode(codeLengths, 19, CodeKind::CodeLength, CodeLengthBits, tables_.CodeLength,
                 tables_.SubTableOf))
    return false;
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
    if (EntryKind(entry) == KindInvalid) return false;
    bits_ >>= EntryBits(entry);
    count_ -= EntryBits(entry);
    const unsigned symbol = EntryValue(entry);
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
  return BuildCode(lengths, literalCount, CodeKind::LiteralLength, LiteralBits, tables_.Literal,
                   tables_.SubTableOf) &&
         BuildCode(lengths + literalCount, distanceCount, CodeKind::Distance, DistanceBits,
                   tables_.Distance, tables_.SubTableOf);
}

bool PieceDecoder::ReadBlockHeader() {
  final_ = Bits(1) != 0;
  blockType_ = static_cast<int>(Bits(2));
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
        BuildCode(lengths, 288, CodeKind::LiteralLength, LiteralBits, tables_.Literal,
                  tables_.SubTableOf);
        // 32 five-bit codes: 30 and 31 are invalid distance symbols.
        std::fill(lengths, lengths + 32, std::uint8_t{5});
        BuildCode(lengths, 32, CodeKind::Distance, DistanceBits, tables_.Distance,
                  tables_.SubTableOf);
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

template <class T, bool Markers>
Stop PieceDecoder::Run(T* out, std::size_t& pos, std::size_t limit, std::int64_t* lastMarker,
                       std::size_t trackLimit) {
  const std::uint32_t* const literal = tables_.Literal;
  const std::uint32_t* const distance = tables_.Distance;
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
      Stop stop = Stop::End;  // End: the end-of-block code
      for (;;) {
        if (pos + MaxMatch > limit) {
          stop = Stop::Full;
          break;
        }
        if constexpr (Markers) {
          if (static_cast<std::int64_t>(pos) - *lastMarker > static_cast<std::int64_t>(History)) {
            stop = Stop::Clean;
            break;
          }
          if (pos > trackLimit) {
            stop = Stop::Untracked;
            break;
          }
        }
        // The first lookup comes before the refill, off its dependency
        // chain, when the register holds the top level's bits already (a
        // refill only adds bits above them).
        std::uint32_t entry = literal[bits & ((1u << LiteralBits) - 1)];
        const bool early = count >= LiteralBits;
        // 48 bits cover the widest code: length code, its extra bits, the
        // distance code and its extra bits.
        if (count < 48) {
          if (next + 8 <= have) [[likely]] {
            std::uint64_t word;
            std::memcpy(&word, input + next, 8);
            bits |= word << count;
            next += (63 - count) / 8;
            count |= 56;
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
        if (!early) entry = literal[bits & ((1u << LiteralBits) - 1)];
        if (EntryKind(entry) == KindLink)
          entry = literal[EntryValue(entry) + ((bits >> LiteralBits) & ((1u << EntryBits(entry)) - 1))];
        const std::uint32_t kind = EntryKind(entry);
        bits >>= EntryBits(entry);
        count -= EntryBits(entry);
        if (kind == KindLiteral) {
          out[pos++] = static_cast<T>(EntryValue(entry));
          // A second literal of the top level in the same step: the
          // register still holds its bits, and the limit's room (a match)
          // takes one more element.
          const std::uint32_t following = literal[bits & ((1u << LiteralBits) - 1)];
          if (EntryKind(following) == KindLiteral && count >= LiteralBits) {
            bits >>= EntryBits(following);
            count -= EntryBits(following);
            out[pos++] = static_cast<T>(EntryValue(following));
          }
          continue;
        }
        if (kind == KindEnd) break;
        if (kind != KindValue) {
          stop = Stop::Error;
          break;
        }
        unsigned extra = EntryExtra(entry);
        const unsigned length = EntryValue(entry) + static_cast<unsigned>(bits & ((1u << extra) - 1));
        bits >>= extra;
        count -= extra;
        entry = Lookup(distance, DistanceBits, bits);
        if (EntryKind(entry) != KindValue) {
          stop = Stop::Error;
          break;
        }
        bits >>= EntryBits(entry);
        count -= EntryBits(entry);
        extra = EntryExtra(entry);
        const unsigned back = EntryValue(entry) + static_cast<unsigned>(bits & ((1u << extra) - 1));
        bits >>= extra;
        count -= extra;
        CopyMatch(out, pos, back, length);
        if constexpr (Markers) {
          // Only a copy from where markers may be can bring one.
          if (static_cast<std::int64_t>(pos - back) <= *lastMarker) {
            for (std::size_t k = pos + length; k > pos; --k) {
              if (out[k - 1] >= 256) {
                *lastMarker = static_cast<std::int64_t>(k - 1);
                break;
              }
            }
          }
        }
        pos += length;
      }
      bits_ = bits;
      count_ = count;
      next_ = next;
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

std::uint64_t FindBlockStart(PieceDecoder& decoder, ByteSource& source, std::uint64_t fromBit,
                             std::uint64_t toBit, std::uint16_t* scratch, std::size_t scratchSize) {
  bool markersSet = false;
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
    for (std::uint64_t bit = firstBit; bit < lastBit; ++bit) {
      const std::size_t at = static_cast<std::size_t>((bit >> 3) - blockStart);
      std::uint64_t word;
      std::memcpy(&word, window + at, 8);
      word >>= bit & 7;
      // Not final, dynamic codes, at most 286 and 30 codes.
      if ((word & 7u) != 4u || ((word >> 3) & 31u) > 29u || ((word >> 8) & 31u) > 29u) continue;
      if (at + 16 > got) continue;
      // The code-length code must be complete. Its 3-bit lengths start
      // 17 bits after the block start: 57 bits from one load.
      const unsigned lengthCodes = 4 + static_cast<unsigned>((word >> 13) & 15u);
      const unsigned field = static_cast<unsigned>(bit & 7) + 17;
      std::uint64_t lengths;
      std::memcpy(&lengths, window + at + field / 8, 8);
      lengths >>= field % 8;
      unsigned space = 0;
      for (unsigned i = 0; i < lengthCodes && space <= 128; ++i, lengths >>= 3) {
        const unsigned length = static_cast<unsigned>(lengths & 7u);
        if (length != 0) space += 128u >> length;
      }
      if (space != 128) continue;
      if (!markersSet) {
        for (std::size_t k = 0; k < History; ++k) scratch[k] = static_cast<std::uint16_t>(256 + k);
        markersSet = true;
      }
      decoder.Start(bit);
      std::size_t pos = History;
      std::int64_t lastMarker = static_cast<std::int64_t>(History) - 1;
      const Stop stop = decoder.Decode(scratch, pos, scratchSize - Slack, lastMarker, scratchSize);
      if (stop == Stop::Boundary || stop == Stop::Full || stop == Stop::Clean ||
          stop == Stop::Untracked) {
        found = bit;
        break;
      }
    }
  }
  decoder.StopAfterFirstBlock(false);
  return found;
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
