// Parsing of the command line of a run of several files, and the help text.
#include "driver/CommandLine.h"

#include <charconv>

// Turns an argument list into RunOptions, or into one error message ready to print. One pass from
// left to right sorts each argument into a name, a long option or a bundle of short options; an
// option that takes its value from the next argument moves the loop index past it. Settings are
// written as they are met, so of two options that set the same field the later one wins. The one
// check that depends on two arguments together waits until the pass is over. A lone "-" and an
// empty argument count as names, not options.
bool IsOptionArgument(std::string_view argument) {
  return argument.size() > 1 && argument.front() == '-';
}

namespace {

// The whole text must be the number: from_chars takes no sign or leading blank for an unsigned
// value, "4x" stops before the end, and a value too large for unsigned sets the error. jobs is
// written only on success.
bool ParseJobs(std::string_view text, unsigned& jobs) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end || value < 1 || value > 256) return false;
  jobs = value;
  return true;
}

// Quotes the argument whole, so for a bundle such as -rx the message shows -rx, not the letter
// that failed.
std::string Unknown(std::string_view argument) {
  return "varnlex: unknown option " + std::string(argument) +
         " (a name that begins with - goes after --)";
}

}  // namespace

// Every false return has set error first, but options may by then hold the settings read before
// the bad argument. Help and Version do not end the pass, so a bad option after --help still
// fails.
bool ParseCommandLine(const std::vector<std::string_view>& arguments, RunOptions& options,
                      std::string& error) {
  bool namesOnly = false;
  bool standardInputNamed = false;
  // Also reached for names after "--", so "-" means standard input there too. Other names may
  // repeat and are kept in the order given.
  const auto addName = [&](std::string_view name) {
    if (name == "-") {
      if (standardInputNamed) {
        error = "varnlex: - (standard input) may be named only once";
        return false;
      }
      standardInputNamed = true;
    }
    options.Names.emplace_back(name);
    return true;
  };
  const auto badJobs = [&] {
    error = "varnlex: --jobs takes a number from 1 to 256";
    return false;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (namesOnly || !IsOptionArgument(argument)) {
      if (!addName(argument)) return false;
      continue;
    }
    if (argument == "--") {
      namesOnly = true;
      continue;
    }
    // The value of an option: after "=", or the next argument.
    const auto valueOf = [&](std::string_view option, std::string_view& value) {
      if (argument.size() > option.size() && argument[option.size()] == '=') {
        value = argument.substr(option.size() + 1);
        return true;
      }
      if (argument.size() == option.size() && i + 1 < arguments.size()) {
        // i belongs to the outer loop; advancing it here keeps the value from being read again as
        // a name or option.
        value = arguments[++i];
        return true;
      }
      error = "varnlex: " + std::string(option) + " needs a value";
      return false;
    };
    // Requires the end or "=" right after the option's name, so --jobsx is reported as unknown
    // instead of being read as --jobs.
    const auto isLong = [&](std::string_view option) {
      return argument == option ||
             (argument.size() > option.size() && argument.substr(0, option.size()) == option &&
              argument[option.size()] == '=');
    };
    if (argument.substr(0, 2) == "--") {
      std::string_view value;
      if (argument == "--help") {
        options.Help = true;
      } else if (argument == "--version") {
        options.Version = true;
      } else if (argument == "--brief") {
        options.Form = ReportForm::Brief;
      } else if (argument == "--json") {
        options.Form = ReportForm::Json;
      } else if (argument == "--null") {
        options.NullSeparated = true;
      } else if (argument == "--recursive") {
        options.Recursive = true;
      } else if (isLong("--answer")) {
        // "--answer" is 8 characters long, so index 8 must be "=" and the value starts at 9. The
        // bare form is refused here and never takes the next argument.
        if (argument.size() <= 8 || argument[8] != '=') {
          error = "varnlex: --answer must be --answer=always or --answer=no";
          return false;
        }
        value = argument.substr(9);
        if (value == "always") options.Answer = AnswerOption::Always;
        else if (value == "no") options.Answer = AnswerOption::No;
        else {
          error = "varnlex: --answer must be --answer=always or --answer=no";
          return false;
        }
      } else if (isLong("--jobs")) {
        if (!valueOf("--jobs", value)) return false;
        if (!ParseJobs(value, options.Jobs)) return badJobs();
      } else if (isLong("--files-from")) {
        if (!valueOf("--files-from", value)) return false;
        options.HasFilesFrom = true;
        options.FilesFrom = std::string(value);
      } else {
        error = Unknown(argument);
        return false;
      }
      continue;
    }
    // Short options, bundled: -r0, -j4, -j 4.
    for (std::size_t at = 1; at < argument.size(); ++at) {
      const char letter = argument[at];
      if (letter == 'h') {
        options.Help = true;
      } else if (letter == 'r') {
        options.Recursive = true;
      } else if (letter == '0') {
        options.NullSeparated = true;
      } else if (letter == 'j') {
        // When j is the last letter, at + 1 equals the size, which substr allows and answers with
        // an empty view.
        std::string_view value = argument.substr(at + 1);
        if (value.empty()) {
          if (i + 1 >= arguments.size()) {
            error = "varnlex: -j needs a value";
            return false;
          }
          value = arguments[++i];
        }
        if (!ParseJobs(value, options.Jobs)) return badJobs();
        // The rest of the bundle was the value, so no letters are left: -r0j4 sets three options,
        // while -j4r fails because "4r" is no number.
        break;
      } else {
        error = Unknown(argument);
        return false;
      }
    }
  }
  // Checked after the loop because the name and the list option may come in either order; both
  // would read the same stream.
  if (options.HasFilesFrom && options.FilesFrom == "-" && standardInputNamed) {
    error = "varnlex: - cannot be a name when the list comes from standard input";
    return false;
  }
  return true;
}

