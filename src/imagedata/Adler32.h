// The Adler-32 of RFC 1950: s1 in the low 16 bits, s2 in the high 16 bits.
#ifndef VARNLEX_IMAGEDATA_ADLER32_H
#define VARNLEX_IMAGEDATA_ADLER32_H

#include <cstddef>
#include <cstdint>

void Adler32Init(std::uint32_t& adler);
void Adler32Update(std::uint32_t& adler, const std::uint8_t* bytes, std::size_t count);
std::uint32_t Adler32Final(std::uint32_t adler);

#endif
