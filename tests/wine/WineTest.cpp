// The Windows program (the cross-built varnlex.exe) run under Wine at a
// pseudo-terminal, each report compared with the Linux program's report on
// the same file and keys: only the line end (CR LF) and the name line may
// differ. Built only when the build is given the .exe (VARNLEX_WINDOWS_EXE).
// Wine's console reads the keys typed at the terminal when the terminal is
// the program's standard input, so the program is started through a shell
// that puts /dev/tty there. The report itself goes to a pipe (standard
// output redirected: the bytes as written).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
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

// A Wine start within a prepared prefix takes well under a second; the
// first start in a new prefix (made by the environment below) about ten.
constexpr int WineTimeLimitMillis = 30000;

// A Wine server started before the first run and kept for five seconds
// after the last: a server started by a run would inherit that run's output
// pipes and hold them open for seconds after the program has ended. One
// that is already running (of another test process) is used as it is.
class WineEnvironment : public testing::Environment {
public:
  void SetUp() override {
    // The prefix of the Windows build, made on first use; a UTF-8 locale,
    // so that Wine hands names outside ASCII to the program as they are.
    ::setenv("WINEPREFIX", VARNLEX_WINE_PREFIX, 0);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::system(VARNLEX_WINESERVER " -p5 </dev/null >/dev/null 2>&1");
    // The first start in a new prefix makes it (about ten seconds).
    std::system("\"" VARNLEX_WINE64 "\" \"" VARNLEX_WINDOWS_BINARY "\" </dev/null >/dev/null 2>&1");
  }
};
const testing::Environment* const wineEnvironment =
    testing::AddGlobalTestEnvironment(new WineEnvironment);

struct RunSpec {
  std::vector<std::string> Parameters;
  std::vector<std::string> Answers = {};
  std::string WorkingDirectory = {};
  bool NoTerminal = false;
  // Where the report goes instead of the pipe (see TerminalOptions).
  bool OutputToTerminal = false;
  std::string OutputFile = {};
  bool OutputClosed = false;
  bool CloseOutputAtFirstPrompt = false;
  // Wine draws its console on the terminal only when the program's standard
  // output or standard error is that terminal: with the report redirected,
  // standard error goes to the terminal so that the console can be seen.
  bool ErrorsToTerminal = false;
  int TimeLimitMillis = WineTimeLimitMillis;
  // Standard input from this file (through a pipe when InputPiped) instead
  // of the terminal; the keys then come from nowhere (Wine reads its console
  // from standard input).
  std::string InputFile = {};
  bool InputPiped = false;
  // Typed at the terminal before the program starts.
  std::string TypedBeforeStart = {};
  // VARNLEX_ANSWER for the program, when set.
  std::string Answer = {};
  bool AnswerSet = false;
};

// The sh -c command that starts "$0" with the rest of "$@": standard input
// from run's file, a pipe of it or (terminalInput) the terminal, and
// VARNLEX_ANSWER as run sets it. The parameters after the command are
// program, the input file (when there is one: "$1", shifted away first),
// then programArguments and run's parameters.
std::vector<std::string> ShellParameters(const RunSpec& run, bool terminalInput,
                                         const std::string& program,
                                         std::vector<std::string> programArguments) {
  std::string command = "exec \"$0\" \"$@\"";
  if (!run.InputFile.empty())
    command = run.InputPiped ? "f=$1; shift; cat \"$f\" | \"$0\" \"$@\""
                             : "f=$1; shift; exec \"$0\" \"$@\" < \"$f\"";
  else if (terminalInput)
    command += " </dev/tty";
  if (run.ErrorsToTerminal) command += " 2>/dev/tty";
  if (run.AnswerSet)
    command = "VARNLEX_ANSWER='" + run.Answer + "'; export VARNLEX_ANSWER; " + command;
  std::vector<std::string> parameters = {"-c", command, program};
  if (!run.InputFile.empty()) parameters.push_back(run.InputFile);
  parameters.insert(parameters.end(), programArguments.begin(), programArguments.end());
  parameters.insert(parameters.end(), run.Parameters.begin(), run.Parameters.end());
  return parameters;
}

void SetCommon(const RunSpec& run, TerminalOptions& options) {
  options.Answers = run.Answers;
  options.WorkingDirectory = run.WorkingDirectory;
  options.NoTerminal = run.NoTerminal;
  options.TypedBeforeStart = run.TypedBeforeStart;
  options.OutputToTerminal = run.OutputToTerminal;
  options.OutputFile = run.OutputFile;
  options.OutputClosed = run.OutputClosed;
  options.CloseOutputAtFirstPrompt = run.CloseOutputAtFirstPrompt;
}