// The limits 1 to 256 also stand in ParseJobs and in the badJobs message, so a change must reach
// all three.
std::string HelpText() {
  return "Usage: varnlex [OPTION]... FILE...\n"
         "Checks each PNG FILE: the signature, every chunk with its CRC-32, the decoded\n"
         "contents of the chunks of the PNG standard (third edition, 2025) and the image\n"
         "data with its own Deflate decoder, and reports it all. A FILE without an\n"
         "extension gets \".PNG\"; \"-\" is standard input. A warning asks whether to go\n"
         "on: y (or Enter) yes, n (or Esc) no (that file halts), a always.\n"
         "\n"
         "  -h, --help             show this help and exit\n"
         "      --version          show the version and exit\n"
         "      --answer=always|no answer every warning: always go on, or halt the file\n"
         "      --brief            one line per file instead of the report:\n"
         "                           NAME: ok | NAME: N warning(s): TEXT\n"
         "                           NAME: failed: TEXT | NAME: halted: TEXT\n"
         "      --json             one JSON object per file instead of the report\n"
         "                         (JSON Lines)\n"
         "                         --brief and --json never ask: they answer always\n"
         "                         unless --answer=no is given\n"
         "  -j, --jobs=N           check up to N files at once (1 to 256); default 1\n"
         "                         when a warning could ask at a terminal, else the\n"
         "                         cores available\n"
         "      --files-from=LIST  also check the names in LIST, one a line (\"-\" for\n"
         "                         standard input), after those of the command line\n"
         "  -0, --null             the names in LIST end in NUL bytes, not line ends\n"
         "  -r, --recursive        a directory checks every file below it whose name\n"
         "                         ends in .png (any case); links below are not followed\n"
         "      --                 every argument after it is a FILE\n"
         "\n"
         "Reports come in the order of the names, each one whole; after two or more\n"
         "files a summary line goes to standard error.\n"
         "\n"
         "Environment:\n"
         "  VARNLEX_ANSWER=always|no  as --answer (the option wins)\n"
         "  VARNLEX_THREADS=N         threads for the image data of one large file\n"
         "\n"
         "Exit status (the highest of all files):\n"
         "  0   every file checked to its end\n"
         "  1   warnings, answered by --answer=always, VARNLEX_ANSWER=always,\n"
         "      --brief or --json\n"
         "  20  a file failed or was halted, a directory could not be read, or a\n"
         "      usage error\n";
}
