// Warnings with the continue prompt, fatal messages, the input status check
// and the keyboard reader.
#include "driver/Diagnostics.h"

#include <cstdlib>

#include "chunks/ChunkStream.h"
#include "common/Text.h"
#include "platform/Platform.h"

constinit thread_local bool AlwaysContinue = false;
constinit thread_local AnswerSource Answers = AnswerSource::Keyboard;
constinit thread_local int WarningCount = 0;

RunHookSet RunHooks;
constinit thread_local MessageRecorder* Recorder = nullptr;

namespace {

constexpr std::string_view ContinuePrompt = "Try to continue [Y(es)/n(o)/a(lways)]? ";
static_assert(ContinuePrompt.size() == 39);

constexpr std::uint8_t KeyEnter = 13;
constexpr std::uint8_t KeyEscape = 27;

// The second code of a key without a character, served by the next ReadKey.
constinit thread_local bool keyCodePending = false;
constinit thread_local std::uint8_t pendingKeyCode = 0;

constexpr std::string_view PromptBlanking = "\r                                       \r";

// The report's blanking of an answered prompt: carriage return, 39
// blanks, carriage return.
void WriteBlanking() {
  Platform::WriteCarriageReturn();
  Platform::WriteText(PromptBlanking.substr(1, 39));
  Platform::WriteCarriageReturn();
  Platform::FlushOutput();
}

// Blanked in the report first: a report on the terminal is to be there
// before the terminal goes to the next run.
void BlankPrompt() {
  WriteBlanking();
  Platform::EndPrompt(PromptBlanking, true);
}

// What the report holds of a prompt: the warning line, then the prompt. A
// fixed buffer, as every message: nothing on this frame needs a destructor.
class PromptCopy {
public:
  explicit PromptCopy(std::string_view message) {
    Append("!!! ");
    Append(message);
    Append("\n");
    Append(ContinuePrompt);
  }
  std::string_view View() const { return {bytes_, length_}; }

private:
  void Append(std::string_view text) {
    for (char c : text)
      if (length_ < sizeof bytes_) bytes_[length_++] = c;
  }
  char bytes_[4 + Text::Capacity + 1 + ContinuePrompt.size()] = {};
  std::size_t length_ = 0;
};

}  // namespace

void Print(std::string_view text) { Platform::WriteText(text); }

void PrintLine(std::string_view text) {
  Platform::WriteText(text);
  Platform::WriteLineEnd();
}

void FatalError(std::string_view message) {
  if (Recorder != nullptr) Recorder->Record(true, message);
  // No line end first: an open line (the prompt) is continued.
  Print("*** ");
  PrintLine(message);
  if (Platform::InputFileIsOpen()) Platform::AbandonInputFile();
  Platform::EndProgram(20);
}

bool ReadAnswerSetting() {
  const char* value = std::getenv(AnswerVariable);
  std::string_view setting = value == nullptr ? "" : value;
  if (setting.empty()) Answers = AnswerSource::Keyboard;
  else if (setting == "always") Answers = AnswerSource::Always;
  else if (setting == "no") Answers = AnswerSource::No;
  else return false;
  return true;
}

void AskContinue(std::string_view message) {
  ++WarningCount;
  if (Recorder != nullptr) Recorder->Record(false, message);
  // The turn at the terminal comes before the warning line: with the
  // report on the terminal, that line is part of the question. In a run of
  // several files, the files before this one come first.
  bool fromKeyboard = !AlwaysContinue && Answers == AnswerSource::Keyboard;
  if (fromKeyboard && RunHooks.AwaitPromptTurn != nullptr && RunHooks.AwaitPromptTurn()) {
    AlwaysContinue = true;
    fromKeyboard = false;
  }
  if (fromKeyboard) Platform::TakeTerminal();
  Print("!!! ");
  PrintLine(message);
  if (AlwaysContinue) return;
  Print(ContinuePrompt);
  // Answered by the variable: the report a user typing a or n gets, and no
  // key read, nothing on the terminal.
  if (Answers == AnswerSource::Always) {
    WriteBlanking();
    AlwaysContinue = true;
    return;
  }
  if (Answers == AnswerSource::No) FatalError("Halted.");
  Platform::FlushOutput();
  Platform::BeginPrompt(PromptCopy(message).View());
  for (;;) {
    std::uint8_t key = ReadKey();
    if (key == 0) {
      // A key without a character: its second code goes with it.
      ReadKey();
      continue;
    }
    if (key >= 'a' && key <= 'z') key = static_cast<std::uint8_t>(key - 'a' + 'A');
    switch (key) {
      case KeyEnter:
      case 'Y':
        BlankPrompt();
        return;
      case 'A':
        BlankPrompt();
        AlwaysContinue = true;
        if (RunHooks.AnsweredAlways != nullptr) RunHooks.AnsweredAlways();
        return;
      case 'N':
      case KeyEscape:
        Platform::EndPrompt("*** Halted.\n", false);
        FatalError("Halted.");
      default:
        break;  // ignored, nothing echoed
    }
  }
}

void CheckIoResult() {
  int status = IoStatus;
  IoStatus = 0;
  if (status == 0) return;
  if (status == IoStatusEndOfFile) FatalError("Premature end of file.");
  FatalError(Text("I/O error #") + IntStr(static_cast<std::int16_t>(status)) +
             " reading from input file.");
}

std::uint8_t ReadKey() {
  if (keyCodePending) {
    keyCodePending = false;
    return pendingKeyCode;
  }
  Platform::KeyPress key = Platform::ReadKeyPress();
  // No keyboard at all, or its input has ended: the answer is no, so the
  // prompt never waits or loops without end.
  if (!key.Available) {
    if (RunHooks.NoKeyboard != nullptr) RunHooks.NoKeyboard();
    return KeyEscape;
  }
  if (key.CharCode != 0) return key.CharCode;
  keyCodePending = true;
  pendingKeyCode = key.KeyCode;
  return 0;
}

void ResetDiagnostics() {
  AlwaysContinue = false;
  Answers = AnswerSource::Keyboard;
  WarningCount = 0;
  keyCodePending = false;
  pendingKeyCode = 0;
}
