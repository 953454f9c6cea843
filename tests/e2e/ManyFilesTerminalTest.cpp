// A run of several files at a terminal: n halts that file and the run goes
// on, a answers always for the rest of the run, Ctrl-C ends the whole run
// with the terminal restored; prompts come in the order of the names, each
// after every report before it. And a write failure in the middle of a run.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/PngBuilder.h"
#include "support/Reports.h"
#include "support/TempDir.h"
#include "support/TerminalRunner.h"

namespace {

// Three files, each with one warning (a chunk's CRC), each ending normally
// when the warning is answered yes; -j 4 so that later files are checked
// while the first one waits at its prompt.
struct ThreeFiles {
  TempDir Dir;
  std::vector<std::string> Names;
  ThreeFiles() {
    for (const char* name : {"1.png", "2.png", "3.png"})
      Names.push_back(Dir.Write(name, OneGreyPixel().ChunkBadCrc("tEXt", TextData(2)).Iend()));
  }
  TerminalOptions Options(std::vector<std::string> answers) const {
    TerminalOptions options;
    options.Parameters = {"-j", "4"};
    options.Parameters.insert(options.Parameters.end(), Names.begin(), Names.end());
    options.Answers = std::move(answers);
    return options;
  }
};

// The report of one of them up to its warning.
std::string UpToWarning(const std::string& run) {
  const std::size_t at = run.find("!!! Chunk CRC fails.\n");
  return run.substr(0, at);
}

// Each report as it is alone with the given answer.
std::string Alone(const std::string& name, const std::string& answer) {
  TerminalOptions options;
  options.Parameters = {name};
  options.Answers = {answer};
  return RunAtTerminal(options).Output;
}

TEST(ManyFilesAtATerminal, NoHaltsThatFileAndTheRunGoesOn) {
  ThreeFiles files;
  TerminalResult run = RunAtTerminal(files.Options({"n", "y", "y"}));
  EXPECT_EQ(run.Output, Alone(files.Names[0], "n") + Alone(files.Names[1], "y") + Alone(files.Names[2], "y"));
  EXPECT_EQ(run.Prompts, 3);
  EXPECT_EQ(run.ExitCode, 20);
  EXPECT_EQ(run.Errors, "varnlex: 3 files: 0 ok, 2 with warnings, 0 failed, 1 halted\n");
  ASSERT_TRUE(run.HaveModes);
  EXPECT_TRUE(SameTerminalMode(run.ModeBefore, run.ModeAfter));
}

TEST(ManyFilesAtATerminal, AlwaysAnswersTheRestOfTheRun) {
  ThreeFiles files;
  TerminalResult run = RunAtTerminal(files.Options({"y", "a"}));
  const std::string second = Alone(files.Names[1], "a");
  // The third file's warning no longer asks: the line alone.
  const std::string third = Alone(files.Names[2], "a");
  const std::string thirdQuiet = UpToWarning(third) + WarnQuiet("Chunk CRC fails.") +
                                 third.substr(UpToWarning(third).size() + WarnYes("Chunk CRC fails.").size());
  EXPECT_EQ(run.Output, Alone(files.Names[0], "y") + second + thirdQuiet);
  EXPECT_EQ(run.Prompts, 2);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Errors, "varnlex: 3 files: 0 ok, 3 with warnings, 0 failed\n");
}

TEST(ManyFilesAtATerminal, CtrlCEndsTheWholeRunWithTheTerminalRestored) {
  ThreeFiles files;
  TerminalOptions options = files.Options({"y"});
  options.SignalAtEnd = SIGINT;  // at the second file's prompt
  TerminalResult run = RunAtTerminal(options);
  EXPECT_EQ(run.Signal, SIGINT) << "exit " << run.ExitCode << ", errors: " << run.Errors;
  EXPECT_EQ(run.Prompts, 2);
  // The first report whole, the second up to its prompt, nothing of the third.
  const std::string first = Alone(files.Names[0], "y");
  EXPECT_EQ(run.Output.substr(0, first.size()), first);
  EXPECT_EQ(run.Output.substr(first.size()), UpToWarning(Alone(files.Names[1], "y")) +
                                                 "!!! Chunk CRC fails.\n" + std::string(Prompt));
  ASSERT_TRUE(run.HaveModes);
  EXPECT_TRUE(SameTerminalMode(run.ModeBefore, run.ModeAfter));
}

// Standard output that fails in the middle of the run: the run ends at
// once, exit 20, one line on standard error.
TEST(ManyFilesAtATerminal, AWriteFailureEndsTheRun) {
  ThreeFiles files;
  TerminalOptions options = files.Options({});
  options.Parameters.insert(options.Parameters.begin(), "--answer=always");
  options.OutputFile = "/dev/full";
  TerminalResult run = RunAtTerminal(options);
  EXPECT_EQ(run.ExitCode, 20);
  EXPECT_EQ(run.Errors, "varnlex: cannot write the report: No space left on device\n");

  // After the first report has gone out whole: the pipe closes while the
  // second file asks; the write after the answer fails, the third file is
  // never written, nor the summary.
  TempDir dir;
  TerminalOptions middle;
  middle.Parameters = {"-j", "4", dir.Write("good.png", OneGreyPixel().Iend()), files.Names[1],
                       files.Names[2]};
  middle.Answers = {"y", "y"};
  middle.CloseOutputAtFirstPrompt = true;
  middle.IgnoreSigpipe = true;
  run = RunAtTerminal(middle);
  EXPECT_EQ(run.ExitCode, 20);
  EXPECT_EQ(run.Errors, "varnlex: cannot write the report: Broken pipe\n");
  EXPECT_NE(run.Output.find("-Ok-\nInput file: " + files.Names[1] + "\n"), std::string::npos);
}

}  // namespace
