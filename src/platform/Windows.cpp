// The Windows implementation of the platform layer, on the Win32 API alone.
// Owns the console output buffer, the console input handle and its mode, the
// input file handle and the wide command line converted to UTF-8; the
// override, the command line's use and the trap are in PlatformShared.cpp.
// Nothing outside this file calls the OS.
//
// Text inside the program is UTF-8. The command line comes from the wide
// (UTF-16) command line, names go to the system as UTF-16, and a report
// written to a console is converted so that names in any script show right;
// a redirected report is written byte for byte. The line end is CR LF.
#include "platform/Platform.h"
#include "platform/InputAt.h"
#include "platform/PlatformShared.h"

#include <atomic>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace Platform {
namespace {

// ---- Text conversions ----
std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
  return wide;
}

std::string WideToUtf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                   nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size,
                          nullptr, nullptr);
  return narrow;
}

// The length of the longest prefix of data that ends on a whole UTF-8
// sequence: a character cut by a flush is converted with its rest later.
std::size_t WholeUtf8Prefix(const char* data, std::size_t size) {
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    auto byte = static_cast<unsigned char>(data[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    std::size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return need > back ? size - back : size;
  }
  return size;
}

// ---- Console output ----
// Standard output goes through one buffer, flushed before every wait at the
// keyboard and at the end of the program. A failed write ends the run (the
// report is incomplete): exit code 20 and one line on standard error.
// The buffer is the calling thread's own (PlatformShared.h).
using Shared::ConsoleBuffer;
using Shared::ConsoleBufferSize;
using Shared::ConsoleFill;

struct OutputTarget {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  bool Known = false;
  bool IsConsole = false;
};
OutputTarget standardOutput;
bool outputFailed = false;

void InitOutput(OutputTarget& target, DWORD which) {
  if (target.Known) return;
  target.Known = true;
  target.Handle = ::GetStdHandle(which);
  DWORD mode = 0;
  target.IsConsole = target.Handle != nullptr && target.Handle != INVALID_HANDLE_VALUE &&
                     ::GetConsoleMode(target.Handle, &mode) != 0;
}

// Writes all bytes; false (with the error in lastError) when the system
// took not all of them. A console gets the text as UTF-16.
bool WriteToTarget(const OutputTarget& target, const char* data, std::size_t size,
                   DWORD& lastError) {
  if (target.Handle == nullptr || target.Handle == INVALID_HANDLE_VALUE) {
    lastError = ERROR_INVALID_HANDLE;
    return size == 0;
  }
  if (target.IsConsole) {
    std::wstring wide = Utf8ToWide(std::string_view(data, size));
    const wchar_t* at = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD piece = left > 8192 ? 8192 : static_cast<DWORD>(left);
      DWORD written = 0;
      if (!::WriteConsoleW(target.Handle, at, piece, &written, nullptr) || written == 0) {
        lastError = ::GetLastError();
        return false;
      }
      at += written;
      left -= written;
    }
    return true;
  }
  while (size > 0) {
    DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(target.Handle, data, piece, &written, nullptr) || written == 0) {
      lastError = ::GetLastError();
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

[[noreturn]] void EndAfterWriteFailure(DWORD error);

void WriteStandardOutput(const char* data, std::size_t size) {
  if (outputFailed || size == 0) return;
  InitOutput(standardOutput, STD_OUTPUT_HANDLE);
  DWORD error = 0;
  if (!WriteToTarget(standardOutput, data, size, error)) EndAfterWriteFailure(error);
}

// The report's bytes on their way out: to the sink, else standard output.
void WriteReport(const char* data, std::size_t size) {
  if (size == 0) return;
  if (Shared::ActiveReportSink != nullptr) Shared::ActiveReportSink->Take(data, size);
  else WriteStandardOutput(data, size);
}

// Flushes the whole buffer, or on a console all of it but an unfinished
// UTF-8 sequence at its end, which moves to the front.
void FlushConsoleBuffer(bool all) {
  InitOutput(standardOutput, STD_OUTPUT_HANDLE);
  std::size_t whole = ConsoleFill;
  if (standardOutput.IsConsole && !all) whole = WholeUtf8Prefix(ConsoleBuffer, ConsoleFill);
  // Out of the buffer first: a sink that ends the program must not see
  // them again.
  std::string_view out(ConsoleBuffer, whole);
  std::string held(out);
  std::memmove(ConsoleBuffer, ConsoleBuffer + whole, ConsoleFill - whole);
  ConsoleFill -= whole;
  WriteReport(held.data(), held.size());
}

// ---- Keyboard ----
// Keys come from the console input buffer, opened as CONIN$ so that they are
// read also when standard input is redirected. ReadConsoleInputW takes the
// key events as they are: no echo, no line input; the key mode is set for
// each prompt while the run holds the console's mutex. Processed input
// stays on, so Ctrl-C reaches the control handler, which puts the mode
// found at the prompt back.
HANDLE consoleInput = INVALID_HANDLE_VALUE;
bool consoleTried = false;
DWORD savedInputMode = 0;
volatile LONG inputModeSet = 0;
volatile bool keyWasRead = false;

// Runs on one console take turns at the prompt: a named mutex per console
// window (one name for all when the console has no window).
HANDLE consoleMutex = nullptr;
bool mutexHeld = false;
// Whether the calling thread's check is the one that has the console (only
// one check at a time asks: the others wait for their turn). The mutex is
// given back by the thread that took it, as Windows requires.
constinit thread_local bool consoleTaken = false;

// Beside the mutex, a named shared block of 8 bytes: the token of the run
// that prompted last at this console, read and written only while the
// mutex is held. A copy names its file again when another run has prompted
// since this one's last prompt. The block lives while any run holds it;
// where it cannot be had, the copy names its file before every prompt.
HANDLE promptRecord = nullptr;
volatile std::uint64_t* promptRecordView = nullptr;
bool promptRecordTried = false;
std::uint64_t runToken = 0;

// Records this prompt; true unless the record says this run prompted last.
bool OtherRunPromptedSince() {
  if (!mutexHeld) return true;
  if (!promptRecordTried) {
    promptRecordTried = true;
    wchar_t name[80];
    std::swprintf(name, 80, L"Local\\varnlex-console-%llx-last",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(::GetConsoleWindow())));
    promptRecord = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(std::uint64_t), name);
    if (promptRecord != nullptr)
      promptRecordView = static_cast<volatile std::uint64_t*>(
          ::MapViewOfFile(promptRecord, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(std::uint64_t)));
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    runToken = (std::uint64_t{::GetCurrentProcessId()} << 32) ^
               (std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime);
    if (runToken == 0) runToken = 1;
  }
  if (promptRecordView == nullptr) return true;
  std::uint64_t last = *promptRecordView;
  *promptRecordView = runToken;
  return last != runToken;
}

