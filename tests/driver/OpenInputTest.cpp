// The name OpenInput opens and how it is opened, through the platform
// override: the .PNG form, then .png, then the name as given, which alone
// may be read as a stream; and the fatal message for each way an open can
// fail.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/InProcess.h"

namespace {

#ifdef _WIN32
const std::string Base = "C:\\test\\photo";
#else
const std::string Base = "/test/photo";
#endif

// Names exist only when listed; the open records what it was asked and
// ends as Result says.
class NamedInputPlatform : public MemoryPlatform {
public:
  std::set<std::string> Entries;
  Platform::OpenResult Result = Platform::OpenResult::Opened;
  std::string OpenedName;
  bool Streams = false;
  int Opens = 0;

  bool Exists(const std::string& name) override { return Entries.count(name) != 0; }
  bool IsEntry(const std::string& name) override { return Entries.count(name) != 0; }
  Platform::OpenResult OpenNamed(const std::string& name, bool streams) override {
    ++Opens;
    OpenedName = name;
    Streams = streams;
    if (Result == Platform::OpenResult::Opened) Open(name);
    return Result;
  }
};

TEST(OpenInput, NameChosenAndWhetherItMayBeAStream) {
  struct Case {
    const char* Label;
    std::string Parameter;
    std::set<std::string> Entries;
    std::string Opened;
    bool Streams;
  };
  const Case cases[] = {
      {".PNG form first", Base, {Base + ".PNG", Base + ".png", Base}, Base + ".PNG", false},
      {"then .png", Base, {Base + ".png", Base}, Base + ".png", false},
      {"then the name as given, which may be a stream", Base, {Base}, Base, true},
      {"nothing there: the .PNG form", Base, {}, Base + ".PNG", false},
      {"an extension given: only that name", Base + ".png", {Base + ".png"}, Base + ".png", false},
      {"an extension given, nothing there", Base + ".gif", {Base}, Base + ".gif", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    NamedInputPlatform platform;
    platform.Entries = c.Entries;
    platform.Result = Platform::OpenResult::NotFound;
    RunResult run = RunInProcess(platform, c.Parameter);
    EXPECT_EQ(platform.Opens, 1);
    EXPECT_EQ(platform.OpenedName, c.Opened);
    EXPECT_EQ(platform.Streams, c.Streams);
    EXPECT_EQ(run.Output, "Input file: " + c.Opened + "\n*** Input file not found.\n");
    EXPECT_EQ(run.ExitCode, 20);
  }
}

TEST(OpenInput, EachFailureHasItsMessage) {
  struct Case {
    Platform::OpenResult Result;
    const char* Message;
  };
  const Case cases[] = {
      {Platform::OpenResult::NotFound, "Input file not found."},
      {Platform::OpenResult::Directory, "Input file is a directory."},
      {Platform::OpenResult::PermissionDenied, "Input file cannot be read (permission denied)."},
      {Platform::OpenResult::Failed, "Input file cannot be opened."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    NamedInputPlatform platform;
    platform.Entries = {Base};
    platform.Result = c.Result;
    RunResult run = RunInProcess(platform, Base);
    EXPECT_EQ(run.Output, "Input file: " + Base + "\n*** " + c.Message + "\n");
    EXPECT_EQ(run.ExitCode, 20);
  }
  // Opened: the run goes on to the file's first bytes (none here).
  NamedInputPlatform platform;
  platform.Entries = {Base};
  RunResult run = RunInProcess(platform, Base);
  EXPECT_EQ(run.Output, "Input file: " + Base + "\n*** Premature end of file.\n");
}

}  // namespace
