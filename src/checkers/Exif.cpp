// Placeholder until the handlers are written: each passes over its chunk.
#include "checkers/Exif.h"

#include "chunks/ChunkStream.h"

void HandleEXIF() { FinishChunk(); }
