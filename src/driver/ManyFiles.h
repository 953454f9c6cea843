// A run of several files in one process: the command line of options and
// names, the names from lists and directory walks, up to N checks at once
// on threads of their own, each report (or --brief or --json line) written
// whole and in the order of the names, prompts in that order too, the
// summary on standard error and the highest exit code.
#ifndef VARNLEX_DRIVER_MANYFILES_H
#define VARNLEX_DRIVER_MANYFILES_H

#include <string_view>

// True for an argument that is an option (begins with "-", is not "-").
bool IsOptionArgument(std::string_view argument);

// The run of the command line's files; ends the program.
[[noreturn]] void RunFiles();

#endif
