// The example file of every known chunk type (written by
// make_every_chunk.py): no warning, each chunk before the image data decoded
// as the generator wrote it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "checkers/CheckerReport.h"

namespace {

// The example file is read from the source tree, run through the checker as a whole, and the
// output up to the first IDAT chunk is compared with one long expected text. Because that text is
// continuous, a stray warning, a missing chunk or a changed chunk order fails the test as surely
// as a wrong value.
TEST(EveryChunkExample, ChunksBeforeTheImageDataReadClean) {
  // Binary mode matters: the PNG signature contains CR LF, which text mode would alter on Windows.
  std::ifstream in(std::string(VARNLEX_SOURCE_DIR) + "/examples/every_chunk.png", std::ios::binary);
  // ASSERT ends the test here, so a missing file is not followed by a long text difference.
  ASSERT_TRUE(in) << "examples/every_chunk.png is missing";
  // The extra parentheses keep this from being parsed as a function declaration.
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string output = RunInProcess(file).Output;
  // Without an IDAT header find gives npos and the whole output is compared. Lengths follow from
  // the 20 colours: 60 bytes of PLTE, 20 of tRNS, 40 of hIST.
  EXPECT_EQ(output.substr(0, output.find("\"IDAT\"")),
            "Input file: " + TestFileName + "\n" + Header("IHDR", 13) +
                "   Width:    20\n"
                "   Height:    5\n"
                "   Bit depth: 8 (max. 256 values/sample)\n"
                "   Color type: 3 (color mapped)\n"
                "   Compression method: 0 (deflate/32K)\n"
                "   Filter type: 0 (adaptive/5)\n"
                "   Interlace type: 0 (none)\n" +
                CrcOk + Header("gAMA", 4) + "   Image gamma is 0.45.\n" + CrcOk +
                Header("cHRM", 32) +
                "   White Point X: 0.31.\n"
                "   White Point Y: 0.33.\n"
                "     Red X: 0.64.\n"
                "     Red Y: 0.33.\n"
                "   Green X: 0.30.\n"
                "   Green Y: 0.60.\n"
                "    Blue X: 0.15.\n"
                "    Blue Y: 0.06.\n" +
                CrcOk + Header("sBIT", 3) +
                "   Significant bits (R):  5\n"
                "   Significant bits (G):  6\n"
                "   Significant bits (B):  5\n" +
                CrcOk + Header("PLTE", 60) + "   20 colors defined.\n" + CrcOk + Header("tRNS", 20) +
                "   255,245,235,225,215,205,195,185,175,165,155,145,135,125,115,105\n"
                "    95, 85, 75, 65\n" +
                CrcOk + Header("bKGD", 1) + "   Background color index: 0\n" + CrcOk +
                Header("hIST", 40) + CrcOk + Header("pHYs", 9) +
                "   X:  28.35 dpcm =  72.01 dpi\n"
                "   Y:  28.35 dpcm =  72.01 dpi\n"
                "   => X/Y ascpect ratio = 1.000\n" +
                CrcOk + Header("oFFs", 9) +
                "   X offset:  1.270 cm = 0.500\"\n"
                "   Y offset:  2.540 cm = 1.000\"\n" +
                CrcOk + Header("tEXt", 37) + CrcOk + Header("zTXt", 44) + CrcOk);
}

}  // namespace
