// The animation chunks: acTL, fcTL and fdAT.
#ifndef VARNLEX_CHECKERS_ANIMATION_H
#define VARNLEX_CHECKERS_ANIMATION_H

void HandleACTL();
void HandleFCTL();
void HandleFDAT();
// The IEND tests of the animation (an open frame without data, the frame count).
void CheckAnimationAtEnd();
void ResetAnimation();

#endif
