// The libdeflate-based reference checker (RefCheck.h has the checks it shares
// with the zlib-based one), written the way libdeflate is meant to be used:
// libdeflate_crc32 on every buffer span of a chunk; the IDAT data gathered
// into one buffer (reserved at the file's size), then one
// libdeflate_zlib_decompress_ex call into one output buffer of exactly the
// size the IHDR geometry asks for, which is then walked. The _ex form is used
// only to learn how much input the stream took, so bytes after its end are
// found as the zlib-based checker finds them.
//
// Usage: RefCheckLibdeflate FILE
#include <libdeflate.h>

#include <cstdlib>

#include "RefCheck.h"

namespace {

class LibdeflateBackend {
 public:
  explicit LibdeflateBackend(std::uint64_t fileSize) {
    compressed_.reserve(static_cast<std::size_t>(fileSize));
  }

  std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    return libdeflate_crc32(crc, p, n);
  }

  void Data(const std::uint8_t* p, std::size_t n, refcheck::ScanlineWalk&, refcheck::Failures&) {
    compressed_.insert(compressed_.end(), p, p + n);
  }

  refcheck::Decompressed Finish(refcheck::ScanlineWalk& walk, refcheck::Failures& fail) {
    refcheck::Decompressed result;
    if (!walk.Started()) return result;
    std::size_t size = static_cast<std::size_t>(walk.Expected());
    refcheck::Buffer out(size == 0 ? 1 : size);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr) {
      std::fprintf(stderr, "RefCheckLibdeflate: out of memory\n");
      std::exit(2);
    }
    std::size_t taken = 0, produced = 0;
    libdeflate_result ret = libdeflate_zlib_decompress_ex(
        decompressor, compressed_.data(), compressed_.size(), out.data(), size, &taken, &produced);
    libdeflate_free_decompressor(decompressor);
    switch (ret) {
      case LIBDEFLATE_SUCCESS:
        result.StreamEnded = true;
        result.Bytes = produced;
        result.AfterStream = compressed_.size() - taken;
        walk.Take(out.data(), produced);
        break;
      case LIBDEFLATE_INSUFFICIENT_SPACE:
        // More image data than the geometry holds (how much is not known).
        fail("inflate", "more data than the image holds");
        result.Failed = true;
        break;
      default:
        fail("inflate", "bad data (or the stream ends early, or a wrong Adler-32)");
        result.Failed = true;
        break;
    }
    return result;
  }

 private:
  std::vector<std::uint8_t> compressed_;
};

}  // namespace

int main(int argc, char** argv) {
  return refcheck::Run<LibdeflateBackend>("RefCheckLibdeflate", argc, argv);
}
