// The Inflater's block loop, stored blocks, the decoding of fixed and dynamic
// blocks and the two bit readers: the exact one (a byte per InputByte call,
// fetched only when needed) and the fast one, which reads ahead in the span
// PeekInput offers and hands the caller exactly what the exact one would
// The Inflater's block loop, stored blocks, the decoding of fixed and dynamic
// blocks and the two bit readers: the exact one (a byte per InputByte call,
// fetched only when needed) and the fast one, which reads ahead in the span
// PeekInput offers and hands the caller exactly what the exact one would
// have fetched. Owns InflateSettings, SlidingWindow, InflateHeldInput and the bit
// state.
#include "inflate/Inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "inflate/InflateInternal.h"
#include "inflate/InflateResume.h"

constinit thread_local InflateSettingsRecord InflateSettings;
constinit thread_local std::uint8_t* SlidingWindow;
constinit thread_local HeldInputRecord InflateHeldInput;
constinit thread_local std::uint16_t OutputPos;
constinit thread_local std::uint32_t InputBits;
constinit thread_local std::uint8_t InputBitCount;

namespace {
// The first thread's record: static, so its pages cost nothing until used.
InflaterMemoryRecord FirstThreadInflaterMemory;
}  // namespace
constinit thread_local InflaterMemoryRecord* InflaterMemory = &FirstThreadInflaterMemory;


namespace {

// ---- Bit readers ----
// Both give the decoders EnsureBits, ConsumeBits, the held bits, and
// Release/Resume around every call of the caller's operations.

// The exact reader: the bit state of the format, one InputByte per byte.
struct ExactBitReader {
  static constexpr bool Fast = false;
  void EnsureBits(unsigned n) { ::EnsureBits(n); }
  void ConsumeBits(unsigned n) { ::ConsumeBits(n); }
  std::uint32_t HeldBits() const { return InputBits; }
  unsigned HeldBitCount() const { return InputBitCount; }
  void Release() {}
  void Resume() {}
  // Whole bytes left in the register after the final block came through
  // InputByte: they go back to the caller as held input.
  void HandBackAtEnd() {
    const unsigned spareBits = InputBitCount % 8u;
    for (unsigned i = 0; i < InputBitCount / 8u; ++i)
      InflateHeldInput.Bytes[InflateHeldInput.Count++] =
          static_cast<std::uint8_t>(InputBits >> (spareBits + 8 * i));
    InputBits &= LowBitMasks[spareBits];
    InputBitCount = static_cast<std::uint8_t>(spareBits);
  }
};

// The fast loop keeps its register two bits up: bit GuardBits is the next
// stream bit, the two below it are left over from consumed codes. So the
// next code's bits masked out of the register as it is are a byte offset
// into a table of 4-byte entries, and the lookup's address needs no scaled
// index (on the processors measured, a cycle less on every dependent
// lookup). So that the fast reader's bits always fit that form, it holds
// at most FastRegisterBits.
constexpr unsigned GuardBits = 2;
constexpr unsigned FastRegisterBits = 64 - GuardBits - 1;

// The fast reader: a 64-bit register filled from the caller's span ahead of
// need. It keeps the exact reader's high-water mark H (the most bits any
// EnsureBits so far asked to hold, counted from the stream start) as Ahead,
// the loaded bits beyond H; the exact reader has fetched ceil(H / 8) bytes,
// so the Ahead / 8 last loaded bytes are the ones it would not yet hold.
// Ahead is negative only inside a refill that needs more bytes than loaded.
struct FastBitReader {
  static constexpr bool Fast = true;
  std::uint64_t Bits = 0;   // unconsumed bits low; above BitCount: 0 or the following stream bits
  unsigned BitCount = 0;    // valid bits in Bits, at most FastRegisterBits
  int Ahead = 0;            // loaded bits beyond H
  const std::uint8_t* Next = nullptr;   // next span byte to load
  const std::uint8_t* End = nullptr;    // end of the span
  const std::uint8_t* Taken = nullptr;  // span bytes before this were handed to TakeInput

  void EnsureBits(unsigned n) {
    if (BitCount < n) Refill(n);
    Ahead = std::min(Ahead, static_cast<int>(BitCount) - static_cast<int>(n));
  }
  void ConsumeBits(unsigned n) {
    Bits >>= n;
    BitCount -= n;
  }
  std::uint32_t HeldBits() const { return static_cast<std::uint32_t>(Bits); }
  unsigned HeldBitCount() const { return BitCount; }

  // Eight bytes at once: BitCount becomes FastRegisterBits - 7 ..
  // FastRegisterBits (54 .. 61).
  void LoadWide() {
    std::uint64_t word;
    std::memcpy(&word, Next, 8);
    Bits |= word << BitCount;
    const unsigned added = (FastRegisterBits - BitCount) & ~7u;
    Next += added / 8;
    BitCount += added;
    Ahead += static_cast<int>(added);
  }
  void Refill(unsigned n) {
    if (End - Next >= 8) {
      LoadWide();
      return;
    }
    while (BitCount < n) {
      if (Next == End) {
        // Every loaded byte is needed now: hand them over, look again.
        Ahead = std::min(Ahead, static_cast<int>(BitCount) - static_cast<int>(n));
        Release();
        Resume();
        if (Next == End) {
          Bits |= static_cast<std::uint64_t>(InflateSettings.InputByte()) << BitCount;
          BitCount += 8;
          Ahead += 8;
          Resume();
          continue;
        }
      }
      Bits |= static_cast<std::uint64_t>(*Next++) << BitCount;
      BitCount += 8;
      Ahead += 8;
    }
  }

  // Brings the state to the exact reader's: un-loads the bytes beyond H
  // back into the span and takes the loaded ones. The bytes un-loaded were
  // all loaded from the current span, since after each Release Ahead < 8.
  void Release() {
    if (Ahead >= 8) {
      const unsigned back = static_cast<unsigned>(Ahead) / 8u;
      Next -= back;
      BitCount -= 8 * back;
      Ahead -= static_cast<int>(8 * back);
    }
    Bits &= (std::uint64_t{1} << BitCount) - 1;
    if (Next != Taken) InflateSettings.TakeInput(static_cast<std::size_t>(Next - Taken));
    Taken = Next;
    InputBits = static_cast<std::uint32_t>(Bits);
    InputBitCount = static_cast<std::uint8_t>(BitCount);
  }
  void Resume() {
    const std::span<const std::uint8_t> span = InflateSettings.PeekInput();
    Next = Taken = span.data();
    End = Next + span.size();
  }

