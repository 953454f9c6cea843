// Runs the built checker as a person at a terminal would: in a session of
// its own whose controlling terminal is a pseudo-terminal, with standard
// input from /dev/null, VARNLEX_ANSWER unset (a test sets it through env), the report captured byte for byte from a pipe (or
// sent to the terminal, a file or nowhere) and each continue prompt answered
// from a script typed at the terminal. What the program writes to the
// terminal is captured too.
#ifndef VARNLEX_TESTS_SUPPORT_TERMINALRUNNER_H
#define VARNLEX_TESTS_SUPPORT_TERMINALRUNNER_H

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

struct TerminalOptions {
  // The parameters after the program name (argv[1] on).
  std::vector<std::string> Parameters;
  // What is typed at each prompt, one entry per prompt, written in one go
  // once the prompt has appeared and the program has put the terminal into
  // its key mode. An entry may hold several keys ("x5\x1b[Ay"): single
  // bytes and whole escape sequences. When the script runs out at a prompt
  // the terminal is closed (hung up), or SignalAtEnd is sent instead.
  std::vector<std::string> Answers;
  // Sent to the program at the prompt after the last answer, instead of
  // closing the terminal (0: none).
  int SignalAtEnd = 0;
  // Sent to the program at the first prompt before its answer is typed
  // (0: none); the answer follows 200 ms later.
  int SignalBeforeAnswers = 0;
  // Each time the program is found stopped (by a Ctrl-Z typed in an
  // answer, say), the terminal's mode is taken and SIGCONT sent to it.
  bool ContinueWhenStopped = false;
  // No controlling terminal at all: a new session that never opens a tty.
  bool NoTerminal = false;
  // Typed at the terminal before the program starts (type-ahead).
  std::string TypedBeforeStart;
  // Where standard output goes instead of the pipe: the terminal itself
  // (prompts are then counted in TerminalOutput), a file opened for writing
  // (such as /dev/full), or nowhere (the descriptor closed).
  bool OutputToTerminal = false;
  std::string OutputFile;
  bool OutputClosed = false;
  // The reading end of the output pipe is closed once the first prompt has
  // been seen, before it is answered: the next write meets a closed pipe.
  bool CloseOutputAtFirstPrompt = false;
  // The program starts with SIGPIPE ignored.
  bool IgnoreSigpipe = false;
  // Empty: the test's own. Entered one component at a time, so that it may
  // be longer than the system takes in one name.
  std::string WorkingDirectory;
  std::string Program;           // empty: the built checker
  std::string ProgramArgument0;  // empty: Program
  int TimeLimitMillis = 5000;
  std::uint64_t MemoryLimitBytes = 0;  // RLIMIT_AS of the program; 0: none
  // A run that hits its time limit is a test failure unless this is set.
  bool TimeoutExpected = false;
};

struct TerminalResult {
  std::string Output;  // standard output, every byte
  // Everything the program wrote to the terminal, as the terminal's output
  // processing passed it on (a line end arrives as "\r\n").
  std::string TerminalOutput;
  // Bytes typed and still unread in the terminal's input queue once the
  // program has ended (-1 when unknown).
  int UnreadInput = -1;
  std::string Errors;  // standard error
  int ExitCode = -1;   // -1 unless the program exited
  int Signal = 0;      // the signal that ended the program, or 0
  bool TimedOut = false;
  int Prompts = 0;  // continue prompts seen in the output
  int Stops = 0;    // times the program was found stopped (ContinueWhenStopped)
  // The terminal's mode (the slave side, read through the master) before the
  // program started, when the first prompt was answered, and after the
  // program ended; only when the terminal was still open then.
  bool HaveModes = false;
  bool HavePromptMode = false;
  termios ModeBefore{};
  termios ModeAtPrompt{};
  termios ModeAfter{};
  bool HaveStoppedMode = false;
  termios ModeWhileStopped{};  // at the first stop
};

TerminalResult RunAtTerminal(const TerminalOptions& options);

// Compares the fields of two terminal modes that the checker may change.
bool SameTerminalMode(const termios& left, const termios& right);

#endif
