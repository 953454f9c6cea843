// Runs the whole check in this process: the input file served from memory,
// keys from a script, the report captured, the program end trapped. All
// program state is reset before and after each run.
#ifndef VARNLEX_TESTS_SUPPORT_INPROCESS_H
#define VARNLEX_TESTS_SUPPORT_INPROCESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/PngBuilder.h"

struct RunResult {
  std::string Output;
  int ExitCode = -1;
  int KeysRead = 0;
};

// A key script: each character is one key press; "\x00X" is a key without a
// character whose second code is X. When the script runs out, the keyboard
// is gone (the answer is no).
using KeyScript = std::string;

class MemoryPlatform : public Platform::PlatformOverride {
public:
  Bytes File;
  KeyScript Keys;
  std::size_t KeyPos = 0;
  std::string Output;
  std::int64_t FilePos = 0;
  bool Opened = false;
  bool FileExists = true;
  // The allocation number (1-based) that fails, or 0 for none.
  int FailAllocation = 0;
  int Allocations = 0;

  // What the prompt hooks were given, in order: each prompt's text and its
  // closing, as a platform copies them to the terminal.
  std::string PromptHooks;

  void Write(std::string_view text) override { Output.append(text); }
  void PromptBegins(std::string_view shown) override { PromptHooks.append(shown); }
  void PromptEnds(std::string_view closing) override { PromptHooks.append(closing); }
  Platform::KeyPress ReadKey() override;
  bool Open(const std::string& name) override;
  bool IsOpen() override { return Opened; }
  std::size_t Read(std::uint8_t* dest, std::size_t count, int& error) override;
  int Seek(std::int64_t position) override;
  std::int64_t Position() override { return FilePos; }
  bool AtEnd() override { return FilePos >= static_cast<std::int64_t>(File.size()); }
  void Close() override { Opened = false; }
  bool AllowAllocation(std::size_t size) override;
};

// The parameter of in-process runs unless a test names another: a fully
// qualified name, which the platform's expansion leaves as it is.
#ifdef _WIN32
inline const std::string TestFileName = "C:\\test\\file.png";
#else
inline const std::string TestFileName = "/test/file.png";
#endif

// Runs the program on file with the given keys; the parameter is fileName.
RunResult RunInProcess(const Bytes& file, const KeyScript& keys = "",
                       const std::string& fileName = TestFileName);
// The same with a prepared platform (to set FailAllocation and the like).
RunResult RunInProcess(MemoryPlatform& platform, const std::string& fileName = TestFileName);

// The report lines of a run from "Input file: " on, split at line ends.
std::vector<std::string> Lines(const std::string& output);

// What AskContinue prints for a warning answered with yes.
std::string WarnedYes(const std::string& message);
inline constexpr const char* PromptText = "Try to continue [Y(es)/n(o)/a(lways)]? ";
inline constexpr const char* PromptBlank = "\r                                       \r";

#endif
