// Runs Inflate over an in-memory stream the way the image data reader does:
// through InputByte only, through one whole fast span, or through spans cut
// at random places (each cut a border that only InputByte may cross). It
// records every InputByte call and every OutputFlush with the bit state, so
// that runs in different modes can be compared event by event.
#ifndef VARNLEX_TESTS_INFLATE_INFLATEHARNESS_H
#define VARNLEX_TESTS_INFLATE_INFLATEHARNESS_H

#include <cstdint>
#include <set>
#include <vector>

#include "inflate/Inflate.h"

enum class InputMode { ByteOnly, WholeSpan, CutSpans };

struct InflateEvent {
  bool IsFlush;
  std::size_t Fetched;        // bytes fetched before the event, less the held ones
  std::uint32_t Bits;         // InputBits at the event
  std::uint8_t BitCount;      // InputBitCount at the event
  std::uint16_t FlushCount;   // for a flush
  bool operator==(const InflateEvent&) const = default;
};

struct InflateRun {
  std::int16_t Result = 0;
  std::vector<std::uint8_t> Output;
  std::vector<std::uint16_t> FlushCounts;
  std::vector<InflateEvent> Events;
  std::size_t Fetched = 0;          // bytes fetched (InputByte or TakeInput)
  HeldInputRecord Held;
  bool ReadPastEnd = false;         // InputByte was called beyond the stream
  int NeedlessInputBytes = 0;       // InputByte calls while the span still had bytes
  int BadTakes = 0;                 // TakeInput beyond the span last offered
  // Where the caller reads on: held bytes first, then the stream.
  std::size_t NextReadPosition() const { return Fetched - Held.Count; }
};

// A block boundary to resume at (InflateFromBoundary) instead of decoding
// from the stream's start: the run takes the input from the boundary's byte.
struct ResumePoint {
  std::uint64_t Bit = 0;
  const std::uint8_t* History = nullptr;  // the 32768 bytes decoded before it
  std::uint16_t WindowPos = 0;            // bytes decoded before it, modulo 32768
};

struct InflateOptions {
  InputMode Mode = InputMode::ByteOnly;
  std::uint32_t Seed = 1;        // for the cuts of CutSpans
  int FailFlushNumber = -1;      // 0-based flush that returns FailStatus
  std::int16_t FailStatus = 7;
  std::size_t EndProgramAfter = static_cast<std::size_t>(-1);  // InputByte ends the program here
  const ResumePoint* Resume = nullptr;
};

InflateRun RunInflate(const std::vector<std::uint8_t>& stream, const InflateOptions& options = {});

// Compares two runs of the same stream event by event (flushes and
// InputByte calls of `other` against `exact`, a ByteOnly run).
void ExpectSameEvents(const InflateRun& exact, const InflateRun& other);

// Table memory that counts blocks and can refuse the k-th allocation.
struct CountingTableMemory {
  static void Install(long failAt = -1);  // 1-based; -1: never fail
  static void Uninstall();
  static long Allocations();
  static long LiveBlocks();
};

#endif
