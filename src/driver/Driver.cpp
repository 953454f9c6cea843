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
#include "imagedata/ImageData.h"
#include "imagedata/Scanlines.h"
#include "inflate/Inflate.h"
#include "platform/Platform.h"

std::string InputFileName;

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

void ShowUsage() {
  std::string_view programName = CutToCharacters(Platform::ProgramName(), 8);
  PrintLine();
  PrintLine("VARNLEX v0.4  26-Mar-1995");
  PrintLine(Text("Usage:  ") + programName + " <filename[.PNG]>");
  PrintLine("Purpose:  Verifies the given PNG file and dumps its content to the");
  PrintLine("          screen.  Complies with the PNG specification, draft #9.");
  Platform::EndProgram(0);
}

void OpenInput() {
  if (Platform::ParameterCount() != 1) ShowUsage();
  // Expanded first, then the extension: "d/." names the directory d, so it
  // becomes d.PNG. The name is not cut to a length: it is the name opened.
  std::string expanded = Platform::ExpandFileName(Platform::Parameter(1));
  InputFileName = DefaultExtension(expanded, "PNG");
  // On a file system that tells case apart, "photo" for photo.png: the
  // lower-case extension when only that file is there.
  if (InputFileName.size() != expanded.size() && !Platform::FileExists(InputFileName)) {
    std::string lowerCase = DefaultExtension(expanded, "png");
    if (Platform::FileExists(lowerCase)) InputFileName = lowerCase;
  }
  // The name as it reaches the terminal; the real name is opened.
  Print("Input file: ");
  PrintLine(ShownFileName(InputFileName));
  if (!Platform::OpenInputFile(InputFileName)) FatalError("Input file not found.");

  // Cleared, so a back-reference before the first byte of a stream copies
  // zeros rather than whatever the heap held.
  InflateSettings.WindowPtr = Platform::AllocateBlock(WindowSize);
  if (InflateSettings.WindowPtr == nullptr)
    FatalError(Text("Not enough memory for sliding window (") + WordStr(32768) + " bytes).");
  std::memset(InflateSettings.WindowPtr, 0, WindowSize);
  ReadBuffer = Platform::AllocateBlock(ReadBufferSize);
  if (ReadBuffer == nullptr)
    FatalError(Text("Not enough memory for read buffer (") + WordStr(65528) + " bytes).");
  ResetReadBuffer();
  FilterStats.fill(0);
}

void RunProgram() {
  OpenInput();
  WalkChunks();
  PrintFilterStats();
  Platform::EndProgram(0);
}

void ResetProgramState() {
  if (Platform::InputFileIsOpen()) Platform::CloseInputFile();
  Platform::ReleaseBlock(ReadBuffer);
  ReadBuffer = nullptr;
  Platform::ReleaseBlock(InflateSettings.WindowPtr);
  InflateSettings.WindowPtr = nullptr;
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