  // After the final block: first the exact reader's state (the bytes it
  // fetched are taken, those it had not fetched go back into the span), then,
  // as with the exact reader, the whole bytes it holds beyond the end of the
  // Deflate data go back to the caller as held input, in stream order.
  void HandBackAtEnd() {
    Release();
    const unsigned spareBits = BitCount % 8u;
    for (unsigned i = 0; i < BitCount / 8u; ++i)
      InflateHeldInput.Bytes[InflateHeldInput.Count++] =
          static_cast<std::uint8_t>(Bits >> (spareBits + 8 * i));
    Bits &= LowBitMasks[spareBits];
    BitCount = spareBits;
    Ahead = 0;
    InputBits = static_cast<std::uint32_t>(Bits);
    InputBitCount = static_cast<std::uint8_t>(BitCount);
  }
};

// ---- Output ----
// The exact reader decodes into SlidingWindow itself, a circular window: a
// back-reference reaching before position 0 continues at the window's end.
// The fast reader decodes into a private linear buffer instead: the window
// being filled, with the previous window in front of it as history and room
// behind it, so that a back-reference is one contiguous copy and the fast
// loop may copy in whole words past a match's end (bytes not yet produced)
// and let a match run over the window end. At a full window OutputFlush
// reads it in place (WindowPtr names it for the call), then it is moved to
// the front as history, bytes beyond its end coming along. So OutputFlush
// sees the same counts and bytes at the same moments as with the exact
// reader; SlidingWindow is not written on this path.

// Position 0 of the fast reader's window in this thread's linear buffer.
std::uint8_t* LinearOutput() { return InflaterMemory->LinearBuffer + WindowSize; }

template <class Reader>
std::uint8_t* OutputWindow() {
  if constexpr (Reader::Fast)
    return LinearOutput();
  else
    return InflateSettings.WindowPtr;
}

// Hands the first count bytes of the window to OutputFlush. The fast
// reader's window is the middle of its private buffer: WindowPtr names it
// for the time of the call, so the bytes are read where they were decoded.
template <class Reader>
std::int16_t Flush(std::uint16_t count) {
  if constexpr (Reader::Fast) {
    std::uint8_t* const slidingWindow = InflateSettings.WindowPtr;
    InflateSettings.WindowPtr = LinearOutput();
    const std::int16_t status = InflateSettings.OutputFlush(count);
    InflateSettings.WindowPtr = slidingWindow;
    return status;
  } else {
    return InflateSettings.OutputFlush(count);
  }
}

// Hands over the full window. OutputPos may lie beyond its end only after
// the fast loop's match; those bytes start the next window.
template <class Reader>
std::int16_t FlushFullWindow(Reader& reader) {
  reader.Release();
  const std::int16_t status = Flush<Reader>(static_cast<std::uint16_t>(WindowSize));
  if (status != 0) return status;
  OutputPos = static_cast<std::uint16_t>(OutputPos - WindowSize);
  if constexpr (Reader::Fast) {
    std::memmove(InflaterMemory->LinearBuffer, LinearOutput(), WindowSize + OutputPos);
    InflaterMemory->HistoryWritten = true;
  }
  reader.Resume();
  return 0;
}

template <class Reader>
std::int16_t StoreByte(Reader& reader, std::uint8_t byte) {
  OutputWindow<Reader>()[OutputPos++] = byte;
  if (OutputPos == WindowSize) return FlushFullWindow(reader);
  return 0;
}

inline void Copy8(std::uint8_t* to, const std::uint8_t* from) {
  std::uint64_t word;
  std::memcpy(&word, from, 8);
  std::memcpy(to, &word, 8);
}
inline void Copy4(std::uint8_t* to, const std::uint8_t* from) {
  std::uint32_t word;
  std::memcpy(&word, from, 4);
  std::memcpy(to, &word, 4);
}

// Copies count bytes inside the window from `from` to `to`, with the result
// of a forward byte-by-byte copy: a source closer behind than the length
// repeats the bytes just written. Writes exactly count bytes; bytes past the
// target are history that later back-references may still read.
inline void CopyForward(std::uint8_t* window, unsigned to, unsigned from, unsigned count) {
  std::uint8_t* dst = window + to;
  const std::uint8_t* src = window + from;
  const unsigned gap = to > from ? to - from : from - to;
  if (gap >= 8) {
    // Each 8-byte move reads only bytes that are final (source behind) or
    // not yet overwritten (source ahead), so it equals the byte loop.
    if (count >= 8) {
      unsigned i = 0;
      for (; i + 8 <= count; i += 8) Copy8(dst + i, src + i);
      if (i < count) Copy8(dst + count - 8, src + count - 8);
      return;
    }
    if (count >= 4) {
      Copy4(dst, src);
      Copy4(dst + count - 4, src + count - 4);
      return;
    }
  } else if (gap == 0) {
    return;  // distance 32768: every byte copies itself
  } else if (to == from + 1) {
    std::memset(dst, *src, count);
    return;
  } else if (to > from && count > 16) {
    // Source 2 .. 7 bytes behind: the bytes written repeat with that
    // period, and so with any multiple of it. Once the first multiple of at
    // least 8 is written byte by byte, 8-byte moves from one such period
    // back read only bytes of this match that are already final.
    const unsigned period = gap * ((8 + gap - 1) / gap);  // 8 .. 14
    unsigned i = 0;
    for (; i < period; ++i) dst[i] = src[i];
    for (; i + 8 <= count; i += 8) Copy8(dst + i, dst + i - period);
    for (; i < count; ++i) dst[i] = dst[i - period];
    return;
  }
  for (unsigned i = 0; i < count; ++i) dst[i] = src[i];
}

// A match in the linear buffer with distance >= 8, in whole 8-byte words:
// each word reads only bytes before its own target, which are final, so the
// result equals a forward byte copy. Writes up to 13 bytes past the match
// end (16 at least, then up to 7 more), bytes not yet produced.
inline void CopyWords(std::uint8_t* to, const std::uint8_t* from, unsigned length) {
  std::uint8_t* const end = to + length;
  Copy8(to, from);
  Copy8(to + 8, from + 8);
  if (length > 16) {
    to += 16;
    from += 16;
    do {
      Copy8(to, from);
      to += 8;
      from += 8;
    } while (to < end);
  }
}

// A match in the linear buffer with distance 2 .. 7, in 8-byte words that
// each advance by the distance: a word read at `distance` bytes before its
// target holds that many final bytes first (the ones the previous word
// made final), and those are all that stay of its store; the bytes after
// them are overwritten by the next word or lie past the match end. Writes
// up to 6 bytes past the match end, bytes not yet produced.
inline void CopyStride(std::uint8_t* to, unsigned distance, unsigned length) {
  std::uint8_t* const end = to + length;
  do {
    Copy8(to, to - distance);
    to += distance;
  } while (to < end);
}

// The bytes of a packed literal entry, first byte lowest: all four bytes
// of the word are written, the ones past its literals not yet produced.
inline void StoreLiterals(std::uint8_t* to, std::uint32_t bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(to, &bytes, 4);
  } else {
    for (unsigned i = 0; i < 4; ++i) to[i] = static_cast<std::uint8_t>(bytes >> (8 * i));
  }
}

