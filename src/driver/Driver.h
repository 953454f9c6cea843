// The start and end of a run: the command line, the usage text, the input
// file's name and opening, the two big buffers, and the main sequence.
#ifndef VARNLEX_DRIVER_DRIVER_H
#define VARNLEX_DRIVER_DRIVER_H

#include <string>
#include <string_view>

// The expanded parameter with the default extension, or "(standard
// input)". Not cut: the name shown is the name opened (unless the system
// refuses it as too long: see Platform::SystemFileName).
extern thread_local std::string InputFileName;

// The version the usage text and --version give.
inline constexpr std::string_view ProgramVersion = "0.4";

// Name + "." + ext unless the last path component already has a ".".
std::string DefaultExtension(std::string_view name, std::string_view ext);
// The name for the report: each C0 control, DEL, C1 control and byte that
// is not part of valid UTF-8 shows as "?"; valid UTF-8 stays as it is.
std::string ShownFileName(std::string_view name);
// The first count characters of valid UTF-8 (a byte that is not part of
// valid UTF-8 counts as one), never a part of one.
std::string_view CutToCharacters(std::string_view text, std::size_t count);
// The usage text, then the end with exitCode.
[[noreturn]] void ShowUsage(int exitCode);
// The start of a run of one file: the usage text for no parameter, the
// answer setting, then OpenNamedInput of the parameter.
void OpenInput();
// The start of a check of one name (the rules of a single parameter:
// extension, "-", shown name): "Input file: ", the open, the buffers.
void OpenNamedInput(std::string_view parameter);
// The rest of a check after OpenNamedInput, to the end with NormalEndCode.
[[noreturn]] void CheckOpenedInput();
// The name shown after "Input file: " for the check that ran last.
const std::string& ShownInputName();
// The exit code of a check that reached its end: 0, or 1 when warnings
// were answered by the setting (VARNLEX_ANSWER=always).
int NormalEndCode();
// The main sequence: OpenInput, WalkChunks, PrintFilterStats, exit code 0
// (1 when VARNLEX_ANSWER=always answered a warning).
[[noreturn]] void RunProgram();
// Returns every program-wide record to its start state (all zero), frees
// what a trapped run left allocated; for in-process runs one after another.
void ResetProgramState();

#endif
