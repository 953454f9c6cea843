// The start of a run (command line, usage text, the input file, the two big
// buffers), the main sequence and the reset of all program state.
#include "driver/Driver.h"

#include <cstring>

#include "checkers/ImageHeader.h"
#include "checkers/Palette.h"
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

void ShowUsage() {
  std::string_view programName = Platform::ProgramName().substr(0, 8);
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
  InputFileName = DefaultExtension(Platform::ExpandFileName(Platform::Parameter(1)), "PNG");
  Print("Input file: ");
  PrintLine(InputFileName);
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
  ResetImageData();
  ResetScanlines();
  ResetInflater();
}
