// Placeholder handlers: pass the chunk over with its CRC test.
#include "checkers/Gamma.h"
#include "chunks/ChunkStream.h"
void HandleGAMA() { FinishChunk(); }
void HandleCHRM() { FinishChunk(); }
void HandleSBIT() { FinishChunk(); }
