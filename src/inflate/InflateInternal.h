// Pieces of the Inflater shared by its sources and its tests: the format
// constants, the packed lookup-table entry, the table sets with their memory
// hook, and the exact bit input. Nothing outside src/inflate and its tests
// includes this header.
#ifndef VARNLEX_INFLATE_INFLATEINTERNAL_H
#define VARNLEX_INFLATE_INFLATEINTERNAL_H

#include <cstddef>
#include <cstdint>

#include "inflate/Inflate.h"

// ---- Format numbers ----
inline constexpr unsigned MaxCodeBits = 15;           // longest prefix code
inline constexpr unsigned MaxMatchLength = 258;
inline constexpr unsigned LiteralLengthCodes = 288;   // symbols of the fixed literal/length code
inline constexpr unsigned MaxLiteralCodes = 286;      // most a dynamic block may declare
inline constexpr unsigned MaxDistanceCodes = 30;
inline constexpr unsigned CodeLengthCodes = 19;
inline constexpr unsigned FirstLengthSymbol = 257;
inline constexpr unsigned EndOfBlockSymbol = 256;

// Lookup widths asked for; BuildDecodeTable brings them into the range of
// the code's own lengths.
inline constexpr std::uint8_t LiteralLookupBits = 9;
inline constexpr std::uint8_t DistanceLookupBits = 6;
inline constexpr std::uint8_t FixedLiteralLookupBits = 7;
inline constexpr std::uint8_t FixedDistanceLookupBits = 5;
inline constexpr std::uint8_t CodeLengthLookupBits = 7;

// ExtraBits values with a meaning of their own (0 .. 13 are extra-bit counts,
// 16 + n a link to a sub-table indexed by n bits).
inline constexpr std::uint8_t MarkEndOfBlock = 15;
inline constexpr std::uint8_t MarkLiteral = 16;
inline constexpr std::uint8_t MarkInvalid = 99;

extern const std::uint16_t CodeLengthOrder[19];
extern const std::uint16_t LengthStarts[31];      // codes 257 .. 287 (286, 287: 0)
extern const std::uint16_t LengthExtraBits[31];   // codes 257 .. 287 (286, 287: MarkInvalid)
extern const std::uint16_t DistanceStarts[30];
extern const std::uint16_t DistanceExtraBits[30];
extern const std::uint16_t LowBitMasks[17];       // entry n: 2^n - 1

// ---- Lookup tables ----
// One entry, packed into 32 bits:
//   bits  0 ..  7  CodeBits: bits this entry consumes at its level (for a link:
//                  the lookup width of the code, the bits of the table above)
//   bits  8 .. 15  ExtraBits: see the marks above
//   bits 16 .. 31  Value: literal byte, symbol, base length or distance; for a
//                  link the number of the sub-table in its DecodeTableSet
using DecodeEntry = std::uint32_t;

constexpr DecodeEntry MakeDecodeEntry(unsigned extraBits, unsigned codeBits, unsigned value) {
  return static_cast<DecodeEntry>(codeBits | extraBits << 8 | value << 16);
}
constexpr unsigned EntryCodeBits(DecodeEntry entry) { return entry & 0xFFu; }
constexpr unsigned EntryExtraBits(DecodeEntry entry) { return (entry >> 8) & 0xFFu; }
constexpr unsigned EntryValue(DecodeEntry entry) { return entry >> 16; }

// Most tables one build can make. A build for a width asked of at least 5
// (all the decoders ask) has at most three levels: the top table (width L),
// at most 2^L first-level tables and at most 2^min(2L, 14) second-level
// tables, since a second level exists only under prefixes of 2L < 15 bits.
// The worst case is L = 7 (a distance code whose shortest code has 7 bits):
// 1 + 128 + 16384.
inline constexpr std::size_t MaxTablesPerCode = 1 + 128 + 16384;

// The tables of one prefix code, in the order they were made (the chain):
// Tables[0] is the top-level table, the one the lookups start in. An empty
// code (all lengths 0) has no tables; its Top is a shared one-entry table
// holding MarkInvalid, so that a lookup in it reads 0 bits and fails.
struct DecodeTableSet {
  const DecodeEntry* Top;
  std::uint16_t Count;                       // tables made (and owned)
  DecodeEntry* Tables[MaxTablesPerCode];
  std::uint8_t TableBits[MaxTablesPerCode];  // width of each table
};

