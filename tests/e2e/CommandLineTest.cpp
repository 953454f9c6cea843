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
                        Case{"./short.bin", "short"}, Case{"plain", "plain"}}) {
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
    TerminalOptions options;
    options.Parameters = {c.parameter};
    options.WorkingDirectory = t;
    options.NoTerminal = true;
    TerminalResult run = RunAtTerminal(options);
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
      {"missing", t + "/missing.PNG"},
      {"only", t + "/only.PNG"},  // the extension added is upper case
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

}  // namespace
