// The walk over all chunks to IEND, the table of known chunk types and the
// services all handlers share. Owns ChunkTable.
#ifndef VARNLEX_CHUNKS_CHUNKWALK_H
#define VARNLEX_CHUNKS_CHUNKWALK_H

#include <array>
#include <cstdint>
#include <string_view>

struct ChunkEntry {
  std::array<char, 4> Name;
  void (*Handler)();
  bool Seen;
};

inline constexpr int ChunkTypeCount = 26;
// Rows 1..26 in search order; FindChunk returns these numbers.
extern constinit thread_local std::array<ChunkEntry, ChunkTypeCount> ChunkTable;

inline constexpr std::array<std::uint8_t, 8> PngSignature = {137, 80, 78, 71, 13, 10, 26, 10};

// The row number (1..26) of the first row whose Name equals name byte for
// byte, or -1.
std::int16_t FindChunk(std::string_view name);
// True when the row of chunk type name is seen.
bool IsSeen(std::string_view name);
// Warns when BytesLeft differs from expected; returns BytesLeft as it stood.
std::int64_t CheckChunkLength(std::int32_t expected);
// Warns when the current chunk's type is seen already.
void CheckChunkOnce();

void WalkChunks();
void HandleIEND();

void ResetChunkWalk();

#endif
