// Placeholder until the handlers are written: each passes over its chunk.
#include "checkers/Animation.h"

#include "chunks/ChunkStream.h"

void HandleACTL() { FinishChunk(); }
void HandleFCTL() { FinishChunk(); }
void HandleFDAT() { FinishChunk(); }
void CheckAnimationAtEnd() {}
void ResetAnimation() {}
