// Pieces of expected reports shared by the in-process and end-to-end tests:
// header lines, warnings with each outcome of their prompt, and the check of
// a run that ends normally (the walk's lines, then the statistics).
#ifndef VARNLEX_TESTS_SUPPORT_REPORTS_H
#define VARNLEX_TESTS_SUPPORT_REPORTS_H

#include <string>
#include <string_view>

inline constexpr std::string_view Prompt = "Try to continue [Y(es)/n(o)/a(lways)]? ";
inline constexpr std::string_view Blank = "\r                                       \r";

// The chunk header line: the type in quotes, the length in 7 columns.
std::string HeaderLine(std::string_view type, long long length);
// A warning answered yes (prompt, then blanked), answered no (the fatal
// message on the prompt line), or shown while AlwaysContinue is set.
std::string WarnYes(std::string_view message);
std::string WarnNo(std::string_view message);
std::string WarnQuiet(std::string_view message);
std::string Fatal(std::string_view message);

// Checks a report of a run that reached its end (exit code 0): exactly
// walkReport, then the filter statistics, which end in "-Ok-". The
// statistics are not compared line by line here: these runs have no image
// data and their content is owned by the statistics tests.
void ExpectNormalEnd(const std::string& output, int exitCode, const std::string& walkReport);

#endif
