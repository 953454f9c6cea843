// Placeholder until the handlers are written: each passes over its chunk.
#include "checkers/TextChunks.h"

#include "chunks/ChunkStream.h"

void HandleTEXT() { FinishChunk(); }
void HandleZTXT() { FinishChunk(); }
void HandleITXT() { FinishChunk(); }