TerminalResult RunWindows(const RunSpec& run) {
  TerminalOptions options;
  options.Program = "/bin/sh";
  options.ProgramArgument0 = "sh";
  options.Parameters =
      ShellParameters(run, !run.NoTerminal, VARNLEX_WINE64, {VARNLEX_WINDOWS_BINARY});
  SetCommon(run, options);
  options.TimeLimitMillis = run.TimeLimitMillis;
  return RunAtTerminal(options);
}

// The Linux program on the same parameters, standard input and variable;
// its keys come from the terminal.
TerminalResult RunLinux(const RunSpec& run) {
  TerminalOptions options;
  options.ProgramArgument0 = "varnlex";
  options.Parameters = run.Parameters;
  if (!run.InputFile.empty() || run.AnswerSet) {
    RunSpec linuxRun = run;
    linuxRun.ErrorsToTerminal = false;  // for Wine's console alone
    options.Program = "/bin/sh";
    options.Parameters = ShellParameters(linuxRun, false, VARNLEX_BINARY, {});
  }
  SetCommon(run, options);
  return RunAtTerminal(options);
}

// Every "\n" of the report must come as "\r\n", and no other "\n" is there.
std::string WithoutCarriageReturns(const std::string& windowsReport) {
  std::string report;
  for (std::size_t i = 0; i < windowsReport.size(); ++i) {
    if (windowsReport[i] == '\n') {
      if (i == 0 || windowsReport[i - 1] != '\r')
        ADD_FAILURE() << "a line end without CR at offset " << i;
      else
        report.pop_back();
    }
    report += windowsReport[i];
  }
  return report;
}

