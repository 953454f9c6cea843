// Runs the built checker in a child process with no terminal at all (a new
// session that never opens one, standard input from /dev/null), so every
// prompt is answered no; with a time limit, an address-space limit and,
// for a root test run, optionally as the unprivileged user "nobody". Gives
// the report, the way the program ended, its wall time and its peak
// resident memory as sampled.
#ifndef VARNLEX_TESTS_HOSTILE_CHILDRUN_H
#define VARNLEX_TESTS_HOSTILE_CHILDRUN_H

#include <cstdint>
#include <string>

struct ChildOptions {
  std::string Parameter;  // the one command-line parameter
  int TimeLimitMillis = 10000;
  std::uint64_t AddressSpaceLimit = 0;  // RLIMIT_AS in bytes; 0: none
  bool AsNobody = false;                // when run as root: uid and gid 65534
};

struct ChildResult {
  std::string Output;
  int ExitCode = -1;      // -1 unless the program exited
  int Signal = 0;         // the signal that ended it, or 0
  bool TimedOut = false;  // killed at the time limit
  double Seconds = 0;     // wall time from start to end
  // The largest resident memory of the checker seen while it ran, sampled
  // every 20 ms (0 for a run too short to be sampled).
  long PeakResidentKiB = 0;
};

ChildResult RunChild(const ChildOptions& options);

// True in a build with AddressSanitizer, whose shadow memory rules out an
// address-space limit and whose speed rules out the largest inputs.
bool SanitizedBuild();
// True when the largest inputs are to be used: an optimized build without
// sanitizers, or VARNLEX_HOSTILE_FULL=1 in the environment (=0 forces the
// small sizes).
bool FullSizeInputs();

#endif
