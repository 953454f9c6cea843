// DefaultExtension on names already expanded: only a "." in the last path
// component counts as an extension, and the name is never cut.
#include <gtest/gtest.h>

#include <string>

#include "driver/Driver.h"

namespace {

TEST(DefaultExtension, AddedOnlyWhenTheLastComponentHasNoDot) {
  struct Case {
    std::string name;
    std::string result;
  };
  const std::string longName = "/" + std::string(100, 'n');
  for (const Case& c : {Case{"/a/b", "/a/b.PNG"}, Case{"/a/b.png", "/a/b.png"},
                        Case{"/a/b.", "/a/b."}, Case{"/a.d/b", "/a.d/b.PNG"},
                        Case{"/a/.hidden", "/a/.hidden"}, Case{"/dir/", "/dir/.PNG"},
                        Case{"/", "/.PNG"}, Case{"b", "b.PNG"}, Case{"", ".PNG"},
                        Case{"/x.tar.gz", "/x.tar.gz"}, Case{longName, longName + ".PNG"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DefaultExtension(c.name, "PNG"), c.result);
  }
}

}  // namespace
