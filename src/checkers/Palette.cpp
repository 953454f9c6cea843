// Placeholder handlers: pass the chunk over with its CRC test.
#include "checkers/Palette.h"
#include "chunks/ChunkStream.h"
std::uint32_t PaletteSize = 0;
void ResetPalette() { PaletteSize = 0; }
void HandlePLTE() { FinishChunk(); }
void HandleHIST() { FinishChunk(); }
