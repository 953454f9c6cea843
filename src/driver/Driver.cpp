// The start of a run (command line, usage text, the input file, the two big
// buffers), the main sequence and the reset of all program state.
#include "driver/Driver.h"

#include <cstring>

#include "checkers/Animation.h"
#include "checkers/ColorSpace.h"
#include "checkers/ImageHeader.h"
#include "checkers/Palette.h"
#include "checkers/SuggestedPalette.h"
#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"
#include "driver/ManyFiles.h"
#include "imagedata/ImageData.h"
#include "imagedata/Scanlines.h"
#include "inflate/Inflate.h"
#include "platform/Platform.h"

thread_local std::string InputFileName;

std::string DefaultExtension(std::string_view name, std::string_view ext) {
  // Scan the last path component backwards for a ".".
  for (std::size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '.') return std::string(name);
    if (c == Platform::DirectorySeparator) break;
  }
  std::string extended(name);
  extended += '.';
  extended.append(ext);
  return extended;
}

std::string ShownFileName(std::string_view name) {
  std::string shown;
  for (std::size_t at = 0; at < name.size();) {
    std::size_t length = Utf8SequenceLength(name, at);
    auto first = static_cast<unsigned char>(name[at]);
    // C1 controls are U+0080..U+009F: the two bytes C2 80..C2 9F.
    bool control = first < 0x20 || first == 0x7F ||
                   (length == 2 && first == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0);
    if (length == 0 || control) {
      shown += '?';
      at += length == 0 ? 1 : length;
    } else {
      shown.append(name.substr(at, length));
      at += length;
    }
  }
  return shown;
}

std::string_view CutToCharacters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    std::size_t length = Utf8SequenceLength(text, at);
    at += length == 0 ? 1 : length;
  }
  return text.substr(0, at);
}

void ShowUsage(int exitCode) {
  std::string_view programName = CutToCharacters(Platform::ProgramName(), 8);
  PrintLine();
  PrintLine(Text("VARNLEX v") + ProgramVersion + "  26-Mar-1995");
  PrintLine(Text("Usage:  ") + programName + " <filename[.PNG]>");
  PrintLine("Purpose:  Verifies the given PNG file and dumps its content to the");
  PrintLine("          screen.  Complies with the PNG specification, draft #9.");
  Platform::EndProgram(exitCode);
}

namespace {

// The name shown and the name the system gets: not on OpenInput's frame,
// which an in-process run leaves without its destructors.
thread_local std::string shownName;
thread_local std::string systemName;

// The name the system gets for a candidate made from the expanded name (the
// expanded name with an extension, or none, added): given the same suffix
// added to the parameter as given, for a system that refuses the expanded
// form as too long. Only when the parameter ends in the same last
// component: "d/." expands to ".../d", and "d/." + ".PNG" would name
// another file.
std::string SystemName(const std::string& candidate, const std::string& expanded,
                       std::string_view given) {
  std::string_view expandedLast = expanded;
  expandedLast.remove_prefix(expandedLast.find_last_of(Platform::DirectorySeparator) + 1);
  std::string_view givenLast = given;
  std::size_t separator = givenLast.find_last_of(Platform::DirectorySeparator);
  if (separator != std::string_view::npos) givenLast.remove_prefix(separator + 1);
  std::string asGiven;
  if (!givenLast.empty() && givenLast == expandedLast) {
    asGiven = given;
    asGiven.append(candidate, expanded.size());
  }
  return Platform::SystemFileName(candidate, asGiven);
}

// InputFileName from the parameter, and the name to open it by.
std::string ChooseInputName(std::string_view parameter) {
  // Expanded first, then the extension: "d/." names the directory d, so it
  // becomes d.PNG. The name is not cut to a length: it is the name opened.
  std::string expanded = Platform::ExpandFileName(parameter);
  InputFileName = DefaultExtension(expanded, "PNG");
  std::string opened = SystemName(InputFileName, expanded, parameter);
  if (InputFileName.size() == expanded.size() || Platform::FileExists(opened)) return opened;
  // On a file system that tells case apart, "photo" for photo.png: the
  // lower-case extension when only that file is there; then a file saved
  // without an extension, as it is named.
  std::string lowerCase = DefaultExtension(expanded, "png");
  std::string lowerOpened = SystemName(lowerCase, expanded, parameter);
  if (Platform::FileExists(lowerOpened)) {
    InputFileName = lowerCase;
    return lowerOpened;
  }
  std::string plainOpened = SystemName(expanded, expanded, parameter);
  if (Platform::RegularFileExists(plainOpened)) {
    InputFileName = expanded;
    return plainOpened;
  }
  return opened;
}

}  // namespace

