// The WebAssembly build's own checksum path (the Adler-32's vector loop;
// the CRC-32 runs the portable table path the native suites test) against
// the byte-at-a-time definition, run in Node by the web tests
// (browser-test.mjs): the vector code exists only in this build, so the
// native suites never reach it.
// Lengths around every block and run boundary, every alignment of the
// start, and contents that reach the sums' limits (all bytes 255) as well
// as arbitrary ones; the checksums are fed in pieces too, as the decoder
// feeds them. Prints each mismatch; the exit code is the number of them
// (at most 100).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imagedata/Adler32.h"
#include "imagedata/Adler32Paths.h"

namespace {

std::uint32_t AdlerByBytes(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t s1 = adler & 0xFFFF;
  std::uint32_t s2 = adler >> 16;
  for (std::size_t i = 0; i < count; ++i) {
    s1 = (s1 + bytes[i]) % 65521;
    s2 = (s2 + s1) % 65521;
  }
  return s2 << 16 | s1;
}

int failures = 0;

void Expect(const char* what, std::size_t offset, std::size_t count, std::uint32_t start,
            std::uint32_t got, std::uint32_t want) {
  if (got == want) return;
  ++failures;
  std::printf("%s: offset %zu, %zu bytes, from 0x%08x: 0x%08x, expected 0x%08x\n", what, offset,
              count, static_cast<unsigned>(start), static_cast<unsigned>(got),
              static_cast<unsigned>(want));
}

}  // namespace

int main() {
  std::vector<std::uint8_t> arbitraryBytes(70000 + 64);
  std::uint32_t seed = 12345;
  for (std::uint8_t& byte : arbitraryBytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 23);
  }
  const std::vector<std::uint8_t> arbitrary = arbitraryBytes;
  const std::vector<std::uint8_t> full(arbitrary.size(), 0xFF);
  std::vector<std::size_t> counts;
  for (std::size_t n = 0; n <= 200; ++n) counts.push_back(n);
  for (std::size_t edge : {4096u, 5552u, 8192u, 65536u})
    for (std::size_t d = 0; d < 66; ++d) counts.push_back(edge + d - 33);
  counts.push_back(70000);
  // s1 and s2 at their largest, and the initial value.
  const std::uint32_t starts[] = {1, 0xFFF0FFF0u};
  for (const std::vector<std::uint8_t>* data : {&arbitrary, &full}) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      for (std::size_t count : counts) {
        if (offset != 0 && offset != 7 && count > 300 && count != 70000) continue;
        const std::uint8_t* bytes = data->data() + offset;
        for (std::uint32_t start : starts) {
          const std::uint32_t want = AdlerByBytes(start, bytes, count);
          Expect("Adler32WasmSimd", offset, count, start, Adler32WasmSimd(start, bytes, count), want);
          std::uint32_t adler = start;
          Adler32Update(adler, bytes, count);
          Expect("Adler32Update", offset, count, start, adler, want);
          // In pieces of 1000 bytes and one of the rest.
          adler = start;
          for (std::size_t at = 0; at < count; at += 1000)
            Adler32Update(adler, bytes + at, count - at < 1000 ? count - at : 1000);
          Expect("Adler32Update in pieces", offset, count, start, adler, want);
          if (failures >= 100) return failures;
        }
      }
    }
  }
  std::printf("checksum paths: %s\n", failures == 0 ? "ok" : "FAILED");
  return failures;
}