// A match with distance 1 in the linear buffer: one byte repeated, in whole
// words; writes up to 7 bytes past the match end.
inline void CopyRun(std::uint8_t* to, std::uint8_t byte, unsigned length) {
  const std::uint64_t word = 0x0101010101010101u * byte;
  for (unsigned i = 0; i < length; i += 8) std::memcpy(to + i, &word, 8);
}

// A back-reference by the output rule: pieces that never cross the window
// end, a flush after a piece that fills the window. In the circular window a
// piece also stops at the window end on the source side; in the linear
// buffer the source is always contiguous.
template <class Reader>
std::int16_t CopyMatch(Reader& reader, unsigned distance, unsigned length) {
  unsigned from = (OutputPos - distance) & (WindowSize - 1);
  while (length > 0) {
    unsigned piece;
    if constexpr (Reader::Fast) {
      piece = std::min<unsigned>(length, WindowSize - OutputPos);
      CopyForward(InflaterMemory->LinearBuffer, WindowSize + OutputPos, WindowSize + OutputPos - distance, piece);
    } else {
      from &= WindowSize - 1;
      piece = std::min<unsigned>(length, WindowSize - std::max<unsigned>(from, OutputPos));
      CopyForward(InflateSettings.WindowPtr, OutputPos, from, piece);
      from += piece;
    }
    length -= piece;
    OutputPos = static_cast<std::uint16_t>(OutputPos + piece);
    if (OutputPos == WindowSize) {
      const std::int16_t status = FlushFullWindow(reader);
      if (status != 0) return status;
    }
  }
  return 0;
}

// ---- Prefix-coded blocks ----

enum class FastExit { Bounds, EndOfBlock, Invalid };

// Follows the links from a top-level entry down to the entry of the code,
// on the fast loop's own bit state: each link consumes its width and asks
// for the sub-table's width. Returns the final entry's ExtraBits, or
// MarkInvalid for a code that stands for no symbol (at any level).
[[gnu::always_inline]] inline unsigned FollowLinks(const DecodeTableSet& code, DecodeEntry& entry,
                                                   std::uint64_t& bits, unsigned& bitCount,
                                                   int& ahead) {
  unsigned extra = EntryExtraBits(entry);
  while (extra > MarkLiteral) {
    if (extra == MarkInvalid) return MarkInvalid;
    bits >>= EntryCodeBits(entry);
    bitCount -= EntryCodeBits(entry);
    extra -= MarkLiteral;
    ahead = std::min(ahead, static_cast<int>(bitCount) - static_cast<int>(extra));
    entry = code.Tables[EntryValue(entry)][bits & LowBitMasks[extra]];
    extra = EntryExtraBits(entry);
  }
  return extra;
}

// Decodes codes while the span and the window have room, through the
// tables derived for this block (PackedLiteralTable, FastDistanceTable)
// and, for a code they do not answer, through the block's own tables. No
// checks inside a step. Entry assumptions, tested before every step: at
// least 8 span bytes at Next and OutputPos at most 32768 - 3 LiteralsPerLoad
// - 2.
// - Bits: a step starts with one 8-byte load, which advances Next by at most
//   7 bytes and leaves at least 54 bits (see GuardBits). It decodes up to
//   LiteralsPerLoad literal runs (at most 11 bits each: 44 bits), and then at most one other
//   entry: a length (after a literal of the same entry, or not) and its
//   distance, or the end of block; before that entry, when a run came
//   first, the register is loaded again (when the span still has 8 bytes;
//   else the loop ends before it). So every other entry starts with at
//   least 54 bits, more than the 48 of the widest: a 15-bit length code, 5
//   extra bits, a 15-bit distance code, 13 extra bits (an entry with a
//   literal and a length takes at most 11 bits of them). A load fills all 62
//   bits of the register above its guard bits with stream bits (those above
//   BitCount belong to the next, not yet counted bytes), and a step consumes
//   at most 48 bits after its last load: so at least 14 stream bits are in
//   the register when a step ends, enough for the next step's first lookup (11 bits) before
//   its load, which keeps the load off the lookups' dependency chain. The
//   first step is preceded by a load of its own.
// - Output, into the linear buffer: the runs' 3 LiteralsPerLoad bytes (and
//   the 4-byte store of the last, one byte beyond its literals) and a
//   literal before a length fit, the latter ending before the window end: the
//   exact reader would flush right after a literal that fills the window,
//   before the length's bits are asked for. A match may run over the window
//   end, into the room behind it (a match of 258 bytes and the copy's
//   overrun). A step that fills the window is the loop's last: the flush
//   comes before the next code's bits are asked for, as with the exact
//   reader, whose flush comes inside the match's copy, after the match's
//   codes, or right after the literal that fills it.
// - Fetch moments: the codes record the exact reader's asks into Ahead. A
//   length, end-of-block or distance entry carries them as its slack: after
//   its bits are consumed, Ahead <= BitCount - slack is the one comparison
//   the exact reader's lookups and extra-bit read come to. A code decoded
//   through the block's tables records each ask on its own, as the exact
//   reader makes it; a lookup through links asks for at most L + sub-table
//   width <= 15 bits. Literals followed by another code in the same step
//   record nothing: the follower's asks reach at least as far (see the
//   step), and they are recorded before anything reads Ahead; where the
//   loop ends right after literals, the last one's asks are recorded.
//   A fast length entry records nothing when every length entry of the
//   block has a slack of at most lengthAskCover (see DecodeHuffmanCodes):
//   the distance decoded right after it in the same step asks for at least
//   that many bits from the length's end and records them.
constexpr unsigned LiteralsPerLoad = 4;