void OpenInput() {
  int parameterCount = Platform::ParameterCount();
  if (parameterCount == 0) ShowUsage(0);
  std::string_view parameter = Platform::Parameter(1);
  if (!ReadAnswerSetting()) {
    Platform::WriteErrorLine(Text("varnlex: ") + AnswerVariable + " must be always or no");
    Platform::EndProgram(20);
  }
  OpenNamedInput(parameter);
}

void OpenNamedInput(std::string_view parameter) {
  bool standardInput = parameter == "-";
  if (standardInput) {
    InputFileName = "(standard input)";
    shownName = InputFileName;
  } else {
    systemName = ChooseInputName(parameter);
    // The name as it reaches the terminal; the real name is opened.
    shownName = ShownFileName(InputFileName);
  }
  Print("Input file: ");
  PrintLine(shownName);
  Platform::SetReportTitle("Input file: " + shownName);
  bool opened = standardInput ? Platform::OpenStandardInput() : Platform::OpenInputFile(systemName);
  if (!opened) FatalError("Input file not found.");

  // Cleared, so a back-reference before the first byte of a stream copies
  // zeros rather than whatever the heap held.
  SlidingWindow = Platform::AllocateBlock(WindowSize);
  if (SlidingWindow == nullptr)
    FatalError(Text("Not enough memory for sliding window (") + WordStr(32768) + " bytes).");
  std::memset(SlidingWindow, 0, WindowSize);
  ReadBuffer = Platform::AllocateBlock(ReadBufferSize);
  if (ReadBuffer == nullptr)
    FatalError(Text("Not enough memory for read buffer (") + WordStr(65528) + " bytes).");
  ResetReadBuffer();
  FilterStats.fill(0);
}

const std::string& ShownInputName() { return shownName; }

int NormalEndCode() {
  // For a script: warnings answered by the variable are no clean pass.
  return Answers == AnswerSource::Always && WarningCount > 0 ? 1 : 0;
}

void RunProgram() {
  // One name and no option (or nothing at all): the run of one file, as it
  // has always been. Everything else is a run of the command line's files.
  const int parameterCount = Platform::ParameterCount();
  if (parameterCount >= 2 || (parameterCount == 1 && IsOptionArgument(Platform::Parameter(1))))
    RunFiles();
  OpenInput();
  CheckOpenedInput();
}

void CheckOpenedInput() {
  WalkChunks();
  PrintFilterStats();
  Platform::EndProgram(NormalEndCode());
}

void ResetProgramState() {
  if (Platform::InputFileIsOpen()) Platform::AbandonInputFile();
  Platform::ReleaseBlock(ReadBuffer);
  ReadBuffer = nullptr;
  // The run's own window: the settings may still name another one.
  Platform::ReleaseBlock(SlidingWindow);
  SlidingWindow = nullptr;
  InputFileName.clear();
  ResetDiagnostics();
  ResetChunkStream();
  ResetChunkWalk();
  ResetImageHeader();
  ResetPalette();
  ResetColorSpace();
  ResetSuggestedPalette();
  ResetAnimation();
  ResetImageData();
  ResetScanlines();
  ResetInflater();
}
