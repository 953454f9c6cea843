// The two-byte zlib header (RFC 1950) that opens every compressed stream of
// a PNG file: the image stream and the streams inside chunks.
#ifndef VARNLEX_IMAGEDATA_ZLIBHEADER_H
#define VARNLEX_IMAGEDATA_ZLIBHEADER_H

#include <cstdint>

// Warns about each of the four header faults the checker knows (check
// value, method, window size, preset dictionary bit). With printLines, the
// "CMF/FLG" line and the compression level line are printed too, in the
// places the image stream's report has them. Returns true when no test
// warned.
bool CheckZlibHeader(std::uint8_t cmf, std::uint8_t flg, bool printLines);

#endif
