// Writes a copy of a PNG file with one byte of its image stream (the data
// of its IDAT chunks, taken as one stream) inverted, at a given share of
// the stream's length; the chunk's CRC is left as it was, as real damage
// leaves it. For the damaged-file case of the parallel benchmark.
//
// Usage: FlipStreamByte IN OUT PERCENT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::uint32_t BigEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

struct Data {
  std::size_t Offset;  // of the chunk's data in the file
  std::size_t Length;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: FlipStreamByte IN OUT PERCENT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const double percent = std::atof(argv[3]);
  std::vector<Data> chunks;
  std::size_t total = 0;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = BigEndian32(&file[at]);
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      chunks.push_back({at + 8, length});
      total += length;
    }
    at += 12 + length;
  }
  if (total == 0 || percent < 0 || percent >= 100) {
    std::fprintf(stderr, "FlipStreamByte: no image stream, or a share outside 0 .. 100\n");
    return 2;
  }
  std::size_t target = static_cast<std::size_t>(static_cast<double>(total) * percent / 100.0);
  for (const Data& c : chunks) {
    if (target < c.Length) {
      file[c.Offset + target] = static_cast<unsigned char>(~file[c.Offset + target]);
      break;
    }
    target -= c.Length;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return out ? 0 : 1;
}
