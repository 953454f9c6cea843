// The zlib-based reference checker (RefCheck.h has the checks it shares with
// the libdeflate-based one): zlib's crc32 on every buffer span of a chunk,
// and the image data streamed through zlib's inflate into a 1 MiB output
// buffer, one inflate call per span of at least 256 KiB of image data, the
// output walked as it comes.
//
// Usage: RefCheck FILE
#include "RefCheck.h"

#include <zlib.h>

#include <cstdlib>

namespace {

constexpr std::size_t OutputBlock = std::size_t{1} << 20;
constexpr std::size_t StagingBlock = std::size_t{1} << 18;

class ZlibBackend {
 public:
  explicit ZlibBackend(std::uint64_t /*fileSize*/) : out_(OutputBlock), staging_(StagingBlock) {
    std::memset(&zs_, 0, sizeof zs_);
    if (inflateInit(&zs_) != Z_OK) {
      std::fprintf(stderr, "RefCheck: inflateInit failed\n");
      std::exit(2);
    }
  }
  ~ZlibBackend() { inflateEnd(&zs_); }
  ZlibBackend(const ZlibBackend&) = delete;
  ZlibBackend& operator=(const ZlibBackend&) = delete;

  std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32_z(crc, p, n));
  }

  // Small IDAT chunks are gathered into larger spans first: each inflate
  // call ends by saving up to 32 KiB of its output as the window, a cost
  // paid per call, which many 8 KiB calls would pay needlessly.
  void Data(const std::uint8_t* p, std::size_t n, refcheck::ScanlineWalk& walk,
            refcheck::Failures& fail) {
    if (staged_ == 0 && n >= staging_.size()) {
      Inflate(p, n, walk, fail);
      return;
    }
    while (n > 0) {
      std::size_t take = std::min(n, staging_.size() - staged_);
      std::memcpy(staging_.data() + staged_, p, take);
      staged_ += take;
      p += take;
      n -= take;
      if (staged_ == staging_.size()) {
        Inflate(staging_.data(), staged_, walk, fail);
        staged_ = 0;
      }
    }
  }

  refcheck::Decompressed Finish(refcheck::ScanlineWalk& walk, refcheck::Failures& fail) {
    if (staged_ != 0) Inflate(staging_.data(), staged_, walk, fail);
    staged_ = 0;
    return result_;
  }

 private:
  // One span of IDAT data through inflate, draining all output it makes.
  void Inflate(const std::uint8_t* p, std::size_t n, refcheck::ScanlineWalk& walk,
               refcheck::Failures& fail) {
    if (result_.StreamEnded || result_.Failed) {
      result_.AfterStream += n;
      return;
    }
    zs_.next_in = const_cast<Bytef*>(p);
    zs_.avail_in = static_cast<uInt>(n);
    do {
      zs_.next_out = out_.data();
      zs_.avail_out = static_cast<uInt>(out_.size());
      int ret = inflate(&zs_, Z_NO_FLUSH);
      std::size_t produced = out_.size() - zs_.avail_out;
      result_.Bytes += produced;
      walk.Take(out_.data(), produced);
      if (ret == Z_STREAM_END) {
        result_.StreamEnded = true;
        result_.AfterStream += zs_.avail_in;
        return;
      }
      if (ret == Z_BUF_ERROR) return;  // no progress possible: needs more input
      if (ret != Z_OK) {
        fail("inflate", zs_.msg != nullptr ? zs_.msg : "error");
        result_.Failed = true;
        return;
      }
    } while (zs_.avail_in > 0 || zs_.avail_out == 0);
  }

  z_stream zs_;
  refcheck::Buffer out_;
  refcheck::Buffer staging_;
  std::size_t staged_ = 0;
  refcheck::Decompressed result_;
};

}  // namespace

int main(int argc, char** argv) { return refcheck::Run<ZlibBackend>("RefCheck", argc, argv); }