// The event being served and how many of its repeats are still to come
// (a held key arrives as one event with a repeat count).
KeyPress repeatedKey;
WORD repeatsLeft = 0;

void RestoreConsoleInput() {
  if (::InterlockedExchange(&inputModeSet, 0) != 0)
    ::SetConsoleMode(consoleInput, savedInputMode);
}

// The continue prompt as the report holds it, for the console's copy when
// standard output is not the console (a fixed buffer: the copy is written
// from the control handler too).
char promptShown[512];
std::size_t promptShownSize = 0;
bool copyToConsole = false;
volatile LONG promptPending = 0;  // between BeginPrompt and EndPrompt
HANDLE consoleOutput = INVALID_HANDLE_VALUE;
// The report's first line, written to the console before the first copy.
thread_local std::string reportTitle;
constinit thread_local bool titleShown = false;

// Writes text to the console screen, each "\n" as CR LF.
void WriteConsoleCopy(const char* text, std::size_t size) {
  if (consoleOutput == INVALID_HANDLE_VALUE) return;
  std::string withLineEnds;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\n') withLineEnds += '\r';
    withLineEnds += text[i];
  }
  std::wstring wide = Utf8ToWide(withLineEnds);
  DWORD written = 0;
  ::WriteConsoleW(consoleOutput, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

// At the end of a run that read a key: keys typed and not read would go to
// the next program; not while another run has its turn at the console, as
// they are that run's answer.
void DiscardTypeAhead() {
  if (!keyWasRead || consoleInput == INVALID_HANDLE_VALUE) return;
  if (!mutexHeld && consoleMutex != nullptr) {
    DWORD state = ::WaitForSingleObject(consoleMutex, 0);
    if (state != WAIT_OBJECT_0 && state != WAIT_ABANDONED) return;
  }
  ::FlushConsoleInputBuffer(consoleInput);
}

// Runs on a thread of its own when Ctrl-C, Ctrl-Break or the closing of the
// console ends the program: the console's mode is put back, and a prompt
// that was waiting gets its line ended so that the next prompt of the shell
// starts on a fresh line. Ctrl-C and Ctrl-Break then end the process with
// the code the system's own handler gives (Wine's gives 0, which a script
// would take for a good file); for the others the system ends it.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (::InterlockedExchange(&promptPending, 0) != 0) {
    HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      ::WriteConsoleW(console, L"\r\n", 2, &written, nullptr);
      ::CloseHandle(console);
    }
  }
  DiscardTypeAhead();
  RestoreConsoleInput();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ::ExitProcess(STATUS_CONTROL_C_EXIT);
  return FALSE;
}

