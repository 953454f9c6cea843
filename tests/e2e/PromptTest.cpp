// The continue prompt at a real terminal: each answer and the keys that are
// ignored, the run without a keyboard, the terminal's mode while the
// program waits and after every way out, and the runner's own time limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/PngBuilder.h"
#include "support/Reports.h"
#include "support/TempDir.h"
#include "support/TerminalRunner.h"

namespace {

// Two warnings, then the end of the file: "First chunk is not IHDR." at the
// first tEXt, "Chunk CRC fails." at the second, then "Premature end of
// file." where the next chunk header should be.
Bytes TwoWarningFile() {
  return PngBuilder()
      .Chunk("tEXt", AsBytes(std::string("hel\0o", 5)))
      .ChunkBadCrc("tEXt", AsBytes(std::string("wor\0d", 5)));
}

// A run of TwoWarningFile with these answers; the caller sets the rest.
TerminalOptions TwoWarnings(const TempDir& dir, std::vector<std::string> answers) {
  TerminalOptions options;
  options.Parameters = {dir.Write("two.png", TwoWarningFile())};
  options.Answers = std::move(answers);
  return options;
}

TerminalResult RunTwoWarnings(const TempDir& dir, std::vector<std::string> answers,
                              bool noTerminal = false) {
  TerminalOptions options = TwoWarnings(dir, std::move(answers));
  options.NoTerminal = noTerminal;
  return RunAtTerminal(options);
}

std::string FirstLine(const TempDir& dir) { return "Input file: " + (dir / "two.png") + "\n"; }

std::string FirstPart(const TempDir& dir) { return FirstLine(dir) + HeaderLine("tEXt", 5); }

std::string AfterFirstChunk() { return "   Chunk CRC ok.\n" + HeaderLine("tEXt", 5); }

enum class Outcome { Yes, No, Always };

struct AnswerCase {
  const char* label;
  std::string keys;
  Outcome outcome;
};

class PromptAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PromptAnswer, ActsOnTheFirstAcceptedKey) {
  const AnswerCase& param = GetParam();
  TempDir dir;
  // The second prompt is answered yes where it is shown.
  TerminalResult run = RunTwoWarnings(dir, {param.keys, "y"});
  std::string expected = FirstPart(dir);
  switch (param.outcome) {
    case Outcome::Yes:
      expected += WarnYes("First chunk is not IHDR.") + AfterFirstChunk() +
                  WarnYes("Chunk CRC fails.") + Fatal("Premature end of file.");
      break;
    case Outcome::Always:
      expected += WarnYes("First chunk is not IHDR.") + AfterFirstChunk() +
                  WarnQuiet("Chunk CRC fails.") + Fatal("Premature end of file.");
      break;
    case Outcome::No:
      expected += WarnNo("First chunk is not IHDR.");
      break;
  }
  EXPECT_EQ(run.Output, expected);
  EXPECT_EQ(run.ExitCode, 20);
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(run.Errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PromptAnswer,
    ::testing::Values(
        AnswerCase{"LowerY", "y", Outcome::Yes}, AnswerCase{"UpperY", "Y", Outcome::Yes},
        AnswerCase{"Enter", "\r", Outcome::Yes}, AnswerCase{"LowerA", "a", Outcome::Always},
        AnswerCase{"UpperA", "A", Outcome::Always}, AnswerCase{"LowerN", "n", Outcome::No},
        AnswerCase{"UpperN", "N", Outcome::No}, AnswerCase{"Escape", "\x1b", Outcome::No},
        // Ignored keys change nothing and never take the next key with them.
        AnswerCase{"LettersDigitsSpaceThenYes", "qz07 y", Outcome::Yes},
        AnswerCase{"LineFeedIsIgnored", "\ny", Outcome::Yes},
        AnswerCase{"LineFeedThenNo", "\nn", Outcome::No},
        AnswerCase{"CursorKeyThenYes", "\x1b[Ay", Outcome::Yes},
        // A cursor key ending in 'A' or a function key ending in 'P' must not
        // be read as the letters a or p.
        AnswerCase{"CursorKeysThenNo", "\x1b[A\x1b[D\x1bOAn", Outcome::No},
        AnswerCase{"FunctionKeysThenAlways", "\x1bOP\x1b[15~\x1b[1;5Pa", Outcome::Always},
        AnswerCase{"FunctionKeyThenEnter", "\x1b[15~\r", Outcome::Yes},
        // The Linux console's F1 and F5 (ESC [ [ A, ESC [ [ E) are one key each.
        AnswerCase{"ConsoleFunctionKeysThenNo", "\x1b[[A\x1b[[En", Outcome::No},
        AnswerCase{"IgnoredThenEscape", "x5\x1b", Outcome::No}),
    [](const ::testing::TestParamInfo<AnswerCase>& test) { return test.param.label; });

TEST(NoKeyboard, WithoutControllingTerminalTheAnswerIsNo) {
  TempDir dir;
  TerminalResult run = RunTwoWarnings(dir, {}, /*noTerminal=*/true);
  EXPECT_EQ(run.Output, FirstPart(dir) + WarnNo("First chunk is not IHDR."));
  EXPECT_EQ(run.ExitCode, 20);
  EXPECT_EQ(run.Prompts, 1);
}

TEST(NoKeyboard, HangUpAtFirstPromptIsNoNotASignal) {
  TempDir dir;
  TerminalResult run = RunTwoWarnings(dir, {});
  EXPECT_EQ(run.Output, FirstPart(dir) + WarnNo("First chunk is not IHDR."));
  EXPECT_EQ(run.ExitCode, 20);
  EXPECT_EQ(run.Signal, 0);
}

TEST(NoKeyboard, HangUpAtSecondPromptAfterAYes) {
  TempDir dir;
  TerminalResult run = RunTwoWarnings(dir, {"y"});
  EXPECT_EQ(run.Output, FirstPart(dir) + WarnYes("First chunk is not IHDR.") + AfterFirstChunk() +
                            WarnNo("Chunk CRC fails."));
  EXPECT_EQ(run.ExitCode, 20);
  EXPECT_EQ(run.Signal, 0);
}

TEST(NormalEnd, YesLeadsToTheEndWithExitCodeZero) {
  TempDir dir;
  TerminalOptions options;
  options.Parameters = {dir.Write("iend.png", PngBuilder().Iend())};
  options.Answers = {"y", "y"};
  TerminalResult run = RunAtTerminal(options);
  ExpectNormalEnd(run.Output, run.ExitCode,
                  "Input file: " + (dir / "iend.png") + "\n" + HeaderLine("IEND", 0) +
                      WarnYes("First chunk is not IHDR.") + WarnYes("File contains no IDAT chunk.") +
                      "   Chunk CRC ok.\n-EOF-\n");
  EXPECT_EQ(run.Errors, "");
}

// ---- The terminal's mode ----

TEST(TerminalMode, KeyModeWhileWaitingAndRestoredAfterEveryEnd) {
  struct Case {
    const char* label;
    std::vector<std::string> answers;
    int exitCode;
  };
  for (const Case& c : {Case{"answer no", {"n"}, 20}, Case{"yes then no", {"y", "n"}, 20},
                        Case{"always, to the fatal end", {"a"}, 20}}) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    TerminalResult run = RunTwoWarnings(dir, c.answers);
    EXPECT_EQ(run.ExitCode, c.exitCode);
    ASSERT_TRUE(run.HavePromptMode);
    const termios& keys = run.ModeAtPrompt;
    EXPECT_EQ(keys.c_lflag & (ICANON | ECHO), 0u) << "keys without Enter and without echo";
    EXPECT_EQ(keys.c_iflag & ICRNL, 0u) << "Enter must arrive as 13";
    EXPECT_NE(keys.c_lflag & ISIG, 0u) << "Ctrl-C must still interrupt";
    ASSERT_TRUE(run.HaveModes);
    EXPECT_TRUE(SameTerminalMode(run.ModeBefore, run.ModeAfter));
    EXPECT_FALSE(SameTerminalMode(run.ModeBefore, run.ModeAtPrompt));
  }
}

