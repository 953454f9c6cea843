// Runs of several files in one process, through the built program: each
// file's report exactly as it is alone, in order, at one job and at eight;
// the --brief and --json verdicts (every JSON line parsed by a real JSON
// library); exit statuses and the summary; the command line's forms; name
// lists; directory walks; names that are no clean text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "hostile/ChildRun.h"
#include "support/PngBuilder.h"
#include "support/ProgramRunner.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

Bytes ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The shipped files, the regression corpus and damaged copies of the
// shipped files (bytes changed, cut short, chunks dropped), all written
// into dir; their names in order.
std::vector<std::string> Collection(const TempDir& dir, std::size_t damagedCount) {
  const fs::path source = VARNLEX_SOURCE_DIR;
  std::vector<Bytes> originals;
  std::vector<std::string> names;
  for (const fs::path& folder : {source / "examples", source / "tests" / "regressions" / "cases",
                                 source / "tests" / "fixtures" / "pillow"}) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".png") found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) {
      Bytes bytes = ReadBytes(path);
      originals.push_back(bytes);
      names.push_back(dir.Write("given/" + folder.filename().string() + "-" + path.filename().string(),
                                bytes));
    }
  }
  std::mt19937 random(19);
  for (std::size_t i = 0; i < damagedCount; ++i) {
    Bytes bytes = originals[i % originals.size()];
    if (bytes.empty()) continue;
    switch (i % 3) {
      case 0:  // a few bytes changed
        for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        break;
      case 1:  // cut short
        bytes.resize(random() % bytes.size());
        break;
      default:  // a stretch dropped
        if (bytes.size() > 20) {
          const std::size_t at = 8 + random() % (bytes.size() - 16);
          bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 1 + random() % 40)));
        }
    }
    names.push_back(dir.Write("damaged/" + std::to_string(1000 + i) + ".png", bytes));
  }
  return names;
}

std::vector<std::string> With(std::vector<std::string> front, const std::vector<std::string>& names) {
  front.insert(front.end(), names.begin(), names.end());
  return front;
}

// Each file's report in a run of all of them is exactly its report alone,
// for the answers a script gets (none: halted at the first warning) and
// for --answer=always (the whole report), at one job and at eight.
TEST(ManyFiles, EachReportIsTheFilesOwnInNameOrder) {
  TempDir dir;
  const std::vector<std::string> names = Collection(dir, 300);
  for (const char* answer : {"", "always"}) {
    SCOPED_TRACE(std::string("VARNLEX_ANSWER=") + answer);
    ProgramOptions alone;
    if (*answer != '\0') alone.Environment = {{"VARNLEX_ANSWER", answer}};
    std::string expected;
    int highest = 0;
    for (const std::string& name : names) {
      alone.Parameters = {name};
      const ProgramResult run = RunProgram(alone);
      ASSERT_GE(run.ExitCode, 0) << name;
      expected += run.Output;
      highest = std::max(highest, run.ExitCode);
    }
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      ProgramOptions all = alone;
      all.Parameters = With({"-j", jobs}, names);
      const ProgramResult run = RunProgram(all);
      EXPECT_EQ(run.Output, expected);
      EXPECT_EQ(run.ExitCode, highest);
      EXPECT_NE(run.Errors.find("varnlex: " + std::to_string(names.size()) + " files: "), std::string::npos)
          << run.Errors;
    }
  }
}

