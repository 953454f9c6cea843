// The scanline walk of one animation frame: the frame's own width and
// height, the image's colour type, bit depth and interlace method. Only the
// filter type bytes are looked at, and they are counted apart from the
// image's FilterStats. Owns the frame walk's position.
#ifndef VARNLEX_IMAGEDATA_FRAMEWALK_H
#define VARNLEX_IMAGEDATA_FRAMEWALK_H

#include <cstdint>

// Puts the walk at the first scanline of a width x height frame (unsigned
// 32-bit values); without an image header the frame has no scanlines.
void StartFrameWalk(std::int64_t width, std::int64_t height);
void WalkFrameScanlines(const std::uint8_t* bytes, std::uint32_t count);
// Scanlines of the frame walked so far whose filter type byte is 5 or more.
std::int64_t FrameIllegalFilters();

#endif