TEST(TerminalMode, RestoredWhenASignalEndsTheWait) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signalNumber);
    TempDir dir;
    TerminalOptions options = TwoWarnings(dir, {"y"});
    options.SignalAtEnd = signalNumber;
    TerminalResult run = RunAtTerminal(options);
    EXPECT_EQ(run.Signal, signalNumber);
    EXPECT_EQ(run.ExitCode, -1);
    EXPECT_EQ(run.Prompts, 2);
    ASSERT_TRUE(run.HaveModes);
    EXPECT_TRUE(SameTerminalMode(run.ModeBefore, run.ModeAfter));
  }
}

// Ctrl-Z at the prompt suspends the program with the terminal's own mode
// back; once continued it takes the key mode again and reads the key typed
// after the Ctrl-Z.
TEST(TerminalMode, SuspendedAtThePromptAndContinued) {
  TempDir dir;
  TerminalOptions options = TwoWarnings(dir, {"\x1ay", "y"});
  options.ContinueWhenStopped = true;
  TerminalResult run = RunAtTerminal(options);
  EXPECT_EQ(run.Stops, 1);
  ASSERT_TRUE(run.HaveStoppedMode);
  EXPECT_TRUE(SameTerminalMode(run.ModeBefore, run.ModeWhileStopped));
  EXPECT_EQ(run.Output, FirstPart(dir) + WarnYes("First chunk is not IHDR.") + AfterFirstChunk() +
                            WarnYes("Chunk CRC fails.") + Fatal("Premature end of file."));
  EXPECT_EQ(run.ExitCode, 20);
  ASSERT_TRUE(run.HaveModes);
  EXPECT_TRUE(SameTerminalMode(run.ModeBefore, run.ModeAfter));
}

