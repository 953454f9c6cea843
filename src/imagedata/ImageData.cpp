// Placeholder until the image data reader lands.
#include "imagedata/ImageData.h"
#include "chunks/ChunkStream.h"
ImageDataRecord ImageData;
void HandleIDAT() { FinishChunk(); }
std::uint8_t NextIdatByte() { return 0; }
std::int16_t FlushWindow(std::uint16_t) { return 0; }
void ResetImageData() { ImageData = ImageDataRecord{}; }