// 2^n - 1 for the bits a fast entry consumes (at most 8 + 13): one load
// where the mask would take three instructions.
constexpr auto ConsumedMasks = [] {
  std::array<std::uint32_t, 32> masks{};
  for (unsigned n = 0; n < 32; ++n) masks[n] = (std::uint32_t{1} << n) - 1;
  return masks;
}();

// Returns, at the latest, after the step that reaches `budget` bytes of
// output.
template <bool lengthAsksCovered>
FastExit DecodeFast(FastBitReader& reader, const DecodeTableSet& literals,
                    const DecodeTableSet& distances, unsigned literalBits, unsigned distanceBits,
                    unsigned budget) {
  unsigned bitCount = reader.BitCount;
  int ahead = reader.Ahead;
  const std::uint8_t* next = reader.Next;
  const std::uint8_t* const end = reader.End;
  if (end - next < 8) return FastExit::Bounds;
  // The register in the loop's form: the stream two bits up (see
  // GuardBits; the reader holds at most FastRegisterBits, so none is lost).
  std::uint64_t bits = reader.Bits << GuardBits;
  // Locals for the loop: thread-local records cost a call per access where
  // the system emulates them.
  std::uint8_t* const linearOutput = LinearOutput();
  const PackedEntry* const packedLiterals = InflaterMemory->PackedLiteralTable;
  const FastEntry* const fastDistances = InflaterMemory->FastDistanceTable;
  std::uint8_t* out = linearOutput + OutputPos;  // where the next byte goes
  std::uint8_t* const outLimit =
      std::min(linearOutput + WindowSize - 3 * LiteralsPerLoad - 2, out + budget - 1);
  const std::uint8_t* const loadLimit = end - 8;  // the last place an 8-byte load may start
  const DecodeEntry* const literalTop = literals.Top;
  const DecodeEntry* const distanceTop = distances.Top;
  const std::uint64_t literalMask = LowBitMasks[literalBits];
  const std::uint64_t distanceMask = LowBitMasks[distanceBits];
  constexpr std::uint64_t fastLiteralMask = (1u << FastLiteralBits) - 1;
  constexpr std::uint64_t fastDistanceMask = (1u << FastDistanceBits) - 1;
  const int literalAsk = static_cast<int>(literalBits);
  const int distanceAsk = static_cast<int>(distanceBits);
  FastExit exit = FastExit::Bounds;
  const auto load = [&] {
    std::uint64_t word;
    std::memcpy(&word, next, 8);
    return word;
  };
  const auto refillWith = [&](std::uint64_t word) {
    bits |= word << (bitCount + GuardBits);
    const unsigned added = (FastRegisterBits - bitCount) & ~7u;
    next += added / 8;
    bitCount += added;
    ahead += static_cast<int>(added);
  };
  const auto refill = [&] { refillWith(load()); };
  // The fast tables' entries at the register's next bits: a byte offset
  // masked out of the register as it is, an address without a scaled index.
  const auto packedAt = [packedLiterals](std::uint64_t reg) {
    PackedEntry found;
    std::memcpy(&found, reinterpret_cast<const std::uint8_t*>(packedLiterals) +
                            (reg & fastLiteralMask << GuardBits), sizeof found);
    return found;
  };
  const auto distanceAt = [fastDistances](std::uint64_t reg) {
    FastEntry found;
    std::memcpy(&found, reinterpret_cast<const std::uint8_t*>(fastDistances) +
                            (reg & fastDistanceMask << GuardBits), sizeof found);
    return found;
  };
  // The value of a fast length or distance entry: base plus the extra bits
  // above the code's bits, taken from the register before the consumption.
  const auto fastValue = [](FastEntry entry, std::uint64_t before) {
    const std::uint64_t taken = (before >> GuardBits) & ConsumedMasks[FastConsumed(entry) & 31];
    return FastValue(entry) + static_cast<unsigned>(taken >> FastCodeBits(entry));
  };

  // Where the loop ends right after literals, the asks of the last one are
  // recorded: found again by decoding the literals of its packed entry, from
  // the register before the entry, one by one through the block's tables
  // (each a code of at most 11 bits, through at most one link).
  const auto recordLiterals = [&](PackedEntry packed, std::uint64_t before) {
    std::uint64_t from = before >> GuardBits;
    unsigned ask = 0, consumed = 0;
    for (unsigned k = PackedCount(packed); k > 0; --k) {
      DecodeEntry code = literalTop[from & literalMask];
      ask = literalBits;
      consumed = EntryCodeBits(code);
      if (EntryExtraBits(code) > MarkLiteral) {
        const unsigned subBits = EntryExtraBits(code) - MarkLiteral;
        ask = consumed + subBits;
        code = literals.Tables[EntryValue(code)][(from >> consumed) & LowBitMasks[subBits]];
        consumed += EntryCodeBits(code);
      }
      from >>= consumed;
    }
    ahead = std::min(ahead, static_cast<int>(bitCount) - static_cast<int>(ask - consumed));
  };

  refill();
  // The entry of the step's first code is looked up before the step: at the
  // end of the one before (a match's before its copy, so that the copy's
  // branches do not hold it up), from the at least 16 stream bits the
  // register holds after a step, which keeps the step's load off its
  // dependency chain.
  FastEntry entry = packedAt(bits);
  while (next <= loadLimit && out <= outLimit) {
    refill();
    if ((entry & PackedLiterals) != 0) {
      // The literals' asks are not recorded while codes follow them: every
      // code after them asks for its top-level width from their end, which
      // reaches at least as far as any ask a literal made (a lookup through
      // a link asks for L + a sub-table width of at most L, from a code
      // longer than L).
      unsigned left = LiteralsPerLoad;
      bool spanEnd = false;
      // The word of the refill after the runs, loaded now so that the code
      // after their unforeseen end does not wait for it (from a place that
      // can be read when that refill cannot be made: the span end).
      std::uint64_t word;
      std::memcpy(&word, next <= loadLimit ? next : loadLimit, 8);
      for (;;) {
        const std::uint64_t before = bits;
        bits >>= entry & 63;  // the consumed bits (see PackedEntry)
        bitCount -= PackedConsumed(entry);
        StoreLiterals(out, PackedBytes(entry));
        out += PackedCount(entry);
        if (--left == 0) {
          if (next > loadLimit || out > outLimit) recordLiterals(entry, before);
          break;
        }
        const FastEntry following = packedAt(bits);
        if ((following & PackedLiterals) == 0) {
          if (next > loadLimit) {
            recordLiterals(entry, before);
            spanEnd = true;  // the code after them is not decoded here
          }
          entry = following;
          break;
        }
        entry = following;
      }
      if (left == 0) {
        // At least 62 - 44 stream bits left after the step's runs: enough
        // to look up.
        entry = packedAt(bits);
        continue;
      }
      if (spanEnd) break;
      refillWith(word);
    }

    unsigned length;
    if ((entry & PackedNoLength) != 0) [[unlikely]] {
      if (PackedConsumed(entry) != 0) {
        bits >>= PackedConsumed(entry);
        bitCount -= PackedConsumed(entry);
        ahead = std::min(ahead, static_cast<int>(bitCount) - static_cast<int>(FastSlack(entry)));
        exit = FastExit::EndOfBlock;
        break;
      }
      // Longer than the fast table, or invalid: the block's tables, on
      // the register without its guard bits (shifted back, it has them).
      ahead = std::min(ahead, static_cast<int>(bitCount) - literalAsk);
      std::uint64_t plain = bits >> GuardBits;
      DecodeEntry code = literalTop[plain & literalMask];
      const unsigned extra = FollowLinks(literals, code, plain, bitCount, ahead);
      bits = plain << GuardBits;
      if (extra == MarkInvalid) {
        exit = FastExit::Invalid;
        break;
      }
      if (extra == MarkLiteral) {
        bits >>= EntryCodeBits(code);
        bitCount -= EntryCodeBits(code);
        *out++ = static_cast<std::uint8_t>(EntryValue(code));
        entry = packedAt(bits);
        continue;
      }
      if (extra == MarkEndOfBlock) {
        bits >>= EntryCodeBits(code);
        bitCount -= EntryCodeBits(code);
        exit = FastExit::EndOfBlock;
        break;
      }
      bits >>= EntryCodeBits(code);
      bitCount -= EntryCodeBits(code);
      ahead = std::min(ahead, static_cast<int>(bitCount) - static_cast<int>(extra));
      length = EntryValue(code) + static_cast<unsigned>((bits >> GuardBits) & LowBitMasks[extra]);
      bits >>= extra;
      bitCount -= extra;
    } else {
      // A literal first, when the entry has one: its byte is stored either
      // way and counted only then (a match's copy overwrites it otherwise).
      *out = PackedLiteralByte(entry);
      out += (entry & PackedLiteralFirst) != 0 ? 1 : 0;
      const std::uint64_t taken = (bits >> GuardBits) & ConsumedMasks[PackedConsumed(entry)];
      bits >>= PackedConsumed(entry);
      bitCount -= PackedConsumed(entry);
      if constexpr (!lengthAsksCovered)
        ahead = std::min(ahead, static_cast<int>(bitCount) - static_cast<int>(FastSlack(entry)));
      length = PackedLengthBase(entry) + static_cast<unsigned>(taken >> FastCodeBits(entry));
    }

    unsigned distance;
    entry = distanceAt(bits);
    if ((entry & FastDistanceSlow) != 0) [[unlikely]] {
      ahead = std::min(ahead, static_cast<int>(bitCount) - distanceAsk);
      std::uint64_t plain = bits >> GuardBits;
      DecodeEntry code = distanceTop[plain & distanceMask];
      const unsigned extra = FollowLinks(distances, code, plain, bitCount, ahead);
      bits = plain << GuardBits;
      if (extra == MarkInvalid) {
        exit = FastExit::Invalid;
        break;
      }
      bits >>= EntryCodeBits(code);
      bitCount -= EntryCodeBits(code);
      ahead = std::min(ahead, static_cast<int>(bitCount) - static_cast<int>(extra));
      distance = EntryValue(code) + static_cast<unsigned>((bits >> GuardBits) & LowBitMasks[extra]);
      bits >>= extra;
      bitCount -= extra;
    } else {
      // A fast distance entry consumes at most 8 + 13 bits: a shift by the
      // entry's low 6 bits (all a shift instruction reads of its count) is
      // the shift by its bits to consume.
      const std::uint64_t before = bits;
      bits >>= entry & 63;
      bitCount -= FastConsumed(entry);
      ahead = std::min(ahead, static_cast<int>(bitCount) - static_cast<int>(FastSlack(entry)));
      distance = fastValue(entry, before);
    }

    entry = packedAt(bits);
    // The source lies in the window or in the history before it.
    if (distance >= 8) [[likely]]
      CopyWords(out, out - distance, length);
    else if (distance == 1)
      CopyRun(out, out[-1], length);
    else
      CopyStride(out, distance, length);
    out += length;
  }
  reader.Bits = bits >> GuardBits;
  reader.BitCount = bitCount;
  reader.Ahead = ahead;
  reader.Next = next;
  OutputPos = static_cast<std::uint16_t>(out - linearOutput);
  return exit;
}

