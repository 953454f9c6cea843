// DefaultExtension on names already expanded: only a "." in the last path
// component counts as an extension, and the name is never cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/Driver.h"
#include "platform/Platform.h"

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
    // The cases are written with "/"; the scan stops at the platform's
    // own separator ("\\" on Windows).
    std::string name = c.name, result = c.result;
    std::replace(name.begin(), name.end(), '/', Platform::DirectorySeparator);
    std::replace(result.begin(), result.end(), '/', Platform::DirectorySeparator);
    SCOPED_TRACE(name);
    EXPECT_EQ(DefaultExtension(name, "PNG"), result);
  }
}

}  // namespace
