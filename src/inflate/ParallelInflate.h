// A Deflate decoder for one piece of a stream that starts at a block
// boundary somewhere in its middle, for the parallel image-data check. It
// has its own tables and bit input and shares nothing with the Inflater,
// which stays the reference: what this decoder accepts is a subset of what
// the Inflater accepts, with the same meaning.
//
// Two-stage decoding: a piece whose 32 KiB of history are not known yet is
// decoded into 16-bit symbols, where 256 + k stands for byte k of the
// unknown window before the piece; once 32 KiB in a row hold no such marker,
// no later byte can, and decoding goes on into bytes. The markers are
// replaced when the piece before has ended. A block start in the middle of
// a stream is found by trying bit offsets (FindBlockStart).
#ifndef VARNLEX_INFLATE_PARALLELINFLATE_H
#define VARNLEX_INFLATE_PARALLELINFLATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ParallelInflate {

inline constexpr std::size_t History = 32768;
// Room a buffer needs behind its limit: a match is started only with
// MaxMatch elements free, and copies may write up to 32 bytes past its
// start or 16 bytes past its end.
inline constexpr std::size_t MaxMatch = 258;
inline constexpr std::size_t Slack = MaxMatch + 32;

// The compressed stream as bytes at offsets 0 .. Size() - 1.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  // Delivers up to count bytes at offset; fewer only past the end or when
  // the file fails.
  virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dest, std::size_t count) = 0;
  virtual std::uint64_t Size() const = 0;
};

// Told of the compressed bytes a decoder loads into its input buffer, each
// byte once a load (a byte already held when the decoding starts is told
// at the start), in rising offsets from where the decoding starts.
class InputObserver {
public:
  virtual ~InputObserver() = default;
  virtual void Loaded(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) = 0;
};

enum class Stop {
  Boundary,  // at a block boundary that is the start of a later piece
  End,       // after the final block
  Full,      // the output buffer is full (between two codes)
  Clean,     // the last History symbols hold no marker (16-bit output only)
  Untracked, // markers were followed as far as worth it (16-bit output only)
  Aborted,   // the caller's abort flag was seen at a block boundary
  Error,     // invalid data, or the stream ran out
};

struct Tables;  // the block's prefix codes, private to the decoder

class PieceDecoder {
public:
  // inputBuffer: inputSize bytes (at least 64 KiB) for the compressed data.
  PieceDecoder(ByteSource& source, std::uint8_t* inputBuffer, std::size_t inputSize,
               Tables& tables);

  // Starts at a block boundary; startBit counts from offset 0 of the source.
  void Start(std::uint64_t startBit);
  // The decoding stops at the first block boundary that equals one of
  // stops[0 .. count-1] (ascending) and reports its index in StopIndex.
  void SetStops(const std::uint64_t* stops, std::size_t count);
  // Seen at block boundaries: when *flag > value, the decoding stops.
  void SetAbort(const std::atomic<std::size_t>* flag, std::size_t value);
  // Told of the input from the next Start on (nullptr: nobody).
  void SetInputObserver(InputObserver* observer) { observer_ = observer; }
  // Stop after the first block (for testing a block start).
  void StopAfterFirstBlock(bool enable) { firstOnly_ = enable; }

  // Decodes into out[pos ..], at most up to limit (out has Slack more);
  // out[pos - History .. pos) is the history. With 16-bit output,
  // lastMarker is the highest index that may hold a marker; markers are
  // followed up to index trackLimit (Untracked), then decoding goes on with
  // DecodeSymbols, which does not follow them.
  Stop Decode(std::uint16_t* out, std::size_t& pos, std::size_t limit, std::int64_t& lastMarker,
              std::size_t trackLimit);
  Stop DecodeSymbols(std::uint16_t* out, std::size_t& pos, std::size_t limit);
  Stop Decode(std::uint8_t* out, std::size_t& pos, std::size_t limit);

