// The in-memory caller of Inflate used by the inflater tests.
#include "inflate/InflateHarness.h"

#include <gtest/gtest.h>

#include <random>

#include "inflate/InflateInternal.h"
#include "inflate/InflateResume.h"
#include "platform/Platform.h"

namespace {

// Plays the caller's side of Inflate over a byte vector. RunInflate rebuilds the shared state,
// hooks the callbacks into InflateSettings, runs the decoder under Platform::RunTrapped and
// gathers what it left into an InflateRun. The callbacks get no context argument, so they reach
// stream, position and run through one global, and one run must end before the next starts.
// ExpectSameEvents compares two recorded runs, and CountingTableMemory swaps in a table allocator
// that counts and can refuse.
struct HarnessState {
  const std::vector<std::uint8_t>* Stream = nullptr;
  std::size_t Position = 0;
  std::set<std::size_t> Cuts;       // InputByte must deliver the byte at each cut
  std::size_t SpanEnd = 0;          // end of the span last offered
  InflateOptions Options;
  InflateRun* Run = nullptr;
  std::vector<std::uint8_t> Window;
  int FlushNumber = 0;
};
HarnessState harness;

// The event is recorded before Position moves, so its Fetched is the index of the byte asked for.
// Reads beyond the stream return 0 and still advance Position.
std::uint8_t HarnessInputByte() {
  InflateRun& run = *harness.Run;
  if (harness.Position >= harness.Options.EndProgramAfter) Platform::EndProgram(20);
  if (harness.Options.Mode == InputMode::CutSpans && harness.Cuts.count(harness.Position) == 0 &&
      harness.Position < harness.Stream->size())
    ++run.NeedlessInputBytes;
  if (harness.Options.Mode == InputMode::WholeSpan && harness.Position < harness.Stream->size())
    ++run.NeedlessInputBytes;
  run.Events.push_back({false, harness.Position, InputBits, InputBitCount, 0});
  if (harness.Position >= harness.Stream->size()) {
    run.ReadPastEnd = true;
    ++harness.Position;
    return 0;
  }
  return (*harness.Stream)[harness.Position++];
}

// lower_bound also finds a cut at Position itself, so the span there is empty until InputByte
// steps over it. With cuts at 5 and 9, position 2 is offered 3 bytes, position 5 none and position
// 6 again 3.
std::span<const std::uint8_t> HarnessPeekInput() {
  const std::vector<std::uint8_t>& stream = *harness.Stream;
  std::size_t end = stream.size();
  if (harness.Options.Mode == InputMode::CutSpans) {
    const auto cut = harness.Cuts.lower_bound(harness.Position);
    if (cut != harness.Cuts.end() && *cut < end) end = *cut;
  }
  if (harness.Position >= end) end = harness.Position;
  end = std::min(end, harness.Options.EndProgramAfter);
  // EndProgramAfter may lie below Position; without the max the unsigned length would wrap.
  harness.SpanEnd = std::max(end, harness.Position);
  return {stream.data() + harness.Position, harness.SpanEnd - harness.Position};
}

void HarnessTakeInput(std::size_t count) {
  if (harness.Position + count > harness.SpanEnd) ++harness.Run->BadTakes;
  harness.Position += count;
}

std::int16_t HarnessOutputFlush(std::uint16_t count) {
  InflateRun& run = *harness.Run;
  // Held bytes have already advanced Position, so they are taken off: at position 10 with one
  // held, the event says 9.
  run.Events.push_back(
      {true, harness.Position - InflateHeldInput.Count, InputBits, InputBitCount, count});
  run.FlushCounts.push_back(count);
  // The bytes are where WindowPtr points during the call.
  const std::uint8_t* window = InflateSettings.WindowPtr;
  run.Output.insert(run.Output.end(), window, window + count);
  // The count starts at 0, so the default of -1 matches no flush. A failing flush has already had
  // its bytes added to Output.
  if (harness.FlushNumber++ == harness.Options.FailFlushNumber) return harness.Options.FailStatus;
  return 0;
}

void RunBody(void* context) {
  const ResumePoint* resume = harness.Options.Resume;
  if (resume == nullptr) {
    static_cast<InflateRun*>(context)->Result = Inflate();
    return;
  }
  // The boundary's byte, fetched: its bits after the boundary are held.
  harness.Position = static_cast<std::size_t>(resume->Bit / 8);
  const unsigned spare = static_cast<unsigned>(resume->Bit % 8);
  // Deflate fills bytes from the lowest bit. For bit 19, byte 2 is fetched and shifted right by 3,
  // leaving 5 held bits; for bit 16 nothing is fetched or held.
  std::uint32_t held = 0;
  if (spare != 0) held = static_cast<std::uint32_t>((*harness.Stream)[harness.Position++]) >> spare;
  static_cast<InflateRun*>(context)->Result = InflateFromBoundary(
      resume->History, resume->WindowPos, held, static_cast<std::uint8_t>(spare == 0 ? 0 : 8 - spare));
}

long allocations = 0;
long liveBlocks = 0;
long failAllocationAt = -1;

// Refused requests count as allocations but not as live blocks.
std::uint8_t* CountingAllocate(std::size_t size) {
  ++allocations;
  if (allocations == failAllocationAt) return nullptr;
  ++liveBlocks;
  return Platform::AllocateBlock(size);
}
void CountingRelease(std::uint8_t* block) {
  --liveBlocks;
  Platform::ReleaseBlock(block);
}

}  // namespace