// Where table memory comes from. The defaults take blocks from
// Platform::AllocateBlock and keep released ones for reuse within the
// stream (see DecodeTable.cpp); tests replace them to fail an allocation.
struct TableMemoryHooks {
  std::uint8_t* (*Allocate)(std::size_t size);
  void (*Release)(std::uint8_t* block);
};
extern TableMemoryHooks TableMemory;
void UseDefaultTableMemory();
// Hands the tables the default memory keeps for reuse back to the
// platform (see DecodeTable.cpp); called at the end of every stream and by
// ResetInflater.
void ReleaseKeptTables();

struct FastTableTarget;

// Builds the lookup tables of the code with the given lengths (0 .. 15) for
// symbols 0 .. count-1. Symbols below plainCount are plain (ExtraBits 16, or
// 15 from symbol 256 on, Value the symbol); symbol v from plainCount on takes
// its Value from starts[v - plainCount] and ExtraBits from extras[...].
// lookupBits comes in as the width asked and goes out as the width of the
// top-level table (0 for an empty code). Results: 0 complete (or one 1-bit
// code), 1 incomplete (tables built, free codes MarkInvalid), 2
// over-subscribed, 3 out of memory (nothing left allocated). Assumption:
// the width asked is at least 5, or at least the longest length. With a
// fast target, the code's fast table is filled in the same pass (see below;
// its content is undefined after results 2 and 3).
std::int16_t BuildDecodeTable(const std::uint16_t* lengths, unsigned count, unsigned plainCount,
                              const std::uint16_t* starts, const std::uint16_t* extras,
                              DecodeTableSet& tables, std::uint8_t& lookupBits,
                              const FastTableTarget* fast = nullptr);
// Releases the whole chain; an empty set releases nothing.
void FreeDecodeTables(DecodeTableSet& tables);

// ---- Fast-loop tables ----
// The fast loop decodes through one wider first-level table per code,
// derived from the tables above after they are built (no memory of its own:
// static storage, rebuilt for every block). An entry answers a code no
// longer than the table's width in one lookup and says, besides the symbol,
// what the exact reader would ask for while decoding it, so the fast loop
// keeps its fetch moments with one comparison per code. Packed into 32 bits:
//   bits  0 ..  7  bits to consume: the code's bits and its extra bits at once
//   bits  8 .. 11  the code's bits; the extra value is the consumed bits above them
//   bits 12 .. 15  slack: the most bits, counted from the code's start, that the
//                  exact reader's lookups (top-level width, or the bits consumed
//                  by links plus the sub-table's width) and its extra-bit read
//                  ask to hold, minus the bits consumed
//   bits 16 .. 31  literal/length code: 0x8000 + the byte for a literal (the sign
//                  bit), 0x4000 end of block, 0x2000 a code this table does not
//                  answer (longer than its width, or invalid: decode it through
//                  the tables above), else the base length;
//                  distance code: 0x8000 a code not answered, else the base distance
using FastEntry = std::uint32_t;
inline constexpr unsigned FastLiteralBits = 11;
inline constexpr unsigned FastDistanceBits = 8;
inline constexpr FastEntry FastLiteral = 0x80000000u;
inline constexpr FastEntry FastEndOfBlock = 0x40000000u;
inline constexpr FastEntry FastLiteralSlow = 0x20000000u;
inline constexpr FastEntry FastDistanceSlow = 0x80000000u;

constexpr unsigned FastConsumed(FastEntry entry) { return entry & 0xFFu; }
constexpr unsigned FastCodeBits(FastEntry entry) { return (entry >> 8) & 0xFu; }
constexpr unsigned FastSlack(FastEntry entry) { return (entry >> 12) & 0xFu; }
constexpr unsigned FastValue(FastEntry entry) { return entry >> 16; }

