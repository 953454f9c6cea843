// The --brief and --json forms of a verdict, and the JSON string escapes
// (the lines of real runs go through a JSON parser in ManyFilesTest).
#include <gtest/gtest.h>

#include "driver/Verdict.h"

namespace {

// Each expected value includes the enclosing quotes, which JsonString adds itself.
TEST(Verdict, JsonStringsEscapeWhatJsonMustAndStayValidUtf8) {
  struct Case {
    std::string Text;
    std::string Json;
  };
  for (const Case& c : {Case{"plain", "\"plain\""}, Case{"q\"b\\", "\"q\\\"b\\\\\""},
                        Case{"t\tn\nz\x1f", "\"t\\u0009n\\u000az\\u001f\""},
                        Case{"del\x7f", "\"del\\u007f\""},
                        Case{"c1\xc2\x85", "\"c1\\u0085\""},
                        Case{"caf\xc3\xa9", "\"caf\xc3\xa9\""},
                        Case{"bad\xff", "\"bad\xef\xbf\xbd\""},
                        Case{"cut\xe2\x82", "\"cut\xef\xbf\xbd\xef\xbf\xbd\""}}) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(JsonString(c.Text), c.Json);
  }
}

// One Verdict is changed step by step, so every expectation also rests on the fields set before
// it.
TEST(Verdict, BriefLinesOfEachStatus) {
  Verdict v;
  v.Name = "/d/a.png";
  EXPECT_EQ(BriefLine(v), "/d/a.png: ok\n");
  v.Warnings = 1;
  v.FirstWarning = "First.";
  // Differs from FirstWarning to show which one a line quotes: the warning lines the first, the
  // halted line the last.
  v.LastWarning = "Second.";
  v.Exit = 1;
  EXPECT_EQ(BriefLine(v), "/d/a.png: 1 warning: First.\n");
  v.Warnings = 2;
  EXPECT_EQ(BriefLine(v), "/d/a.png: 2 warnings: First.\n");
  // Warnings is still 2 here: exit code 20 outranks the count.
  v.Exit = 20;
  v.FatalText = "Premature end of file.";
  EXPECT_EQ(BriefLine(v), "/d/a.png: failed: Premature end of file.\n");
  v.FatalText = "Halted.";
  v.Halted = true;
  EXPECT_EQ(BriefLine(v), "/d/a.png: halted: Second.\n");
}

TEST(Verdict, JsonLineWithImageFramesAndTruncation) {
  Verdict v;
  v.Name = "n";
  v.Exit = 20;
  v.FatalText = "Fatal.";
  // The count is printed as stored, not taken from Messages, which holds just one warning.
  v.Warnings = 1001;
  v.Truncated = true;
  v.Messages.push_back({false, "W.", true, "tEXt", 33});
  // Without a chunk and with offset -1, both keys stay in the line as null.
  v.Messages.push_back({true, "Fatal.", false, "", -1});
  v.HasImage = true;
  // The largest 32-bit width must print unsigned, not as -1.
  v.Image = {4294967295u, 2, 16, 6, 1};
  v.HasFrames = true;
  v.Frames = 3;
  EXPECT_EQ(JsonLine(v),
            "{\"file\": \"n\", \"status\": \"failed\", \"exit\": 20, \"warnings\": 1001, \"messages\": "
            "[{\"level\": \"warning\", \"text\": \"W.\", \"chunk\": \"tEXt\", \"offset\": 33}, "
            "{\"level\": \"fatal\", \"text\": \"Fatal.\", \"chunk\": null, \"offset\": null}], "
            "\"truncated\": true, \"image\": {\"width\": 4294967295, \"height\": 2, \"bit_depth\": 16, "
            "\"color_type\": 6, \"interlace\": 1}, \"frames\": 3}\n");
}

}  // namespace
