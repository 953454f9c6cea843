// The CRC-32 of PNG chunks (ISO 3309 / ITU-T V.42): reflected polynomial
// 0xEDB88320, register started at all ones, result inverted.
#ifndef VARNLEX_CHUNKS_CRC32_H
#define VARNLEX_CHUNKS_CRC32_H

#include <cstddef>
#include <cstdint>

void CrcInit(std::uint32_t& crcRegister);
// Feeds count bytes into the register; the result is that of feeding them
// one at a time through the 256-entry table.
void CrcUpdate(std::uint32_t& crcRegister, const std::uint8_t* bytes, std::size_t count);
std::uint32_t CrcFinal(std::uint32_t crcRegister);

#endif
