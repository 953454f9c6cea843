#include "support/LibpngWriter.h"

// Named here too: a build without libpng leaves out the sources that
// include it by name.
#include <gtest/gtest.h>
#include <png.h>

namespace {

void AppendToBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void NoFlush(png_structp) {}

}  // namespace

Bytes WriteWithLibpng(const std::function<void(png_structp, png_infop)>& write) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng failed";
    return {};
  }
  png_set_write_fn(png, &out, AppendToBytes, NoFlush);
  write(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}