// ---- The runner itself ----

TEST(TerminalRunner, TimeLimitEndsAHangingProgram) {
  TerminalOptions options;
  options.Program = "/bin/sleep";
  options.Parameters = {"30"};
  options.TimeLimitMillis = 300;
  options.TimeoutExpected = true;
  TerminalResult run = RunAtTerminal(options);
  EXPECT_TRUE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, -1);
}

TEST(TerminalRunner, StandardInputIsNotTheKeyboard) {
  // The program under the runner reads /dev/null on standard input and has
  // the terminal as its controlling terminal, in the foreground.
  TerminalOptions options;
  options.Program = "/bin/sh";
  options.Parameters = {"-c", "test -t 0 && exit 3; ps -o stat= -p $$ | grep -q + || exit 4; "
                              "cat; test -r /dev/tty || exit 5; echo done"};
  TerminalResult run = RunAtTerminal(options);
  EXPECT_EQ(run.Output, "done\n");
  EXPECT_EQ(run.ExitCode, 0);
}

// The terminal's output processing turns each line end into "\r\n".
std::string OnTerminal(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

std::string WarningAndPrompt(std::string_view message) {
  return OnTerminal("!!! " + std::string(message) + "\n" + std::string(Prompt));
}

// ---- The prompt on the terminal when the report goes elsewhere ----

TEST(TerminalCopy, RedirectedReportStaysAsItWasAndTheTerminalAsks) {
  struct Case {
    const char* label;
    std::vector<std::string> answers;
    std::string report;    // after FirstPart
    std::string terminal;  // all the terminal shows
  };
  for (const Case& c : std::vector<Case>{
           {"yes then no", {"y", "n"},
            WarnYes("First chunk is not IHDR.") + AfterFirstChunk() + WarnNo("Chunk CRC fails."),
            OnTerminal(WarnYes("First chunk is not IHDR.") + WarnNo("Chunk CRC fails."))},
           // The second warning does not ask, so the terminal has no copy.
           {"always", {"a"},
            WarnYes("First chunk is not IHDR.") + AfterFirstChunk() +
                WarnQuiet("Chunk CRC fails.") + Fatal("Premature end of file."),
            OnTerminal(WarnYes("First chunk is not IHDR."))},
           {"escape", {"\x1b"}, WarnNo("First chunk is not IHDR."),
            OnTerminal(WarnNo("First chunk is not IHDR."))},
       }) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    TerminalResult run = RunTwoWarnings(dir, c.answers);
    EXPECT_EQ(run.Output, FirstPart(dir) + c.report);
    // Which file is asked about: the report's first line, once.
    EXPECT_EQ(run.TerminalOutput, OnTerminal(FirstLine(dir)) + c.terminal);
    EXPECT_EQ(run.ExitCode, 20);
  }
}

