// Placeholder handlers: pass the chunk over with its CRC test.
#include "checkers/ModificationTime.h"
#include "chunks/ChunkStream.h"
void HandleTIME() { FinishChunk(); }