InflateRun RunInflate(const std::vector<std::uint8_t>& stream, const InflateOptions& options) {
  InflateRun run;
  harness = HarnessState{};
  harness.Stream = &stream;
  harness.Options = options;
  harness.Run = &run;
  harness.Window.assign(WindowSize, 0);
  if (options.Mode == InputMode::CutSpans) {
    std::mt19937 random(options.Seed);
    std::size_t at = 0;
    while (at < stream.size()) {
      // Mostly short pieces, some empty (two cuts in a row), a few long ones.
      const unsigned pick = random() % 16;
      // Steps are at least 1, so no cut falls at 0; one at or past the stream's end has no effect.
      at += pick < 2 ? 1 : pick < 14 ? 1 + random() % 24 : 1 + random() % 3000;
      harness.Cuts.insert(at);
    }
  }
  // Must precede the assignments below, since the reset clears WindowPtr.
  ResetInflater();
  InflateSettings.WindowPtr = harness.Window.data();
  InflateSettings.InputByte = HarnessInputByte;
  InflateSettings.OutputFlush = HarnessOutputFlush;
  if (options.Mode != InputMode::ByteOnly) {
    InflateSettings.PeekInput = HarnessPeekInput;
    InflateSettings.TakeInput = HarnessTakeInput;
  }
  // Any value but -1 means the program ended inside the decoder, before RunBody could store a
  // result.
  if (Platform::RunTrapped(RunBody, &run) != -1) run.Result = -1;
  run.Fetched = harness.Position;
  run.Held = InflateHeldInput;
  // The window is the harness's: an in-process run after this one releases
  // whatever WindowPtr names as its own.
  InflateSettings.WindowPtr = nullptr;
  return run;
}

void ExpectSameEvents(const InflateRun& exact, const InflateRun& other) {
  EXPECT_EQ(exact.Result, other.Result);
  EXPECT_EQ(exact.NextReadPosition(), other.NextReadPosition());
  std::vector<InflateEvent> exactFlushes;
  std::vector<InflateEvent> otherFlushes;
  for (const InflateEvent& event : exact.Events)
    if (event.IsFlush) exactFlushes.push_back(event);
  // Each InputByte call of the fast run must meet the exact run's state at
  // the same byte.
  std::vector<const InflateEvent*> exactBytes(exact.Fetched + 8, nullptr);
  // A slot left null marks a byte the exact run never asked for, which counts as a mismatch.
  for (const InflateEvent& event : exact.Events)
    if (!event.IsFlush && event.Fetched < exactBytes.size()) exactBytes[event.Fetched] = &event;
  // Only the first three mismatches are reported, to keep a diverging run readable.
  int mismatches = 0;
  for (const InflateEvent& event : other.Events) {
    if (event.IsFlush) {
      otherFlushes.push_back(event);
      continue;
    }
    const InflateEvent* match = event.Fetched < exactBytes.size() ? exactBytes[event.Fetched] : nullptr;
    if ((match == nullptr || !(*match == event)) && ++mismatches <= 3)
      ADD_FAILURE() << "InputByte for byte " << event.Fetched << " differs from the exact run";
  }
  // Returns on unequal counts, so the loop cannot index past the shorter list.
  ASSERT_EQ(exactFlushes.size(), otherFlushes.size());
  for (std::size_t i = 0; i < exactFlushes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(exactFlushes[i].Fetched, otherFlushes[i].Fetched);
    EXPECT_EQ(exactFlushes[i].Bits, otherFlushes[i].Bits);
    EXPECT_EQ(exactFlushes[i].BitCount, otherFlushes[i].BitCount);
    EXPECT_EQ(exactFlushes[i].FlushCount, otherFlushes[i].FlushCount);
  }
}

void CountingTableMemory::Install(long failAt) {
  allocations = 0;
  liveBlocks = 0;
  failAllocationAt = failAt;
  TableMemory = {CountingAllocate, CountingRelease};
}
// The counters keep their values and can still be read afterwards.
void CountingTableMemory::Uninstall() { UseDefaultTableMemory(); }
long CountingTableMemory::Allocations() { return allocations; }
long CountingTableMemory::LiveBlocks() { return liveBlocks; }