bool OpenConsoleInput() {
  if (consoleTried) return consoleInput != INVALID_HANDLE_VALUE;
  consoleTried = true;
  consoleInput = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  if (consoleInput == INVALID_HANDLE_VALUE) return false;
  if (!::GetConsoleMode(consoleInput, &savedInputMode)) {
    ::CloseHandle(consoleInput);
    consoleInput = INVALID_HANDLE_VALUE;
    return false;
  }
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  return true;
}

// Keys that only change others (Shift, Ctrl, Alt, the locks, the Windows
// keys) send key events of their own but are no key press.
bool IsModifierKey(WORD virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
      return true;
    default:
      return false;
  }
}

// ---- Input file ----
thread_local HANDLE inputFile = INVALID_HANDLE_VALUE;
constinit thread_local bool inputIsStream = false;  // an input that is no disk file

// One read of a stream (standard input, a named pipe); the writer's end of a
// pipe closed is its end.
std::size_t ReadStandardInput(std::uint8_t* dest, std::size_t count, int& error) {
  DWORD piece = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
  DWORD got = 0;
  if (::ReadFile(inputFile, dest, piece, &got, nullptr)) return got;
  DWORD code = ::GetLastError();
  // A named pipe's server that disconnects after its data ends it too.
  if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF && code != ERROR_PIPE_NOT_CONNECTED)
    error = static_cast<int>(code);
  return 0;
}

// ---- Command line ----
// The process's own command line, converted: the strings and the pointers.
std::vector<std::string> wideArguments;
std::vector<char*> wideArgumentPointers;

[[noreturn]] void EndProcess(int exitCode) {
  DiscardTypeAhead();
  RestoreConsoleInput();
  if (inputFile != INVALID_HANDLE_VALUE) ::CloseHandle(inputFile);
  inputFile = INVALID_HANDLE_VALUE;
  std::exit(exitCode);
}

// The system's text for an error code, as one line (it ends in a full stop
// and a line end), or "error N" when it has none.
std::string SystemReason(DWORD error) {
  wchar_t* reason = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&reason), 0, nullptr);
  while (length > 0 && (reason[length - 1] == L'\r' || reason[length - 1] == L'\n' ||
                        reason[length - 1] == L' ' || reason[length - 1] == L'.'))
    --length;
  std::string text = length > 0 ? WideToUtf8(reason, length) : "error " + std::to_string(error);
  if (reason != nullptr) ::LocalFree(reason);
  return text;
}

void EndAfterWriteFailure(DWORD error) {
  ConsoleFill = 0;
  const bool onThreads = Shared::ChecksOnThreads.load();
  if (onThreads) {
    // One message and one end, whichever check's write failed first.
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    if (ending.test_and_set())
      for (;;) ::Sleep(INFINITE);
  }
  outputFailed = true;
  std::string line(WriteFailureMessage);
  line += SystemReason(error);
  line += "\r\n";
  OutputTarget standardError;
  InitOutput(standardError, STD_ERROR_HANDLE);
  DWORD ignored = 0;
  WriteToTarget(standardError, line.data(), line.size(), ignored);
  if (onThreads) {
    DiscardTypeAhead();
    RestoreConsoleInput();
    std::_Exit(20);
  }
  EndProcess(20);
}

// Names in the Win32 device namespace (\\.\NUL, \\.\COM1, \\.\pipe\x, and
// what GetFullPathNameW makes of NUL, CON, COM1 and the like) name devices,
// never a disk file; \\?\ is followed by a drive or UNC path for a file and
// by a device or volume name otherwise. These are refused before any open,
// which could wait on a pipe or a device.
bool NamesDevice(const std::wstring& name) {
  if (name.size() < 4 || name[0] != L'\\' || name[1] != L'\\' || name[3] != L'\\') return false;
  if (name[2] == L'.') return true;
  if (name[2] != L'?') return false;
  std::wstring rest = name.substr(4);
  bool drive = rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\' &&
               ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z'));
  bool unc = rest.size() >= 4 && (rest[0] == L'U' || rest[0] == L'u') &&
             (rest[1] == L'N' || rest[1] == L'n') && (rest[2] == L'C' || rest[2] == L'c') &&
             rest[3] == L'\\';
  return !drive && !unc;
}

// A name in the named-pipe namespace: \\.\pipe\ and a name after it.
bool NamesPipe(const std::wstring& name) {
  if (name.size() <= 9 || name.compare(0, 4, L"\\\\.\\") != 0) return false;
  std::wstring space = name.substr(4, 5);
  for (wchar_t& c : space)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return space == L"pipe\\";
}

