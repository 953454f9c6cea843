// Placeholder until the handlers are written: each passes over its chunk.
#include "checkers/ColorProfile.h"

#include "chunks/ChunkStream.h"

void HandleICCP() { FinishChunk(); }
