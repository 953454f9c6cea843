// The Adam7 passes as the benchmark's own tools need them (the generator
// lays scanlines out by them, the reference checker walks them); kept apart
// from the checker's code so that the reference stays independent of it.
#ifndef VARNLEX_BENCH_PROGRAM_PASSGEOMETRY_H
#define VARNLEX_BENCH_PROGRAM_PASSGEOMETRY_H

#include <array>
#include <cstdint>

struct PassShape {
  std::uint32_t StartRow, StartColumn, RowStep, ColumnStep;
};

constexpr std::array<PassShape, 7> Adam7 = {{
    {0, 0, 8, 8},
    {0, 4, 8, 8},
    {4, 0, 8, 4},
    {0, 2, 4, 4},
    {2, 0, 4, 2},
    {0, 1, 2, 2},
    {1, 0, 2, 1},
}};

// Pixels of a pass along one dimension: positions start, start+step, ... < size.
inline std::uint64_t PassCount(std::uint64_t size, std::uint64_t start, std::uint64_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

#endif