// Fills all 2^tableBits entries of `fast` from the built tables of one code
// whose top-level width is lookupBits (with entries that answer nothing when
// that width is larger than tableBits). The decoder has BuildDecodeTable
// fill its fast tables in its own pass instead, to the same entries; this
// derivation from the finished tables is their reference.
void BuildFastTable(const DecodeTableSet& tables, unsigned lookupBits, unsigned tableBits,
                    bool distanceCode, FastEntry* fast);

// The fast loop's literal/length table. BuildDecodeTable fills it with one
// code per entry, what FastLiteralTable would answer for that index, recast;
// BuildPackedLiteralTable then lets one lookup answer as much as the table's
// width holds: up to three literals in a row, or a literal and the length
// code after it (with its extra bits). Two forms, told apart by bits 6 .. 7,
// both with the bits to consume in bits 0 .. 3, and bits 4 .. 5 clear in
// the first, so that a 64-bit shift by the entry's low 6 bits (all a shift
// instruction reads of its count) consumes a literal run.
// A literal run (bits 6 .. 7 not 0):
//   bits  0 ..  3  bits to consume: the codes of all its literals
//   bits  6 ..  7  literals answered, 1 .. 3
//   bits  8 .. 31  the bytes, the first lowest
// It carries no slack: the exact reader's asks while decoding literals are
// reached by those of the code after them, and where nothing follows (the
// fast loop ends), the last literal's are found again in the block's tables.
// Anything else (bits 6 .. 7 clear):
//   bits  0 ..  3  bits to consume: the literal's code, if any, the length
//                  code and its extra bits (a length code whose code and
//                  extra bits take 16 is left to the block's tables)
//   bit   4        no length: the end of block when bits 0 .. 3 are not 0,
//                  else a code this table does not answer (decode it through
//                  the block's tables)
//   bit   5        a literal comes first (its byte in bits 16 .. 23)
//   bits  8 .. 11  the bits before the length's extra bits: the extra value
//                  is the consumed bits above them
//   bits 12 .. 15  slack, as in FastLiteralTable, of the length or end-of-
//                  block code (a literal before it asks for less)
//   bits 16 .. 23  the literal's byte
//   bits 24 .. 31  the length's base minus 3
using PackedEntry = std::uint32_t;
inline constexpr PackedEntry PackedLiterals = 0xC0u;  // not 0: a literal run
inline constexpr PackedEntry PackedNoLength = 0x10u;
inline constexpr PackedEntry PackedLiteralFirst = 0x20u;
constexpr unsigned PackedConsumed(PackedEntry entry) { return entry & 0xFu; }
constexpr unsigned PackedCount(PackedEntry entry) { return (entry >> 6) & 0x3u; }
constexpr std::uint32_t PackedBytes(PackedEntry entry) { return entry >> 8; }
constexpr unsigned PackedLengthBase(PackedEntry entry) { return (entry >> 24) + 3; }
constexpr std::uint8_t PackedLiteralByte(PackedEntry entry) {
  return static_cast<std::uint8_t>(entry >> 16);
}

// Turns PackedLiteralTable, filled by BuildDecodeTable with one code per
// entry (PackedLiteralTarget, whose build also lists the codes to start
// from), into the entries of several codes, for a
// block whose shortest literal code has shortestLiteral bits and whose
// shortest code of any symbol has shortestCode bits (1 .. 16; a smaller
// value than the true one gives the same table, only slower).
void BuildPackedLiteralTable(unsigned shortestLiteral, unsigned shortestCode);

// A fast table for BuildDecodeTable to fill: 2^Bits entries.
struct FastTableTarget {
  FastEntry* Table;
  unsigned Bits;
  bool Distance;        // a distance code (else literal/length)
  bool Packed = false;  // literal/length entries in PackedEntry's form, one code each
  // Set by each build into a packed target: the largest slack of a length
  // entry it wrote (0 when none). Packing keeps every length entry's slack,
  // so this bounds the packed table's too.
  mutable unsigned LengthSlack = 0;
  // Set by each build: the bits of the code's shortest code and of its
  // shortest literal code (the shortest non-zero length over all its
  // lengths and over those of its literals; 16 for none; after result 2, 16).
  mutable unsigned ShortestCode = 0;
  mutable unsigned ShortestLiteral = 0;
};

