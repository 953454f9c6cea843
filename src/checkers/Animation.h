// The animation chunks: acTL, fcTL and fdAT. One sequence counter runs over
// fcTL and fdAT chunks in file order; a frame opened by fcTL is open until
// its image data (IDAT for a frame before the image data, else the stream
// of the fdAT chunks that follow) has been read.
#ifndef VARNLEX_CHECKERS_ANIMATION_H
#define VARNLEX_CHECKERS_ANIMATION_H

#include <cstdint>

void HandleACTL();
void HandleFCTL();
void HandleFDAT();
// Called by the image stream's reader as it starts: an open frame takes the
// image data as its own.
void FrameGetsImageData();
// The IEND tests of the animation (an open frame without data, the frame count).
void CheckAnimationAtEnd();
// The frame count of the first acTL chunk that was decoded; false when
// none was.
bool ActlFrameCount(std::uint32_t& frames);

void ResetAnimation();

#endif
