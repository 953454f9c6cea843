// Every input that ever crashed, hung or tripped a sanitizer, run again
// under every key script. The files are saved fuzz inputs of the whole-check
// target: one control byte, then the file. The test asserts the rules of a
// finished run (CheckRun); in the sanitizer build the fault itself would
// also be caught again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "regressions/RunInvariant.h"
#include "support/InProcess.h"

namespace {

const std::filesystem::path CaseDir =
    std::filesystem::path(VARNLEX_SOURCE_DIR) / "tests" / "regressions" / "cases";

// Each saved case and what it did before the fix. A file in cases/ that is
// missing here fails the test, so no case goes without its note.
const std::map<std::string, std::string> Cases = {
    {"expected-bytes-overflow-fuzzed.png",
     "Found by the fuzzer: a 20-byte IHDR declaring width 0x49444154, height 0x89504E47, bit "
     "depth 13 and colour type 10, accepted with always: RowSize x Height overflowed the "
     "64-bit ExpectedBytes in HandleIDAT (signed overflow, UBSan)."},
    {"expected-bytes-overflow-interlaced.png",
     "The interlaced form: width and height 2^32 - 1 at 16-bit RGBA; the rows x row bytes of "
     "the last Adam7 pass overflowed the 64-bit ExpectedBytes (signed overflow, UBSan)."},
    {"prompt-text-in-palette-name.png",
     "Found by the fuzzer: an sPLT chunk whose palette name spells the prompt text, after an "
     "answer always. The run rules took the name line for a prompt after always; the rules "
     "now count a prompt only at the start of a line (the program was right)."},
    {"window-end-then-literal.png",
     "A fixed-code block: a literal, 126 matches of 258 at distance 1, a literal and one more "
     "match of 258 fill the window exactly inside the Inflater's fast loop, which left "
     "OutputPos at 32768 without a flush; the next literal went through StoreByte to "
     "WindowPtr[32768], one byte past the window (heap-buffer-overflow, ASan)."},
    {"parallel-length-past-the-file.png",
     "Found by the parallel-path fuzzer: an IDAT chunk declaring 740 MB in a 203-byte file; the "
     "parallel check took the declared run for the stream, cut it into 360,000 pieces and "
     "searched each for a block start (a hang). The run of IDAT chunks must now end in the "
     "file."},
    {"parallel-inflater-table-failure.png",
     "Found by the parallel-path fuzzer: the eighth allocation fails, a table of the Inflater's "
     "for the image stream, so the sequential report ends in \"Inflate returns error code 3.\"; "
     "the parallel path allocates none of those tables and has no such failure to mirror."},
    {"parallel-short-piece-window.png",
     "Found by the parallel-path fuzzer: a piece whose output was shorter than the 32 KiB window "
     "it hands on; the window was put together through an index that wrapped below zero "
     "(pointer overflow, UBSan), though the bytes came out right."},
    {"halt-inside-text-flush.png",
     "Found by the fuzzer, minimised: IHDR, then a zTXt whose text holds a zero byte, halted at "
     "the warning (no keyboard). The warning comes from inside the Inflater's output call, "
     "while the settings name its private buffer as the window; the reset then released that "
     "static buffer instead of the run's window (free of a non-heap address, ASan)."},
    {"window-end-fuzzed.png",
     "Found by the fuzzer, minimised: a dynamic block whose fast loop ended with the window "
     "full; the same one-byte write past the window in StoreByte."},
};

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(RegressionCorpus, EveryCaseHasItsNote) {
  std::set<std::string> onDisk;
  for (const auto& entry : std::filesystem::directory_iterator(CaseDir))
    if (entry.is_regular_file()) onDisk.insert(entry.path().filename().string());
  std::set<std::string> listed;
  for (const auto& [name, note] : Cases) listed.insert(name);
  EXPECT_EQ(onDisk, listed);
}

TEST(RegressionCorpus, EveryCaseEndsByTheRulesUnderEveryKeyScript) {
  const std::string& fileName = TestFileName;
  for (const auto& [name, note] : Cases) {
    Bytes saved = ReadFile(CaseDir / name);
    ASSERT_FALSE(saved.empty()) << name;
    RunControl control = DecodeControl(saved[0]);
    Bytes file(saved.begin() + 1, saved.end());
    for (std::size_t script = 0; script < KeyScriptCount; ++script) {
      // The allocation failure of the saved input is kept; the keys vary.
      for (int failAllocation : {0, control.FailAllocation}) {
        SCOPED_TRACE(name + ", key script " + std::to_string(script) + ", failing allocation " +
                     std::to_string(failAllocation) + " (" + note + ")");
        MemoryPlatform platform;
        platform.File = file;
        platform.Keys = KeyScripts()[script];
        platform.FailAllocation = failAllocation;
        RunResult run = RunInProcess(platform, fileName);
        EXPECT_EQ(CheckRun(run.Output, run.ExitCode, static_cast<std::size_t>(run.KeysRead),
                           platform.Keys, fileName),
                  "")
            << run.Output;
        if (control.FailAllocation == 0) break;
      }
    }
  }
}

}  // namespace

namespace {

// The report's bytes: printable ASCII, line ends, carriage returns and the
// two-byte UTF-8 form of a Latin-1 letter 161..255, nothing else.
TEST(CheckRun, BytesOfTheReport) {
  struct Case {
    std::string Line;
    bool Kept;
  };
  const Case cases[] = {
      {"   Profile name: Caf\xC3\xA9", true},
      {"   Profile name: \xC2\xA1\xC2\xBF\xC3\x80\xC3\xBF", true},
      {"   Profile name: \xC2\xA0", false},      // 160: shown as "?"
      {"   Profile name: \xC2\x80", false},      // a control character
      {"   Profile name: \xC3\xC3\xA9", false},  // a lead byte without its letter
      {"   Profile name: \xE2\x82\xAC", false},  // not Latin-1
      {"   Profile name: \x7F", false},
  };
  const std::string name = "/test/file.png";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    std::string output = "Input file: " + name + "\n" + c.Line + "\n-Ok-\n";
    EXPECT_EQ(CheckRun(output, 0, 0, "", name).empty(), c.Kept) << CheckRun(output, 0, 0, "", name);
  }
}

}  // namespace