// Every --json line parses, its keys come in the stated order, and its
// messages are the !!! and *** lines of the file's own report with
// --answer=always, in order.
TEST(ManyFiles, JsonLinesParseAndHoldTheReportsMessages) {
  TempDir dir;
  const std::vector<std::string> names = Collection(dir, 120);
  ProgramOptions json;
  json.Parameters = With({"--json", "-j", "8"}, names);
  const ProgramResult run = RunProgram(json);
  const std::vector<std::string> lines = SplitLines(run.Output);
  ASSERT_EQ(lines.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(lines[i]);
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    std::vector<std::string> expectedKeys = {"file", "status", "exit", "warnings", "messages"};
    if (object.contains("truncated")) expectedKeys.push_back("truncated");
    expectedKeys.insert(expectedKeys.end(), {"image", "frames"});
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(object["file"], names[i]);

    ProgramOptions alone;
    alone.Parameters = {"--answer=always", names[i]};
    const ProgramResult report = RunProgram(alone);
    const std::vector<std::string> expected = ReportMessages(report.Output);
    std::vector<std::string> got;
    int warnings = 0;
    for (const auto& message : object["messages"]) {
      got.push_back(message["text"]);
      if (message["level"] == "warning") ++warnings;
      EXPECT_TRUE(message["chunk"].is_null() || message["chunk"].get<std::string>().size() == 4);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(object["warnings"], warnings);
    EXPECT_EQ(object["exit"], report.ExitCode);
    const std::string status = object["status"];
    EXPECT_EQ(status, report.ExitCode == 20 ? "failed" : warnings > 0 ? "warnings" : "ok");
  }
}

// The chunk and offset of each message on hand-made files.
TEST(ManyFiles, JsonMessagesNameTheirChunkAndItsOffset) {
  TempDir dir;
  // Signature 8 bytes; IHDR at 8 (25 bytes); then a tEXt with a bad CRC at 33.
  const Bytes badCrc = PngBuilder().Ihdr(1, 1, 8, 0).ChunkBadCrc("tEXt", TextData(6));
  const Bytes afterImage = OneGreyPixel().ChunkBadCrc("zzzz", {}).Iend();
  const Bytes noSignature = Bytes{1, 2, 3};
  struct Case {
    const char* Name;
    Bytes File;
    std::vector<std::tuple<std::string, nlohmann::json, nlohmann::json>> Messages;  // text, chunk, offset
  };
  const std::size_t idatAt = 8 + 25;
  const std::size_t idatLength = OneGreyPixel().Data().size() - idatAt - 12;
  const std::vector<Case> cases = {
      {"bad-crc.png", badCrc,
       {{"Chunk CRC fails.", "tEXt", 33}, {"Premature end of file.", "tEXt", 33}}},
      {"after-image.png", afterImage,
       {{"Chunk CRC fails.", "zzzz", idatAt + 12 + idatLength}}},
      {"no-signature.png", noSignature, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = dir.Write(c.Name, c.File);
    ProgramOptions json;
    json.Parameters = {"--json", name};
    const ProgramResult run = RunProgram(json);
    const nlohmann::json object = nlohmann::json::parse(run.Output);
    if (c.Messages.empty()) {
      // Before the first chunk header: no chunk, no offset.
      ASSERT_FALSE(object["messages"].empty());
      for (const auto& message : object["messages"]) {
        EXPECT_TRUE(message["chunk"].is_null());
        EXPECT_TRUE(message["offset"].is_null());
      }
      EXPECT_TRUE(object["image"].is_null());
      continue;
    }
    ASSERT_GE(object["messages"].size(), c.Messages.size()) << run.Output;
    for (std::size_t i = 0; i < c.Messages.size(); ++i) {
      const auto& [text, chunk, offset] = c.Messages[i];
      EXPECT_EQ(object["messages"][i]["text"], text);
      EXPECT_EQ(object["messages"][i]["chunk"], chunk);
      EXPECT_EQ(object["messages"][i]["offset"], offset);
    }
    EXPECT_EQ(object["image"]["width"], 1);
    EXPECT_EQ(object["image"]["bit_depth"], 8);
  }
}

// At most 1000 warnings are listed; the fatal message still follows.
TEST(ManyFiles, JsonKeepsTheFirstThousandWarnings) {
  TempDir dir;
  PngBuilder many;
  many.Ihdr(1, 1, 8, 0);
  for (int i = 0; i < 1005; ++i) many.ChunkBadCrc("tEXt", TextData(2));
  const std::string name = dir.Write("many.png", many);  // ends without IEND
  ProgramOptions json;
  json.Parameters = {"--json", name};
  const nlohmann::ordered_json object = nlohmann::ordered_json::parse(RunProgram(json).Output);
  EXPECT_EQ(object["warnings"], 1005);
  ASSERT_EQ(object["messages"].size(), 1001u);
  EXPECT_EQ(object["messages"][1000]["level"], "fatal");
  EXPECT_EQ(object["truncated"], true);
}

TEST(ManyFiles, BriefLinesExitStatusesAndTheSummary) {
  TempDir dir;
  const std::string good = dir.Write("good.png", OneGreyPixel().Iend());
  const std::string one = dir.Write("one.png", OneGreyPixel().ChunkBadCrc("tEXt", TextData(2)).Iend());
  const std::string two =
      dir.Write("two.png", OneGreyPixel().ChunkBadCrc("tEXt", TextData(2)).ChunkBadCrc("tEXt", TextData(3)).Iend());
  const std::string cut = dir.Write("cut.png", OneGreyPixel());
  const std::string missing = dir / "missing.png";
  struct Case {
    std::vector<std::string> Parameters;
    std::string Output;
    std::string Errors;
    int ExitCode;
  };
  const std::vector<Case> cases = {
      {{"--brief", good}, good + ": ok\n", "", 0},
      {{"--brief", good, one},
       good + ": ok\n" + one + ": 1 warning: Chunk CRC fails.\n",
       "varnlex: 2 files: 1 ok, 1 with warnings, 0 failed\n", 1},
      {{"--brief", two, cut, missing},
       two + ": 2 warnings: Chunk CRC fails.\n" + cut + ": failed: Premature end of file.\n" + missing +
           ": failed: Input file not found.\n",
       "varnlex: 3 files: 0 ok, 1 with warnings, 2 failed\n", 20},
      {{"--brief", "--answer=no", good, one, two},
       good + ": ok\n" + one + ": halted: Chunk CRC fails.\n" + two + ": halted: Chunk CRC fails.\n",
       "varnlex: 3 files: 1 ok, 0 with warnings, 0 failed, 2 halted\n", 20},
      // A failure after warnings: the fatal message.
      {{"--brief", dir.Write("both.png", OneGreyPixel().ChunkBadCrc("tEXt", TextData(2)))},
       dir / "both.png" + ": failed: Premature end of file.\n", "", 20},
      // Text reports: the variable's always gives 1 for warnings.
      {{"--answer=always", good, one}, "", "varnlex: 2 files: 1 ok, 1 with warnings, 0 failed\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Parameters.back());
    ProgramOptions options;
    options.Parameters = c.Parameters;
    const ProgramResult run = RunProgram(options);
    if (!c.Output.empty()) {
      EXPECT_EQ(run.Output, c.Output);
    }
    EXPECT_EQ(run.Errors, c.Errors);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
  }
}

// Without a terminal and an answer, each file halts at its first warning,
// and standard error says once why.
TEST(ManyFiles, NoTerminalToAnswerAtIsToldOnce) {
  TempDir dir;
  const std::string one = dir.Write("one.png", OneGreyPixel().ChunkBadCrc("tEXt", TextData(2)).Iend());
  const std::string other = dir.Write("other.png", OneGreyPixel().ChunkBadCrc("tEXt", TextData(3)).Iend());
  ProgramOptions options;
  options.Parameters = {one, other};
  const ProgramResult run = RunProgram(options);
  EXPECT_EQ(run.Errors,
            "varnlex: no terminal to answer at; VARNLEX_ANSWER=always (or --answer=always) gives the "
            "whole report\nvarnlex: 2 files: 0 ok, 0 with warnings, 0 failed, 2 halted\n");
  EXPECT_EQ(run.ExitCode, 20);
  // One name alone: today's run, nothing on standard error.
  options.Parameters = {one};
  EXPECT_EQ(RunProgram(options).Errors, "");
}

TEST(ManyFiles, OptionsBeforeAndAfterNamesDashDashAndUnknownOptions) {
  TempDir dir;
  const std::string good = dir.Write("good.png", OneGreyPixel().Iend());
  const std::string dashed = dir.Write("-x.png", OneGreyPixel().Iend());
  struct Case {
    std::vector<std::string> Parameters;
    std::string Output;
    std::string Errors;
    int ExitCode;
  };
  const std::string unknownZ = "varnlex: unknown option -z (a name that begins with - goes after --)\n";
  const std::vector<Case> cases = {
      {{good, "--brief"}, good + ": ok\n", "", 0},
      {{"--brief", good, "-j", "2", good}, good + ": ok\n" + good + ": ok\n",
       "varnlex: 2 files: 2 ok, 0 with warnings, 0 failed\n", 0},
      {{"--jobs=3", good, "--brief"}, good + ": ok\n", "", 0},
      {{"-j3", "--brief", good}, good + ": ok\n", "", 0},
      {{"--brief", "--", "-x.png"}, dashed + ": ok\n", "", 0},
      {{"--brief", good, "-z"}, "", unknownZ, 20},
      {{"-z", good}, "", unknownZ, 20},
      {{"--brief", "-x.png"}, "", "varnlex: unknown option -x.png (a name that begins with - goes after --)\n", 20},
      {{"--bogus"}, "", "varnlex: unknown option --bogus (a name that begins with - goes after --)\n", 20},
      {{"-j", "0", good}, "", "varnlex: --jobs takes a number from 1 to 256\n", 20},
      {{"--jobs=257", good}, "", "varnlex: --jobs takes a number from 1 to 256\n", 20},
      {{"--answer=maybe", good}, "", "varnlex: --answer must be --answer=always or --answer=no\n", 20},
      {{"-", "-"}, "", "varnlex: - (standard input) may be named only once\n", 20},
      {{"--version", good}, "varnlex 0.4\n", "", 0},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& p : c.Parameters) trace += p + " ";
    SCOPED_TRACE(trace);
    ProgramOptions options;
    options.Parameters = c.Parameters;
    options.WorkingDirectory = dir.Path();
    const ProgramResult run = RunProgram(options);
    EXPECT_EQ(run.Output, c.Output);
    EXPECT_EQ(run.Errors, c.Errors);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
  }
}

TEST(ManyFiles, NamesFromAList) {
  TempDir dir;
  const std::string a = dir.Write("a.png", OneGreyPixel().Iend());
  const std::string b = dir.Write("b.png", OneGreyPixel().ChunkBadCrc("tEXt", TextData(2)).Iend());
  const std::string expected = a + ": ok\n" + b + ": 1 warning: Chunk CRC fails.\n" + a + ": ok\n";
  struct Case {
    const char* Label;
    std::string List;
    bool Null;
  };
  for (const Case& c : {Case{"LF", a + "\n" + b + "\n\n", false}, Case{"CR LF", a + "\r\n" + b + "\r\n", false},
                        Case{"no final line end", a + "\n" + b, false},
                        Case{"NUL", a + std::string(1, '\0') + b + std::string(1, '\0'), true}}) {
    SCOPED_TRACE(c.Label);
    // From standard input, after the command line's names.
    ProgramOptions options;
    options.Parameters = {"--brief", a, "--files-from=-"};
    if (c.Null) options.Parameters.push_back("-0");
    options.HasInput = true;
    options.Input = c.List;
    ProgramResult run = RunProgram(options);
    EXPECT_EQ(run.Output, a + ": ok\n" + a + ": ok\n" + b + ": 1 warning: Chunk CRC fails.\n");
    // From a file.
    const std::string list = dir.Write("list", Bytes(c.List.begin(), c.List.end()));
    options.Parameters = {"--brief", "--files-from", list, a};
    if (c.Null) options.Parameters.push_back("--null");
    options.HasInput = false;
    run = RunProgram(options);
    EXPECT_EQ(run.Output, a + ": ok\n" + a + ": ok\n" + b + ": 1 warning: Chunk CRC fails.\n");
    EXPECT_EQ(run.ExitCode, 1);
  }
  (void)expected;
  // A list that cannot be opened: nothing is checked.
  ProgramOptions options;
  options.Parameters = {"--brief", a, "--files-from=" + dir / "no-list"};
  const ProgramResult run = RunProgram(options);
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(run.Errors, "varnlex: cannot open the list " + dir / "no-list" + ": No such file or directory\n");
  EXPECT_EQ(run.ExitCode, 20);
  // "-" cannot be a name as well when the list is standard input.
  options.Parameters = {"--files-from=-", "-"};
  EXPECT_EQ(RunProgram(options).ExitCode, 20);
}

// A list read as it comes: every name's line is out while the list is
// still open (a program that waited for its end would run into the time
// limit), and the memory does not grow with the list: ten times the names,
// the same peak within a small margin.
TEST(ManyFiles, AListFromAPipeIsTakenAsItComesInBoundedMemory) {
  TempDir dir;
  const std::string a = dir.Write("a.png", OneGreyPixel().Iend());
  long peaks[2] = {};
  const std::size_t counts[2] = {6000, 60000};
  for (int k = 0; k < 2; ++k) {
    const std::size_t count = counts[k];
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += (i % 2 == 0 ? a : dir / "gone.png") + "\n";
    ProgramOptions options;
    options.Parameters = {"--brief", "-j", "4", "--files-from=-"};
    options.HasInput = true;
    options.Input = list;
    options.KeepInputOpenForLines = count;
    options.TimeLimitMillis = 60000;
    const ProgramResult run = RunProgram(options);
    ASSERT_FALSE(run.TimedOut);
    const std::vector<std::string> lines = SplitLines(run.Output);
    ASSERT_EQ(lines.size(), count);
    EXPECT_EQ(lines[0], a + ": ok");
    EXPECT_EQ(lines[1], dir / "gone.png" + ": failed: Input file not found.");
    EXPECT_EQ(lines[count - 1], dir / "gone.png" + ": failed: Input file not found.");
    peaks[k] = run.PeakKiBAtInputEnd;
  }
  ASSERT_GT(peaks[0], 0);
  // AddressSanitizer keeps freed memory in quarantine (up to 256 MB), and
  // ThreadSanitizer its own records of memory, so their peak grows with
  // every allocation made; the figure says nothing there.
  if (SanitizedBuild()) return;
  // 60000 names are 2.8 MB of list: kept, they would show.
  EXPECT_LT(peaks[1], peaks[0] + 1024) << peaks[0] << " KiB, then " << peaks[1] << " KiB";
}

// Names are taken several at a time, but never by waiting for more of the
// list: each line is out while the list stays open, also when only empty
// lines follow the last name.
TEST(ManyFiles, ANameOfAnOpenListIsCheckedWithoutWaitingForTheNext) {
  TempDir dir;
  const std::string a = dir.Write("a.png", OneGreyPixel().Iend());
  struct Case {
    const char* label;
    std::string list;
    bool nul;
    std::size_t lines;
  };
  for (const Case& c : std::vector<Case>{
           {"one name", a + "\n", false, 1},
           {"empty lines after it", a + "\n\n\r\n\n", false, 1},
           {"two names", a + "\n" + a + "\r\n", false, 2},
           {"NUL-separated", a + std::string(1, '\0') + a + std::string(1, '\0'), true, 2},
       }) {
    SCOPED_TRACE(c.label);
    ProgramOptions options;
    options.Parameters = {"--brief", "-j", "2", "--files-from=-"};
    if (c.nul) options.Parameters.push_back("-0");
    options.HasInput = true;
    options.Input = c.list;
    options.KeepInputOpenForLines = c.lines;
    options.TimeLimitMillis = 10000;
    const ProgramResult run = RunProgram(options);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(SplitLines(run.Output), std::vector<std::string>(c.lines, a + ": ok"));
    EXPECT_EQ(run.ExitCode, 0);
  }
}

TEST(ManyFiles, RecursiveWalkOrderLinksAndUnreadableDirectories) {
  TempDir dir;
  const Bytes good = OneGreyPixel().Iend();
  dir.Write("tree/b.png", good);
  dir.Write("tree/A.PNG", good);
  dir.Write("tree/a/z.png", good);
  dir.Write("tree/a0.png", good);
  dir.Write("tree/notes.txt", AsBytes("not a png"));
  dir.Write("tree/c/d/e.Png", good);
  dir.Write("outside/o.png", good);
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "tree/link-dir").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside/o.png").c_str(), (dir / "tree/link.png").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "tree").c_str(), (dir / "tree-link").c_str()), 0);
  dir.Write("tree/locked/x.png", good);
  // Readable by the unprivileged user the test runs the program as, except
  // the locked folder.
  for (const char* folder : {"", "/tree", "/tree/a", "/tree/c", "/tree/c/d", "/tree/locked", "/outside"})
    ::chmod((dir.Path() + folder).c_str(), 0755);
  ::chmod((dir / "tree/locked").c_str(), 0);
  const std::string t = dir / "tree";
  const std::string walked = t + "/A.PNG: ok\n" + t + "/a/z.png: ok\n" + t + "/a0.png: ok\n" + t +
                             "/b.png: ok\n" + t + "/c/d/e.Png: ok\n";
  ProgramOptions options;
  options.Parameters = {"--brief", "-r", "-j", "1", t};
  options.AsNobody = true;
  ProgramResult run = RunProgram(options);
  if (::getuid() != 0 && ::access((dir / "tree/locked").c_str(), R_OK) == 0)
    GTEST_SKIP() << "the locked folder stays readable to this user";
  EXPECT_EQ(run.Output, walked);
  EXPECT_EQ(run.Errors, "varnlex: cannot read directory " + t + "/locked: Permission denied\n"
                        "varnlex: 5 files: 5 ok, 0 with warnings, 0 failed\n");
  EXPECT_EQ(run.ExitCode, 20);
  // A link named on the command line is followed.
  options.Parameters = {"--brief", "-r", dir / "tree-link"};
  run = RunProgram(options);
  EXPECT_EQ(run.Output.substr(0, (dir / "tree-link/A.PNG: ok\n").size()), dir / "tree-link/A.PNG: ok\n");
  // Without -r a directory is one failed file, named as it is.
  options.Parameters = {"--brief", t};
  run = RunProgram(options);
  EXPECT_EQ(run.Output, t + ": failed: Input file is a directory.\n");
  ::chmod((dir / "tree/locked").c_str(), 0755);
}

// Names with control bytes and invalid UTF-8: shown by the shown-name rule
// in the report and in --brief, valid JSON with escapes in --json.
TEST(ManyFiles, NamesThatAreNoCleanText) {
  TempDir dir;
  const Bytes good = OneGreyPixel().Iend();
  const std::string tab = dir.Write(std::string("t\tab\x1b.png"), good);
  const std::string invalid = dir.Write(std::string("bad\xff\xc3.png"), good);
  const std::string shownTab = dir / "t?ab?.png";
  const std::string shownInvalid = dir / "bad??.png";
  ProgramOptions options;
  options.Parameters = {"--brief", tab, invalid};
  EXPECT_EQ(RunProgram(options).Output, shownTab + ": ok\n" + shownInvalid + ": ok\n");
  options.Parameters = {"--answer=always", tab, invalid};
  const std::string text = RunProgram(options).Output;
  EXPECT_NE(text.find("Input file: " + shownTab + "\n"), std::string::npos);
  EXPECT_NE(text.find("Input file: " + shownInvalid + "\n"), std::string::npos);
  options.Parameters = {"--json", tab, invalid};
  const std::vector<std::string> lines = SplitLines(RunProgram(options).Output);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["file"], shownTab);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["file"], shownInvalid);
  for (const std::string& line : lines)
    for (char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
}

}  // namespace