// The Windows name of a Linux path under Wine: drive Z: is the root.
std::string WineName(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

std::string FirstLine(const std::string& report) { return report.substr(0, report.find('\n') + 1); }
std::string AfterFirstLine(const std::string& report) {
  std::size_t end = report.find('\n');
  return end == std::string::npos ? std::string() : report.substr(end + 1);
}

// What Wine's console shows on the terminal, as text: its escape sequences
// (cursor hidden and shown, line erased) and carriage returns taken out, a
// move of the cursor to the right as that many blanks, the blanks before a
// line end dropped.
std::string ShownOnTerminal(const std::string& terminal) {
  std::string text;
  for (std::size_t i = 0; i < terminal.size(); ++i) {
    char c = terminal[i];
    if (c == '\x1b' && i + 1 < terminal.size() && terminal[i + 1] == '[') {
      std::size_t start = i + 2;
      i = start;
      while (i < terminal.size() && !(terminal[i] >= 0x40 && terminal[i] <= 0x7E)) ++i;
      // The cursor moved forward over blanks it would have written.
      if (i < terminal.size() && terminal[i] == 'C')
        text.append(static_cast<std::size_t>(std::max(1, std::atoi(terminal.c_str() + start))), ' ');
      continue;
    }
    if (c == '\r') continue;
    if (c == '\n')
      while (!text.empty() && text.back() == ' ') text.pop_back();
    text += c;
  }
  return text;
}

// Each line of expected (blanks at its end dropped, empty ones skipped)
// is found in shown, in that order.
void ExpectLinesInOrder(const std::string& shown, const std::string& expected) {
  std::size_t at = 0;
  std::size_t start = 0;
  while (start < expected.size()) {
    std::size_t end = expected.find_first_of("\r\n", start);
    if (end == std::string::npos) end = expected.size();
    std::string line = expected.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    std::size_t found = shown.find(line, at);
    if (found == std::string::npos) {
      ADD_FAILURE() << "not shown (in this order): \"" << line << "\"\nshown:\n" << shown;
      return;
    }
    at = found + line.size();
  }
}

// Runs both programs; the reports must agree after the name line, which the
// Windows program must give as windowsName; both exit codes must be equal.
void ExpectSameReport(const RunSpec& run, const std::string& windowsName) {
  TerminalResult linux = RunLinux(run);
  TerminalResult windows = RunWindows(run);
  std::string report = WithoutCarriageReturns(windows.Output);
  EXPECT_EQ(FirstLine(report), "Input file: " + windowsName + "\n");
  EXPECT_EQ(AfterFirstLine(report), AfterFirstLine(linux.Output));
  EXPECT_EQ(windows.ExitCode, linux.ExitCode);
  EXPECT_EQ(windows.Prompts, linux.Prompts);
  EXPECT_EQ(windows.Errors, "");
}

Bytes GoodFile() {
  return PngBuilder().Ihdr(5, 3).Idats(ZlibCompress(MakeScanlines(16, 3, 1)), {9}).Iend();
}

// Three warnings: a CRC off by one, a stream whose Adler-32 is wrong, and
// data after IEND.
Bytes DamagedFile() {
  Bytes stream = ZlibCompress(MakeScanlines(16, 3, 2));
  stream.back() ^= 0x40;
  return PngBuilder()
      .Ihdr(5, 3)
      .ChunkBadCrc("gAMA", Be32(45455))
      .Idats(stream)
      .Iend()
      .Append(Bytes{1, 2, 3});
}

TEST(Wine, UsageTextHelpAndVersionAsOnLinux) {
  struct Case {
    std::vector<std::string> parameters;
    int exitCode;
  };
  for (const Case& c : std::vector<Case>{{{}, 0},
                                         {{"--help"}, 0},
                                         {{"-h"}, 0},
                                         {{"--version"}, 0},
                                         {{"a.png", "b.png"}, 20}}) {
    SCOPED_TRACE(c.parameters.empty() ? "none" : c.parameters.front());
    RunSpec run{c.parameters};
    TerminalResult linux = RunLinux(run);
    TerminalResult windows = RunWindows(run);
    // Several names are each checked: the names shown are each system's.
    std::string expected;
    for (std::size_t at = 0; at < linux.Output.size();) {
      std::size_t end = linux.Output.find('\n', at);
      end = end == std::string::npos ? linux.Output.size() : end + 1;
      std::string line = linux.Output.substr(at, end - at);
      const std::string prefix = "Input file: ";
      if (line.rfind(prefix, 0) == 0)
        line = prefix + WineName(line.substr(prefix.size(), line.size() - prefix.size() - 1)) + "\n";
      expected += line;
      at = end;
    }
    EXPECT_EQ(WithoutCarriageReturns(windows.Output), expected);
    EXPECT_EQ(windows.ExitCode, c.exitCode);
    EXPECT_EQ(linux.ExitCode, c.exitCode);
  }
}

// --brief lines end as the report's lines do on Windows: CR LF.
TEST(Wine, BriefLinesEndInCarriageReturnLineFeed) {
  TempDir dir;
  dir.Write("good.png", GoodFile());
  dir.Write("damaged.png", DamagedFile());
  TerminalResult windows = RunWindows({{"--brief", "good.png", "damaged.png"}, {}, dir.Path()});
  const std::string lines = WithoutCarriageReturns(windows.Output);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << windows.Output;
  EXPECT_EQ(lines.rfind(WineName(dir / "good.png") + ": ok\n", 0), 0u) << windows.Output;
}

TEST(Wine, UsageLineNamesTheProgramsOwnFile) {
  // The name part of the program's file, its extension dropped, cut after
  // 8 characters (not bytes), from the wide command line.
  TempDir dir;
  const std::string copy = dir / "Pr\xC3\xBC" "fprogramm.exe";
  std::filesystem::copy_file(VARNLEX_WINDOWS_BINARY, copy);
  TerminalOptions options;
  options.Program = VARNLEX_WINE64;
  options.Parameters = {copy};
  options.TimeLimitMillis = WineTimeLimitMillis;
  TerminalResult windows = RunAtTerminal(options);
  EXPECT_NE(windows.Output.find("\r\nUsage:  Pr\xC3\xBC" "fprog <filename[.PNG]>\r\n"),
            std::string::npos)
      << windows.Output;
  EXPECT_EQ(windows.ExitCode, 0);
}

TEST(Wine, GoodFileAndTheExamplesReportAsOnLinux) {
  TempDir dir;
  dir.Write("good.png", GoodFile());
  ExpectSameReport({{"good.png"}, {}, dir.Path()}, WineName(dir / "good.png"));
  std::string sample = std::string(VARNLEX_SOURCE_DIR) + "/examples/sample.png";
  ExpectSameReport({{sample}}, WineName(sample));
  std::string damaged = std::string(VARNLEX_SOURCE_DIR) + "/examples/damaged.png";
  ExpectSameReport({{damaged}, {"y", "y"}}, WineName(damaged));
}

// "not found" only for a name that does not exist; a directory by its own
// name when neither the .PNG nor the .png form exists; devices other than
// named pipes are never opened. (Named pipes: OpenInputNameWindowsTest.)
TEST(Wine, EachNameThatIsNoDiskFileHasItsMessage) {
  TempDir dir;
  dir.MakeDirectory("folder.d");
  dir.MakeDirectory("plain");
  // Names of a disk file that are none: a character device and a directory.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
  std::filesystem::create_directory_symlink(dir / "plain", dir / "linked.png");
  const std::string notFound = "Input file not found.";
  const std::string directory = "Input file is a directory.";
  const std::string cannotOpen = "Input file cannot be opened.";
  struct Case {
    std::string parameter;
    std::string shown;  // the name line of the Windows program
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"missing.png", WineName(dir / "missing.png"), notFound},
           {"missing", WineName(dir / "missing.PNG"), notFound},
           {"folder.d", WineName(dir / "folder.d"), directory},
           {"plain", WineName(dir / "plain"), directory},
           {"plain\\", WineName(dir / "plain") + "\\", directory},
           {"NUL", "\\\\.\\NUL.PNG", cannotOpen},
           {"NUL.png", "\\\\.\\NUL.PNG", cannotOpen},
           {"\\\\.\\NUL", "\\\\.\\NUL.PNG", cannotOpen},
           {"CON.png", "\\\\.\\CON.PNG", cannotOpen},
           {"COM1", "\\\\.\\COM1.PNG", cannotOpen},
           {"sub\\LPT1.png", "\\\\.\\LPT1.PNG", cannotOpen},
           {"zero.png", WineName(dir / "zero.png"), cannotOpen},
           {"linked.png", WineName(dir / "linked.png"), directory},
       }) {
    SCOPED_TRACE(c.parameter);
    TerminalResult windows = RunWindows({{c.parameter}, {}, dir.Path()});
    EXPECT_EQ(windows.Output, "Input file: " + c.shown + "\r\n*** " + c.message + "\r\n");
    EXPECT_EQ(windows.ExitCode, 20);
  }
}

