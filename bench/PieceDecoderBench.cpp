// Speed of the parallel check's piece decoder against the sequential
// Inflater on the same stretch of one real image stream, in one run: a
// piece is cut where the parallel check would cut one (a block start found
// by FindBlockStart), and each way decodes the same elements from there:
//   symbols   16-bit symbols, markers not followed (DecodeSymbols)
//   markers   16-bit symbols, markers followed (Decode with lastMarker)
//   bytes     bytes (Decode into bytes), on a zero history
//   inflater  the Inflater resumed at the same block start (InflateFromBoundary)
//   resolve   the symbols way's output resolved into bytes (ResolveSymbols)
// and `search` times FindBlockStart over one piece's worth of input. Every
// way runs in several rounds, interleaved (round 1 of each, then round 2 ...);
// the table at the end gives each way's fastest round, in nanoseconds per
// output element and as a ratio to the Inflater's nanoseconds per byte.
//
//   taskset -c 5 build/bench/varnlex_piece_bench FILE.png
// Settings (environment): VARNLEX_PIECE_AT, where the piece starts as a share
// of the stream (0.4); VARNLEX_PIECE_ELEMENTS, elements decoded (3 Mi, one
// piece buffer's symbols); VARNLEX_PIECE_ROUNDS (5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "inflate/Inflate.h"
#include "inflate/InflateResume.h"
#include "inflate/ParallelInflate.h"

namespace {

using ParallelInflate::History;
using ParallelInflate::Slack;
using ParallelInflate::Stop;

// The zlib stream of a PNG file: its IDAT chunks' data, in order.
std::vector<std::uint8_t> ImageStream(const char* path) {
  std::vector<std::uint8_t> file;
  if (std::FILE* f = std::fopen(path, "rb")) {
    std::uint8_t block[1 << 16];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) file.insert(file.end(), block, block + got);
    std::fclose(f);
  }
  std::vector<std::uint8_t> stream;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = static_cast<std::uint32_t>(file[at]) << 24 |
                                 static_cast<std::uint32_t>(file[at + 1]) << 16 |
                                 static_cast<std::uint32_t>(file[at + 2]) << 8 | file[at + 3];
    if (length > file.size() - at - 12) break;
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0)
      stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    at += 12 + length;
  }
  return stream;
}

class MemorySource final : public ParallelInflate::ByteSource {
public:
  explicit MemorySource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dest, std::size_t count) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(count, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(dest, bytes_.data() + offset, n);
    return n;
  }
  std::uint64_t Size() const override { return bytes_.size(); }

private:
  const std::vector<std::uint8_t>& bytes_;
};

struct Setup {
  std::vector<std::uint8_t> Stream;
  std::uint64_t StartBit = UINT64_MAX;
  std::uint64_t SearchFrom = 0;
  std::size_t Elements = 3 << 20;
  std::vector<std::uint8_t> Input = std::vector<std::uint8_t>(256 << 10);
  std::vector<std::uint16_t> Symbols;
  std::vector<std::uint8_t> Bytes;
  std::vector<std::uint16_t> Decoded;  // the piece in symbols, for resolve
  ParallelInflate::Tables* Tables = nullptr;
};
Setup* setup;

double EnvNumber(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atof(text) : fallback;
}

// ---- The Inflater over the same stream, stopped after Elements bytes ----
const std::uint8_t* inputData;
std::size_t inputPos;
std::size_t inputSize;
std::size_t flushed;
std::size_t wanted;
std::uint8_t window[WindowSize];
std::uint8_t zeroHistory[WindowSize];

std::uint8_t BenchInputByte() { return inputPos < inputSize ? inputData[inputPos++] : 0; }
std::span<const std::uint8_t> BenchPeekInput() { return {inputData + inputPos, inputSize - inputPos}; }
void BenchTakeInput(std::size_t count) { inputPos += count; }
std::int16_t BenchOutputFlush(std::uint16_t count) {
  flushed += count;
  benchmark::DoNotOptimize(InflateSettings.WindowPtr[count - 1]);
  return flushed >= wanted ? 99 : 0;  // enough: stop the run
}