// The fast loop of almost every block, out of line in the hot text section
// and aligned to a cache line, so that where its loops lie does not move
// with the size of the code linked before it.
[[gnu::noinline, gnu::hot, gnu::aligned(64)]] FastExit DecodeFastCovered(
    FastBitReader& reader, const DecodeTableSet& literals, const DecodeTableSet& distances,
    unsigned literalBits, unsigned distanceBits, unsigned budget) {
  return DecodeFast<true>(reader, literals, distances, literalBits, distanceBits, budget);
}

// The fast loop for a block whose lengths' asks are not covered (rare),
// kept out of line so that the covered one is laid out for itself.
[[gnu::noinline]] FastExit DecodeFastRecordingLengths(FastBitReader& reader,
                                                      const DecodeTableSet& literals,
                                                      const DecodeTableSet& distances,
                                                      unsigned literalBits, unsigned distanceBits,
                                                      unsigned budget) {
  return DecodeFast<false>(reader, literals, distances, literalBits, distanceBits, budget);
}

// Looks up one code: the top-level table with `bits` bits, then through
// links. Returns the final entry with its CodeBits not yet consumed, or an
// entry with MarkInvalid (whose bits are not consumed either).
template <class Reader>
DecodeEntry DecodeSymbol(Reader& reader, const DecodeTableSet& tables, unsigned bits) {
  reader.EnsureBits(bits);
  DecodeEntry entry = tables.Top[reader.HeldBits() & LowBitMasks[bits]];
  unsigned extra = EntryExtraBits(entry);
  while (extra > MarkLiteral && extra != MarkInvalid) {
    reader.ConsumeBits(EntryCodeBits(entry));
    extra -= MarkLiteral;
    reader.EnsureBits(extra);
    entry = tables.Tables[EntryValue(entry)][reader.HeldBits() & LowBitMasks[extra]];
    extra = EntryExtraBits(entry);
  }
  return entry;
}