TEST(Wine, DamagedFileAnsweredWithEachKey) {
  TempDir dir;
  dir.Write("damaged.png", DamagedFile());
  std::string shown = WineName(dir / "damaged.png");
  struct Case {
    std::string name;
    std::vector<std::string> answers;
  };
  for (const Case& c : std::vector<Case>{
           {"yes to all", {"y", "Y", "\r"}},
           {"no at the first", {"n"}},
           {"no at the second", {"y", "N"}},
           {"always", {"a"}},
           {"Esc at the second", {"y", "\x1b"}},
           {"cursor keys, letters, digits ignored", {"\x1b[Ax5 \x1b[Dy", "\x1b[Bq\x1bOPa"}},
       }) {
    SCOPED_TRACE(c.name);
    ExpectSameReport({{"damaged.png"}, c.answers, dir.Path()}, shown);
  }
}

// The CRC-32 of a chunk type followed by count zero bytes, by zlib.
std::uint32_t ZeroChunkCrc(std::string_view type, std::uint32_t count) {
  std::vector<std::uint8_t> zeros(1 << 20, 0);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
  for (std::uint32_t left = count; left > 0;) {
    uInt piece = left < zeros.size() ? left : static_cast<uInt>(zeros.size());
    crc = crc32(crc, zeros.data(), piece);
    left -= piece;
  }
  return static_cast<std::uint32_t>(crc);
}

TEST(Wine, PositionsBeyond4GiB) {
  // Two chunks of 2^31 - 1 zero bytes in a sparse file, read through (the
  // CRC covers them): the file positions pass 2^32 before IEND, and one
  // byte follows it, found by the end-of-file test.
  constexpr std::uint32_t Largest = 0x7FFFFFFF;
  TempDir dir;
  Bytes head = OneGreyPixel().Data() + Be32(Largest) + AsBytes("huGe");
  Bytes middle = Be32(ZeroChunkCrc("huGe", Largest)) + Be32(Largest) + AsBytes("biGg");
  Bytes tail = Be32(ZeroChunkCrc("biGg", Largest)) + Be32(0) + AsBytes("IEND") +
               Be32(ChunkCrc("IEND", {})) + Bytes{0x55};
  {
    std::ofstream out(dir / "big.png", std::ios::binary);
    std::uint64_t at = 0;
    for (const Bytes* piece : {&head, &middle, &tail}) {
      out.seekp(static_cast<std::streamoff>(at));
      out.write(reinterpret_cast<const char*>(piece->data()),
                static_cast<std::streamsize>(piece->size()));
      at += piece->size() + Largest;
    }
    ASSERT_TRUE(out.good());
  }
  ASSERT_GT(std::filesystem::file_size(dir / "big.png"), std::uint64_t{1} << 32);
  // The expected end of the report, not the Linux program's: reading 4 GiB
  // twice would double the time.
  RunSpec run{{"big.png"}, {"n"}, dir.Path()};
  run.TimeLimitMillis = 180000;  // about 12 s here
  TerminalResult windows = RunWindows(run);
  std::string report = WithoutCarriageReturns(windows.Output);
  const std::string crcOk = "   Chunk CRC ok.\n";
  std::string end = HeaderLine("huGe", Largest) + "   Unknown ancillary chunk.\n" + crcOk +
                    HeaderLine("biGg", Largest) + "   Unknown ancillary chunk.\n" + crcOk +
                    HeaderLine("IEND", 0) + crcOk + WarnNo("File contains data after IEND chunk.");
  EXPECT_TRUE(report.ends_with(end)) << report;
  EXPECT_EQ(windows.ExitCode, 20);
}

