// Placeholder until the handlers are written: each passes over its chunk.
#include "checkers/ColorSpace.h"

#include "chunks/ChunkStream.h"

void HandleSRGB() { FinishChunk(); }
void HandleCICP() { FinishChunk(); }
void HandleMDCV() { FinishChunk(); }
void HandleCLLI() { FinishChunk(); }
void CheckColorSpaceAtEnd() {}
void ResetColorSpace() {}
