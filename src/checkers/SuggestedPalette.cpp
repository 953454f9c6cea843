// Placeholder until the handlers are written: each passes over its chunk.
#include "checkers/SuggestedPalette.h"

#include "chunks/ChunkStream.h"

void HandleSPLT() { FinishChunk(); }
void ResetSuggestedPalette() {}