// The fast loop's tables are filled while the block's tables are built.
template <class Reader>
const FastTableTarget* FastTarget(bool distanceCode) {
  if constexpr (Reader::Fast)
    return distanceCode ? &InflaterMemory->FastDistanceTarget : &InflaterMemory->PackedLiteralTarget;
  else
    return nullptr;
}

// Output of a block that the fast loop decodes with one code per lookup
// before the block's literal/length table is packed (BuildPackedLiteralTable):
// packing costs about what decoding some thousand bytes saves, so a small
// block goes without (streams of 512-byte blocks: 110 MB/s packed at once,
// 189 with this wait; a photo-like stream: 588 and 603).
constexpr unsigned PackAfterBytes = 1024;

// shortestLiteral, shortestCode: the lengths BuildPackedLiteralTable wants
// (the fast reader only). lengthAskCover: how many bits from its start every
// decoding of a distance code asks for at least (its top-level width; or,
// where every code of it stands for a distance, the fewest bits a code and
// its extra bits take, since the extra-bit read asks for them all).
template <class Reader>
std::int16_t DecodeHuffmanCodes(Reader& reader, const DecodeTableSet& literals,
                                const DecodeTableSet& distances, unsigned literalBits,
                                unsigned distanceBits, unsigned shortestLiteral,
                                unsigned shortestCode, unsigned lengthAskCover) {
  bool packed = false;
  unsigned produced = 0;  // by the fast loop, while not packed
  bool lengthAsksCovered = false;
  if constexpr (Reader::Fast)
    lengthAsksCovered = InflaterMemory->PackedLiteralTarget.LengthSlack <= lengthAskCover;
  for (;;) {
    if constexpr (Reader::Fast) {
      if (!packed && produced >= PackAfterBytes) {
        BuildPackedLiteralTable(shortestLiteral, shortestCode);
        packed = true;
      }
      const unsigned start = OutputPos;
      const unsigned budget = packed ? WindowSize : PackAfterBytes - produced;
      const FastExit exit =
          lengthAsksCovered
              ? DecodeFastCovered(reader, literals, distances, literalBits, distanceBits, budget)
              : DecodeFastRecordingLengths(reader, literals, distances, literalBits, distanceBits, budget);
      produced += OutputPos - start;
      if (exit == FastExit::EndOfBlock) return InflateOk;
      if (exit == FastExit::Invalid) return InflateBadData;
      if (OutputPos >= WindowSize) {
        // The loop's last literal or match filled the window.
        const std::int16_t status = FlushFullWindow(reader);
        if (status != 0) return status;
        continue;
      }
    }
    // One code with every check: a length code near the window end, or
    // near the span end.
    DecodeEntry entry = DecodeSymbol(reader, literals, literalBits);
    unsigned extra = EntryExtraBits(entry);
    if (extra == MarkInvalid) return InflateBadData;
    reader.ConsumeBits(EntryCodeBits(entry));
    if (extra == MarkLiteral) {
      const std::int16_t status = StoreByte(reader, static_cast<std::uint8_t>(EntryValue(entry)));
      if (status != 0) return status;
      continue;
    }
    if (extra == MarkEndOfBlock) return InflateOk;
    reader.EnsureBits(extra);
    const unsigned length = EntryValue(entry) + (reader.HeldBits() & LowBitMasks[extra]);
    reader.ConsumeBits(extra);

    entry = DecodeSymbol(reader, distances, distanceBits);
    extra = EntryExtraBits(entry);
    if (extra == MarkInvalid) return InflateBadData;
    reader.ConsumeBits(EntryCodeBits(entry));
    reader.EnsureBits(extra);
    const unsigned distance = EntryValue(entry) + (reader.HeldBits() & LowBitMasks[extra]);
    reader.ConsumeBits(extra);
    const std::int16_t status = CopyMatch(reader, distance, length);
    if (status != 0) return status;
  }
}

template <class Reader>
std::int16_t DecodeFixedBlock(Reader& reader) {
  std::uint16_t lengths[LiteralLengthCodes];
  std::fill(lengths, lengths + 144, std::uint16_t{8});
  std::fill(lengths + 144, lengths + 256, std::uint16_t{9});
  std::fill(lengths + 256, lengths + 280, std::uint16_t{7});
  std::fill(lengths + 280, lengths + 288, std::uint16_t{8});
  std::uint8_t literalBits = FixedLiteralLookupBits;
  std::int16_t result =
      BuildDecodeTable(lengths, LiteralLengthCodes, FirstLengthSymbol, LengthStarts,
                       LengthExtraBits, InflaterMemory->LiteralTables, literalBits, FastTarget<Reader>(false));
  if (result != 0) {
    FreeDecodeTables(InflaterMemory->LiteralTables);
    return result;
  }
  std::fill(lengths, lengths + MaxDistanceCodes, std::uint16_t{5});
  std::uint8_t distanceBits = FixedDistanceLookupBits;
  // Two of the 32 five-bit codes are free (distance codes 30 and 31): result
  // 1, accepted; their entries are invalid codes.
  result = BuildDecodeTable(lengths, MaxDistanceCodes, 0, DistanceStarts, DistanceExtraBits,
                            InflaterMemory->DistanceTables, distanceBits, FastTarget<Reader>(true));
  if (result > 1) {
    FreeDecodeTables(InflaterMemory->LiteralTables);
    return result;
  }
  result = DecodeHuffmanCodes(reader, InflaterMemory->LiteralTables, InflaterMemory->DistanceTables, literalBits, distanceBits,
                              8, 7,  // the fixed code's shortest literal and shortest code
                              distanceBits);
  FreeDecodeTables(InflaterMemory->LiteralTables);
  FreeDecodeTables(InflaterMemory->DistanceTables);
  return result;
}

