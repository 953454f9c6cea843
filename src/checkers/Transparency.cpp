// Placeholder handlers: pass the chunk over with its CRC test.
#include "checkers/Transparency.h"
#include "chunks/ChunkStream.h"
void HandleTRNS() { FinishChunk(); }
void HandleBKGD() { FinishChunk(); }
