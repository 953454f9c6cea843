// The Inflater alone on the fuzzer's bytes, with stub input and output. The
// first byte sets how input is served: bit 0 clear, byte by byte through
// InputByte only; set, also through PeekInput/TakeInput in spans that end at
// borders every BorderSteps[bits 1..3] bytes (as chunk ends do in the real
// reader). Each input is decoded both ways: the results, the output and the
// byte where the stream ends must agree, and so must every border crossed;
// where zlib's raw inflate decodes the stream to its end, ours must give the
// same bytes and end at the same byte. A violation aborts.
//
// Past the end of the data InputByte delivers zero bytes, as the checker's
// reader would deliver nothing more; after PastEndLimit of them the run is
// ended through the trapped program end, and the output is cut off after
// OutputLimit bytes by a status of OutputFlush, so no input can loop or
// grow without bound.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "inflate/Inflate.h"
#include "platform/Platform.h"

namespace {

constexpr std::size_t PastEndLimit = 1024;
constexpr std::size_t OutputLimit = std::size_t{4} << 20;
constexpr std::int16_t StopStatus = 77;  // OutputFlush's "enough"
constexpr std::array<std::size_t, 8> BorderSteps = {1, 2, 3, 5, 64, 1000, 65528, 0};  // 0: none

struct Feed {
  const std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
  std::size_t Pos = 0;      // next byte to deliver
  std::size_t PastEnd = 0;  // zero bytes delivered after the end
  std::size_t BorderStep = 0;
  // The span handed out by the last PeekInput, in its own heap block so that
  // a read beyond it, or of it once stale, is caught.
  std::uint8_t* Span = nullptr;
  std::size_t SpanEnd = 0;  // input position one past the span; 0: no valid span
  std::vector<std::uint8_t> Output;
  bool ShortFlushSeen = false;
  bool StopReturned = false;  // OutputFlush has asked to stop
};
Feed feed;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "inflate fuzz: %s\n", what);
  std::abort();
}

void DropSpan() {
  std::free(feed.Span);
  feed.Span = nullptr;
  feed.SpanEnd = 0;
}

std::uint8_t StubInputByte() {
  DropSpan();
  if (feed.Pos < feed.Size) return feed.Data[feed.Pos++];
  if (++feed.PastEnd > PastEndLimit) Platform::EndProgram(0);
  return 0;
}

std::span<const std::uint8_t> StubPeekInput() {
  DropSpan();
  std::size_t end = feed.Size;
  // At a border the chunk before is used up and the real reader has nothing
  // buffered: only InputByte goes on into the next chunk.
  if (feed.BorderStep != 0 && feed.Pos != 0 && feed.Pos % feed.BorderStep == 0) return {};
  if (feed.BorderStep != 0) {
    std::size_t border = (feed.Pos / feed.BorderStep + 1) * feed.BorderStep;
    if (border < end) end = border;
  }
  if (feed.Pos >= end) return {};
  std::size_t count = end - feed.Pos;
  feed.Span = static_cast<std::uint8_t*>(std::malloc(count));
  std::memcpy(feed.Span, feed.Data + feed.Pos, count);
  feed.SpanEnd = end;
  return {feed.Span, count};
}

void StubTakeInput(std::size_t count) {
  if (count == 0) return;
  if (feed.SpanEnd == 0 || feed.Pos + count > feed.SpanEnd)
    Fail("TakeInput beyond the span of the last PeekInput");
  feed.Pos += count;
}

std::int16_t StubOutputFlush(std::uint16_t count) {
  if (count > WindowSize) Fail("OutputFlush with more than the window");
  if (feed.ShortFlushSeen) Fail("OutputFlush after a piece shorter than the window");
  if (count < WindowSize) feed.ShortFlushSeen = true;
  const std::uint8_t* window = InflateSettings.WindowPtr;
  feed.Output.insert(feed.Output.end(), window, window + count);
  if (feed.Output.size() > OutputLimit || feed.PastEnd > PastEndLimit) {
    feed.StopReturned = true;
    return StopStatus;
  }
  return 0;
}

struct Outcome {
  int Result = 0;       // Inflate's result, or -1 when the input limit ended it
  std::size_t Pos = 0;  // input bytes fetched
  std::size_t PastEnd = 0;
  HeldInputRecord Held;
  std::vector<std::uint8_t> Output;
};

std::uint8_t* window = nullptr;
int inflateResult = 0;

void RunInflate(void*) { inflateResult = Inflate(); }

