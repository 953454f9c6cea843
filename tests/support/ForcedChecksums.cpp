// The whole suite with the checksum paths forced: before the first test,
// VARNLEX_TEST_FORCE_CHECKSUMS (read here, by the test binary only) names
// a path per unit, comma-separated, e.g. "fold,avx2" or "table,scalar":
//   CRC-32: table, fold, foldwide    Adler-32: scalar, sse2, ssse3, avx2
// A unit not named keeps its lazy choice. A path this processor lacks
// skips every test (nothing forced could be tested); an unknown name fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "chunks/Crc32Paths.h"
#include "imagedata/Adler32Paths.h"

namespace {

class ForcedChecksums : public ::testing::Environment {
public:
  void SetUp() override {
    const char* setting = std::getenv("VARNLEX_TEST_FORCE_CHECKSUMS");
    if (setting == nullptr || *setting == '\0') return;
    std::istringstream names(setting);
    for (std::string name; std::getline(names, name, ',');) {
      bool known = true;
      bool forced = false;
      if (name == "table") forced = ForceCrc32Path(Crc32Path::Table);
      else if (name == "fold") forced = ForceCrc32Path(Crc32Path::Fold);
      else if (name == "foldwide") forced = ForceCrc32Path(Crc32Path::FoldWide);
      else if (name == "scalar") forced = ForceAdler32Path(Adler32Path::Scalar);
      else if (name == "sse2") forced = ForceAdler32Path(Adler32Path::Sse2);
      else if (name == "ssse3") forced = ForceAdler32Path(Adler32Path::Ssse3);
      else if (name == "avx2") forced = ForceAdler32Path(Adler32Path::Avx2);
      else known = false;
      if (!known) FAIL() << "VARNLEX_TEST_FORCE_CHECKSUMS: unknown path \"" << name << "\"";
      if (!forced) GTEST_SKIP() << "this processor has no " << name << " path";
    }
  }
};

[[maybe_unused]] ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new ForcedChecksums);

}  // namespace