TEST(TerminalCopy, ReportOnTheTerminalIsShownOnce) {
  TempDir dir;
  TerminalOptions options = TwoWarnings(dir, {"y", "n"});
  options.OutputToTerminal = true;
  TerminalResult run = RunAtTerminal(options);
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(run.TerminalOutput,
            OnTerminal(FirstPart(dir) + WarnYes("First chunk is not IHDR.") + AfterFirstChunk() +
                       WarnNo("Chunk CRC fails.")));
  EXPECT_EQ(run.ExitCode, 20);
}

// Continued after Ctrl-Z, the prompt is shown again where the shell's job
// line stands; the report itself is not touched.
TEST(TerminalCopy, ShownAgainAfterASuspension) {
  TempDir dir;
  TerminalOptions options = TwoWarnings(dir, {"\x1ay", "y"});
  options.ContinueWhenStopped = true;
  TerminalResult run = RunAtTerminal(options);
  EXPECT_EQ(run.Stops, 1);
  EXPECT_EQ(run.TerminalOutput, OnTerminal(FirstLine(dir)) +
                                    WarningAndPrompt("First chunk is not IHDR.") +
                                    WarningAndPrompt("First chunk is not IHDR.") +
                                    std::string(Blank) + OnTerminal(WarnYes("Chunk CRC fails.")));
  EXPECT_EQ(run.Output, FirstPart(dir) + WarnYes("First chunk is not IHDR.") + AfterFirstChunk() +
                            WarnYes("Chunk CRC fails.") + Fatal("Premature end of file."));

  // With the report on the terminal, the prompt shown again is a prompt
  // the runner sees, and answers.
  options.OutputToTerminal = true;
  options.Answers = {"\x1a", "y", "y"};
  TerminalResult atTerminal = RunAtTerminal(options);
  EXPECT_EQ(atTerminal.Stops, 1);
  EXPECT_EQ(atTerminal.TerminalOutput,
            OnTerminal(FirstPart(dir)) + WarningAndPrompt("First chunk is not IHDR.") +
                WarningAndPrompt("First chunk is not IHDR.") + std::string(Blank) +
                OnTerminal(AfterFirstChunk() + WarnYes("Chunk CRC fails.") +
                           Fatal("Premature end of file.")));
  EXPECT_EQ(atTerminal.ExitCode, 20);
}

// A signal that ends the run at the prompt leaves the terminal on a fresh
// line for the shell.
TEST(TerminalCopy, SignalAtThePromptEndsTheTerminalLine) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signalNumber);
    TempDir dir;
    TerminalOptions options = TwoWarnings(dir, {"y"});
    options.SignalAtEnd = signalNumber;
    TerminalResult run = RunAtTerminal(options);
    EXPECT_EQ(run.Signal, signalNumber);
    EXPECT_EQ(run.TerminalOutput, OnTerminal(FirstLine(dir) + WarnYes("First chunk is not IHDR.")) +
                                      WarningAndPrompt("Chunk CRC fails.") + "\r\n");
  }
}

// ---- Keys typed ahead ----

// One warning, then a normal end.
Bytes OneWarningImage() { return OneGreyPixel().ChunkBadCrc("tEXt", TextData(2)).Iend(); }

TEST(TypeAhead, KeysNotReadAreDiscardedAtTheEndOfARunThatReadOne) {
  struct Case {
    const char* label;
    std::string answer;
    int exitCode;
  };
  // "yes" answers with its "y"; the rest must not reach the shell.
  for (const Case& c : {Case{"yes and Enter", "yes\r", 0}, Case{"no and a word", "nope ls\r", 20},
                        Case{"always", "always\r", 0}}) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    TerminalOptions options;
    options.Parameters = {dir.Write("one.png", OneWarningImage())};
    options.Answers = {c.answer};
    TerminalResult run = RunAtTerminal(options);
    EXPECT_EQ(run.ExitCode, c.exitCode);
    EXPECT_EQ(run.Prompts, 1);
    EXPECT_EQ(run.UnreadInput, 0);
    ASSERT_TRUE(run.HaveModes);
    EXPECT_TRUE(SameTerminalMode(run.ModeBefore, run.ModeAfter));
  }
}

TEST(TypeAhead, LeftAloneByARunThatReadNoKey) {
  TempDir dir;
  TerminalOptions options;
  options.Parameters = {dir.Write("good.png", OneGreyPixel().Iend())};
  options.TypedBeforeStart = "ls\n";
  TerminalResult run = RunAtTerminal(options);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Prompts, 0);
  EXPECT_EQ(run.UnreadInput, 3);
}

