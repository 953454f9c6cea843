// The command line at a real terminal: the usage text for a wrong number of
// parameters, and the name shown and opened for each form of a parameter
// (default extension, ".", "..", a symbolic link, long names, things that
// are not regular files).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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

TEST(Usage, WrongParameterCountShowsUsageWithExitCodeZero) {
  for (const std::vector<std::string>& parameters :
       {std::vector<std::string>{}, {"a.png", "b.png"}, {"a", "b", "c"}}) {
    SCOPED_TRACE(parameters.size());
    TerminalOptions options;
    options.Parameters = parameters;
    TerminalResult run = RunAtTerminal(options);
    EXPECT_EQ(run.Output, UsageText("varnlex"));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Errors, "");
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

}  // namespace