TEST(Wine, NoConsoleAnswersNoAtTheFirstWarning) {
  TempDir dir;
  dir.Write("damaged.png", DamagedFile());
  RunSpec run{{"damaged.png"}, {}, dir.Path(), true};
  ExpectSameReport(run, WineName(dir / "damaged.png"));
  TerminalResult windows = RunWindows(run);
  EXPECT_EQ(windows.ExitCode, 20);
  EXPECT_NE(windows.Output.find(std::string(Prompt) + "*** Halted.\r\n"), std::string::npos)
      << windows.Output;
}

TEST(Wine, UnicodeNamesAndDotDotSteps) {
  TempDir dir;
  const std::string name = "Bild \xC3\xA4\xC3\xB6\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x96\xBC";
  dir.Write(name + ".png", GoodFile());
  dir.MakeDirectory("sub/deeper");
  struct Case {
    std::string parameter;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{
           {name + ".png", WineName(dir / name) + ".png"},
           {name, WineName(dir / name) + ".PNG"},  // found: names ignore case
           {"sub/deeper/../../" + name + ".png", WineName(dir / name) + ".png"},
           {"sub\\..\\.\\" + name + ".png", WineName(dir / name) + ".png"},
           {"sub/../" + name, WineName(dir / name) + ".PNG"},
       }) {
    SCOPED_TRACE(c.parameter);
    // The Linux program gets the name of the file itself: its case rules
    // and separator differ.
    TerminalResult linux = RunLinux({{name + ".png"}, {}, dir.Path()});
    TerminalResult windows = RunWindows({{c.parameter}, {}, dir.Path()});
    std::string report = WithoutCarriageReturns(windows.Output);
    EXPECT_EQ(FirstLine(report), "Input file: " + c.shown + "\n");
    EXPECT_EQ(AfterFirstLine(report), AfterFirstLine(linux.Output));
    EXPECT_EQ(windows.ExitCode, 0);
  }
}

TEST(Wine, PromptCopiedToTheConsoleWhenTheReportIsRedirected) {
  TempDir dir;
  dir.Write("damaged.png", DamagedFile());
  RunSpec run{{"damaged.png"}, {"y", "n"}, dir.Path()};
  run.ErrorsToTerminal = true;
  TerminalResult linux = RunLinux(run);
  TerminalResult windows = RunWindows(run);
  EXPECT_EQ(AfterFirstLine(WithoutCarriageReturns(windows.Output)), AfterFirstLine(linux.Output));
  EXPECT_EQ(windows.ExitCode, 20);
  // The Linux program's copy on its terminal: the report's first line,
  // both warnings, their prompts, "*** Halted." after the second.
  EXPECT_NE(linux.TerminalOutput.find("*** Halted."), std::string::npos);
  ExpectLinesInOrder(ShownOnTerminal(windows.TerminalOutput),
                     "Input file: " + WineName(dir / "damaged.png") + "\n" +
                         AfterFirstLine(linux.TerminalOutput));
  // Wine's console puts the terminal's mode back when the program ends.
  ASSERT_TRUE(windows.HaveModes);
  EXPECT_TRUE(SameTerminalMode(windows.ModeBefore, windows.ModeAfter));
}