template <class Reader>
unsigned ReadField(Reader& reader, unsigned bits) {
  reader.EnsureBits(bits);
  const unsigned value = reader.HeldBits() & LowBitMasks[bits];
  reader.ConsumeBits(bits);
  return value;
}

// The lengthAskCover of a dynamic block's distance code (see
// DecodeHuffmanCodes), built and accepted with top-level width `bits`: a
// code of one symbol (the accepted incomplete code) has a free code whose
// decoding asks for the top-level width only.
unsigned DistanceAskCover(const std::uint16_t* lengths, unsigned count, unsigned bits) {
  unsigned fewest = ~0u;
  unsigned used = 0;
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    if (lengths[symbol] == 0) continue;
    ++used;
    fewest = std::min<unsigned>(fewest, lengths[symbol] + DistanceExtraBits[symbol]);
  }
  return used > 1 ? std::max(bits, fewest) : bits;
}

template <class Reader>
std::int16_t DecodeDynamicBlock(Reader& reader) {
  const unsigned literalCount = FirstLengthSymbol + ReadField(reader, 5);
  const unsigned distanceCount = 1 + ReadField(reader, 5);
  const unsigned codeLengthCount = 4 + ReadField(reader, 4);
  if (literalCount > MaxLiteralCodes || distanceCount > MaxDistanceCodes) return InflateBadData;

  std::uint16_t lengths[MaxLiteralCodes + MaxDistanceCodes] = {};
  for (unsigned i = 0; i < codeLengthCount; ++i)
    lengths[CodeLengthOrder[i]] = static_cast<std::uint16_t>(ReadField(reader, 3));
  std::uint8_t codeLengthBits = CodeLengthLookupBits;
  std::int16_t result = BuildDecodeTable(lengths, CodeLengthCodes, CodeLengthCodes, nullptr,
                                         nullptr, InflaterMemory->CodeLengthTables, codeLengthBits);
  if (result != 0) {
    FreeDecodeTables(InflaterMemory->CodeLengthTables);
    return result;
  }

  // The code lengths of both codes, as one list; repeats may run from the
  // literal/length lengths into the distance lengths. A repeat code's extra
  // bits are asked for together with the code, from the code's start: the
  // same bytes, at the same moment, as asking for them after consuming it.
  const unsigned total = literalCount + distanceCount;
  const DecodeEntry* const codeLengthTop = InflaterMemory->CodeLengthTables.Top;
  const std::uint32_t codeLengthMask = LowBitMasks[codeLengthBits];
  unsigned position = 0;
  std::uint16_t previous = 0;
  while (position < total) {
    reader.EnsureBits(codeLengthBits);
    const DecodeEntry entry = codeLengthTop[reader.HeldBits() & codeLengthMask];
    const unsigned codeBits = EntryCodeBits(entry);
    const unsigned symbol = EntryValue(entry);
    // A length (symbol below 16, so the bits above its low 4 of the
    // entry's value byte are clear; all the code's entries are plain).
    if (((entry >> 8) & 0xF0FFu) == MarkLiteral) {
      reader.ConsumeBits(codeBits);
      lengths[position++] = static_cast<std::uint16_t>(symbol);
      previous = static_cast<std::uint16_t>(symbol);
      continue;
    }
    // An empty code or the free code of a single 1-bit code.
    if (EntryExtraBits(entry) == MarkInvalid) {
      FreeDecodeTables(InflaterMemory->CodeLengthTables);
      return InflateBadData;
    }
    // 16: the previous length (0 when none came before) 3 .. 6 times;
    // 17: zero 3 .. 10 times; 18: zero 11 .. 138 times.
    const unsigned extraBits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
    reader.EnsureBits(codeBits + extraBits);
    const unsigned extra = (reader.HeldBits() >> codeBits) & LowBitMasks[extraBits];
    reader.ConsumeBits(codeBits + extraBits);
    const unsigned repeat = (symbol == 18 ? 11 : 3) + extra;
    const std::uint16_t repeated = symbol == 16 ? previous : std::uint16_t{0};
    previous = repeated;
    if (position + repeat > total) {
      FreeDecodeTables(InflaterMemory->CodeLengthTables);
      return InflateBadData;
    }
    std::fill(lengths + position, lengths + position + repeat, repeated);
    position += repeat;
  }
  FreeDecodeTables(InflaterMemory->CodeLengthTables);

  std::uint8_t literalBits = LiteralLookupBits;
  result = BuildDecodeTable(lengths, literalCount, FirstLengthSymbol, LengthStarts, LengthExtraBits,
                            InflaterMemory->LiteralTables, literalBits, FastTarget<Reader>(false));
  if (result != 0) {
    FreeDecodeTables(InflaterMemory->LiteralTables);
    return result;
  }
  std::uint8_t distanceBits = DistanceLookupBits;
  result = BuildDecodeTable(lengths + literalCount, distanceCount, 0, DistanceStarts,
                            DistanceExtraBits, InflaterMemory->DistanceTables, distanceBits, FastTarget<Reader>(true));
  if (result != 0) {
    FreeDecodeTables(InflaterMemory->DistanceTables);
    FreeDecodeTables(InflaterMemory->LiteralTables);
    return result;
  }
  // What the packing wants, for the fast reader only: the shortest literal
  // code, and the shortest of all, as the build found them.
  unsigned shortestLiteral = MaxCodeBits + 1, shortestCode = MaxCodeBits + 1;
  if constexpr (Reader::Fast) {
    shortestLiteral = InflaterMemory->PackedLiteralTarget.ShortestLiteral;
    shortestCode = InflaterMemory->PackedLiteralTarget.ShortestCode;
  }
  result = DecodeHuffmanCodes(reader, InflaterMemory->LiteralTables, InflaterMemory->DistanceTables, literalBits, distanceBits,
                              shortestLiteral, shortestCode,
                              DistanceAskCover(lengths + literalCount, distanceCount, distanceBits));
  FreeDecodeTables(InflaterMemory->LiteralTables);
  FreeDecodeTables(InflaterMemory->DistanceTables);
  return result;
}