  std::uint64_t BitPosition() const;  // bits consumed from offset 0
  std::size_t StopIndex() const { return stopIndex_; }
  std::uint64_t BlocksDone() const { return blocks_; }

private:
  template <class T, bool Markers>
  Stop Run(T* out, std::size_t& pos, std::size_t limit, std::int64_t* lastMarker,
           std::size_t trackLimit);
  bool ReadBlockHeader();
  bool ReadDynamicHeader();
  void RefillSlow();
  void Refill() {
    if (count_ < 56) {
      if (next_ + 8 <= have_) {
        std::uint64_t word;
        __builtin_memcpy(&word, input_ + next_, 8);
        bits_ |= word << count_;
        const unsigned added = (63 - count_) & ~7u;
        next_ += added / 8;
        count_ += added;
      } else {
        RefillSlow();
      }
    }
  }
  std::uint32_t Bits(unsigned n) {
    Refill();
    const std::uint32_t value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return value;
  }

  ByteSource& source_;
  std::uint8_t* input_;
  std::size_t inputSize_;
  Tables& tables_;
  std::uint64_t inputBase_ = 0;  // source offset of input_[0]
  std::size_t have_ = 0;         // valid bytes in input_
  std::size_t next_ = 0;         // next byte of input_ to load
  std::uint64_t padded_ = 0;     // zero bytes loaded past the end of the source
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  InputObserver* observer_ = nullptr;

  bool inBlock_ = false;
  bool final_ = false;
  bool finalDone_ = false;
  bool firstOnly_ = false;
  int blockType_ = 0;
  std::uint32_t storedLeft_ = 0;
  bool packed_ = false;         // the block's literal table is packed
  std::size_t packLeft_ = 0;    // elements of the block to decode before that
  std::uint64_t blocks_ = 0;
  std::uint64_t startBit_ = 0;

  const std::uint64_t* stops_ = nullptr;
  std::size_t stopCount_ = 0;
  std::size_t stopIndex_ = 0;
  const std::atomic<std::size_t>* abortFlag_ = nullptr;
  std::size_t abortValue_ = 0;
};

// Table memory of one decoder (about 60 KiB); allocate with new (nothrow).
Tables* NewTables();
void DeleteTables(Tables* tables);

// The first bit offset in [fromBit, toBit) where a non-final block with
// dynamic codes starts whose header is valid and whose first block decodes
// without error (or fills the scratch without one); UINT64_MAX when there is
// none. scratch: scratchSize bytes (more than History + Slack); what it
// holds past History is the length of the first block's test. A false
// start that passes is safe for a caller that checks it as a stop (the
// decoding before it passes over it), but costs a piece decoded for
// nothing.
std::uint64_t FindBlockStart(PieceDecoder& decoder, ByteSource& source, std::uint64_t fromBit,
                             std::uint64_t toBit, std::uint8_t* scratch, std::size_t scratchSize);
// The scratch the parallel check gives it. A false start is nearly always
// told by its header alone (on the bench's photo-like and 16-bit streams,
// 3,000 searches each found the same starts with a test of 512 bytes as
// with 32 KiB), and the true start's first block is decoded twice, for the
// test and for the piece: a short test.
inline constexpr std::size_t BlockTestBytes = 4096;
inline constexpr std::size_t SearchScratchBytes = History + BlockTestBytes + Slack;

// The bytes of count symbols: out[k] = values[symbols[k]], where values
// holds 0 .. 255 themselves and then the 32 KiB of history the markers
// stand for. out may start at the symbols' first byte or before it: the
// bytes then overwrite only symbols already read.
void ResolveSymbols(const std::uint16_t* symbols, std::size_t count, const std::uint8_t* values,
                    std::uint8_t* out);

// Adler-32 and CRC-32 of a concatenation from those of its parts.
std::uint32_t CombineAdler32(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);
std::uint32_t CombineCrc32(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

}  // namespace ParallelInflate

#endif
