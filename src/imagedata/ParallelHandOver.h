// The parallel image-data check, its last stage: what the chain proved goes
// to the program, as a report or as a hand-over to the sequential path.
//
// Contract:
// - ReportCheckedStream: for a stream the chain proved whole and right
//   (every CRC, the trailer where the byte-at-a-time reader finds it and
//   right, the expected count, no surplus bytes, no chunk border where the
//   Inflater's last fetch could fall), prints the lines the sequential path
//   prints, in its order, and leaves its state, read buffer included. On
//   false nothing has been printed or changed.
// - PrepareHandOver: for any other stream, keeps what the chain proved (a
//   block boundary, the 32 KiB before it, the count, Adler-32 and filter
//   counts up to it); false when it proved nothing worth keeping. Nothing
//   of the program's state changes.
// - InflateHandedOver, called by the sequential path's stream reader in
//   place of Inflate (after the zlib header, with the counts started and
//   the Inflater's operations installed): takes the input up to the
//   boundary through those operations, so every chunk line and warning of
//   that stretch comes from the sequential reader itself at its moment;
//   sets the counts and the scanline walk to the sequential path's at the
//   last window flush before the boundary; then resumes the Inflater at the
//   boundary, or, at the end of the final block, returns 0 as Inflate would.
//   From there on the report is the sequential path's byte for byte.
#ifndef VARNLEX_IMAGEDATA_PARALLELHANDOVER_H
#define VARNLEX_IMAGEDATA_PARALLELHANDOVER_H

#include <cstdint>

#include "imagedata/ParallelChunks.h"
#include "imagedata/ParallelPieces.h"

namespace ParallelCheck {

bool ReportCheckedStream(ChunkMap& map, const Geometry& geometry, const ParallelRun& run,
                         std::uint8_t cmf, std::uint8_t flg, std::int64_t firstData);

bool PrepareHandOver(const ChunkMap& map, const Geometry& geometry, const ParallelRun& run);

// The stream bit where the prepared hand-over resumes (for tests).
std::uint64_t HandOverBit();

}  // namespace ParallelCheck

std::int16_t InflateHandedOver();

#endif