// Whether a named pipe of that name exists, asked without connecting to it
// (an attribute query would open it and use up the server's instance). A
// pipe whose instances are all busy exists too.
bool PipeExists(const std::wstring& name) {
  if (::WaitNamedPipeW(name.c_str(), 1)) return true;
  DWORD error = ::GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
         error != ERROR_BAD_PATHNAME && error != ERROR_INVALID_NAME;
}

// The result of a failed attribute query or open of an input name.
OpenResult OpenFailureOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:  // a name no file can have
      return OpenResult::NotFound;
    case ERROR_ACCESS_DENIED:
      return OpenResult::PermissionDenied;
    default:  // a sharing violation, a busy pipe, ...
      return OpenResult::Failed;
  }
}

}  // namespace

void WriteText(std::string_view text) {
  if (Shared::ActiveOverride) {
    Shared::ActiveOverride->Write(text);
    return;
  }
  if (text.empty()) return;
  if (text.size() > ConsoleBufferSize - ConsoleFill) {
    FlushConsoleBuffer(false);
    if (text.size() > ConsoleBufferSize - ConsoleFill) {
      // Longer than the buffer: whatever is left of the buffer goes first.
      FlushConsoleBuffer(true);
      WriteReport(text.data(), text.size());
      return;
    }
  }
  std::memcpy(ConsoleBuffer + ConsoleFill, text.data(), text.size());
  ConsoleFill += text.size();
}

// The report's line end is CR LF, as every Windows console program writes.
// An in-process run gets "\n", as on every platform: its captured report
// is the checker's, and the line end is this layer's business.
void WriteLineEnd() {
  if (Shared::ActiveOverride) Shared::ActiveOverride->Write("\n");
  else WriteText("\r\n");
}

std::string_view ReportLineEnd() { return Shared::ActiveOverride ? "\n" : "\r\n"; }

void WriteCarriageReturn() { WriteText("\r"); }

void FlushOutput() {
  if (!Shared::ActiveOverride) FlushConsoleBuffer(false);
}

void TakeTerminal() {
  if (Shared::ActiveOverride || !OpenConsoleInput()) return;
  if (consoleMutex == nullptr) {
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\varnlex-console-%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(::GetConsoleWindow())));
    consoleMutex = ::CreateMutexW(nullptr, FALSE, name);
  }
  if (consoleMutex != nullptr) {
    // Abandoned: a run that held it ended without giving it back; it is
    // this run's now all the same.
    DWORD state = ::WaitForSingleObject(consoleMutex, INFINITE);
    mutexHeld = state == WAIT_OBJECT_0 || state == WAIT_ABANDONED;
  }
  consoleTaken = true;
  // The mode as this turn finds it.
  if (::GetConsoleMode(consoleInput, &savedInputMode)) {
    DWORD keyMode = savedInputMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                          ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT);
    keyMode |= ENABLE_PROCESSED_INPUT;
    if (::SetConsoleMode(consoleInput, keyMode)) ::InterlockedExchange(&inputModeSet, 1);
  }
  // Keys typed before the warning is shown answer nothing.
  ::FlushConsoleInputBuffer(consoleInput);
  repeatsLeft = 0;
}

namespace {

// Ends the turn at the console: its mode as found, the mutex given back.
void ReleaseConsole() {
  consoleTaken = false;
  RestoreConsoleInput();
  if (mutexHeld) {
    ::ReleaseMutex(consoleMutex);
    mutexHeld = false;
  }
}

}  // namespace

void SetReportTitle(std::string_view title) {
  reportTitle = title;
  titleShown = false;
}

void BeginPrompt(std::string_view shown) {
  if (Shared::ActiveOverride) {
    Shared::ActiveOverride->PromptBegins(shown);
    return;
  }
  if (!OpenConsoleInput()) return;
  InitOutput(standardOutput, STD_OUTPUT_HANDLE);
  copyToConsole = !standardOutput.IsConsole;
  if (copyToConsole && consoleOutput == INVALID_HANDLE_VALUE)
    consoleOutput = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
  // The console shows which file is asked about; the report has it already.
  // Shown again when another run has prompted here since, whose copy now
  // stands above this one. Every prompt is recorded, copied or not.
  bool otherRunPrompted = OtherRunPromptedSince();
  if (copyToConsole && (!titleShown || otherRunPrompted)) {
    titleShown = true;
    std::string line = reportTitle + "\n";
    WriteConsoleCopy(line.data(), line.size());
  }
  promptShownSize = shown.size() < sizeof promptShown ? shown.size() : sizeof promptShown;
  std::memcpy(promptShown, shown.data(), promptShownSize);
  if (copyToConsole) WriteConsoleCopy(promptShown, promptShownSize);
  ::InterlockedExchange(&promptPending, 1);
}