TEST(Wine, ReportOnTheConsoleWithNamesInAnyScript) {
  // Standard output is the console: the report goes through WriteConsoleW,
  // converted from UTF-8, and Wine's console writes it to the terminal.
  TempDir dir;
  const std::string name = "Bild \xC3\xA4\xC3\xB6\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC.png";
  dir.Write(name, GoodFile());
  RunSpec run{{name}, {}, dir.Path()};
  TerminalResult linux = RunLinux(run);
  run.OutputToTerminal = true;
  TerminalResult windows = RunWindows(run);
  EXPECT_EQ(windows.ExitCode, 0);
  ExpectLinesInOrder(ShownOnTerminal(windows.TerminalOutput),
                     "Input file: " + WineName(dir / name) + "\n" + AfterFirstLine(linux.Output));
}

TEST(Wine, FailedWriteOfTheReportEndsWithExitCode20) {
  const std::string failure = "varnlex: cannot write the report: ";
  TempDir dir;
  dir.Write("good.png", GoodFile());
  dir.Write("damaged.png", DamagedFile());
  struct Case {
    std::string label;
    std::string file;  // damaged: the first write is the prompt's flush
    std::string outputFile;
    bool closed;
    bool pipeClosedAtPrompt;
  };
  for (const Case& c : std::vector<Case>{
           {"full disk", "good.png", "/dev/full", false, false},
           {"full disk at a prompt", "damaged.png", "/dev/full", false, false},
           {"closed", "good.png", "", true, false},
           {"pipe closed at a prompt", "damaged.png", "", false, true},
       }) {
    SCOPED_TRACE(c.label);
    RunSpec run{{c.file}, {"y", "y", "y"}, dir.Path()};
    run.OutputFile = c.outputFile;
    run.OutputClosed = c.closed;
    run.CloseOutputAtFirstPrompt = c.pipeClosedAtPrompt;
    TerminalResult windows = RunWindows(run);
    EXPECT_EQ(windows.ExitCode, 20);
    // One line with the system's reason (Wine's words for it).
    EXPECT_EQ(windows.Errors.rfind(failure, 0), 0u) << windows.Errors;
    EXPECT_GT(windows.Errors.size(), failure.size() + 2);
    EXPECT_EQ(windows.Errors.find("\r\n"), windows.Errors.size() - 2) << windows.Errors;
  }
}

TEST(Wine, CtrlCAtThePromptEndsItsLine) {
  // Ctrl-C typed at the prompt: the console's control handler ends the
  // prompt's line on the console and the process with STATUS_CONTROL_C_EXIT
  // (0xC000013A; Wine hands its low byte, 58, to Linux).
  TempDir dir;
  dir.Write("damaged.png", DamagedFile());
  RunSpec run{{"damaged.png"}, {"\x03"}, dir.Path()};
  run.ErrorsToTerminal = true;
  TerminalResult windows = RunWindows(run);
  EXPECT_EQ(windows.ExitCode, 0xC000013A & 0xFF);
  const std::string prompt(Prompt);
  EXPECT_TRUE(windows.Output.ends_with("!!! Chunk CRC fails.\r\n" + prompt)) << windows.Output;
  std::string shown = ShownOnTerminal(windows.TerminalOutput);
  EXPECT_TRUE(shown.ends_with("!!! Chunk CRC fails.\n" + prompt.substr(0, prompt.size() - 1) + "\n"))
      << shown;
}

// Before: "noext." checked noext.PNG (the expansion dropped the dot), and
// an empty parameter opened ".PNG" in the current directory.
TEST(Wine, FinalDotKeptAndAnEmptyNameExpandedAsOnPosix) {
  TempDir dir;
  dir.Write("noext", GoodFile());
  dir.Write("noext.PNG", Bytes{1});  // not a PNG: taking it would say so
  dir.Write("work.PNG", GoodFile());
  dir.Write("work/.PNG", Bytes{1});
  dir.Write("reference.png", GoodFile());
  // "noext." names the file noext on Windows, which drops a final dot.
  TerminalResult dot = RunWindows({{"noext."}, {}, dir.Path()});
  TerminalResult byName = RunLinux({{"reference.png"}, {}, dir.Path()});
  std::string report = WithoutCarriageReturns(dot.Output);
  EXPECT_EQ(FirstLine(report), "Input file: " + WineName(dir / "noext") + ".\n");
  EXPECT_EQ(AfterFirstLine(report), AfterFirstLine(byName.Output));
  EXPECT_EQ(dot.ExitCode, 0);
  // The current directory, with the extension: its name plus ".PNG".
  ExpectSameReport({{""}, {}, dir / "work"}, WineName(dir / "work.PNG"));
}

