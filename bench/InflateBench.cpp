// Decompression speed of the Inflater against zlib's inflate (and
// libdeflate's decompressor, when built with it), on the same raw Deflate
// data in one run: photo-like image rows at level 6, screen-like data at
// level 6, the photo data at levels 1 and 9, the photo data cut into blocks
// of 512 input bytes (a block's tables cost as much as its decoding), and
// 16-bit RGBA rows. The Inflater runs through its fast input (a span over
// the buffer, as the image data reader gives it) and through InputByte
// only. Counter MB/s: decompressed MB/s.
#include <benchmark/benchmark.h>
#include <zlib.h>
#if VARNLEX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "inflate/Inflate.h"

namespace {

std::vector<std::uint8_t> PhotoData() {
  // 1024 x 768 RGB, each row with its filter byte; smooth content plus
  // sensor-like noise, stored as Sub-filtered bytes the way encoders do.
  std::mt19937 random(7);
  const std::size_t width = 1024, height = 768, rowBytes = width * 3;
  std::vector<std::uint8_t> data;
  data.reserve(height * (rowBytes + 1));
  for (std::size_t y = 0; y < height; ++y) {
    data.push_back(1);
    int previous[3] = {0, 0, 0};
    for (std::size_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int value = static_cast<int>((x * static_cast<std::size_t>(c + 1) / 5 + y / 2 + (x * y) / 4096) % 256) +
                          static_cast<int>(random() % 7);
        data.push_back(static_cast<std::uint8_t>(value - previous[c]));
        previous[c] = value;
      }
  }
  return data;
}

std::vector<std::uint8_t> ScreenData() {
  // A desktop-like picture: flat areas, window frames and repeated glyphs.
  std::mt19937 random(3);
  const std::size_t width = 1280, height = 800, rowBytes = width * 4;
  std::vector<std::uint8_t> glyphs(64 * 8);
  for (auto& byte : glyphs) byte = static_cast<std::uint8_t>(random() % 2 ? 0xFF : 0x20);
  std::vector<std::uint8_t> data;
  for (std::size_t y = 0; y < height; ++y) {
    data.push_back(0);
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t value = (x / 200 + y / 150) % 3 == 0 ? 0xEE : 0x33;
      if (y % 40 < 8 && x % 300 < 240) value = glyphs[(x % 64) + (y % 8) * 64 + ((x / 8) % 5)];
      if (x % 200 == 0 || y % 150 == 0) value = 0x80;
      for (int c = 0; c < 4; ++c) data.push_back(c == 3 ? 0xFF : value);
    }
    (void)rowBytes;
  }
  return data;
}

std::vector<std::uint8_t> Deep16Data() {
  // 640 x 480 RGBA with 16-bit samples, Sub-filtered: smooth high bytes,
  // noisy low bytes, an opaque alpha channel.
  std::mt19937 random(11);
  const std::size_t width = 640, height = 480;
  std::vector<std::uint8_t> data;
  for (std::size_t y = 0; y < height; ++y) {
    data.push_back(1);
    unsigned previous[4] = {0, 0, 0, 0};
    for (std::size_t x = 0; x < width; ++x)
      for (unsigned c = 0; c < 4; ++c) {
        const unsigned value =
            c == 3 ? 0xFFFFu
                   : static_cast<unsigned>((x * (c + 1) * 40 + y * 60 + random() % 512) & 0xFFFFu);
        const unsigned filtered = (value - previous[c]) & 0xFFFFu;
        data.push_back(static_cast<std::uint8_t>(filtered >> 8));
        data.push_back(static_cast<std::uint8_t>(filtered));
        previous[c] = value;
      }
  }
  return data;
}

// blockInput: 0 for zlib's own blocks, else a block ends after every
// blockInput input bytes.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& data, int level,
                                   std::size_t blockInput = 0) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(2 * deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (blockInput == 0) blockInput = data.size();
  for (std::size_t at = 0; at < data.size(); at += blockInput) {
    const std::size_t piece = std::min(blockInput, data.size() - at);
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(piece);
    deflate(&z, at + piece == data.size() ? Z_FINISH : Z_BLOCK);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Case {
  std::vector<std::uint8_t> Raw;
  std::vector<std::uint8_t> Packed;  // with 4 trailer bytes after the Deflate data
};

const Case& GetCase(int which) {
  static Case cases[6];
  Case& c = cases[which];
  if (c.Raw.empty()) {
    c.Raw = which == 1 ? ScreenData() : which == 5 ? Deep16Data() : PhotoData();
    const int levels[6] = {6, 6, 1, 9, 6, 6};
    c.Packed = Compress(c.Raw, levels[which], which == 4 ? 512 : 0);
    c.Packed.insert(c.Packed.end(), 4, 0);
  }
  return c;
}

// The in-memory caller: a position in the packed data.
const std::uint8_t* inputData;
std::size_t inputPos;
std::size_t inputSize;
std::uint8_t window[WindowSize];
std::size_t outputBytes;

std::uint8_t BenchInputByte() { return inputPos < inputSize ? inputData[inputPos++] : 0; }
std::span<const std::uint8_t> BenchPeekInput() { return {inputData + inputPos, inputSize - inputPos}; }
void BenchTakeInput(std::size_t count) { inputPos += count; }
std::int16_t BenchOutputFlush(std::uint16_t count) {
  outputBytes += count;
  benchmark::DoNotOptimize(InflateSettings.WindowPtr[count - 1]);
  return 0;
}

void RunInflater(benchmark::State& state, bool fastInput) {
  const Case& c = GetCase(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ResetInflater();
    InflateSettings.WindowPtr = window;
    InflateSettings.InputByte = BenchInputByte;
    InflateSettings.OutputFlush = BenchOutputFlush;
    if (fastInput) {
      InflateSettings.PeekInput = BenchPeekInput;
      InflateSettings.TakeInput = BenchTakeInput;
    }
    inputData = c.Packed.data();
    inputSize = c.Packed.size();
    inputPos = 0;
    outputBytes = 0;
    if (Inflate() != InflateOk || outputBytes != c.Raw.size()) state.SkipWithError("decode failed");
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(c.Raw.size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_InflaterFastInput(benchmark::State& state) { RunInflater(state, true); }
void BM_InflaterInputByte(benchmark::State& state) { RunInflater(state, false); }

void BM_Zlib(benchmark::State& state) {
  const Case& c = GetCase(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> out(c.Raw.size());
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(c.Packed.data());
    z.avail_in = static_cast<uInt>(c.Packed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != c.Raw.size())
      state.SkipWithError("zlib failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(c.Raw.size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

#if VARNLEX_HAVE_LIBDEFLATE
void BM_Libdeflate(benchmark::State& state) {
  const Case& c = GetCase(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> out(c.Raw.size());
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    std::size_t produced = 0;
    if (libdeflate_deflate_decompress(decompressor, c.Packed.data(), c.Packed.size(), out.data(),
                                      out.size(), &produced) != LIBDEFLATE_SUCCESS ||
        produced != c.Raw.size())
      state.SkipWithError("libdeflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(decompressor);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(c.Raw.size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
#endif

// Argument: 0 photo level 6, 1 screen level 6, 2 photo level 1, 3 photo
// level 9, 4 photo in blocks of 512 input bytes, 5 16-bit RGBA level 6.
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgName("case")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Zlib)->Apply(Cases);
#if VARNLEX_HAVE_LIBDEFLATE
BENCHMARK(BM_Libdeflate)->Apply(Cases);
#endif
BENCHMARK(BM_InflaterFastInput)->Apply(Cases);
BENCHMARK(BM_InflaterInputByte)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
