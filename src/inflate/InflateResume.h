// Continuing a Deflate stream at a block boundary whose state is known from
// elsewhere (the parallel image-data check proves the stream up to such a
// boundary): the Inflater picks up there with the given history and bit
// state, through the operations installed in InflateSettings, and from then
// on behaves, fetch by fetch and flush by flush, as if it had decoded the
// stream from its start.
#ifndef VARNLEX_INFLATE_INFLATERESUME_H
#define VARNLEX_INFLATE_INFLATERESUME_H

#include <cstdint>

// history: the 32768 bytes decoded last (zeros in front of a stream's first
// byte); windowPos: how many of them the window being filled holds (the
// count of decoded bytes modulo 32768; the bytes before them have been
// handed to OutputFlush, these will be with the window); heldBits and
// heldBitCount (0 .. 7): the bits after the boundary of the last byte
// fetched, the boundary's bit lowest. Returns as Inflate does.
std::int16_t InflateFromBoundary(const std::uint8_t* history, std::uint16_t windowPos,
                                 std::uint32_t heldBits, std::uint8_t heldBitCount);

#endif
