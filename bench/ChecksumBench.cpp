// Speed of each CRC-32 and Adler-32 path against zlib's crc32/adler32 (and
// libdeflate's, when the build found it), on the same random buffer in one
// run, at three sizes: 4 KiB (short chunks), 32 KiB (one decoded window,
// what the Adler-32 gets) and 1 MiB. Each path is called directly, so a
// path is measured even where the lazy choice would not take it. After the
// usual output, a table: GB/s from the fastest of the repetitions, and the
// ratio of that speed to zlib's (and libdeflate's) at the same size.
// Pin it to one core: taskset -c 3 build/bench/varnlex_checksum_bench
#include <benchmark/benchmark.h>
#include <zlib.h>

#if VARNLEX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "chunks/Crc32Paths.h"
#include "imagedata/Adler32Paths.h"

namespace {

using Checksum = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

std::uint32_t ZlibCrc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(crc32_z(crc, bytes, count));
}
std::uint32_t ZlibAdler(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(adler32_z(adler, bytes, count));
}
#if VARNLEX_HAVE_LIBDEFLATE
std::uint32_t LibdeflateCrc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  return libdeflate_crc32(crc, bytes, count);
}
std::uint32_t LibdeflateAdler(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count) {
  return libdeflate_adler32(adler, bytes, count);
}
#endif

const std::vector<std::uint8_t>& Buffer() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(1 << 20);
    std::mt19937 random(5);
    for (auto& byte : b) byte = static_cast<std::uint8_t>(random());
    return b;
  }();
  return bytes;
}

void Run(benchmark::State& state, Checksum checksum) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::uint8_t* bytes = Buffer().data();
  std::uint32_t value = 1;
  for (auto _ : state) {
    value = checksum(value, bytes, size);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Keeps the fastest time per iteration of each benchmark and size, and
// prints the table at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [entry, added] = best_.try_emplace({run.run_name.function_name, run.run_name.args}, seconds);
      if (!added && seconds < entry->second) entry->second = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-24s %8s %8s %8s %12s\n", "path", "bytes", "GB/s", "/zlib", "/libdeflate");
    for (const auto& [key, seconds] : best_) {
      const auto& [name, args] = key;
      const std::string unit = name.substr(0, name.find('/'));
      const double bytes = std::stod(args);
      const double speed = bytes / seconds / 1e9;
      std::printf("%-24s %8s %8.2f %8.2f", name.c_str(), args.c_str(), speed,
                  Speed(unit + "/zlib", args) > 0 ? speed / Speed(unit + "/zlib", args) : 0.0);
      if (Speed(unit + "/libdeflate", args) > 0)
        std::printf(" %12.2f", speed / Speed(unit + "/libdeflate", args));
      std::printf("\n");
    }
  }

private:
  double Speed(const std::string& name, const std::string& args) const {
    const auto found = best_.find({name, args});
    return found == best_.end() ? 0.0 : std::stod(args) / found->second / 1e9;
  }
  std::map<std::pair<std::string, std::string>, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<const char*, Checksum>> ways{
      {"crc32/zlib", ZlibCrc},
      {"crc32/varnlex-table", Crc32Table},
      {"adler32/zlib", ZlibAdler},
      {"adler32/varnlex-scalar", Adler32Scalar},
  };
#if VARNLEX_HAVE_LIBDEFLATE
  ways.push_back({"crc32/libdeflate", LibdeflateCrc});
  ways.push_back({"adler32/libdeflate", LibdeflateAdler});
#endif
#if VARNLEX_X86_64
  if (Crc32PathAvailable(Crc32Path::Fold)) ways.push_back({"crc32/varnlex-fold", Crc32Fold});
  if (Crc32PathAvailable(Crc32Path::FoldWide))
    ways.push_back({"crc32/varnlex-foldwide", Crc32FoldWide});
  ways.push_back({"adler32/varnlex-sse2", Adler32Sse2});
  if (Adler32PathAvailable(Adler32Path::Ssse3)) ways.push_back({"adler32/varnlex-ssse3", Adler32Ssse3});
  if (Adler32PathAvailable(Adler32Path::Avx2)) ways.push_back({"adler32/varnlex-avx2", Adler32Avx2});
#endif
  for (const auto& [name, checksum] : ways)
    benchmark::RegisterBenchmark(name, Run, checksum)
        ->Arg(4096)
        ->Arg(32768)
        ->Arg(1 << 20)
        ->Repetitions(5)
        ->MinTime(0.1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
