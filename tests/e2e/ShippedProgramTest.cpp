// The program as it ships: a release build carries no symbol table and no
// debug sections (read from its ELF section headers).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(ShippedProgram, ReleaseBuildIsStripped) {
  if (!VARNLEX_RELEASE_PROGRAM) GTEST_SKIP() << "not a release build: symbols are kept";
  std::ifstream in(VARNLEX_BINARY, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(image.size(), 64u);
  ASSERT_EQ(image.substr(0, 5), "\x7f" "ELF\x02");  // 64-bit
  auto number = [&](std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
      value = value << 8 | static_cast<unsigned char>(image.at(at + static_cast<std::size_t>(i)));
    return static_cast<std::size_t>(value);
  };
  std::size_t headers = number(0x28, 8), entrySize = number(0x3A, 2), count = number(0x3C, 2);
  std::size_t namesHeader = headers + entrySize * number(0x3E, 2);
  std::size_t names = number(namesHeader + 0x18, 8);
  ASSERT_GT(count, 3u);
  bool codeFound = false;  // the headers were read right
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t header = headers + entrySize * i;
    std::string name = image.c_str() + names + number(header, 4);
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.starts_with(".debug") || name == ".symtab" || name == ".strtab");
    codeFound = codeFound || name == ".text";
  }
  EXPECT_TRUE(codeFound);
}

}  // namespace