// ---- The Inflater's large working memory ----
// The fast copies write at most this many bytes past a match's end.
inline constexpr unsigned CopyOverrun = 16;
// Room behind the fast reader's window: a match that starts before the
// window end, with its overrun.
inline constexpr unsigned OutputSlack = MaxMatchLength + CopyOverrun;

// Everything large the Inflater works in, one record per thread that
// checks files. Kept apart from the small per-check records (thread_local
// themselves): a thread of its own storage costs every thread that
// exists, the parallel decode's workers too, which never inflate through
// it. The program's first thread uses a static record (untouched pages
// cost nothing); another thread that checks installs one of its own
// (UseOwnInflaterMemory). Only the members with initializers are written
// before use: the rest is zero as static or zeroed storage.
struct InflaterMemoryRecord {
  // The fast reader's linear output: the previous window as history, the
  // window being filled, room behind it (see Inflate.cpp).
  alignas(64) std::uint8_t LinearBuffer[2 * WindowSize + OutputSlack];
  // The three codes a block can have alive; every block releases what it
  // made before it returns, and ResetInflater releases what a run ended
  // inside the decoder left behind.
  DecodeTableSet CodeLengthTables;
  DecodeTableSet LiteralTables;
  DecodeTableSet DistanceTables;
  // FastDistanceTable is the fast loop's distance table. FastLiteralTable
  // is the literal/length code's table in that form, which the decoder no
  // longer fills (the tests' reference): the fast loop reads
  // PackedLiteralTable, whose one-code entries are these, recast.
  FastEntry FastLiteralTable[1u << FastLiteralBits];
  FastEntry FastDistanceTable[1u << FastDistanceBits];
  PackedEntry PackedLiteralTable[1u << FastLiteralBits];
  FastTableTarget FastLiteralTarget = {FastLiteralTable, FastLiteralBits, false};
  FastTableTarget FastDistanceTarget = {FastDistanceTable, FastDistanceBits, true};
  // The fast loop's literal/length table, one code per entry, for
  // BuildPackedLiteralTable to pack.
  FastTableTarget PackedLiteralTarget = {PackedLiteralTable, FastLiteralBits, false, true};
  // What BuildPackedLiteralTable starts from, listed by each build into
  // PackedLiteralTarget: the indices of the one-code entries that can begin
  // an entry of several codes or follow in one (literals, and lengths with
  // their extra bits, of at most FastLiteralBits minus the shortest code's
  // bits), each at the index equal to its bits (a length once for each
  // extra value).
  std::uint16_t PackedCodeIndex[1u << (FastLiteralBits - 1)];
  unsigned PackedCodeCount;
  // Whether the history part may hold bytes of an earlier stream: it is
  // zero at the start and written only by the flush's move.
  bool HistoryWritten;
  // Released tables of the default table memory, kept for reuse within the
  // stream: one list per size class (a table of 2^k entries).
  std::uint8_t* KeptTables[MaxCodeBits + 1];
};
extern constinit thread_local InflaterMemoryRecord* InflaterMemory;


// ---- Bit and output state ----
extern constinit thread_local std::uint16_t OutputPos;     // next store index in the window, 0 .. 32768
extern constinit thread_local std::uint32_t InputBits;     // fetched, unconsumed bits; bit 0 is the next one
extern constinit thread_local std::uint8_t InputBitCount;  // valid bits in InputBits (at most 23)

// The exact bit reader: a byte is fetched only while fewer than n bits are
// held. The fast reader keeps these two up to date whenever it hands control
// to the caller (InputByte, OutputFlush, return).
inline void EnsureBits(unsigned n) {
  while (InputBitCount < n) {
    InputBits |= static_cast<std::uint32_t>(InflateSettings.InputByte()) << InputBitCount;
    InputBitCount = static_cast<std::uint8_t>(InputBitCount + 8);
  }
}
inline void ConsumeBits(unsigned n) {
  InputBits >>= n;
  InputBitCount = static_cast<std::uint8_t>(InputBitCount - n);
}

#endif
