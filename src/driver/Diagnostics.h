// The diagnostics every part of the checker reports through: report lines,
// warnings with the continue prompt, fatal messages and the input status
// check. Owns AlwaysContinue and the pending key code of the keyboard reader.
#ifndef VARNLEX_DRIVER_DIAGNOSTICS_H
#define VARNLEX_DRIVER_DIAGNOSTICS_H

#include <cstdint>
#include <string_view>

// Set by the answer "always"; later warnings no longer ask.
extern constinit thread_local bool AlwaysContinue;

// Who answers the prompts: the user at the terminal, or the environment
// variable VARNLEX_ANSWER for runs without one (CI, scripts).
enum class AnswerSource { Keyboard, Always, No };
extern constinit thread_local AnswerSource Answers;
// The warnings of this run so far.
extern constinit thread_local int WarningCount;
inline constexpr const char* AnswerVariable = "VARNLEX_ANSWER";
// Sets Answers from VARNLEX_ANSWER: unset or empty the keyboard, "always",
// "no"; false for any other value (Answers is then left as it was).
bool ReadAnswerSetting();

// Writes text to the report without a line end.
void Print(std::string_view text);
// Writes text and the line end.
void PrintLine(std::string_view text = {});

// "*** " + message on the current console line, closes the input, exit 20.
[[noreturn]] void FatalError(std::string_view message);
// "!!! " + message, then (unless AlwaysContinue) the prompt; returns only
// when the run is to go on.
void AskContinue(std::string_view message);
// Turns a pending IoStatus into its fatal message; returns when it was 0.
void CheckIoResult();
// The character code of the next key, 0 followed by a second code for a key
// without a character.
std::uint8_t ReadKey();

// ---- A run of several files ----
// What the run gets from the diagnostics of its checks. Set once by the run
// (all null in a run of one file); called on the checks' threads.
struct RunHookSet {
  // Before a warning that asks at the keyboard: waits until every file
  // before this one has ended; true when the run answers always by now
  // (the answer a to an earlier file).
  bool (*AwaitPromptTurn)() = nullptr;
  // The answer a at the keyboard.
  void (*AnsweredAlways)() = nullptr;
  // A prompt found no keyboard to read (it halts, as ever).
  void (*NoKeyboard)() = nullptr;
};
extern RunHookSet RunHooks;

// Takes each warning and fatal message of the calling thread's check, as
// the report shows it without its prefix, at the moment it is reported.
class MessageRecorder {
public:
  virtual void Record(bool fatal, std::string_view message) = 0;

protected:
  ~MessageRecorder() = default;
};
extern constinit thread_local MessageRecorder* Recorder;

void ResetDiagnostics();

#endif