template <class Reader>
std::int16_t DecodeStoredBlock(Reader& reader) {
  // The rest of the current byte is dropped; whole bytes already held are
  // the first bytes of LEN.
  reader.ConsumeBits(reader.HeldBitCount() % 8u);
  const unsigned length = ReadField(reader, 16);
  reader.EnsureBits(16);
  if (length != (~reader.HeldBits() & 0xFFFFu)) return InflateBadData;
  reader.ConsumeBits(16);
  for (unsigned i = 0; i < length; ++i) {
    reader.EnsureBits(8);
    const std::int16_t status = StoreByte(reader, static_cast<std::uint8_t>(reader.HeldBits()));
    if (status != 0) return status;
    reader.ConsumeBits(8);
  }
  return InflateOk;
}

template <class Reader>
std::int16_t DecodeBlock(Reader& reader, bool& finalBlock) {
  finalBlock = ReadField(reader, 1) != 0;
  switch (ReadField(reader, 2)) {
    case 0: return DecodeStoredBlock(reader);
    case 1: return DecodeFixedBlock(reader);
    case 2: return DecodeDynamicBlock(reader);
    default: return InflateBadBlock;
  }
}

template <class Reader>
std::int16_t InflateStream(Reader& reader) {
  reader.Resume();
  bool finalBlock = false;
  do {
    const std::int16_t result = DecodeBlock(reader, finalBlock);
    if (result != 0) {
      reader.Release();
      return result;
    }
  } while (!finalBlock);
  reader.HandBackAtEnd();
  const std::int16_t status = Flush<Reader>(OutputPos);
  // After a failing flush nothing is handed back: the caller reads on after
  // the last byte fetched.
  if (status != 0) InflateHeldInput = HeldInputRecord{};
  return status;
}

}  // namespace

std::int16_t Inflate() {
  OutputPos = 0;
  InputBits = 0;
  InputBitCount = 0;
  InflateHeldInput = HeldInputRecord{};
  // Every stream starts on a zero history: a distance reaching before the
  // stream's first byte reads zeros, never the bytes of an earlier stream.
  // The fast reader's history is its own buffer (SlidingWindow is then not
  // used at all); the exact reader's is SlidingWindow.
  if (InflateSettings.PeekInput != nullptr && InflateSettings.TakeInput != nullptr) {
    if (InflaterMemory->HistoryWritten) {
      std::memset(InflaterMemory->LinearBuffer, 0, WindowSize);
      InflaterMemory->HistoryWritten = false;
    }
    FastBitReader reader;
    const std::int16_t result = InflateStream(reader);
    ReleaseKeptTables();
    return result;
  }
  std::memset(InflateSettings.WindowPtr, 0, WindowSize);
  ExactBitReader reader;
  const std::int16_t result = InflateStream(reader);
  ReleaseKeptTables();
  return result;
}

bool UseOwnInflaterMemory() {
  // Zeroed, as the first thread's static record is, and aligned for the
  // linear buffer (alignas(64) inside).
  constexpr std::size_t Align = alignof(InflaterMemoryRecord);
  auto* raw = static_cast<std::uint8_t*>(std::calloc(1, sizeof(InflaterMemoryRecord) + Align));
  if (raw == nullptr) return false;
  auto space = reinterpret_cast<std::uintptr_t>(raw) + Align;
  space -= space % Align;  // at least one byte past raw: the offset fits below
  auto* record = new (reinterpret_cast<void*>(space)) InflaterMemoryRecord;
  reinterpret_cast<std::uint8_t*>(space)[-1] = static_cast<std::uint8_t>(space - reinterpret_cast<std::uintptr_t>(raw));
  InflaterMemory = record;
  return true;
}

void ReleaseOwnInflaterMemory() {
  ReleaseKeptTables();
  if (InflaterMemory == &FirstThreadInflaterMemory) return;
  auto* space = reinterpret_cast<std::uint8_t*>(InflaterMemory);
  std::free(space - space[-1]);
  InflaterMemory = &FirstThreadInflaterMemory;
}

void ResetInflater() {
  FreeDecodeTables(InflaterMemory->CodeLengthTables);
  FreeDecodeTables(InflaterMemory->LiteralTables);
  FreeDecodeTables(InflaterMemory->DistanceTables);
  ReleaseKeptTables();
  OutputPos = 0;
  InputBits = 0;
  InputBitCount = 0;
  InflateSettings = InflateSettingsRecord{};
  InflateHeldInput = HeldInputRecord{};
}

std::int16_t InflateFromBoundary(const std::uint8_t* history, std::uint16_t windowPos,
                                 std::uint32_t heldBits, std::uint8_t heldBitCount) {
  OutputPos = windowPos;
  InputBits = heldBits;
  InputBitCount = heldBitCount;
  InflateHeldInput = HeldInputRecord{};
  // The window being filled holds the last windowPos bytes; the rest of the
  // history is the window before it.
  const std::uint32_t before = WindowSize - windowPos;
  if (InflateSettings.PeekInput != nullptr && InflateSettings.TakeInput != nullptr) {
    // A back-reference from window position p >= windowPos reaches back to
    // p - 32768 >= windowPos - 32768 at most: the front of the previous
    // window below that is never read.
    std::uint8_t* const linear = InflaterMemory->LinearBuffer;
    std::memset(linear, 0, windowPos);
    std::memcpy(linear + windowPos, history, before);
    std::memcpy(LinearOutput(), history + before, windowPos);
    InflaterMemory->HistoryWritten = true;
    FastBitReader reader;
    reader.Bits = heldBits;
    reader.BitCount = heldBitCount;
    const std::int16_t result = InflateStream(reader);
    ReleaseKeptTables();
    return result;
  }
  std::memcpy(InflateSettings.WindowPtr, history + before, windowPos);
  std::memcpy(InflateSettings.WindowPtr + windowPos, history, before);
  ExactBitReader reader;
  const std::int16_t result = InflateStream(reader);
  ReleaseKeptTables();
  return result;
}