void EndPrompt(std::string_view closing, bool runGoesOn) {
  if (Shared::ActiveOverride) {
    Shared::ActiveOverride->PromptEnds(closing);
    return;
  }
  if (::InterlockedExchange(&promptPending, 0) != 0 && copyToConsole)
    WriteConsoleCopy(closing.data(), closing.size());
  if (!runGoesOn) return;
  ReleaseConsole();
}

KeyPress ReadKeyPress() {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->ReadKey();
  if (repeatsLeft > 0) {
    --repeatsLeft;
    return repeatedKey;
  }
  KeyPress key;
  if (!OpenConsoleInput()) return key;
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    BOOL ok = ::ReadConsoleInputW(consoleInput, &record, 1, &got);
    // The console is gone (closed, or its input ended): no keyboard.
    if (!ok || got == 0) return key;
    keyWasRead = true;
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    if (!event.bKeyDown || IsModifierKey(event.wVirtualKeyCode)) continue;
    wchar_t character = event.uChar.UnicodeChar;
    // With Alt held a key is no answer, as an Esc-prefixed key is on POSIX.
    if ((event.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0) character = 0;
    // Wine's console gives Esc and Enter without their character.
    if (character == 0 && event.wVirtualKeyCode == VK_ESCAPE) character = 27;
    if (character == 0 && event.wVirtualKeyCode == VK_RETURN) character = 13;
    key.Available = true;
    if (character == 0) {
      // No character: 0, then the key's scan code, as the PC keyboard
      // gives it (72 for cursor up).
      key.CharCode = 0;
      key.KeyCode = static_cast<std::uint8_t>(event.wVirtualScanCode & 0xFF);
    } else if (character < 0x80) {
      key.CharCode = static_cast<std::uint8_t>(character);
    } else {
      // A character beyond ASCII is none of the answers; its low byte
      // could look like one (U+0159 ends in 0x59, "Y").
      key.CharCode = '?';
    }
    if (event.wRepeatCount > 1) {
      repeatedKey = key;
      repeatsLeft = static_cast<WORD>(event.wRepeatCount - 1);
    }
    return key;
  }
}

std::string ExpandFileName(std::string_view name) {
  // An empty name is the current directory, as on POSIX.
  std::wstring wide = name.empty() ? std::wstring(L".") : Utf8ToWide(name);
  if (wide.empty()) return std::string(name);
  std::vector<wchar_t> full(MAX_PATH);
  for (;;) {
    DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                      nullptr);
    // The system refuses the name (an invalid one): shown and opened as
    // given, and the open decides.
    if (length == 0) return std::string(name);
    if (length < full.size()) {
      std::string expanded = WideToUtf8(full.data(), length);
      // The expansion drops a final "." of a file name; kept, it counts as
      // an extension, and no other is added. "d\." and "d\.." name
      // directories: those stay as expanded.
      std::string_view last = name.substr(name.find_last_of("\\/:") + 1);
      if (!last.empty() && last.back() == '.' && last != "." && last != ".." &&
          !expanded.empty() && expanded.back() != '.')
        expanded += '.';
      return expanded;
    }
    full.resize(length + 1);
  }
}

std::string SystemFileName(const std::string& expanded, const std::string&) {
  std::wstring wide = Utf8ToWide(expanded);
  // Already in the device or long-path namespace (\\.\, \\?\): as it is.
  bool prefixed = wide.size() >= 4 && wide[0] == L'\\' && wide[1] == L'\\' &&
                  (wide[2] == L'?' || wide[2] == L'.') && wide[3] == L'\\';
  if (wide.size() < MAX_PATH || prefixed) return expanded;
  // The long-path form takes the name as it is: the final dots and blanks
  // that the usual parsing drops go here too, so that it names the same file.
  while (!wide.empty() && (wide.back() == L'.' || wide.back() == L' ')) wide.pop_back();
  bool unc = wide.size() >= 2 && wide[0] == L'\\' && wide[1] == L'\\';
  std::wstring longForm = unc ? L"\\\\?\\UNC\\" + wide.substr(2) : L"\\\\?\\" + wide;
  return WideToUtf8(longForm.data(), longForm.size());
}