// Before: keys typed before a warning appeared answered it ("yes" and
// Enter answered the first prompt with y and the second, unseen, with
// Enter).
TEST(TypeAhead, KeysTypedBeforeAWarningAnswerNothing) {
  {
    SCOPED_TRACE("typed before the start");
    TempDir dir;
    TerminalOptions options;
    options.Parameters = {dir.Write("one.png", OneWarningImage())};
    options.TypedBeforeStart = "y";
    options.Answers = {"n"};
    TerminalResult run = RunAtTerminal(options);
    EXPECT_EQ(run.ExitCode, 20);
    EXPECT_TRUE(run.Output.ends_with(WarnNo("Chunk CRC fails."))) << run.Output;
  }
  {
    SCOPED_TRACE("the rest of a word typed at the first prompt");
    TempDir dir;
    TerminalResult run = RunTwoWarnings(dir, {"yes\r", "n"});
    EXPECT_EQ(run.Output, FirstPart(dir) + WarnYes("First chunk is not IHDR.") + AfterFirstChunk() +
                              WarnNo("Chunk CRC fails."));
    EXPECT_EQ(run.ExitCode, 20);
    EXPECT_EQ(run.Prompts, 2);
  }
}

// Two runs started together at one terminal, a damaged file each, the
// reports to one pipe: the prompts come one after the other, each answered
// where it is shown, and the terminal's mode is what it was. Before: both
// prompts at once, and the terminal left in the key mode.
TEST(SharedTerminal, TwoRunsTakeTurnsAtThePrompt) {
  TempDir dir;
  std::string first = dir.Write("first.png", OneWarningImage());
  std::string second = dir.Write("second.png", OneWarningImage());
  TerminalOptions options;
  options.Program = "/bin/sh";
  options.Parameters = {"-c", "\"$0\" \"$1\" & \"$0\" \"$2\"; b=$?; wait $!; echo \"$? $b\" >&2",
                        VARNLEX_BINARY, first, second};
  options.Answers = {"y", "y"};
  TerminalResult run = RunAtTerminal(options);
  EXPECT_EQ(run.Errors, "0 0\n");
  EXPECT_EQ(run.Prompts, 2);
  // Each copy whole, title first: the other run wrote nothing meanwhile.
  auto copy = [](const std::string& name) {
    return OnTerminal("Input file: " + name + "\n" + WarnYes("Chunk CRC fails."));
  };
  EXPECT_TRUE(run.TerminalOutput == copy(first) + copy(second) ||
              run.TerminalOutput == copy(second) + copy(first))
      << run.TerminalOutput;
  ASSERT_TRUE(run.HaveModes);
  EXPECT_TRUE(SameTerminalMode(run.ModeBefore, run.ModeAfter));
}