void Inflater(benchmark::State& state) {
  const std::uint64_t bit = setup->StartBit;
  for (auto _ : state) {
    ResetInflater();
    InflateSettings.WindowPtr = window;
    InflateSettings.InputByte = BenchInputByte;
    InflateSettings.OutputFlush = BenchOutputFlush;
    InflateSettings.PeekInput = BenchPeekInput;
    InflateSettings.TakeInput = BenchTakeInput;
    inputData = setup->Stream.data();
    inputSize = setup->Stream.size();
    const unsigned skip = static_cast<unsigned>(bit & 7);
    inputPos = static_cast<std::size_t>(bit >> 3) + (skip != 0 ? 1 : 0);
    const std::uint32_t held = skip != 0 ? setup->Stream[bit >> 3] >> skip : 0;
    flushed = 0;
    wanted = setup->Elements;
    const std::int16_t result =
        InflateFromBoundary(zeroHistory, 0, held, static_cast<std::uint8_t>(skip != 0 ? 8 - skip : 0));
    if (result != 99 && result != InflateOk) state.SkipWithError("the Inflater failed");
  }
  state.counters["elements"] = static_cast<double>(flushed);
}

// ---- The piece decoder ----
enum class Way { Symbols, Markers, Bytes };

void Piece(benchmark::State& state, Way way) {
  MemorySource source(setup->Stream);
  ParallelInflate::PieceDecoder decoder(source, setup->Input.data(), setup->Input.size(), *setup->Tables);
  std::size_t produced = 0;
  for (auto _ : state) {
    decoder.Start(setup->StartBit);
    std::size_t pos = History;
    const std::size_t limit = History + setup->Elements;
    Stop stop;
    if (way == Way::Bytes) {
      std::memset(setup->Bytes.data(), 0, History);
      stop = decoder.Decode(setup->Bytes.data(), pos, limit);
      benchmark::DoNotOptimize(setup->Bytes.data());
    } else {
      std::uint16_t* symbols = setup->Symbols.data();
      for (std::size_t k = 0; k < History; ++k) symbols[k] = static_cast<std::uint16_t>(256 + k);
      if (way == Way::Symbols) {
        stop = decoder.DecodeSymbols(symbols, pos, limit);
      } else {
        std::int64_t lastMarker = static_cast<std::int64_t>(History) - 1;
        stop = decoder.Decode(symbols, pos, limit, lastMarker, SIZE_MAX);
      }
      benchmark::DoNotOptimize(symbols);
    }
    if (stop == Stop::Error || stop == Stop::Aborted) state.SkipWithError("the piece decoder failed");
    produced = pos - History;
  }
  state.counters["elements"] = static_cast<double>(produced);
}

