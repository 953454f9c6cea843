// A collection spread over several processes, as GNU parallel spreads it
// over hosts: `parallel --pipe -N 500` hands each job a piece of the name
// list on its standard input, each job runs `varnlex --json --files-from=-`,
// and the JSON lines of all jobs, sorted, must be those of one run over the
// whole list, sorted: no name lost or checked twice at the pieces' borders,
// no line cut or merged, and every verdict independent of which process
// and which neighbours a file got.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/PngBuilder.h"
#include "support/TempDir.h"
#include "support/TerminalRunner.h"

namespace {

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Runs script with sh in the temporary folder, with no terminal; the
// arguments are its $0, $1 and so on.
TerminalResult RunShell(const TempDir& dir, const std::string& script,
                        std::vector<std::string> arguments) {
  TerminalOptions options;
  options.Program = "/bin/sh";
  options.ProgramArgument0 = "sh";
  options.Parameters = {"-c", script};
  options.Parameters.insert(options.Parameters.end(), arguments.begin(), arguments.end());
  options.NoTerminal = true;
  options.WorkingDirectory = dir.Path();
  options.TimeLimitMillis = 120000;
  return RunAtTerminal(options);
}

bool HaveGnuParallel() {
  return std::system("parallel --version </dev/null 2>/dev/null | grep -q 'GNU parallel'") == 0;
}

TEST(AcrossProcesses, ParallelPipeGivesTheJsonLinesOfOneRun) {
  if (!HaveGnuParallel())
    GTEST_SKIP() << "GNU parallel is not installed (tools/install-deps.sh tests installs it)";
  TempDir dir;
  // 150 files of several kinds, good and damaged, some with blanks and
  // letters beyond ASCII in their names; the list names each of them
  // several times, and a few names that are not there: 1310 lines, so that
  // the pieces of 500 end inside the runs of repeated names.
  std::vector<std::string> files;
  for (std::uint32_t n = 0; n < 150; ++n) {
    std::uint32_t width = 1 + n % 23, height = 1 + n % 7;
    Bytes stream = ZlibCompress(MakeScanlines(3 * width + 1, height, static_cast<std::uint8_t>(1 + n % 3)));
    PngBuilder png;
    png.Ihdr(width, height);
    switch (n % 6) {
      case 0:
      case 1:
        png.Idats(stream).Iend();  // good
        break;
      case 2:
        png.ChunkBadCrc("gAMA", Be32(45455)).Idats(stream).Iend();
        break;
      case 3:
        stream.back() ^= 0x40;  // the Adler-32
        png.Idats(stream).Iend();
        break;
      case 4:
        png.Idats(stream);  // no IEND: the file ends early
        break;
      default:
        png.Idats(stream, {3}).Iend().Append(Bytes{1, 2, 3});
        break;
    }
    std::string name = n % 10 == 9 ? "Bild \xC3\xA4 " + std::to_string(n) + ".png"
                                    : "f" + std::to_string(n) + ".png";
    dir.Write(name, png.Data());
    files.push_back(name);
  }
  std::string list;
  for (int round = 0; round < 8; ++round)
    for (std::size_t i = 0; i < files.size(); ++i)
      list += files[(i * 7 + static_cast<std::size_t>(round)) % files.size()] + "\n";
  for (int i = 0; i < 110; ++i) list += "missing" + std::to_string(i % 11) + ".png\n";
  dir.Write("names.list", AsBytes(list));

  TerminalResult one =
      RunShell(dir, "exec \"$0\" --json --files-from=names.list </dev/null", {VARNLEX_BINARY});
  TerminalResult spread = RunShell(
      dir,
      "parallel --will-cite --pipe -N 500 --joblog jobs.log -q \"$0\" --json --files-from=- "
      "<names.list",
      {VARNLEX_BINARY});
  std::vector<std::string> oneLines = SortedLines(one.Output);
  std::vector<std::string> spreadLines = SortedLines(spread.Output);
  ASSERT_EQ(oneLines.size(), 1310u) << one.Errors;
  EXPECT_EQ(spreadLines, oneLines) << spread.Errors;
  // Damaged and missing files are there, and fail both runs.
  EXPECT_EQ(one.ExitCode, 20);
  EXPECT_NE(spread.ExitCode, 0);
  for (const char* status : {"ok", "warnings", "failed"}) {
    std::regex key("\"status\": *\"" + std::string(status) + "\"");
    EXPECT_TRUE(std::any_of(oneLines.begin(), oneLines.end(), [&](const std::string& line) {
      return std::regex_search(line, key);
    })) << status;
  }
  // Three jobs did the work (the log's first line is its header).
  std::ifstream log(dir / "jobs.log");
  std::vector<std::string> jobs;
  for (std::string line; std::getline(log, line);) jobs.push_back(line);
  EXPECT_EQ(jobs.size(), 4u);
}

}  // namespace
