// The command line at a real terminal: the usage text for a wrong number of
// parameters, and the name shown and opened for each form of a parameter
// (default extension, ".", "..", a symbolic link, long names, things that
// are not regular files).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/CommandLine.h"
#include "support/PngBuilder.h"
#include "support/Reports.h"
#include "support/TempDir.h"
#include "support/TerminalRunner.h"

namespace {

std::string UsageText(const std::string& programName) {
  return "\nVARNLEX v0.4  26-Mar-1995\nUsage:  " + programName +
         " <filename[.PNG]>\n"
         "Purpose:  Verifies the given PNG file and dumps its content to the\n"
         "          screen.  Complies with the PNG specification, draft #9.\n";
}

TEST(Usage, ParameterCountsAndTheWordsForHelpAndVersion) {
  struct Case {
    std::vector<std::string> parameters;
    std::string output;
    int exitCode;
    std::string errors;
  };
  // Before: two or more parameters exited 0, so "varnlex *.png && echo ok"
  // passed two damaged files; later they printed the usage text and exited
  // 20. Now every name is checked; --help and -h give the help text.
  const std::string here = std::filesystem::current_path().string();
  const auto notFound = [&](const std::string& name) {
    return "Input file: " + here + "/" + name + "\n*** Input file not found.\n";
  };
  for (const Case& c : std::vector<Case>{
           {{}, UsageText("varnlex"), 0, ""},
           {{"--help"}, HelpText(), 0, ""},
           {{"-h"}, HelpText(), 0, ""},
           {{"--version"}, "varnlex 0.4\n", 0, ""},
           {{"a.png", "b.png"}, notFound("a.png") + notFound("b.png"), 20,
            "varnlex: 2 files: 0 ok, 0 with warnings, 2 failed\n"},
           {{"a", "b", "c"}, notFound("a.PNG") + notFound("b.PNG") + notFound("c.PNG"), 20,
            "varnlex: 3 files: 0 ok, 0 with warnings, 3 failed\n"},
           {{"--help", "x.png"}, HelpText(), 0, ""},
       }) {
    SCOPED_TRACE(c.parameters.empty() ? "none" : c.parameters.front());
    TerminalOptions options;
    options.Parameters = c.parameters;
    TerminalResult run = RunAtTerminal(options);
    EXPECT_EQ(run.Output, c.output);
    EXPECT_EQ(run.ExitCode, c.exitCode);
    EXPECT_EQ(run.Errors, c.errors);
  }
}

TEST(Usage, ProgramNameIsTheNamePartCutToEight) {
  struct Case {
    const char* argument0;
    const char* shown;
  };
  for (const Case& c : {Case{"/opt/tools/checkerlongname.exe", "checkerl"},
                        Case{"./short.bin", "short"}, Case{"plain", "plain"},
                        // Cut after 8 characters, not inside the 8th.
                        Case{"/bin/pr\xc3\xbc" "fer-neu", "pr\xc3\xbc" "fer-n"},
                        Case{"/bin/\xe6\xa3\x80\xe6\x9f\xa5\xe5\x99\xa8\xe6\xa3\x80\xe6\x9f\xa5"
                             "\xe5\x99\xa8\xe6\xa3\x80\xe6\x9f\xa5\xe5\x99\xa8",
                             "\xe6\xa3\x80\xe6\x9f\xa5\xe5\x99\xa8\xe6\xa3\x80\xe6\x9f\xa5"
                             "\xe5\x99\xa8\xe6\xa3\x80\xe6\x9f\xa5"}}) {
    SCOPED_TRACE(c.argument0);
    TerminalOptions options;
    options.ProgramArgument0 = c.argument0;
    TerminalResult run = RunAtTerminal(options);
    EXPECT_EQ(run.Output, UsageText(c.shown));
    EXPECT_EQ(run.ExitCode, 0);
  }
}

// The file every name below resolves to: its first chunk is not IHDR, so
// the run without a keyboard shows the header line and halts at the prompt.
const Bytes NamedFile = PngBuilder().Iend();

std::string FoundReport(const std::string& shownName) {
  return "Input file: " + shownName + "\n" + HeaderLine("IEND", 0) +
         WarnNo("First chunk is not IHDR.");
}

std::string NotFoundReport(const std::string& shownName) {
  return "Input file: " + shownName + "\n" + Fatal("Input file not found.");
}

// The program on one parameter in directory, without a keyboard.
TerminalResult RunWithoutKeyboard(const std::string& directory, const std::string& parameter) {
  TerminalOptions options;
  options.Parameters = {parameter};
  options.WorkingDirectory = directory;
  options.NoTerminal = true;
  return RunAtTerminal(options);
}

TEST(FileName, ExpandedWithDefaultExtensionAndOpenedAsShown) {
  TempDir dir;
  const std::string& t = dir.Path();
  dir.Write("img.PNG", NamedFile);
  dir.Write("img.png", NamedFile);
  dir.Write("img.", NamedFile);
  dir.Write("sub.d/img.PNG", NamedFile);
  dir.Write("d.PNG", NamedFile);
  dir.MakeDirectory("d");
  dir.Write("dir/.PNG", NamedFile);
  dir.Write("real/img2.png", NamedFile);
  dir.MakeDirectory("real/deep");
  std::filesystem::create_directory_symlink(t + "/real/deep", t + "/link");
  // Not cut at 79 characters: the cut name would name another file.
  std::string longDir(70, 'x');
  dir.Write(longDir + "/" + std::string(40, 'y') + ".png", NamedFile);

  struct Case {
    std::string parameter;
    std::string shown;
  };
  std::vector<Case> cases = {
      {"img", t + "/img.PNG"},
      {"img.png", t + "/img.png"},
      {"img.", t + "/img."},  // ends in ".": counts as an extension
      {"sub.d/img", t + "/sub.d/img.PNG"},  // "." only in the directory part
      {"./sub.d/../img", t + "/img.PNG"},
      {"sub.d/./../img.png", t + "/img.png"},
      {"d/.", t + "/d.PNG"},   // names the directory d itself
      {"dir/", t + "/dir/.PNG"},
      {t + "/img.png", t + "/img.png"},
      {t + "//sub.d///img", t + "/sub.d/img.PNG"},
      // ".." of the link's target; a textual ".." would name t/img2.png,
      // which does not exist.
      {"link/../img2.png", t + "/real/img2.png"},
      {longDir + "/" + std::string(40, 'y') + ".png",
       t + "/" + longDir + "/" + std::string(40, 'y') + ".png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    TerminalResult run = RunWithoutKeyboard(t, c.parameter);
    EXPECT_EQ(run.Output, FoundReport(c.shown));
    EXPECT_EQ(run.ExitCode, 20);
  }
}

TEST(FileName, NotFoundForMissingFilesAndAnythingNotARegularFile) {
  TempDir dir;
  const std::string& t = dir.Path();
  dir.MakeDirectory("folder.png");
  ASSERT_EQ(::mkfifo((t + "/pipe.png").c_str(), 0600), 0);  // must not block the open
  std::filesystem::create_symlink("/dev/null", t + "/null.png");
  dir.Write("only.png", NamedFile);

  struct Case {
    std::string parameter;
    std::string shown;
  };
  std::vector<Case> cases = {
      {"missing", t + "/missing.PNG"},  // neither .PNG nor .png: the extension added
      {"missing.png", t + "/missing.png"},
      {"folder.png", t + "/folder.png"},
      {"pipe.png", t + "/pipe.png"},
      {"null.png", t + "/null.png"},  // a link to a device
      // ".." after something that is no directory: the system fails the
      // name there, so it is kept and no other file is opened.
      {"nodir/../only.png", t + "/nodir/../only.png"},
      {"only.png/../only.png", t + "/only.png/../only.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    TerminalOptions options;
    options.Parameters = {c.parameter};
    options.WorkingDirectory = t;
    TerminalResult run = RunAtTerminal(options);
    EXPECT_EQ(run.Output, NotFoundReport(c.shown));
    EXPECT_EQ(run.ExitCode, 20);
  }
}

TEST(FileName, LowerCaseExtensionWhenOnlyThatFileExists) {
  TempDir dir;
  const std::string& t = dir.Path();
  dir.Write("photo.png", NamedFile);
  dir.Write("both.png", Bytes{1});  // not a PNG: opening it would say so
  dir.Write("both.PNG", NamedFile);
  dir.MakeDirectory("taken.PNG");  // an entry of the name: no other file
  dir.Write("taken.png", NamedFile);
  dir.Write("sub.d/pic.png", NamedFile);
  struct Case {
    std::string parameter;
    std::string report;
  };
  for (const Case& c : std::vector<Case>{
           {"photo", FoundReport(t + "/photo.png")},
           {t + "/photo", FoundReport(t + "/photo.png")},
           {"sub.d/pic", FoundReport(t + "/sub.d/pic.png")},
           {"both", FoundReport(t + "/both.PNG")},
           {"taken", NotFoundReport(t + "/taken.PNG")},
           // Only an added extension is changed.
           {"photo.PNG", NotFoundReport(t + "/photo.PNG")},
       }) {
    SCOPED_TRACE(c.parameter);
    TerminalResult run = RunWithoutKeyboard(t, c.parameter);
    EXPECT_EQ(run.Output, c.report);
    EXPECT_EQ(run.ExitCode, 20);
  }
}

TEST(FileName, ControlBytesShowAsQuestionMarksAndTheRealNameIsOpened) {
  TempDir dir;
  const std::string& t = dir.Path();
  struct Case {
    std::string name;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{
           {"a\x1b]0;title\x07" "b.png", "a?]0;title?b.png"},
           {"two\nlines.png", "two?lines.png"},
           {"c1\xc2\x9b" "31m.png", "c1?31m.png"},
           {"latin\xe9.png", "latin?.png"},
           {"gr\xc3\xbc\xc3\x9f" "e.png", "gr\xc3\xbc\xc3\x9f" "e.png"},
       }) {
    SCOPED_TRACE(c.shown);
    dir.Write(c.name, NamedFile);
    TerminalResult run = RunWithoutKeyboard(t, c.name);
    EXPECT_EQ(run.Output, FoundReport(t + "/" + c.shown));
    EXPECT_EQ(run.ExitCode, 20);
  }
}

TEST(FileName, WithoutACurrentDirectoryTheNameIsLeftToTheSystem) {
  // The directory is deleted while it is the current one. The name is
  // shown and opened as given: the system finds nothing in the deleted
  // directory, but its ".." is still the parent, where img.png lies (a name
  // resolved against "/" would have named /img.png).
  TempDir dir;
  dir.Write("img.png", NamedFile);
  struct Case {
    std::string parameter;
    std::string report;
  };
  for (const Case& c : std::vector<Case>{{"img.png", NotFoundReport("img.png")},
                                         {"img", NotFoundReport("img.PNG")},
                                         {"../img.png", FoundReport("../img.png")}}) {
    SCOPED_TRACE(c.parameter);
    TerminalOptions options;
    options.Program = "/bin/sh";
    options.Parameters = {"-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" \"$1\"",
                          VARNLEX_BINARY, c.parameter};
    options.WorkingDirectory = dir.Path();
    options.NoTerminal = true;
    TerminalResult run = RunAtTerminal(options);
    EXPECT_EQ(run.Output, c.report);
    EXPECT_EQ(run.ExitCode, 20);
    EXPECT_EQ(run.Errors, "");
  }
}

// Before: a PNG saved without an extension could not be checked. The .PNG
// form still wins whenever it exists, then .png; only a regular file is
// taken as named.
TEST(FileName, WithoutExtensionAsNamedWhenNeitherFormExists) {
  TempDir dir;
  const std::string& t = dir.Path();
  dir.Write("plain", NamedFile);
  dir.Write("both", Bytes{1});  // not a PNG: opening it would say so
  dir.Write("both.PNG", NamedFile);
  dir.Write("lower", Bytes{1});
  dir.Write("lower.png", NamedFile);
  dir.MakeDirectory("folder");
  dir.Write("--help", NamedFile);
  struct Case {
    std::string parameter;
    std::string report;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", FoundReport(t + "/plain")},
           {"both", FoundReport(t + "/both.PNG")},
           {"lower", FoundReport(t + "/lower.png")},
           {"folder", NotFoundReport(t + "/folder.PNG")},
           {"missing", NotFoundReport(t + "/missing.PNG")},
           // The words of the command line only as the whole parameter.
           {"./--help", FoundReport(t + "/--help")},
       }) {
    SCOPED_TRACE(c.parameter);
    TerminalResult run = RunWithoutKeyboard(t, c.parameter);
    EXPECT_EQ(run.Output, c.report);
    EXPECT_EQ(run.ExitCode, 20);
  }
}

std::string AfterFirstLine(const std::string& report) {
  std::size_t end = report.find('\n');
  return end == std::string::npos ? std::string() : report.substr(end + 1);
}

// The program run by sh: command with "$0" the program and "$1" the file,
// answers from VARNLEX_ANSWER=always, without a terminal.
TerminalResult RunThroughShell(const std::string& command, const std::string& file) {
  TerminalOptions options;
  options.Program = "/bin/sh";
  options.Parameters = {"-c", "VARNLEX_ANSWER=always; export VARNLEX_ANSWER; " + command,
                        VARNLEX_BINARY, file};
  options.NoTerminal = true;
  return RunAtTerminal(options);
}

// A single "-": the PNG from standard input, a pipe or a file; the report
// is the one the file gets by name but for its first line. Before: "-" was
// a name like any other.
TEST(StandardInput, PipeOrFileGivesTheReportOfTheFileByName) {
  TempDir dir;
  // Data after IEND longer than the read buffer and the stream's history:
  // the run reads the pipe to its end, so its writer ends normally.
  Bytes trailing(200000, 0x55);
  struct Case {
    const char* label;
    Bytes file;
  };
  for (const Case& c : std::vector<Case>{
           {"good", OneGreyPixel().Iend()},
           {"data after IEND", OneGreyPixel().Iend().Append(trailing)},
           {"data after IEND, past the read buffer",
            OneGreyPixel().Chunk("prIv", Bytes(70000, 7)).Iend().Append(Bytes{1})},
           // IHDR declared 5 bytes long: its handler reads 13 and steps back.
           {"short IHDR", PngBuilder().Chunk("IHDR", Bytes(5, 1)).Iend()},
           {"ends early", PngBuilder().Chunk("IHDR", Bytes(13, 0)).Data() + Bytes{0, 0}},
       }) {
    SCOPED_TRACE(c.label);
    std::string file = dir.Write("in.png", c.file);
    TerminalResult byName = RunThroughShell("exec \"$0\" \"$1\"", file);
    ASSERT_EQ(byName.Output.substr(0, byName.Output.find('\n') + 1), "Input file: " + file + "\n");
    struct Form {
      const char* command;
      const char* errors;
    };
    for (const Form& form : {Form{"{ cat \"$1\"; echo \"cat $?\" >&2; } | \"$0\" -", "cat 0\n"},
                             Form{"exec \"$0\" - < \"$1\"", ""}}) {
      SCOPED_TRACE(form.command);
      TerminalResult run = RunThroughShell(form.command, file);
      EXPECT_EQ(run.Output.substr(0, run.Output.find('\n') + 1), "Input file: (standard input)\n");
      EXPECT_EQ(AfterFirstLine(run.Output), AfterFirstLine(byName.Output));
      EXPECT_EQ(run.ExitCode, byName.ExitCode);
      EXPECT_EQ(run.Errors, form.errors);
    }
  }
}

// Makes the directories of path below base one at a time (the whole name
// may be longer than the system takes) and writes content to name there.
void WriteDeep(const std::string& base, const std::vector<std::string>& steps,
               const std::string& name, const Bytes& content) {
  int at = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  for (const std::string& step : steps) {
    ASSERT_EQ(::mkdirat(at, step.c_str(), 0700), 0);
    int next = ::openat(at, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    ASSERT_GE(next, 0);
    at = next;
  }
  int file = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::close(at);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(file);
}

// A file whose full name is 5,000 bytes long: shown by that name, opened by
// the name given. Before: "Input file not found." though cat read it.
TEST(FileName, LongerThanTheSystemTakesIsOpenedAsGiven) {
  TempDir dir;
  std::vector<std::string> steps(25, std::string(200, 'd'));
  WriteDeep(dir.Path(), steps, "img.png", NamedFile);
  std::string deep = dir.Path();
  for (const std::string& step : steps) deep += "/" + step;
  std::string full = deep + "/img.png";
  ASSERT_GT(full.size(), 4900u);
  for (const char* parameter : {"img", "img.png", "./img.png"}) {
    SCOPED_TRACE(parameter);
    TerminalResult run = RunWithoutKeyboard(deep, parameter);
    EXPECT_EQ(run.Output, FoundReport(full));
    EXPECT_EQ(run.ExitCode, 20);
  }
}

}  // namespace
