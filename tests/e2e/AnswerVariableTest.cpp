// VARNLEX_ANSWER, the answers of a run without anyone at the keyboard (CI,
// scripts): "always" gives the report of a user typing a at the first
// prompt and exit code 1 after any warning, "no" halts at the first
// warning, also at a terminal; any other value is refused before anything
// is read. Before: no such variable, so a CI job never saw more of a
// damaged file than its first warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/PngBuilder.h"
#include "support/Reports.h"
#include "support/TempDir.h"
#include "support/TerminalRunner.h"

namespace {

// Two warnings, then a normal end.
Bytes TwoWarningImage() {
  return OneGreyPixel().ChunkBadCrc("prIv", AsBytes("a")).ChunkBadCrc("prIv", AsBytes("b")).Iend();
}

// The program on file, at a terminal, with VARNLEX_ANSWER=value (unset for
// nullptr) and these keys.
TerminalResult RunWithAnswer(const std::string& file, const char* value,
                             std::vector<std::string> keys = {}, std::string typedAhead = "") {
  TerminalOptions options;
  options.Program = "/usr/bin/env";
  if (value != nullptr) options.Parameters.push_back(std::string("VARNLEX_ANSWER=") + value);
  options.Parameters.push_back(VARNLEX_BINARY);
  options.Parameters.push_back(file);
  options.Answers = std::move(keys);
  options.TypedBeforeStart = std::move(typedAhead);
  return RunAtTerminal(options);
}

TEST(AnswerVariable, AlwaysGivesTheReportOfTypingAAndExitCodeOne) {
  TempDir dir;
  struct Case {
    const char* label;
    Bytes file;
    int exitCode;  // with the variable
  };
  for (const Case& c : std::vector<Case>{
           {"two warnings, normal end", TwoWarningImage(), 1},
           {"no warning", OneGreyPixel().Iend(), 0},
           {"a warning, then a fatal end", PngBuilder().Chunk("tEXt", AsBytes("x")), 20},
       }) {
    SCOPED_TRACE(c.label);
    std::string file = dir.Write("case.png", c.file);
    TerminalResult typed = RunWithAnswer(file, nullptr, {"a"});
    TerminalResult answered = RunWithAnswer(file, "always", {}, "n\n");
    EXPECT_EQ(answered.Output, typed.Output);
    EXPECT_EQ(answered.ExitCode, c.exitCode);
    EXPECT_EQ(answered.TerminalOutput, "");  // nothing asked there
    EXPECT_EQ(answered.UnreadInput, 2);      // no key read
    EXPECT_EQ(answered.Errors, "");
  }
}

TEST(AnswerVariable, NoHaltsAtTheFirstWarningAlsoAtATerminal) {
  TempDir dir;
  std::string file = dir.Write("two.png", TwoWarningImage());
  TerminalResult run = RunWithAnswer(file, "no", {}, "y\n");
  EXPECT_TRUE(run.Output.ends_with("   Chunk CRC ok.\n" + HeaderLine("prIv", 1) +
                                   "   Unknown ancillary chunk.\n" + WarnNo("Chunk CRC fails.")))
      << run.Output;
  EXPECT_EQ(run.ExitCode, 20);
  EXPECT_EQ(run.TerminalOutput, "");
  EXPECT_EQ(run.UnreadInput, 2);
}

TEST(AnswerVariable, EmptyIsTheKeyboardAndOtherValuesAreRefused) {
  TempDir dir;
  std::string file = dir.Write("two.png", TwoWarningImage());
  TerminalResult keyboard = RunWithAnswer(file, nullptr, {"y", "n"});
  TerminalResult empty = RunWithAnswer(file, "", {"y", "n"});
  EXPECT_EQ(empty.Output, keyboard.Output);
  EXPECT_EQ(empty.ExitCode, 20);
  EXPECT_EQ(empty.Prompts, 2);
  for (const char* value : {"yes", "ALWAYS", "always ", "n"}) {
    SCOPED_TRACE(value);
    TerminalResult run = RunWithAnswer(file, value);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors, "varnlex: VARNLEX_ANSWER must be always or no\n");
    EXPECT_EQ(run.ExitCode, 20);
  }
}

}  // namespace
