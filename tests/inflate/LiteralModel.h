// A slow reference Inflater for differential tests: the bit reader, the
// block loop, the chained lookup tables and the output rule written out
// step by step, with nothing fused or precomputed, so that its byte fetches,
// flushes and results can be compared with the real decoder's one by one.
// Decisions where the format leaves a choice: the window is zero-cleared by
// the caller, the free code of a code-length code is an invalid code
// (result 1), and no table is refused for its size.
#ifndef VARNLEX_TESTS_INFLATE_LITERALMODEL_H
#define VARNLEX_TESTS_INFLATE_LITERALMODEL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace literal_model {

// One call of an input or output operation, as the caller sees it.
struct Event {
  bool IsFlush = false;
  std::size_t Position = 0;   // fetch: index of the byte; flush: bytes fetched so far
  std::uint16_t Count = 0;    // flush only
  std::uint64_t Hash = 0;     // flush only: FNV-1a of window[0 .. Count-1]
  bool operator==(const Event&) const = default;
};

std::uint64_t HashBytes(const std::uint8_t* bytes, std::size_t count);

// Serves a stream, then zeros past its end; after `Bound` fetches in all it
// ends the run (the model throws StopRun, the real decoder's caller ends the
// program), so a stream that decodes zeros forever still ends.
struct StopRun {};

struct Source {
  const std::vector<std::uint8_t>* Stream = nullptr;
  std::size_t Position = 0;
  std::size_t Bound = 0;
  std::vector<Event>* Log = nullptr;
};

// One table entry. Value and SubTable are one field in the format's layout;
// they are kept apart here since only one is ever read.
struct DecodeEntry {
  std::uint8_t ExtraBits = 0;
  std::uint8_t CodeBits = 0;
  std::uint16_t Value = 0;
  DecodeEntry* SubTable = nullptr;
};

class Inflater {
public:
  // Window: 32768 bytes. FailFlush: 0-based number of the flush that returns
  // FailStatus (-1: none). FailAllocation: 1-based table allocation that
  // fails (-1: none).
  Inflater(std::uint8_t* window, Source& source, int failFlush, std::int16_t failStatus,
           long failAllocation);
  ~Inflater();

  // Throws StopRun at the bound.
  std::int16_t Inflate();

  // After Inflate: whole bytes held in InputBits.
  unsigned HeldWholeBytes() const { return InputBitCount / 8u; }
  std::uint32_t Bits() const { return InputBits; }
  unsigned BitCount() const { return InputBitCount; }
  long Allocations() const { return allocations_; }
  // Entries of each table asked for, in order (a refused one included).
  const std::vector<unsigned>& TableEntries() const { return tableEntries_; }
  std::size_t LiveTables() const { return live_.size(); }
  // Tables made wider than their limit (see BuildDecodeTable).
  long WidthAboveLimit() const { return widthAboveLimit_; }
  // Deepest table level made so far (0: top-level tables only; -1: none).
  int DeepestLevel() const { return deepestLevel_; }
  // Releases what a stopped run left behind.
  void ReleaseAll();

  // The table builder, exposed for the table-shape tests.
  std::int16_t BuildDecodeTable(const std::uint16_t* lengths, unsigned n, unsigned s,
                                const std::uint16_t* starts, const std::uint16_t* extras,
                                DecodeEntry*& table, unsigned& lookupBits);
  void FreeDecodeTables(DecodeEntry* table);

private:
  std::uint8_t InputByte();
  std::int16_t OutputFlush(std::uint16_t count);
  void EnsureBits(unsigned n);
  void ConsumeBits(unsigned n);
  unsigned ReadField(unsigned n);
  std::int16_t StoreByte(std::uint8_t byte);
  std::int16_t DecodeBlock(unsigned& final);
  std::int16_t DecodeStoredBlock();
  std::int16_t DecodeFixedBlock();
  std::int16_t DecodeDynamicBlock();
  std::int16_t DecodeHuffmanCodes(DecodeEntry* literals, DecodeEntry* distances, unsigned lw,
                                  unsigned dw);
  DecodeEntry* AllocateTable(unsigned entries);
  void ReleaseTable(DecodeEntry* block, unsigned size);

  std::uint8_t* window_;
  Source& source_;
  int failFlush_;
  std::int16_t failStatus_;
  long failAllocation_;
  int flushes_ = 0;
  long allocations_ = 0;
  long widthAboveLimit_ = 0;
  int deepestLevel_ = -1;
  std::vector<unsigned> tableEntries_;
  std::map<DecodeEntry*, unsigned> live_;  // block start -> Size

  std::uint32_t OutputPos = 0;
  std::uint32_t InputBits = 0;
  unsigned InputBitCount = 0;
};

}  // namespace literal_model

#endif
