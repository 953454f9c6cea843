// The whole check on the fuzzer's bytes, in this process. The first byte
// chooses the keys that answer the prompts and possibly an allocation that
// fails (DecodeControl); the rest is the input file, served from memory. The program end is
// trapped and all program state reset around each run, so runs follow one
// another; a run that breaks the rules of CheckRun aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "regressions/RunInvariant.h"
#include "support/InProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  RunControl control = DecodeControl(data[0]);
  MemoryPlatform platform;
  platform.Keys = KeyScripts()[control.Script];
  platform.FailAllocation = control.FailAllocation;
  platform.File.assign(data + 1, data + size);
  const std::string fileName = "/fuzz/input.png";
  RunResult run = RunInProcess(platform, fileName);
  std::string problem = CheckRun(run.Output, run.ExitCode, static_cast<std::size_t>(run.KeysRead),
                                 platform.Keys, fileName);
  if (!problem.empty()) {
    std::fprintf(stderr, "broken run (%s), report:\n%s\n", problem.c_str(), run.Output.c_str());
    std::abort();
  }
  return 0;
}
