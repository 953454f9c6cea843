// Helpers of the chunk checker tests: small PNG files around the chunk under
// test and the cut-out of that chunk's part of the report, from its header
// line to its CRC line, warnings and prompts included.
#ifndef VARNLEX_TESTS_CHECKERS_CHECKERREPORT_H
#define VARNLEX_TESTS_CHECKERS_CHECKERREPORT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "support/InProcess.h"
#include "support/PngBuilder.h"

// Enough yes answers for every warning of a test file.
inline const KeyScript ManyYes(40, 'y');

// The report of the occurrence-th chunk of type (1-based): its header line
// up to and including "   Chunk CRC ok." and its line end, or up to the end
// of the output when there is no CRC line. Empty when there is no such
// chunk.
std::string ChunkReport(const std::string& output, std::string_view type, int occurrence = 1);

// Runs file with yes to every warning and returns the report of the
// occurrence-th chunk of type.
std::string RunChunk(const Bytes& file, std::string_view type, int occurrence = 1);

// The header line of a chunk and a warning answered yes.
std::string Header(std::string_view type, std::int64_t length);
std::string Yes(const std::string& message);
inline const std::string CrcOk = "   Chunk CRC ok.\n";

// A complete, valid zlib stream for an image of rowBytes x rows (rows all of
// filter type 0), so that an IDAT chunk makes the following chunks "after
// IDAT" without any warning of its own.
Bytes ImageStream(std::int64_t rowBytes, std::int64_t rows);

// The bytes of a pHYs or oFFs chunk.
Bytes Placement(std::int32_t x, std::int32_t y, std::uint8_t unit);

#endif