// Before: Alt+y answered yes and Alt+n no; Wine's console gives a key
// typed after Esc with Alt held, as the POSIX program ignores it.
TEST(Wine, KeysWithAltHeldAreNoAnswer) {
  TempDir dir;
  dir.Write("damaged.png", DamagedFile());
  for (const std::vector<std::string>& answers :
       {std::vector<std::string>{"\x1byn"}, std::vector<std::string>{"\x1bn\x1b" "ay", "\x1b"}}) {
    SCOPED_TRACE(answers.front());
    ExpectSameReport({{"damaged.png"}, answers, dir.Path()}, WineName(dir / "damaged.png"));
  }
}

// Keys typed before a warning appeared answer nothing: "yes" and Enter
// answer the first prompt with y, and the second waits for its own key.
// (Keys typed before the program started are not tried here: Wine's console
// takes them from the terminal only when the program reads its first key.)
TEST(Wine, KeysTypedBeforeTheWarningAreDiscarded) {
  TempDir dir;
  dir.Write("damaged.png", DamagedFile());
  RunSpec run{{"damaged.png"}, {"yes\r", "n"}, dir.Path()};
  ExpectSameReport(run, WineName(dir / "damaged.png"));
  TerminalResult windows = RunWindows(run);
  EXPECT_EQ(windows.ExitCode, 20);
  EXPECT_EQ(windows.Prompts, 2);
}

// A name of 260 characters or more goes to the system in its long-path
// form (\\?\).
TEST(Wine, LongNamesAreOpened) {
  TempDir dir;
  std::string relative = std::string(120, 'a') + "/" + std::string(120, 'b') + "/" +
                         std::string(60, 'c') + ".png";
  dir.Write(relative, GoodFile());
  ASSERT_GE(WineName(dir / relative).size(), 300u);
  ExpectSameReport({{relative}, {}, dir.Path()}, WineName(dir / relative));
}

// A single "-": the PNG from standard input, a pipe or a file. Standard
// input is then no console, so there are no keys under Wine.
TEST(Wine, StandardInputPipeOrFile) {
  TempDir dir;
  struct Case {
    const char* label;
    Bytes file;
  };
  for (const Case& c : std::vector<Case>{
           {"good", GoodFile()},
           {"damaged, data after IEND past the read buffer",
            DamagedFile() + Bytes(100000, 9)},
       }) {
    SCOPED_TRACE(c.label);
    std::string file = dir.Write("in.png", c.file);
    for (bool piped : {true, false}) {
      SCOPED_TRACE(piped ? "pipe" : "file");
      RunSpec run{{"-"}, {}, dir.Path()};
      run.InputFile = file;
      run.InputPiped = piped;
      run.AnswerSet = true;
      run.Answer = "always";
      ExpectSameReport(run, "(standard input)");
    }
  }
}

TEST(Wine, AnswerVariable) {
  TempDir dir;
  dir.Write("damaged.png", DamagedFile());
  for (const char* value : {"always", "no", ""}) {
    SCOPED_TRACE(value);
    RunSpec run{{"damaged.png"}, {"y", "y", "y"}, dir.Path()};
    run.AnswerSet = true;
    run.Answer = value;
    ExpectSameReport(run, WineName(dir / "damaged.png"));
  }
  RunSpec wrong{{"damaged.png"}, {}, dir.Path()};
  wrong.AnswerSet = true;
  wrong.Answer = "sometimes";
  TerminalResult windows = RunWindows(wrong);
  EXPECT_EQ(windows.Output, "");
  EXPECT_EQ(windows.Errors, "varnlex: VARNLEX_ANSWER must be always or no\r\n");
  EXPECT_EQ(windows.ExitCode, 20);
}

