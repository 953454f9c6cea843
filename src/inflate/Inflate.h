// The Inflater: decodes one whole Deflate stream (RFC 1951) pulled through
// an input operation into SlidingWindow, handing the window to an output
// operation each time it fills and once at the end. Prints nothing; the
// caller reads the zlib framing around the stream itself.
#ifndef VARNLEX_INFLATE_INFLATE_H
#define VARNLEX_INFLATE_INFLATE_H

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::uint32_t WindowSize = 32768;

// Results of Inflate. Any other non-zero value is a status of OutputFlush,
// passed up unchanged.
inline constexpr std::int16_t InflateOk = 0;
inline constexpr std::int16_t InflateBadData = 1;    // invalid or incomplete code, bad lengths
inline constexpr std::int16_t InflateBadBlock = 2;   // block type 3, over-subscribed code
inline constexpr std::int16_t InflateNoMemory = 3;   // a lookup table could not be had

struct InflateSettingsRecord {
  // The window of this call: WindowSize bytes, output buffer and history
  // at once of the exact reader (the fast input path decodes into a buffer
  // of its own). A caller names SlidingWindow here before each Inflate;
  // during an output call it may name the Inflater's own buffer instead.
  std::uint8_t* WindowPtr = nullptr;
  // Delivers the next byte of the stream. Called only when a bit of that
  // byte is needed, exactly when the bit reader of the format asks for it;
  // the caller may print or end the program inside it.
  std::uint8_t (*InputByte)() = nullptr;
  // Consumes WindowPtr[0 .. count-1], WindowPtr read during the call: while
  // it runs, the Inflater may point WindowPtr at a window of its own holding
  // the same bytes (it is set back afterwards). 0 means go on, any other
  // status stops the decoding and becomes the result.
  std::int16_t (*OutputFlush)(std::uint16_t count) = nullptr;
  // Optional fast input. PeekInput gives bytes that InputByte would deliver
  // next and that can be had with no effect of their own (no chunk border,
  // no end of file); TakeInput(n) then accounts for the first n of them as
  // if InputByte had delivered them. The Inflater reads ahead in such a span
  // freely but takes from it only the bytes that the exact bit reader would
  // have fetched, so what the caller sees is the same as with InputByte.
  std::span<const std::uint8_t> (*PeekInput)() = nullptr;
  void (*TakeInput)(std::size_t count) = nullptr;
};
extern constinit thread_local InflateSettingsRecord InflateSettings;

// The run's window, WindowSize bytes: allocated at the start of a run and
// released by its reset, never through InflateSettings.WindowPtr, which a
// run ended inside an output call leaves naming the Inflater's own buffer.
extern constinit thread_local std::uint8_t* SlidingWindow;

// Whole bytes fetched beyond the end of the Deflate data (at most one: the
// lookups after a final block with dynamic codes may ask for more bits than
// its end-of-block code has), after a successful Inflate, in stream order.
// They count as not read: the caller serves them as its next input before
// reading anything else (they have already passed through InputByte or
// TakeInput, so they are not to be counted again). Empty after a failure,
// when the caller reads on from the byte after the last one fetched.
struct HeldInputRecord {
  std::uint8_t Count = 0;
  std::uint8_t Bytes[4] = {};
};
extern constinit thread_local HeldInputRecord InflateHeldInput;

// Decodes the whole stream; returns InflateOk or the first failure.
std::int16_t Inflate();

// A thread other than the program's first that checks files gives itself
// the Inflater's large working memory (about 0.5 MB, zeroed) before its
// first check; false when it cannot be had. Released again, before the
// thread ends, by ReleaseOwnInflaterMemory.
bool UseOwnInflaterMemory();
void ReleaseOwnInflaterMemory();

// Back to the start state: releases lookup tables that a run ended inside
// the decoder left behind, clears WindowPtr and the held input (not
// SlidingWindow: its owner releases it).
void ResetInflater();

#endif
