// The scanline walk over the decompressed bytes and the filter statistics.
// Owns FilterStats; the walk position lives in ImageData.
#ifndef VARNLEX_IMAGEDATA_SCANLINES_H
#define VARNLEX_IMAGEDATA_SCANLINES_H

#include <array>
#include <cstdint>

// Scanlines by filter type byte: 0..4, then every byte of 5 or more.
extern constinit thread_local std::array<std::int64_t, 6> FilterStats;
// Whether the filter table's rows are formatted. A run whose report text
// is dropped (one verdict line per file) leaves them out: the rows warn of
// nothing, and their exact decimal shares are most of a small file's
// formatting time.
extern constinit thread_local bool FilterTableWanted;

// Puts the walk at the first row of the first pass; with no image header
// (no row buffer) the walk is complete at once and counts nothing.
void StartScanlineWalk();
void WalkScanlines(const std::uint8_t* bytes, std::uint32_t count);
void CountFilter();
void PrintFilterStats();

void ResetScanlines();

#endif