// cmd.exe hands a wildcard to the program as typed; the program expands
// it. Each pattern here matches one file (or none), so each run is one
// report: the file's own, under the name the expansion made.
TEST(Wine, WildcardsInAParameterNameTheMatchingFile) {
  TempDir dir;
  dir.Write("good.png", GoodFile());
  dir.Write("other.txt", Bytes{1});
  dir.Write("my dir/x.png", GoodFile());
  dir.Write("sub/x.png", GoodFile());
  // A directory whose full name is longer than 260 characters.
  const std::string deep = std::string(120, 'a') + "/" + std::string(120, 'b');
  dir.Write(deep + "/long.png", GoodFile());
  ASSERT_GE(WineName(dir / deep).size(), 260u);
  TerminalResult reference = RunLinux({{"good.png"}, {}, dir.Path()});
  struct Case {
    std::string parameter;
    std::string shown;  // the name line of the Windows program
  };
  for (const Case& c : std::vector<Case>{
           {"g*d.png", WineName(dir / "good.png")},
           {"G??D.*G", WineName(dir / "good.png")},  // the system's matching ignores case
           {"*.png", WineName(dir / "good.png")},    // directories and other.txt do not match
           {"sub\\*", WineName(dir / "sub/x.png")},  // the directory part is kept
           {"sub/?.png", WineName(dir / "sub/x.png")},
           // Wine quotes a parameter with a blank on the command line, as a
           // user would: quotes do not stop the expansion.
           {"my dir\\*.png", WineName(dir / "my dir/x.png")},
           {deep + "/l*.png", WineName(dir / (deep + "/long.png"))},
       }) {
    SCOPED_TRACE(c.parameter);
    TerminalResult windows = RunWindows({{c.parameter}, {}, dir.Path()});
    std::string report = WithoutCarriageReturns(windows.Output);
    EXPECT_EQ(FirstLine(report), "Input file: " + c.shown + "\n");
    EXPECT_EQ(AfterFirstLine(report), AfterFirstLine(reference.Output));
    EXPECT_EQ(windows.ExitCode, 0);
  }
  // No match, a wildcard in a directory part only, or a directory that is
  // not there: the parameter stays as given, and is not found.
  for (const std::string& parameter :
       std::vector<std::string>{"none*.png", "s?b\\x.png", "missing\\*.png", "*.gif"}) {
    SCOPED_TRACE(parameter);
    TerminalResult windows = RunWindows({{parameter}, {}, dir.Path()});
    std::string path = parameter;
    for (char& ch : path)
      if (ch == '\\') ch = '/';
    EXPECT_EQ(windows.Output,
              "Input file: " + WineName(dir / path) + "\r\n*** Input file not found.\r\n");
    EXPECT_EQ(windows.ExitCode, 20);
  }
}

// Several matches: each becomes a parameter of its own, sorted as Windows
// sorts names (without regard to case), "." and ".." left out; directories
// match as files do.
TEST(Wine, WildcardMatchesAreSortedWithoutRegardToCase) {
  TempDir dir;
  for (const char* name : {"b.png", "C.png", "a.png", "Bild \xC3\xA4.png"})
    dir.Write(std::string("set/") + name, GoodFile());
  dir.Write("other/x.png", GoodFile());
  std::vector<std::string> sorted;
  for (const char* name : {"a.png", "b.png", "Bild \xC3\xA4.png", "C.png"})
    sorted.push_back(WineName(dir / (std::string("set/") + name)) + ": ok");
  struct Case {
    std::vector<std::string> parameters;
    std::vector<std::string> lines;
  };
  std::vector<std::string> both = sorted;
  both.insert(both.begin(), WineName(dir / "other/x.png") + ": ok");
  for (const Case& c : std::vector<Case>{
           {{"--brief", "set\\*.png"}, sorted},
           {{"--brief", "set\\*"}, sorted},  // no "." or ".."
           {{"--brief", "other\\?.png", "set\\*.PNG"}, both},
           // A directory matches too, and -r walks it.
           {{"--brief", "-r", "oth*"}, {WineName(dir / "other/x.png") + ": ok"}},
       }) {
    SCOPED_TRACE(c.parameters.back());
    TerminalResult windows = RunWindows({c.parameters, {}, dir.Path()});
    // The order is the point here, not the line end: a CR before it is dropped.
    std::vector<std::string> lines;
    const std::string& output = windows.Output;
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string line = output.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(windows.ExitCode, 0);
  }
}

// The release program carries no symbols and no debug sections (before:
// about 540 KB of them). Long section names (/4, as the debug sections'
// are) live in the symbol table's strings: a stripped program has neither.
TEST(Wine, ReleaseProgramIsStripped) {
  std::ifstream in(VARNLEX_WINDOWS_BINARY, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(image.at(at)) |
                                      static_cast<unsigned char>(image.at(at + 1)) << 8);
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::size_t pe = u32(0x3C);
  ASSERT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
  std::size_t coff = pe + 4;
  EXPECT_EQ(u32(coff + 8), 0u) << "a symbol table";
  EXPECT_EQ(u32(coff + 12), 0u) << "symbols";
  std::size_t sections = coff + 20 + u16(coff + 16);
  for (std::uint32_t i = 0; i < u16(coff + 2); ++i) {
    std::string name = image.substr(sections + 40 * i, 8);
    name = name.substr(0, name.find('\0'));
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.starts_with("/") || name.starts_with(".debug"));
  }
}

}  // namespace
