// The command line of a run of several files: `varnlex [OPTION]... FILE...`
// with GNU conventions (options before and after names, "--" ends them,
// long options with "=" or a separate value, short flags bundled).
#ifndef VARNLEX_DRIVER_COMMANDLINE_H
#define VARNLEX_DRIVER_COMMANDLINE_H

#include <string>
#include <string_view>
#include <vector>

enum class ReportForm { Text, Brief, Json };
enum class AnswerOption { None, Always, No };

struct RunOptions {
  std::vector<std::string> Names;  // in command-line order
  ReportForm Form = ReportForm::Text;
  AnswerOption Answer = AnswerOption::None;
  unsigned Jobs = 0;  // 0: not given
  bool HasFilesFrom = false;
  std::string FilesFrom;
  bool NullSeparated = false;
  bool Recursive = false;
  bool Help = false;
  bool Version = false;
};

// An argument that is an option: begins with "-" and is not "-" itself.
bool IsOptionArgument(std::string_view argument);

// Parses the arguments (without the program's name). On a usage error
// returns false with the message for standard error (without a line end).
bool ParseCommandLine(const std::vector<std::string_view>& arguments, RunOptions& options,
                      std::string& error);

// The text of --help, every line ending in "\n".
std::string HelpText();

#endif
