// The iCCP handler: the profile name, then the ICC profile as a zlib
// stream. Of the profile only its 128-byte header and the tag count after
// it are looked at (ICC.1, section 7.2): the size field, the "acsp"
// signature and the data colour space, which must be the image's. Keeps
// the first bytes of the profile being decompressed.
#include "checkers/ColorProfile.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "checkers/EmbeddedStream.h"
#include "checkers/ImageHeader.h"
#include "checkers/Keyword.h"
#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"

namespace {

constexpr std::size_t ProfileHeaderSize = 132;  // the header and the tag count
constexpr std::size_t SignatureAt = 36;         // "acsp"
constexpr std::size_t ColourSpaceAt = 16;       // "RGB ", "GRAY", ...

struct ProfileCapture {
  std::array<std::uint8_t, ProfileHeaderSize> Bytes{};
  std::size_t Count = 0;  // of Bytes filled
};
constinit thread_local ProfileCapture profile;

void TakeProfileBytes(const std::uint8_t* bytes, std::size_t count) {
  std::size_t step = std::min(count, ProfileHeaderSize - profile.Count);
  std::memcpy(profile.Bytes.data() + profile.Count, bytes, step);
  profile.Count += step;
}

constexpr ChunkContentTests ProfileHeader = {TakeProfileBytes, nullptr};

bool FieldIs(std::size_t at, std::string_view value) {
  return std::memcmp(profile.Bytes.data() + at, value.data(), 4) == 0;
}

// The data colour space a profile of this image must have; empty for a
// colour type that IHDR's own test refuses.
std::string_view ExpectedColourSpace() {
  switch (ImageHeader.ColorType) {
    case 0:
    case 4:
      return "GRAY";
    case 2:
    case 3:
    case 6:
      return "RGB ";
    default:
      return {};
  }
}

// The tests stop at the first that fails.
void CheckProfileHeader(std::int64_t size) {
  if (size < static_cast<std::int64_t>(ProfileHeaderSize)) {
    AskContinue("ICC profile is shorter than its header.");
    return;
  }
  std::uint32_t declared = BigEndian32(profile.Bytes.data());
  if (declared != size) {
    AskContinue(Text("ICC profile size field says ") + LongStr(declared) + " bytes.");
    return;
  }
  if (!FieldIs(SignatureAt, "acsp")) {
    AskContinue("ICC profile signature is not acsp.");
    return;
  }
  std::string_view expected = ExpectedColourSpace();
  if (!expected.empty() && !FieldIs(ColourSpaceAt, expected))
    AskContinue("ICC profile colour space does not match the color type.");
}

}  // namespace

void HandleICCP() {
  CheckChunkOnce();
  if (IsSeen("IDAT")) AskContinue("Must be before IDAT chunks.");
  if (IsSeen("PLTE")) AskContinue("Must be before PLTE chunk.");
  if (IsSeen("sRGB")) AskContinue("iCCP and sRGB chunks must not both appear.");

  KeywordRecord name;
  if (ReadKeyword(name)) {
    PrintLine(Text("   Profile name: ") + Latin1Str(name.View()));
    std::uint8_t method = 0;
    if (CurrentChunk.BytesLeft == 0) {
      AskContinue("Missing field in iCCP chunk.");
    } else {
      ReadChunkData(&method, 1);
      if (CheckCompressionMethod(method)) {
        profile = ProfileCapture{};
        EmbeddedStreamResult result = CheckEmbeddedStream(ProfileHeader);
        if (result.Clean) {
          PrintLine(Text("   ICC profile: ") + LongStr(result.BytesDecompressed) + " bytes.");
          CheckProfileHeader(result.BytesDecompressed);
        }
      }
    }
  }
  FinishChunk();
}