bool FileExists(const std::string& name) {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->Exists(name);
  std::wstring wide = Utf8ToWide(name);
  if (!wide.empty() && NamesPipe(wide)) return PipeExists(wide);
  return !wide.empty() && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool EntryExists(const std::string& name) {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->IsEntry(name);
  std::wstring wide = Utf8ToWide(name);
  if (wide.empty()) return false;
  if (NamesPipe(wide)) return PipeExists(wide);
  if (NamesDevice(wide)) return false;
  return ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

OpenResult OpenInputName(const std::string& name, bool streams) {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->OpenNamed(name, streams);
  std::wstring wide = Utf8ToWide(name);
  if (wide.empty()) return OpenResult::NotFound;
  bool pipe = NamesPipe(wide);
  // Other devices (NUL, CON, COM1, ...) are never opened: an open or a read
  // could wait on the device without end.
  if (NamesDevice(wide) && !pipe) return OpenResult::Failed;
  if (pipe) {
    if (!streams) return PipeExists(wide) ? OpenResult::Failed : OpenResult::NotFound;
  } else {
    // A directory's open is refused as ERROR_ACCESS_DENIED: asked first.
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return OpenFailureOf(::GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OpenResult::Directory;
  }
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OpenFailureOf(::GetLastError());
  DWORD type = ::GetFileType(file);
  BY_HANDLE_FILE_INFORMATION information{};
  bool disk = type == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &information);
  if (disk && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(file);
    return OpenResult::Directory;
  }
  // A pipe or character device reached by a plain name is a stream.
  bool stream = !disk && (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR);
  if (!disk && !(stream && streams)) {
    ::CloseHandle(file);
    return OpenResult::Failed;
  }
  inputFile = file;
  inputIsStream = stream;
  if (inputIsStream) Shared::StandardInputStream.Start(ReadStandardInput, ERROR_NEGATIVE_SEEK);
  return OpenResult::Opened;
}

bool RegularFileExists(const std::string& name) {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->IsRegularFile(name);
  std::wstring wide = Utf8ToWide(name);
  if (wide.empty() || NamesDevice(wide)) return false;
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
}

bool OpenInputFile(const std::string& name) {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->Open(name);
  std::wstring wide = Utf8ToWide(name);
  if (wide.empty() || NamesDevice(wide)) return false;
  // Others may go on reading and writing the file while it is checked.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  // A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS.
  if (file == INVALID_HANDLE_VALUE) return false;
  // Devices reached by a plain name (CON, NUL in a directory on older
  // systems), pipes and anything else that is not a regular disk file.
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(file);
    return false;
  }
  inputFile = file;
  inputIsStream = false;
  return true;
}

bool OpenStandardInput() {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->OpenStandardInput();
  HANDLE standardInput = ::GetStdHandle(STD_INPUT_HANDLE);
  if (standardInput == nullptr || standardInput == INVALID_HANDLE_VALUE) return false;
  // A handle of its own: closing the input leaves standard input alone.
  HANDLE own = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), standardInput, ::GetCurrentProcess(), &own, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  // Wine gives no file information for a standard handle it made from a
  // Unix descriptor: only a directory that says so is refused.
  bool regular = ::GetFileType(own) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION information{};
  if (regular && ::GetFileInformationByHandle(own, &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(own);
    return false;
  }
  inputFile = own;
  inputIsStream = !regular;
  if (inputIsStream) Shared::StandardInputStream.Start(ReadStandardInput, ERROR_NEGATIVE_SEEK);
  return true;
}

bool InputIsRegularFile() { return Shared::ActiveOverride || !inputIsStream; }

bool InputFileIsOpen() {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->IsOpen();
  return inputFile != INVALID_HANDLE_VALUE;
}

std::size_t ReadInputFile(std::uint8_t* dest, std::size_t count, int& error) {
  error = 0;
  if (Shared::ActiveOverride) return Shared::ActiveOverride->Read(dest, count, error);
  if (inputIsStream) return Shared::StandardInputStream.Read(dest, count, error);
  std::size_t delivered = 0;
  while (delivered < count) {
    std::size_t left = count - delivered;
    DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!::ReadFile(inputFile, dest + delivered, piece, &got, nullptr)) {
      DWORD code = ::GetLastError();
      if (code != ERROR_HANDLE_EOF) error = static_cast<int>(code);
      break;
    }
    if (got == 0) break;
    delivered += got;
  }
  return delivered;
}

int SeekInputFile(std::int64_t position) {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->Seek(position);
  if (inputIsStream) return Shared::StandardInputStream.Seek(position);
  LARGE_INTEGER target{};
  target.QuadPart = position;
  if (!::SetFilePointerEx(inputFile, target, nullptr, FILE_BEGIN))
    return static_cast<int>(::GetLastError());
  return 0;
}

std::int64_t InputFilePosition() {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->Position();
  if (inputIsStream) return Shared::StandardInputStream.Position();
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(inputFile, zero, &position, FILE_CURRENT)) return 0;
  return position.QuadPart;
}

