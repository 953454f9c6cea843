// The whole check on the fuzzer's bytes twice, in this process: by the
// sequential path, then with the parallel image-data check forced on for
// any stream (2 to 8 threads, pieces of 64 bytes to 8 KiB, both chosen from
// the input's size). The input is that of the whole-check target (control
// byte, then the file), so its seeds and findings serve here too. The two
// reports, exit codes and keys read must agree; a difference aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imagedata/ParallelImageData.h"
#include "regressions/RunInvariant.h"
#include "support/InProcess.h"

namespace {

RunResult RunOnce(const std::uint8_t* data, std::size_t size, unsigned threads,
                  std::int64_t pieceBytes) {
  const RunControl control = DecodeControl(data[0]);
  ParallelImage = ParallelImageSettings{};
  ParallelImage.Threads = threads;
  if (threads > 1) {
    ParallelImage.MinimumBytes = 1;
    ParallelImage.PieceBytes = pieceBytes;
    ParallelImage.PieceBufferBytes = 192 << 10;
  }
  MemoryPlatform platform;
  platform.Keys = KeyScripts()[control.Script];
  platform.FailAllocation = control.FailAllocation;
  platform.File.assign(data + 1, data + size);
  RunResult run = RunInProcess(platform, "/fuzz/input.png");
  ParallelImage = ParallelImageSettings{};
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned threads = 2 + static_cast<unsigned>(size % 7);
  const std::int64_t pieceBytes = std::int64_t{64} << (size / 7 % 8);
  const RunResult sequential = RunOnce(data, size, 1, 0);
  // An injected failure of one of the Inflater's own table allocations (the
  // sequential path's "error code 3") has no counterpart on the parallel
  // path, which allocates none of them: there is nothing to compare. Its own
  // allocations failing are compared (they must leave the stream to the
  // sequential path) by the parallel tests.
  if (sequential.Output.find("!!! Inflate returns error code 3.") != std::string::npos &&
      DecodeControl(data[0]).FailAllocation != 0)
    return 0;
  const RunResult parallel = RunOnce(data, size, threads, pieceBytes);
  if (parallel.Output != sequential.Output || parallel.ExitCode != sequential.ExitCode ||
      parallel.KeysRead != sequential.KeysRead) {
    std::fprintf(stderr,
                 "the parallel path (%u threads, %lld-byte pieces) differs, exit %d / %d\n"
                 "sequential report:\n%s\nparallel report:\n%s\n",
                 threads, static_cast<long long>(pieceBytes), sequential.ExitCode,
                 parallel.ExitCode, sequential.Output.c_str(), parallel.Output.c_str());
    std::abort();
  }
  return 0;
}
