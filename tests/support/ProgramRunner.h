// Runs the built checker as a script would: no terminal at all (a session
// of its own), VARNLEX_ANSWER and VARNLEX_THREADS unset unless given,
// standard input from bytes (or /dev/null), standard output and standard
// error captured, with a time limit.
#ifndef VARNLEX_TESTS_SUPPORT_PROGRAMRUNNER_H
#define VARNLEX_TESTS_SUPPORT_PROGRAMRUNNER_H

#include <string>
#include <utility>
#include <vector>

struct ProgramOptions {
  std::vector<std::string> Parameters;  // argv[1] on
  std::vector<std::pair<std::string, std::string>> Environment;
  bool HasInput = false;  // standard input from Input (else /dev/null)
  std::string Input;
  std::string WorkingDirectory;  // empty: the test's own
  bool AsNobody = false;         // when run as root: uid and gid 65534
  std::string OutputFile;        // standard output to this file (e.g. /dev/full)
  // Standard input stays open, all of Input written, until the output has
  // this many lines: a program that waited for the end of its input would
  // run into the time limit.
  std::size_t KeepInputOpenForLines = 0;
  int TimeLimitMillis = 30000;
};

struct ProgramResult {
  std::string Output;
  std::string Errors;
  int ExitCode = -1;  // -1 unless it exited
  int Signal = 0;
  bool TimedOut = false;
  // The program's peak resident memory (VmHWM) when its input was closed,
  // with KeepInputOpenForLines; 0 when unknown.
  long PeakKiBAtInputEnd = 0;
};

ProgramResult RunProgram(const ProgramOptions& options);

// The messages of a report: from the first "!!! " or "*** " of a line on
// (a message may continue an open line), each without its prefix, in
// order.
std::vector<std::string> ReportMessages(const std::string& report);

#endif
