// PNG files written by libpng, a real encoder, into memory: for the tests
// of what such files hold and how they check.
#ifndef VARNLEX_TESTS_SUPPORT_LIBPNGWRITER_H
#define VARNLEX_TESTS_SUPPORT_LIBPNGWRITER_H

#include <png.h>

#include <functional>

#include "support/PngBuilder.h"

// Gives write a new write struct and info struct whose output goes to the
// bytes returned; write sets the header and the chunks and writes the
// image and the end. A libpng error fails the test and returns no bytes.
Bytes WriteWithLibpng(const std::function<void(png_structp, png_infop)>& write);

#endif