// Two runs at one terminal taking turns: run A prompts, then run B, then A
// again. A's second copy stands under B's, so it names A's file again; a
// run's prompts with no other run's between them name it once (above).
// A reads its file from a FIFO, so the script decides when A goes on: the
// first 65528 bytes (one read buffer, which holds A's first warning), then,
// once B has ended, the rest (the end of a chunk whose CRC fails). Before:
// A's second warning appeared under B's file name.
TEST(SharedTerminal, PromptAfterAnotherRunsPromptNamesItsFileAgain) {
  TempDir dir;
  Bytes firstFile = OneGreyPixel()
                        .ChunkBadCrc("tEXt", TextData(2))
                        .ChunkBadCrc("prIv", Bytes(70000, 7))
                        .Iend();
  std::string data = dir.Write("first.data", firstFile);
  std::string fifo = dir.Path() + "/first";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string second = dir.Write("second.png", OneWarningImage());
  std::string report = dir.Path() + "/first.report";
  TerminalOptions options;
  options.Program = "/bin/sh";
  options.Parameters = {
      "-c",
      "{ \"$0\" \"$1\"; echo \"A $?\" >&2; } | tee \"$4\" & a=$!; exec 3> \"$1\"; "
      "head -c 65528 \"$2\" >&3; until grep -q 'Try to continue' \"$4\"; do sleep 0.02; done; "
      "\"$0\" \"$3\"; echo \"B $?\" >&2; tail -c +65529 \"$2\" >&3; exec 3>&-; wait $a",
      VARNLEX_BINARY, fifo, data, second, report};
  options.Answers = {"y", "y", "y"};
  options.TimeLimitMillis = 10000;
  TerminalResult run = RunAtTerminal(options);
  EXPECT_EQ(run.Errors, "B 0\nA 0\n");
  EXPECT_EQ(run.Prompts, 3);
  auto copy = [](const std::string& name) {
    return OnTerminal("Input file: " + name + "\n" + WarnYes("Chunk CRC fails."));
  };
  EXPECT_EQ(run.TerminalOutput, copy(fifo) + copy(second) + copy(fifo));
  // A's report itself names its file once.
  std::ifstream in(report, std::ios::binary);
  std::string firstReport((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(firstReport.find("Input file: " + fifo + "\n"), 0u);
  EXPECT_EQ(firstReport.find("Input file: ", 1), std::string::npos);
  ASSERT_TRUE(run.HaveModes);
  EXPECT_TRUE(SameTerminalMode(run.ModeBefore, run.ModeAfter));
}

// Where the record of the last prompt cannot be kept (here its name is
// taken by a symbolic link, which is never followed), the copy names its
// file before every prompt rather than never.
TEST(SharedTerminal, WithoutARecordEveryPromptNamesItsFile) {
  TempDir dir;
  std::string runtime = dir.MakeDirectory("runtime");
  TerminalOptions options = TwoWarnings(dir, {"y", "n"});
  std::string file = options.Parameters.front();
  options.Program = "/bin/sh";
  // The record's name: the user, and the controlling terminal's device
  // number (the tty_nr of /proc/PID/stat, which is encoded as st_rdev).
  options.Parameters = {
      "-c",
      "nr=$(awk '{print $7}' /proc/$$/stat); [ \"$nr\" -gt 0 ] || exit 5;"
      " dev=$(printf %x \"$nr\");"
      " ln -s /nowhere \"$2/varnlex-prompt-$(id -u)-$dev\" || exit 6;"
      " XDG_RUNTIME_DIR=$2; export XDG_RUNTIME_DIR; exec \"$0\" \"$1\"",
      VARNLEX_BINARY, file, runtime};
  TerminalResult run = RunAtTerminal(options);
  EXPECT_EQ(run.ExitCode, 20);
  EXPECT_EQ(run.TerminalOutput, OnTerminal(FirstLine(dir) + WarnYes("First chunk is not IHDR.") +
                                           FirstLine(dir) + WarnNo("Chunk CRC fails.")));
  // The link is left as it was.
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::directory_iterator(runtime)->path()));
}

// A signal ignored by whoever started the program stays ignored: sent at
// the prompt, it ends nothing, and the answer typed after it is taken.
// Before: the program put its own handler in place of SIG_IGN, and a
// hang-up under nohup ended the run.
TEST(InheritedIgnore, SignalsIgnoredByTheStarterStayIgnored) {
  struct Case {
    const char* label;
    std::string program;
    std::vector<std::string> prefix;  // before the file's name
    int signalNumber;
  };
  for (const Case& c : std::vector<Case>{
           {"nohup, SIGHUP", "/usr/bin/nohup", {VARNLEX_BINARY}, SIGHUP},
           {"trap '' INT", "/bin/sh", {"-c", "trap '' INT; exec \"$0\" \"$1\"", VARNLEX_BINARY},
            SIGINT},
           {"trap '' TERM", "/bin/sh", {"-c", "trap '' TERM; exec \"$0\" \"$1\"", VARNLEX_BINARY},
            SIGTERM},
           {"trap '' QUIT", "/bin/sh", {"-c", "trap '' QUIT; exec \"$0\" \"$1\"", VARNLEX_BINARY},
            SIGQUIT},
       }) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    TerminalOptions options;
    options.Program = c.program;
    options.Parameters = c.prefix;
    options.Parameters.push_back(dir.Write("one.png", OneWarningImage()));
    options.SignalBeforeAnswers = c.signalNumber;
    options.Answers = {"y"};
    TerminalResult run = RunAtTerminal(options);
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_NE(run.Output.find(WarnYes("Chunk CRC fails.")), std::string::npos) << run.Output;
    ASSERT_TRUE(run.HaveModes);
    EXPECT_TRUE(SameTerminalMode(run.ModeBefore, run.ModeAfter));
  }
}

}  // namespace
