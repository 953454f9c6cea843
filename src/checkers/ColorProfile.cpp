// The iCCP handler: the profile name, then the ICC profile as a zlib
// stream. Of the profile only its 128-byte header and the tag count after
// it are looked at (ICC.1, section 7.2): the size field, the "acsp"
// signature, the data colour space, which must be the image's, the class,
// the connection space and the rendering intent. Keeps
// the first bytes of the profile being decompressed.
#include "checkers/ColorProfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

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
constexpr std::size_t ClassAt = 12;             // the profile/device class
constexpr std::size_t ConnectionSpaceAt = 20;   // "XYZ " or "Lab "
constexpr std::size_t IntentAt = 64;            // big-endian, 0 to 3

// The classes ICC.1 defines: input, display, output, device link, colour
// space, abstract, named colour.
constexpr std::array<std::string_view, 7> ProfileClasses = {"scnr", "mntr", "prtr", "link",
                                                            "spac", "abst", "nmcl"};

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
  if (!expected.empty() && !FieldIs(ColourSpaceAt, expected)) {
    AskContinue("ICC profile colour space does not match the color type.");
    return;
  }
  bool knownClass = std::any_of(ProfileClasses.begin(), ProfileClasses.end(),
                                [](std::string_view name) { return FieldIs(ClassAt, name); });
  if (!knownClass) {
    AskContinue("ICC profile class is unknown.");
    return;
  }
  // A device link has no connection space: the field names its output
  // colour space instead.
  if (!FieldIs(ClassAt, "link") && !FieldIs(ConnectionSpaceAt, "XYZ ") &&
      !FieldIs(ConnectionSpaceAt, "Lab ")) {
    AskContinue("ICC profile connection space is not XYZ or Lab.");
    return;
  }
  if (BigEndian32(profile.Bytes.data() + IntentAt) > 3)
    AskContinue("ICC profile rendering intent is invalid.");
}

}  // namespace

void HandleICCP() {
  CheckChunkOnce();
  if (IsSeen("IDAT")) AskContinue("Must be before IDAT chunks.");
  if (IsSeen("PLTE")) AskContinue("Must be before PLTE chunk.");
  if (IsSeen("sRGB")) AskContinue("iCCP and sRGB chunks should not both appear.");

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
