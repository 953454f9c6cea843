/*
 * Composes expected report text with its line ends, so that tests can join the pieces and compare
 * byte for byte. ExpectNormalEnd takes the joined text as a prefix of the real output and examines
 * the rest as statistics.
 */
#include "support/Reports.h"

#include <gtest/gtest.h>

#include <cstdio>

std::string HeaderLine(std::string_view type, long long length) {
  char number[32];
  // 13 becomes five spaces and "13"; numbers wider than seven columns are not cut.
  std::snprintf(number, sizeof number, "%7lld", length);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a
  // literal + std::string chain here.
  std::string line = "\"";
  line.append(type);
  line += '"';
  line += number;
  line += " bytes\n";
  return line;
}

std::string WarnYes(std::string_view message) {
  return "!!! " + std::string(message) + "\n" + std::string(Prompt) + std::string(Blank);
}

std::string WarnNo(std::string_view message) {
  return "!!! " + std::string(message) + "\n" + std::string(Prompt) + "*** Halted.\n";
}

std::string WarnQuiet(std::string_view message) { return "!!! " + std::string(message) + "\n"; }

std::string Fatal(std::string_view message) { return "*** " + std::string(message) + "\n"; }

void ExpectNormalEnd(const std::string& output, int exitCode, const std::string& walkReport) {
  EXPECT_EQ(exitCode, 0);
  // Leaves the function when the output is too short, since substr from walkReport.size() would
  // then throw.
  ASSERT_GE(output.size(), walkReport.size()) << output;
  EXPECT_EQ(output.substr(0, walkReport.size()), walkReport);
  std::string statistics = output.substr(walkReport.size());
  EXPECT_EQ(statistics.rfind("Filter usage statistics:\n", 0), 0u) << statistics;
  EXPECT_TRUE(statistics.size() >= 5 && statistics.substr(statistics.size() - 5) == "-Ok-\n")
      << statistics;
}
