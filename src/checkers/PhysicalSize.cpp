// Placeholder handlers: pass the chunk over with its CRC test.
#include "checkers/PhysicalSize.h"
#include "chunks/ChunkStream.h"
void HandlePHYS() { FinishChunk(); }
void HandleOFFS() { FinishChunk(); }