bool InputFileAtEnd() {
  if (Shared::ActiveOverride) return Shared::ActiveOverride->AtEnd();
  if (inputIsStream) return Shared::StandardInputStream.AtEnd();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(inputFile, &size)) return true;
  return InputFilePosition() >= size.QuadPart;
}

void AbandonInputFile() {
  if (Shared::ActiveOverride) {
    Shared::ActiveOverride->Close();
    return;
  }
  if (inputFile != INVALID_HANDLE_VALUE) ::CloseHandle(inputFile);
  inputFile = INVALID_HANDLE_VALUE;
  inputIsStream = false;
}

void CloseInputFile() {
  if (!Shared::ActiveOverride && inputIsStream) Shared::StandardInputStream.AtEnd();
  AbandonInputFile();
}

std::uint8_t* AllocateBlock(std::size_t size) {
  if (Shared::ActiveOverride && !Shared::ActiveOverride->AllowAllocation(size)) return nullptr;
  return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
}

void ReleaseBlock(std::uint8_t* block) { std::free(block); }

// Large pages need a privilege that ordinary accounts lack: committed
// ordinary pages.
std::uint8_t* AllocateLargeBlock(std::size_t size, std::size_t largePageBytes, std::size_t parts) {
  (void)largePageBytes;
  (void)parts;
  return static_cast<std::uint8_t*>(
      ::VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void ReleaseLargeBlock(std::uint8_t* block, std::size_t size) {
  (void)size;
  if (block != nullptr) ::VirtualFree(block, 0, MEM_RELEASE);
}

void WriteErrorLine(std::string_view text) {
  if (Shared::ActiveOverride) {
    Shared::ActiveOverride->WriteError(text);
    return;
  }
  std::string line(text);
  line += "\r\n";
  OutputTarget standardError;
  InitOutput(standardError, STD_ERROR_HANDLE);
  DWORD ignored = 0;
  WriteToTarget(standardError, line.data(), line.size(), ignored);
}

void EndProgram(int exitCode) {
  Shared::LeaveTrapIfActive(exitCode);
  FlushConsoleBuffer(true);
  EndProcess(exitCode);
}

// True when argc and argv are the process's own arguments as the C runtime
// made them for main (a copy of them, in some runtimes).
bool AreProcessArguments(int argc, char** argv) {
  if (argv == nullptr || argc != __argc || __argv == nullptr) return false;
  for (int i = 0; i < argc; ++i)
    if (argv[i] == nullptr || __argv[i] == nullptr || std::strcmp(argv[i], __argv[i]) != 0)
      return false;
  return true;
}

// ---- Wildcards ----
// cmd.exe and PowerShell hand "*.png" to the program as it was typed; on
// Windows the program expands it. A parameter whose last component holds
// * or ? becomes the names the system matches to it (FindFirstFileExW, so
// case is ignored as everywhere on Windows; directories and hidden files
// too, as a POSIX shell gives directories: -r walks them, and without it
// each is one failed file), sorted without regard to case
// (ties in code-unit order, so the order is total), "." and ".." left out,
// each with the parameter's directory part as it was typed. A pattern that
// matches nothing stays as given and is then checked, and not found, like
// any other name. Quotes do not keep a parameter from being expanded:
// Windows users quote whole names for their blanks ("C:\My Pictures\*.png"),
// and since no file name on Windows can hold * or ?, a quoted wildcard could
// never name a file as it is. Names in the device namespace (\\.\) are
// never expanded: listing them would open pipes and devices.
bool IsWildcardCharacter(wchar_t c) { return c == L'*' || c == L'?'; }

// Where the last component of a name begins: after the last separator or
// the colon of a drive ("C:*.png" is a pattern in drive C's current directory).
std::size_t LastComponentStart(const std::wstring& name) {
  std::size_t separator = name.find_last_of(L"\\/:");
  return separator == std::wstring::npos ? 0 : separator + 1;
}

bool IsPattern(const std::wstring& parameter) {
  if (parameter.size() >= 4 && parameter[0] == L'\\' && parameter[1] == L'\\' &&
      parameter[2] == L'.' && parameter[3] == L'\\')
    return false;
  for (std::size_t i = LastComponentStart(parameter); i < parameter.size(); ++i)
    if (IsWildcardCharacter(parameter[i])) return true;
  return false;
}

// The names pattern matches, each with its directory part, in the order
// above; empty when it matches nothing or its directory cannot be listed.
std::vector<std::wstring> MatchingNames(const std::wstring& pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    // A directory whose full name has 260 characters or more is listed
    // through its long-path form (\\?\), as such names are opened.
    std::wstring longForm =
        Utf8ToWide(SystemFileName(ExpandFileName(WideToUtf8(pattern.data(), pattern.size())), {}));
    if (longForm.size() < 4 || longForm.compare(0, 4, L"\\\\?\\") != 0 || longForm == pattern)
      return names;
    search = ::FindFirstFileExW(longForm.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return names;
  }
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    int order = ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                       static_cast<int>(b.size()), TRUE);
    if (order != CSTR_EQUAL) return order == CSTR_LESS_THAN;
    return a < b;
  });
  std::wstring directory = pattern.substr(0, LastComponentStart(pattern));
  for (std::wstring& name : names) name.insert(0, directory);
  return names;
}

