// The file name as the report shows it, and the program name cut for the
// usage line: control characters and bytes that are not valid UTF-8 never
// reach the terminal; valid UTF-8 is neither replaced nor split.
#include <gtest/gtest.h>

#include <string>

#include "driver/Driver.h"

namespace {

struct NameCase {
  const char* label;
  std::string name;
  std::string shown;
};

TEST(ShownFileName, ControlsAndInvalidUtf8ShowAsQuestionMarks) {
  for (const NameCase& c : {
           NameCase{"plain ASCII", "/a/b c~.png", "/a/b c~.png"},
           NameCase{"escape sequence", "/a/\x1b[2Jx.png", "/a/?[2Jx.png"},
           NameCase{"line end and tab", "/a/x\ny\tz.png", "/a/x?y?z.png"},
           NameCase{"NUL and DEL", std::string("/a/\0\x7f.png", 9), "/a/??.png"},
           NameCase{"C1 controls, one mark each", "/a/\xc2\x80\xc2\x9b\xc2\x9f.png", "/a/???.png"},
           NameCase{"first after C1 stays", "/a/\xc2\xa0\xc3\xa9.png", "/a/\xc2\xa0\xc3\xa9.png"},
           NameCase{"valid 3 and 4 bytes", "/\xe2\x82\xac\xf0\x9f\x98\x80.png",
                    "/\xe2\x82\xac\xf0\x9f\x98\x80.png"},
           NameCase{"Latin-1 byte", "/caf\xe9.png", "/caf?.png"},
           NameCase{"stray continuation", "/\x80\xbf.png", "/??.png"},
           NameCase{"overlong slash", "/\xc0\xaf.png", "/??.png"},
           NameCase{"overlong 3 bytes", "/\xe0\x80\xaf.png", "/???.png"},
           NameCase{"surrogate", "/\xed\xa0\x80.png", "/???.png"},
           NameCase{"beyond U+10FFFF", "/\xf4\x90\x80\x80.png", "/????.png"},
           NameCase{"cut short at the end", "/x\xe2\x82", "/x??"},
           NameCase{"cut short before ASCII", "/\xe2\x82.png", "/??.png"},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ShownFileName(c.name), c.shown);
  }
}

TEST(CutToCharacters, EightCharactersOfUtf8NeverSplit) {
  struct Case {
    std::string text;
    std::string cut;
  };
  for (const Case& c : {Case{"checkerlongname", "checkerl"}, Case{"short", "short"},
                        // 7 ASCII letters, then a 2-byte letter whole.
                        Case{"abcdefg\xc3\xa9xyz", "abcdefg\xc3\xa9"},
                        // Eight 3-byte characters: 24 bytes.
                        Case{std::string(9 * 3, 'x').replace(0, 27, "\xe6\xa3\x80\xe6\xa3\x80"
                                                                    "\xe6\xa3\x80\xe6\xa3\x80"
                                                                    "\xe6\xa3\x80\xe6\xa3\x80"
                                                                    "\xe6\xa3\x80\xe6\xa3\x80"
                                                                    "\xe6\xa3\x80"),
                             "\xe6\xa3\x80\xe6\xa3\x80\xe6\xa3\x80\xe6\xa3\x80"
                             "\xe6\xa3\x80\xe6\xa3\x80\xe6\xa3\x80\xe6\xa3\x80"},
                        // Invalid bytes count one each.
                        Case{"\xff\xfe" "abcdefgh", "\xff\xfe" "abcdef"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::string(CutToCharacters(c.text, 8)), c.cut);
  }
}

}  // namespace
