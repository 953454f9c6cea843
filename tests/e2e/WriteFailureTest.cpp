// A report that cannot be written: a full disk, a closed descriptor, a pipe
// whose reader has gone. The run ends with exit code 20 and one line on
// standard error, the terminal's mode restored; a closed pipe with SIGPIPE
// at its default ends the program by that signal, also with the mode back.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/PngBuilder.h"
#include "support/Reports.h"
#include "support/TempDir.h"
#include "support/TerminalRunner.h"

namespace {

const std::string Failure = "varnlex: cannot write the report: ";

// A clean file: the whole report is written once, at the end of the run.
Bytes CleanImage() { return OneGreyPixel().Iend(); }

// One warning, then a normal end.
Bytes OneWarningImage() { return OneGreyPixel().ChunkBadCrc("tEXt", TextData(2)).Iend(); }

TEST(WriteFailure, FullDiskOrClosedOutputEndsWithExitCode20) {
  struct Case {
    const char* label;
    bool warning;  // the first write is the prompt's flush, not the end's
    bool closed;
    std::string reason;
  };
  for (const Case& c : {Case{"full disk", false, false, "No space left on device"},
                        Case{"full disk at a prompt", true, false, "No space left on device"},
                        Case{"closed", false, true, "Bad file descriptor"},
                        Case{"closed at a prompt", true, true, "Bad file descriptor"}}) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    TerminalOptions options;
    options.Parameters = {dir.Write("f.png", c.warning ? OneWarningImage() : CleanImage())};
    if (c.closed) options.OutputClosed = true;
    else options.OutputFile = "/dev/full";
    options.Answers = {"y"};
    TerminalResult run = RunAtTerminal(options);
    EXPECT_EQ(run.ExitCode, 20);
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.Errors, Failure + c.reason + "\n");
    // Nothing reached the terminal instead: no prompt was shown there.
    EXPECT_EQ(run.TerminalOutput, "");
    EXPECT_TRUE(run.HaveModes);
    if (run.HaveModes) {
      EXPECT_TRUE(SameTerminalMode(run.ModeBefore, run.ModeAfter));
    }
  }
}

TEST(WriteFailure, ClosedPipeAfterAPromptRestoresTheTerminal) {
  // The reader goes away while the prompt waits; the answer's blanking is
  // the next write. The terminal is in key mode by then.
  for (bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE at its default");
    TempDir dir;
    TerminalOptions options;
    options.Parameters = {dir.Write("f.png", OneWarningImage())};
    options.Answers = {"y"};
    options.CloseOutputAtFirstPrompt = true;
    options.IgnoreSigpipe = ignored;
    TerminalResult run = RunAtTerminal(options);
    if (ignored) {
      EXPECT_EQ(run.ExitCode, 20);
      EXPECT_EQ(run.Errors, Failure + "Broken pipe\n");
    } else {
      EXPECT_EQ(run.Signal, SIGPIPE);
      EXPECT_EQ(run.Errors, "");
    }
    ASSERT_TRUE(run.HavePromptMode);
    EXPECT_FALSE(SameTerminalMode(run.ModeBefore, run.ModeAtPrompt));
    ASSERT_TRUE(run.HaveModes);
    EXPECT_TRUE(SameTerminalMode(run.ModeBefore, run.ModeAfter));
  }
}

}  // namespace
