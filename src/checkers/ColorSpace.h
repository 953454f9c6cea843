// The colour space chunks: sRGB, cICP, mDCV and cLLI.
#ifndef VARNLEX_CHECKERS_COLORSPACE_H
#define VARNLEX_CHECKERS_COLORSPACE_H

void HandleSRGB();
void HandleCICP();
void HandleMDCV();
void HandleCLLI();
// The IEND test of these chunks (mDCV without cICP).
void CheckColorSpaceAtEnd();
void ResetColorSpace();

#endif