void SetCommandLine(int argc, char** argv) {
  // main's own arguments are in the ANSI code page, which loses every
  // character outside it: the process's wide command line is taken instead,
  // its wildcards expanded (above). Arguments given by anyone else (an
  // in-process run) are used as given.
  if (AreProcessArguments(argc, argv)) {
    int wideCount = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount);
    if (wide != nullptr) {
      wideArguments.clear();
      for (int i = 0; i < wideCount; ++i) {
        std::wstring parameter = wide[i];
        std::vector<std::wstring> matches;
        if (i > 0 && IsPattern(parameter)) matches = MatchingNames(parameter);
        if (matches.empty()) matches.push_back(parameter);
        for (const std::wstring& name : matches)
          wideArguments.push_back(WideToUtf8(name.data(), name.size()));
      }
      ::LocalFree(wide);
      int count = static_cast<int>(wideArguments.size());
      wideArgumentPointers.clear();
      for (std::string& argument : wideArguments) wideArgumentPointers.push_back(argument.data());
      wideArgumentPointers.push_back(nullptr);
      Shared::KeepArguments(count, wideArgumentPointers.data());
      return;
    }
  }
  Shared::KeepArguments(argc, argv);
}

// Either separator, and a drive ("C:varnlex.exe").
const std::string_view Shared::ProgramNameSeparators = "\\/:";

// For the positional reads of InputAtWindows.cpp.
void* InputFileHandle() { return inputFile; }

std::intptr_t Shared::InputForWorker() { return reinterpret_cast<std::intptr_t>(inputFile); }
void Shared::InheritInput(std::intptr_t input) { inputFile = reinterpret_cast<HANDLE>(input); }

namespace {

HANDLE nameList = INVALID_HANDLE_VALUE;

}  // namespace

bool TerminalAvailable() {
  if (Shared::ActiveOverride) return false;
  return OpenConsoleInput();
}

NameKind KindOfName(const std::string& name, bool followLinks) {
  std::wstring wide = Utf8ToWide(name);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return NameKind::Missing;
  if (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return NameKind::Other;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return NameKind::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return NameKind::Other;
  return NameKind::RegularFile;
}

bool ReadDirectory(const std::string& name, std::vector<std::string>& entries,
                   std::string& reason) {
  entries.clear();
  std::string pattern = name;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  std::wstring wide = Utf8ToWide(pattern);
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return true;
    reason = SystemReason(error);
    return false;
  }
  do {
    std::string entry = WideToUtf8(found.cFileName, wcslen(found.cFileName));
    if (entry != "." && entry != "..") entries.push_back(entry);
  } while (::FindNextFileW(search, &found));
  DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    reason = SystemReason(error);
    return false;
  }
  return true;
}

bool OpenNameList(const std::string& name, std::string& reason) {
  if (name == "-") {
    nameList = ::GetStdHandle(STD_INPUT_HANDLE);
  } else {
    std::wstring wide = Utf8ToWide(name);
    nameList = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (nameList == nullptr || nameList == INVALID_HANDLE_VALUE) {
    reason = SystemReason(::GetLastError());
    nameList = INVALID_HANDLE_VALUE;
    return false;
  }
  return true;
}

std::size_t ReadNameList(char* dest, std::size_t count) {
  if (nameList == INVALID_HANDLE_VALUE) return 0;
  DWORD got = 0;
  DWORD piece = count > 0x10000 ? 0x10000 : static_cast<DWORD>(count);
  if (!::ReadFile(nameList, dest, piece, &got, nullptr) || got == 0) {
    nameList = INVALID_HANDLE_VALUE;
    return 0;
  }
  return got;
}

void WriteReportBytes(const char* data, std::size_t size) { WriteStandardOutput(data, size); }

void EndCheck() {
  if (!Shared::ActiveOverride) FlushConsoleBuffer(true);
  if (consoleTaken) ReleaseConsole();
  if (inputFile != INVALID_HANDLE_VALUE) ::CloseHandle(inputFile);
  inputFile = INVALID_HANDLE_VALUE;
  inputIsStream = false;
}

}  // namespace Platform