Outcome Decode(const std::uint8_t* data, std::size_t size, bool fast, std::size_t borderStep) {
  feed = Feed{};
  feed.Data = data;
  feed.Size = size;
  feed.BorderStep = borderStep;
  ResetInflater();
  std::memset(window, 0, WindowSize);
  InflateSettings.WindowPtr = window;
  InflateSettings.InputByte = StubInputByte;
  InflateSettings.OutputFlush = StubOutputFlush;
  if (fast) {
    InflateSettings.PeekInput = StubPeekInput;
    InflateSettings.TakeInput = StubTakeInput;
  }
  Outcome outcome;
  inflateResult = 0;
  bool ended = Platform::RunTrapped(RunInflate, nullptr) != -1;
  outcome.Result = ended ? -1 : inflateResult;
  if (feed.StopReturned && outcome.Result != StopStatus)
    Fail("the status of OutputFlush is not passed up unchanged");
  outcome.Pos = feed.Pos;
  outcome.PastEnd = feed.PastEnd;
  outcome.Held = InflateHeldInput;
  outcome.Output = std::move(feed.Output);
  DropSpan();
  // Frees the tables of a run that the input limit ended inside a block.
  ResetInflater();
  return outcome;
}

// zlib's raw inflate of the same bytes, with the same output limit. True
// when it reached the end of the stream; consumed is then the stream's
// length in bytes.
bool ZlibDecode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                std::size_t& consumed) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  std::vector<std::uint8_t> piece(65536);
  int status = Z_OK;
  while (status == Z_OK && out.size() <= OutputLimit) {
    stream.next_out = piece.data();
    stream.avail_out = static_cast<uInt>(piece.size());
    status = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), piece.data(), piece.data() + (piece.size() - stream.avail_out));
    if (status == Z_BUF_ERROR) break;  // needs more input than there is
  }
  consumed = stream.total_in;
  inflateEnd(&stream);
  return status == Z_STREAM_END && out.size() <= OutputLimit;
}

// The input position after the stream: bytes fetched, less those held.
std::size_t StreamEnd(const Outcome& outcome) {
  return outcome.Pos + outcome.PastEnd - outcome.Held.Count;
}

// Held bytes only after a success, at most the record's four, and exactly
// the last bytes fetched, in stream order.
void CheckHeld(const Outcome& outcome, const std::uint8_t* stream, std::size_t streamSize) {
  const HeldInputRecord& held = outcome.Held;
  if (outcome.Result != InflateOk && held.Count != 0) Fail("held input after a failure");
  if (held.Count > sizeof held.Bytes) Fail("held count beyond its record");
  if (held.Count > outcome.Pos + outcome.PastEnd) Fail("more bytes held than fetched");
  for (std::size_t i = 0; i < held.Count; ++i) {
    std::size_t at = StreamEnd(outcome) + i;
    std::uint8_t expected = at < streamSize ? stream[at] : 0;
    if (held.Bytes[i] != expected) Fail("held bytes are not the last bytes fetched");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (window == nullptr) window = static_cast<std::uint8_t*>(std::malloc(WindowSize));
  std::uint8_t control = data[0];
  // The stream in a block of its own size, so a read past it is caught.
  std::size_t streamSize = size - 1;
  std::uint8_t* stream = static_cast<std::uint8_t*>(std::malloc(streamSize == 0 ? 1 : streamSize));
  std::memcpy(stream, data + 1, streamSize);

  Outcome exact = Decode(stream, streamSize, false, 0);
  CheckHeld(exact, stream, streamSize);

  if ((control & 1) != 0) {
    std::size_t borderStep = BorderSteps[(control >> 1) & 7];
    Outcome fast = Decode(stream, streamSize, true, borderStep);
    CheckHeld(fast, stream, streamSize);
    if (fast.Result != exact.Result) Fail("fast input changes the result");
    if (fast.Output != exact.Output) Fail("fast input changes the output");
    if (StreamEnd(fast) != StreamEnd(exact)) Fail("fast input ends the stream at another byte");
    // Beyond the end of the stream the two may differ in how far they
    // fetched (a byte held, or left untaken in a span), but not across a
    // border: fetching the first byte of a chunk is what the caller sees.
    std::size_t low = std::min(fast.Pos, exact.Pos);
    std::size_t high = std::max(fast.Pos, exact.Pos);
    if (borderStep != 0 && high > low && (high - 1) / borderStep * borderStep >= low &&
        (high - 1) / borderStep != 0)
      Fail("fast input fetches across another border than InputByte alone");
  }

  std::vector<std::uint8_t> expected;
  std::size_t consumed = 0;
  if (ZlibDecode(stream, streamSize, expected, consumed)) {
    if (exact.Result != InflateOk) Fail("zlib decodes a stream that Inflate rejects");
    if (exact.Output != expected) Fail("output differs from zlib's");
    if (StreamEnd(exact) != consumed) Fail("stream ends at another byte than zlib's");
  }
  std::free(stream);
  return 0;
}
