// The palette and histogram chunks: PLTE records PaletteSize, hIST is tested
// for place and length only.
#ifndef VARNLEX_CHECKERS_PALETTE_H
#define VARNLEX_CHECKERS_PALETTE_H

#include <cstdint>

// Entries of the latest PLTE chunk (declared length div 3), 0 until one.
extern constinit thread_local std::uint32_t PaletteSize;

void HandlePLTE();
void HandleHIST();
void ResetPalette();

#endif
