/*
 * Lets the program run against memory: the MemoryPlatform hooks serve File and Keys through the
 * cursors FilePos and KeyPos, while RunInProcess installs the platform, traps the program's end
 * and gathers the result. Opening rewinds only FilePos, so a platform used twice would go on in
 * its key script and add to its old output.
 */
#include "support/InProcess.h"

#include <cstring>

#include "driver/Driver.h"

Platform::KeyPress MemoryPlatform::ReadKey() {
  Platform::KeyPress key;
  if (KeyPos >= Keys.size()) return key;
  key.Available = true;
  key.CharCode = static_cast<std::uint8_t>(Keys[KeyPos++]);
  // A zero character takes a second script byte: "\0H" gives CharCode 0 and KeyCode 72 in one
  // press. A zero at the very end leaves KeyCode as constructed.
  if (key.CharCode == 0 && KeyPos < Keys.size())
    key.KeyCode = static_cast<std::uint8_t>(Keys[KeyPos++]);
  return key;
}

bool MemoryPlatform::Open(const std::string&) {
  if (!FileExists) return false;
  Opened = true;
  FilePos = 0;
  return true;
}

std::size_t MemoryPlatform::Read(std::uint8_t* dest, std::size_t count, int& error) {
  error = 0;
  std::int64_t size = static_cast<std::int64_t>(File.size());
  // Seek accepts positions past the end, so this test must precede the unsigned subtraction below.
  if (FilePos >= size) return 0;
  std::size_t available = static_cast<std::size_t>(size - FilePos);
  std::size_t delivered = count < available ? count : available;
  std::memcpy(dest, File.data() + FilePos, delivered);
  FilePos += static_cast<std::int64_t>(delivered);
  return delivered;
}

int MemoryPlatform::Seek(std::int64_t position) {
  if (position < 0) return 22;  // EINVAL, as lseek gives
  FilePos = position;
  return 0;
}

bool MemoryPlatform::AllowAllocation(std::size_t) {
  ++Allocations;
  // Only the one numbered request is refused; later ones succeed again.
  return Allocations != FailAllocation;
}

namespace {

void RunBody(void*) { RunProgram(); }

}  // namespace

RunResult RunInProcess(MemoryPlatform& platform, const std::string& fileName) {
  ResetProgramState();
  std::string programPath = "/usr/bin/varnlex";
  std::string parameter = fileName;
  char* argv[] = {programPath.data(), parameter.data(), nullptr};
  Platform::SetCommandLine(2, argv);
  Platform::InstallOverride(&platform);
  RunResult result;
  result.ExitCode = Platform::RunTrapped(RunBody, nullptr);
  // The caller owns the platform, so no pointer to it may outlast the run.
  Platform::InstallOverride(nullptr);
  ResetProgramState();
  result.Output = platform.Output;
  result.KeysRead = static_cast<int>(platform.KeyPos);
  return result;
}

RunResult RunInProcess(const Bytes& file, const KeyScript& keys, const std::string& fileName) {
  MemoryPlatform platform;
  platform.File = file;
  platform.Keys = keys;
  return RunInProcess(platform, fileName);
}

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\n\nb\n" gives "a", "" and "b": empty lines are kept, but the last line end adds none.
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(output.substr(start));
      break;
    }
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string WarnedYes(const std::string& message) {
  return "!!! " + message + "\n" + PromptText + PromptBlank;
}