// The second stage's share of a piece: its symbols (the markers of the
// symbols way's output, whatever they are) resolved into bytes.
void Resolve(benchmark::State& state) {
  std::vector<std::uint8_t> values(256 + History);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<std::uint8_t>(k * 7);
  std::vector<std::uint8_t> out(setup->Elements);
  for (auto _ : state) {
    ParallelInflate::ResolveSymbols(setup->Decoded.data() + History, setup->Elements, values.data(),
                                    out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["elements"] = static_cast<double>(setup->Elements);
}

void Search(benchmark::State& state) {
  MemorySource source(setup->Stream);
  ParallelInflate::PieceDecoder decoder(source, setup->Input.data(), setup->Input.size(), *setup->Tables);
  // One piece of the parallel check: 64 KiB of input at least, 1/64 of the
  // stream here at most 4 MiB.
  const std::uint64_t pieceBits =
      std::clamp<std::uint64_t>(setup->Stream.size() / 64, 64 << 10, 4 << 20) * 8;
  // Sixteen piece starts spread over the stream: the distance to the next
  // block start, which the search scans bit by bit, varies.
  constexpr int Starts = 16;
  const std::uint64_t spacing = (setup->Stream.size() * 8 - pieceBits) / Starts;
  for (auto _ : state) {
    for (int i = 0; i < Starts; ++i) {
      const std::uint64_t from = 16 + spacing * static_cast<std::uint64_t>(i);
      const std::uint64_t found = ParallelInflate::FindBlockStart(
          decoder, source, from, from + pieceBits, setup->Bytes.data(), ParallelInflate::SearchScratchBytes);
      benchmark::DoNotOptimize(found);
    }
  }
  state.counters["pieces"] = Starts;
}

// The fastest round of each way, and the table.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      const std::string way = run.run_name.function_name.substr(0, run.run_name.function_name.find('/'));
      auto [entry, added] = best_.try_emplace(way, seconds);
      if (!added && seconds < entry->second) entry->second = seconds;
      const auto counter = run.counters.find("elements");
      if (counter != run.counters.end()) elements_[way] = counter->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double inflater = PerElement("inflater");
    std::printf("\n%-10s %12s %10s %12s\n", "way", "elements", "ns/elem", "/inflater");
    for (const auto& [way, seconds] : best_) {
      if (way == "search") continue;
      std::printf("%-10s %12.0f %10.3f %12.2f\n", way.c_str(), elements_[way], PerElement(way),
                  inflater > 0 ? PerElement(way) / inflater : 0.0);
    }
    if (best_.count("search") != 0)
      std::printf("search: %.3f ms per piece (the inflater decodes %.0f bytes in %.3f ms)\n",
                  best_["search"] * 1e3 / 16, elements_["inflater"], best_["inflater"] * 1e3);
  }

private:
  double PerElement(const std::string& way) {
    const auto found = best_.find(way);
    if (found == best_.end() || elements_[way] <= 0) return 0;
    return found->second / elements_[way] * 1e9;
  }
  std::map<std::string, double> best_;
  std::map<std::string, double> elements_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* path = argc > 1 ? argv[1] : std::getenv("VARNLEX_PIECE_BENCH_FILE");
  if (path == nullptr) {
    std::fprintf(stderr, "usage: %s [benchmark options] FILE.png\n", argv[0]);
    return 2;
  }
  static Setup data;
  setup = &data;
  data.Stream = ImageStream(path);
  if (data.Stream.size() < (1 << 20)) {
    std::fprintf(stderr, "%s: no image stream of 1 MB or more\n", path);
    return 2;
  }
  data.Elements = static_cast<std::size_t>(EnvNumber("VARNLEX_PIECE_ELEMENTS", 3 << 20));
  data.Symbols.resize(History + std::max<std::size_t>(data.Elements, 32 << 10) + Slack);
  data.Bytes.resize(History + data.Elements + Slack);
  data.Tables = ParallelInflate::NewTables();
  const double at = std::clamp(EnvNumber("VARNLEX_PIECE_AT", 0.4), 0.0, 0.9);
  data.SearchFrom = 16 + static_cast<std::uint64_t>(static_cast<double>(data.Stream.size()) * at) * 8;
  {
    MemorySource source(data.Stream);
    ParallelInflate::PieceDecoder decoder(source, data.Input.data(), data.Input.size(), *data.Tables);
    data.StartBit = ParallelInflate::FindBlockStart(decoder, source, data.SearchFrom,
                                                    data.Stream.size() * 8, data.Bytes.data(),
                                                    ParallelInflate::SearchScratchBytes);
  }
  if (data.StartBit == UINT64_MAX) {
    std::fprintf(stderr, "%s: no block start found\n", path);
    return 2;
  }
  {
    MemorySource source(data.Stream);
    ParallelInflate::PieceDecoder decoder(source, data.Input.data(), data.Input.size(), *data.Tables);
    data.Decoded.resize(History + data.Elements + Slack);
    for (std::size_t k = 0; k < History; ++k) data.Decoded[k] = static_cast<std::uint16_t>(256 + k);
    decoder.Start(data.StartBit);
    std::size_t pos = History;
    decoder.DecodeSymbols(data.Decoded.data(), pos, History + data.Elements);
    // Past the stop: symbols 0, to be resolved like the rest.
    std::fill(data.Decoded.begin() + static_cast<std::ptrdiff_t>(pos), data.Decoded.end(), std::uint16_t{0});
  }
  std::printf("stream %zu bytes, piece at bit %llu, %zu elements\n", data.Stream.size(),
              static_cast<unsigned long long>(data.StartBit), data.Elements);
  const int rounds = static_cast<int>(EnvNumber("VARNLEX_PIECE_ROUNDS", 5));
  for (int round = 0; round < rounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round + 1);
    benchmark::RegisterBenchmark(("inflater" + suffix).c_str(), Inflater)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("symbols" + suffix).c_str(), Piece, Way::Symbols)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("markers" + suffix).c_str(), Piece, Way::Markers)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("bytes" + suffix).c_str(), Piece, Way::Bytes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("search" + suffix).c_str(), Search)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("resolve" + suffix).c_str(), Resolve)->Unit(benchmark::kMillisecond);
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ParallelInflate::DeleteTables(data.Tables);
  return 0;
}
