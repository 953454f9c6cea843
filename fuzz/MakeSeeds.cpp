// Writes the seed corpora of the two fuzz targets: check/ holds PNG files
// behind the control byte of the whole-check target, inflate/ raw Deflate
// streams behind the control byte of the Inflater target. The committed
// fuzz/seeds/ is this program's output:
//   varnlex_make_seeds fuzz/seeds
// Valid files of every colour type and bit depth, interlaced and not, every
// known chunk type in each of its forms, streams of stored, fixed and
// dynamic blocks and of all three at once, and a few files with one fault
// each, answered by every key script; the text and profile chunks valid and
// with faults of their fields and streams.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "support/PngBuilder.h"

namespace {

std::filesystem::path outputDir;

void WriteSeed(const std::string& folder, const std::string& name, std::uint8_t control,
               const Bytes& content) {
  std::filesystem::create_directories(outputDir / folder);
  std::ofstream file(outputDir / folder / name, std::ios::binary);
  file.put(static_cast<char>(control));
  file.write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
}

int Channels(int colorType) {
  switch (colorType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

std::int64_t RowBytesOf(std::int64_t width, int colorType, int bitDepth) {
  return 1 + (width * Channels(colorType) * bitDepth + 7) / 8;
}

// Scanlines of the whole image, Adam7 passes one after another when
// interlaced; the filter types cycle through 0..4 so the statistics see
// each of them.
Bytes ImageScanlines(std::int64_t width, std::int64_t height, int colorType, int bitDepth,
                     bool interlaced) {
  struct Pass {
    int Row, Column, RowStep, ColumnStep;
  };
  static const Pass Whole[] = {{0, 0, 1, 1}};
  static const Pass Adam7[] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                               {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
  Bytes out;
  int filter = 0;
  const Pass* passes = interlaced ? Adam7 : Whole;
  int passCount = interlaced ? 7 : 1;
  for (int p = 0; p < passCount; ++p) {
    const Pass& pass = passes[p];
    std::int64_t columns = (width - pass.Column + pass.ColumnStep - 1) / pass.ColumnStep;
    std::int64_t rows = (height - pass.Row + pass.RowStep - 1) / pass.RowStep;
    if (columns <= 0 || rows <= 0) continue;
    Bytes lines = MakeScanlines(RowBytesOf(columns, colorType, bitDepth), rows);
    std::int64_t rowBytes = RowBytesOf(columns, colorType, bitDepth);
    for (std::int64_t row = 0; row < rows; ++row)
      lines[static_cast<std::size_t>(row * rowBytes)] = static_cast<std::uint8_t>(filter++ % 5);
    out = out + lines;
  }
  return out;
}

Bytes Palette(int entries) {
  Bytes palette;
  for (int i = 0; i < entries; ++i)
    palette = palette + Bytes{static_cast<std::uint8_t>(i * 40), static_cast<std::uint8_t>(255 - i),
                              static_cast<std::uint8_t>(i * 7)};
  return palette;
}

// One zlib stream of stored, then dynamic, then fixed blocks: the level and
// strategy change between flushes.
Bytes MixedBlocks(const Bytes& raw, int windowBits) {
  z_stream stream{};
  deflateInit2(&stream, 0, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&stream, raw.size()) * 2 + 256);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  std::size_t third = raw.size() / 3;
  struct Step {
    int Level, Strategy;
  };
  const Step steps[] = {{0, Z_DEFAULT_STRATEGY}, {9, Z_DEFAULT_STRATEGY}, {6, Z_FIXED}};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) deflateParams(&stream, steps[i].Level, steps[i].Strategy);
    std::size_t start = third * static_cast<std::size_t>(i);
    std::size_t end = i == 2 ? raw.size() : start + third;
    stream.next_in = const_cast<Bytef*>(raw.data() + start);
    stream.avail_in = static_cast<uInt>(end - start);
    deflate(&stream, i == 2 ? Z_FINISH : Z_FULL_FLUSH);
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}


PngBuilder Image(std::uint32_t width, std::uint32_t height, int colorType, int bitDepth,
                 bool interlaced, int level = 6) {
  PngBuilder png;
  png.Ihdr(width, height, static_cast<std::uint8_t>(bitDepth), static_cast<std::uint8_t>(colorType),
           interlaced ? 1 : 0);
  if (colorType == 3) png.Chunk("PLTE", Palette(1 << (bitDepth < 4 ? bitDepth : 4)));
  Bytes raw = ImageScanlines(width, height, colorType, bitDepth, interlaced);
  png.Idats(ZlibCompress(raw, level));
  return png;
}

// A fixed-code block whose output fills the window exactly with a match of
// 258 and goes on with a literal and more matches: the edge where the
// decoder must flush before its next store. Fixed codes: literal v < 144 is
// 0x30 + v in 8 bits, length symbol 285 (258 bytes) 0xC5 in 8 bits,
// distance code 0 (distance 1) 0 in 5 bits, end of block 0 in 7 bits.
Bytes WindowEdgeDeflate(Bytes& raw) {
  BitWriter bits;
  bits.PutBits(1, 1);  // final block
  bits.PutBits(1, 2);  // fixed codes
  auto literal = [&](std::uint8_t value) {
    bits.PutCode(0x30u + value, 8);
    raw.push_back(value);
  };
  auto run258 = [&] {
    bits.PutCode(0xC5, 8);
    bits.PutCode(0, 5);
    raw.insert(raw.end(), 258, raw.back());
  };
  literal(0);
  for (int i = 0; i < 126; ++i) run258();
  literal(0);
  run258();  // the window is full: 1 + 126 * 258 + 1 + 258 = 32768
  literal('x');
  for (int i = 0; i < 20; ++i) run258();
  bits.PutCode(0, 7);
  return bits.Bytes();
}

constexpr std::uint8_t Always = 1;

void MakeCheckSeeds() {
  // Every colour type with every bit depth it allows.
  const int depths[7][6] = {{1, 2, 4, 8, 16, 0}, {0}, {8, 16, 0}, {1, 2, 4, 8, 0},
                            {8, 16, 0},          {0}, {8, 16, 0}};
  for (int colorType : {0, 2, 3, 4, 6}) {
    for (const int* depth = depths[colorType]; *depth != 0; ++depth) {
      std::string name = "valid-c" + std::to_string(colorType) + "-d" + std::to_string(*depth);
      WriteSeed("check", name + ".png", Always, Image(5, 3, colorType, *depth, false).Iend());
    }
  }
  // Interlaced: every colour type, small sizes with empty passes and a size
  // with all seven.
  for (int colorType : {0, 2, 3, 4, 6}) {
    std::uint32_t size = colorType == 0 ? 1 : colorType == 3 ? 3 : 9;
    int depth = colorType == 3 ? 2 : colorType == 0 ? 1 : 8;
    WriteSeed("check", "interlaced-c" + std::to_string(colorType) + ".png", Always,
              Image(size, size + 1, colorType, depth, true).Iend());
  }
  WriteSeed("check", "interlaced-c6-d16.png", Always, Image(10, 9, 6, 16, true).Iend());

  // Every ancillary chunk in each colour type's form.
  const Bytes time = Be16(1995) + Bytes{3, 26, 12, 30, 45};
  const Bytes phys = Be32(2835) + Be32(2835) + Bytes{1};
  const Bytes offs = Be32(100) + Be32(0xFFFFFF38) + Bytes{0};
  const Bytes chrm = Be32(31270) + Be32(32900) + Be32(64000) + Be32(33000) + Be32(30000) +
                     Be32(60000) + Be32(15000) + Be32(6000);
  Bytes rgbData = ZlibCompress(ImageScanlines(6, 4, 2, 8, false), 9);
  WriteSeed("check", "chunks-rgb.png", Always,
            PngBuilder()
                .Ihdr(6, 4, 8, 2)
                .Chunk("gAMA", Be32(45455))
                .Chunk("cHRM", chrm)
                .Chunk("sBIT", Bytes{5, 6, 5})
                .Chunk("PLTE", Palette(4))
                .Chunk("tRNS", Be16(1) + Be16(2) + Be16(3))
                .Chunk("bKGD", Be16(255) + Be16(0) + Be16(128))
                .Chunk("hIST", Be16(1) + Be16(2) + Be16(3) + Be16(4))
                .Chunk("pHYs", phys)
                .Chunk("oFFs", offs)
                .Chunk("tIME", time)
                .Chunk("tEXt", AsBytes(std::string("Title\0Seed", 10)))
                .Chunk("zTXt", AsBytes(std::string("Note\0\0", 6)) + ZlibCompress(AsBytes("x")))
                .Chunk("prVt", AsBytes("private"))
                .Idats(rgbData, {1, 2, 10})
                .Iend());
  Bytes paletteData = ZlibCompress(ImageScanlines(7, 3, 3, 4, false));
  WriteSeed("check", "chunks-palette.png", Always,
            PngBuilder()
                .Ihdr(7, 3, 4, 3)
                .Chunk("gAMA", Be32(100000))
                .Chunk("sBIT", Bytes{4, 4, 4})
                .Chunk("PLTE", Palette(16))
                .Chunk("tRNS", Bytes{0, 128, 255})
                .Chunk("bKGD", Bytes{2})
                .Chunk("hIST", Bytes(32, 1))
                .Chunk("pHYs", Be32(1) + Be32(3) + Bytes{0})
                .Chunk("oFFs", Be32(0) + Be32(0) + Bytes{1})
                .Chunk("tIME", Be16(2000) + Bytes{12, 31, 23, 59, 60})
                .Idats(paletteData)
                .Chunk("tEXt", AsBytes(std::string("After\0data", 10)))
                .Iend());
  Bytes greyData = ZlibCompress(ImageScanlines(4, 4, 0, 16, false));
  WriteSeed("check", "chunks-grey.png", Always,
            PngBuilder()
                .Ihdr(4, 4, 16, 0)
                .Chunk("sBIT", Bytes{12})
                .Chunk("tRNS", Be16(4000))
                .Chunk("bKGD", Be16(65535))
                .Chunk("gAMA", Be32(1))
                .Idats(greyData, CutsEvery(greyData.size(), 1))
                .Iend());
  Bytes greyAlphaData = ZlibCompress(ImageScanlines(3, 2, 4, 8, false));
  WriteSeed("check", "chunks-grey-alpha.png", Always,
            PngBuilder()
                .Ihdr(3, 2, 8, 4)
                .Chunk("sBIT", Bytes{8, 3})
                .Chunk("bKGD", Be16(17))
                .Chunk("cHRM", chrm)
                .Idats(greyAlphaData)
                .Iend());

  // Streams: stored, fixed, dynamic and mixed blocks, zero-length IDAT
  // chunks between, output over several windows, a scanline longer than the
  // row buffer.
  Bytes rows = ImageScanlines(40, 30, 2, 8, false);
  WriteSeed("check", "stream-stored.png", Always,
            PngBuilder().Ihdr(40, 30).Idats(ZlibCompress(rows, 0), {100, 100, 2000}).Iend());
  WriteSeed("check", "stream-fixed.png", Always,
            PngBuilder().Ihdr(40, 30).Idats(ZlibCompress(rows, 6, Z_FIXED)).Iend());
  WriteSeed("check", "stream-dynamic.png", Always,
            PngBuilder().Ihdr(40, 30).Idats(ZlibCompress(rows, 9), {50, 51}).Iend());
  Bytes mixed = MixedBlocks(rows, 15);
  WriteSeed("check", "stream-mixed.png", Always,
            PngBuilder().Ihdr(40, 30).Idats(mixed, CutsEvery(mixed.size(), 700)).Iend());
  WriteSeed("check", "stream-windows.png", Always,
            PngBuilder()
                .Ihdr(200, 100, 8, 6)
                .Idats(ZlibCompress(ImageScanlines(200, 100, 6, 8, false), 9))
                .Iend());
  WriteSeed("check", "stream-wide-row.png", Always,
            PngBuilder()
                .Ihdr(20000, 1, 8, 6)
                .Idats(ZlibCompress(ImageScanlines(20000, 1, 6, 8, false), 9))
                .Iend());
  WriteSeed("check", "stream-small-window.png", Always,
            PngBuilder().Ihdr(40, 30).Idats(MixedBlocks(rows, 9)).Iend());

  // One fault each.
  Bytes small = ZlibCompress(ImageScanlines(5, 3, 2, 8, false));
  auto base = [&] { return PngBuilder().Ihdr(5, 3); };
  WriteSeed("check", "fault-crc.png", Always, base().ChunkBadCrc("IDAT", small).Iend());
  Bytes whole = base().Idats(small).Iend();
  WriteSeed("check", "fault-truncated.png", Always, Bytes(whole.begin(), whole.end() - 19));
  WriteSeed("check", "fault-after-iend.png", Always,
            base().Idats(small).Iend().Append(Bytes(9, 0)));
  WriteSeed("check", "fault-huge-length.png", Always,
            base().ChunkRaw("huGe", 0x80000010u, Bytes(40, 1)).Idats(small).Iend());
  WriteSeed("check", "fault-first-not-ihdr.png", Always,
            PngBuilder().Chunk("gAMA", Be32(45455)).Ihdr(5, 3).Idats(small).Iend());
  WriteSeed("check", "fault-unknown-critical.png", Always,
            base().Chunk("CRIT", Bytes{1, 2}).Idats(small).Chunk("Iend").Iend());
  WriteSeed("check", "fault-duplicates.png", Always,
            base().Chunk("gAMA", Be32(1)).Chunk("gAMA", Be32(2)).Idats(small).Idats(small).Iend());
  Bytes badAdler = small;
  badAdler.back() ^= 1;
  WriteSeed("check", "fault-adler.png", Always, base().Idats(badAdler).Iend());
  WriteSeed("check", "fault-extra-idat-bytes.png", Always,
            base().Idats(small + Bytes{1, 2, 3}).Iend());
  WriteSeed("check", "fault-short-ihdr.png", Always,
            PngBuilder().Chunk("IHDR", Bytes{0, 0, 0, 5}).Idats(small).Iend());
  WriteSeed("check", "fault-bad-header.png", Always,
            PngBuilder().Ihdr(0, 3, 3, 9, 2, 1, 1).Chunk("PLTE", Bytes{1, 2}).Idats(small).Iend());
  WriteSeed("check", "fault-signature.png", Always,
            PngBuilder().Signature(AsBytes("\x89PNG\r\n\x1a\x0b")).Ihdr(5, 3).Iend());

  // The same warnings under every key script.
  Bytes warned = base().ChunkBadCrc("gAMA", Be32(45455)).Chunk("CRIT").Idats(small).Iend();
  for (std::uint8_t script = 0; script < 8; ++script)
    WriteSeed("check", "keys-" + std::to_string(script) + ".png", script, warned);
  Bytes edgeRaw;
  Bytes edge = Bytes{0x78, 0x01} + WindowEdgeDeflate(edgeRaw) +
               Be32(static_cast<std::uint32_t>(
                   adler32(1, edgeRaw.data(), static_cast<uInt>(edgeRaw.size()))));
  WriteSeed("check", "stream-window-edge.png", Always,
            PngBuilder()
                .Ihdr(static_cast<std::uint32_t>(edgeRaw.size() - 1), 1, 8, 0)
                .Idats(edge)
                .Iend());
  // An allocation failure: the third allocation is the row buffer.
  WriteSeed("check", "no-memory-row.png", 0x80 | (2 << 4) | Always, base().Idats(small).Iend());
}

// ---- Animation: acTL, fcTL and fdAT ----

// An fcTL chunk's data: a frame of width x height at x, y, 1/10 s.
Bytes FrameControl(std::uint32_t sequence, std::uint32_t width, std::uint32_t height,
                   std::uint32_t x = 0, std::uint32_t y = 0, std::uint8_t dispose = 0,
                   std::uint8_t blend = 0) {
  return Be32(sequence) + Be32(width) + Be32(height) + Be32(x) + Be32(y) + Be16(1) + Be16(10) +
         Bytes{dispose, blend};
}

// Valid animations (the first frame the image, frames in fdAT chunks with
// a stream across several of them, an interlaced one) and one file with a
// fault of each kind the handlers test.
void MakeAnimationSeeds() {
  Bytes image = ZlibCompress(ImageScanlines(6, 4, 2, 8, false));
  Bytes frame = ZlibCompress(ImageScanlines(3, 2, 2, 8, false));
  Bytes head(frame.begin(), frame.begin() + 5);
  Bytes tail(frame.begin() + 5, frame.end());
  WriteSeed("check", "anim-valid.png", Always,
            PngBuilder()
                .Ihdr(6, 4, 8, 2)
                .Chunk("acTL", Be32(3) + Be32(0))
                .Chunk("fcTL", FrameControl(0, 6, 4))
                .Idats(image, {7})
                .Chunk("fcTL", FrameControl(1, 3, 2, 2, 1, 1, 1))
                .Chunk("fdAT", Be32(2) + head)
                .Chunk("fdAT", Be32(3) + tail)
                .Chunk("fcTL", FrameControl(4, 3, 2, 0, 0, 2, 0))
                .Chunk("fdAT", Be32(5) + frame)
                .Iend());
  WriteSeed("check", "anim-interlaced.png", Always,
            PngBuilder()
                .Ihdr(9, 9, 8, 6, 1)
                .Chunk("acTL", Be32(1) + Be32(1))  // the image is no frame: no fcTL before it
                .Idats(ZlibCompress(ImageScanlines(9, 9, 6, 8, true)))
                .Chunk("fcTL", FrameControl(0, 5, 3, 4, 6))
                .Chunk("fdAT", Be32(1) + ZlibCompress(ImageScanlines(5, 3, 6, 8, true)))
                .Iend());
  WriteSeed("check", "anim-faults.png", Always,
            PngBuilder()
                .Ihdr(6, 4, 8, 2)
                .Chunk("fcTL", FrameControl(3, 0, 4, 1, 0, 3, 2))  // no acTL, bad values
                .Chunk("acTL", Be32(0) + Be32(0))
                .Chunk("acTL", Bytes{0, 0, 0, 1})
                .Chunk("fdAT", Bytes{0, 1})
                .Chunk("fdAT", Be32(9) + frame)  // before IDAT, the open frame's data
                .Idats(image)
                .Chunk("fdAT", Be32(10) + frame)  // no frame open
                .Chunk("fcTL", Bytes(20, 0))
                .Chunk("fcTL", FrameControl(11, 3, 2, 5, 5))
                .Chunk("fdAT", Be32(12) + head)
                .Chunk("fdAT", Bytes{1})
                .Chunk("tEXt", Be32(13) + tail + Bytes{1, 2})  // read on as fdAT
                .Chunk("fcTL", FrameControl(14, 6, 4))  // no data before IEND
                .Iend());
}

// The chunks that hold a keyword and compressed data: tEXt, zTXt, iTXt and
// iCCP, valid in every form and with the faults of their fields and
// streams (a stream cut short, one that runs on, a bad trailer).
// A literal with its embedded zero bytes, without the closing one.
template <std::size_t N>
Bytes Fields(const char (&text)[N]) {
  return Bytes(text, text + N - 1);
}

Bytes IccProfile(std::string_view colourSpace) {
  Bytes profile(132, 0);
  auto put = [&profile](std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), profile.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(0, Be32(132));
  put(8, Be32(0x02100000));
  put(12, AsBytes("mntr"));
  put(16, AsBytes(colourSpace));
  put(20, AsBytes("XYZ "));
  put(36, AsBytes("acsp"));
  put(68, Be32(0x0000F6D6) + Be32(0x00010000) + Be32(0x0000D32D));
  return profile;
}

void MakeTextAndProfileSeeds() {
  Bytes small = ZlibCompress(ImageScanlines(5, 3, 2, 8, false));
  auto base = [&] { return PngBuilder().Ihdr(5, 3); };
  const Bytes text = AsBytes("A text of some length, long enough to hold a match or two: text.");
  const Bytes stream = ZlibCompress(text);
  WriteSeed("check", "text-tEXt.png", Always,
            base().Chunk("tEXt", Fields("Title\0") + text).Idats(small)
                .Chunk("tEXt", Fields(" bad  key\0zero\0")).Iend());
  WriteSeed("check", "text-zTXt.png", Always,
            base().Chunk("zTXt", Fields("Comment\0\0") + ZlibCompress(text, 9))
                .Idats(small)
                .Chunk("zTXt", Fields("Cut\0\0") +
                                   Bytes(stream.begin(), stream.end() - 9))
                .Iend());
  Bytes runaway(2000, 'A');
  runaway.push_back('B');
  Bytes huffman = ZlibCompress(runaway, 9, Z_HUFFMAN_ONLY);
  WriteSeed("check", "text-zTXt-runaway.png", Always,
            base().Chunk("zTXt", Fields("Run\0\0") +
                                     Bytes(huffman.begin(), huffman.begin() + 40))
                .Idats(small).Iend());
  const Bytes utf8 = AsBytes("Stra\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80");
  WriteSeed("check", "text-iTXt.png", Always,
            base().Chunk("iTXt", Fields("Title\0\0\0de-DE\0Titel\0") + utf8)
                .Chunk("iTXt", Fields("Note\0\1\0en\0\0") + ZlibCompress(utf8))
                .Idats(small)
                .Chunk("iTXt", Fields("Bad\0\2\0e_n\0\xC0\x80\0\xED\xA0\x80\0"))
                .Iend());
  Bytes profile = ZlibCompress(IccProfile("RGB "));
  Bytes badTrailer = profile;
  badTrailer.back() ^= 1;
  WriteSeed("check", "text-iCCP.png", Always,
            base().Chunk("iCCP", Fields("Display\0\0") + profile).Idats(small).Iend());
  WriteSeed("check", "text-iCCP-faults.png", Always,
            base().Chunk("sRGB", Bytes{0})
                .Chunk("iCCP", Fields("Caf\xE9\0\0") + badTrailer)
                .Chunk("iCCP", Fields("Grey\0\0") + ZlibCompress(IccProfile("GRAY")))
                .Idats(small).Iend());
}

// The colour space chunks (sRGB, cICP, mDCV, cLLI), sPLT and eXIf: each
// valid in a file of its own, then one file with a fault of each kind.
void MakeColorSpaceSeeds() {
  Bytes rgbData = ZlibCompress(ImageScanlines(5, 3, 2, 8, false));
  auto before = [&](std::string_view type, const Bytes& data) {
    return PngBuilder().Ihdr(5, 3).Chunk(type, data);
  };
  const Bytes cicp = {9, 16, 0, 1};  // BT.2020, PQ, RGB, full range
  const Bytes mdcv = Be16(35400) + Be16(14600) + Be16(8500) + Be16(39850) + Be16(6550) +
                     Be16(2300) + Be16(15635) + Be16(16450) + Be32(10000000) + Be32(1);
  const Bytes clli = Be32(10000000) + Be32(4000000);
  WriteSeed("check", "chunks-srgb.png", Always,
            before("gAMA", Be32(45455)).Chunk("sRGB", Bytes{0}).Idats(rgbData).Iend());
  WriteSeed("check", "chunks-cicp.png", Always, before("cICP", cicp).Idats(rgbData).Iend());
  WriteSeed("check", "chunks-mdcv.png", Always,
            before("cICP", cicp).Chunk("mDCV", mdcv).Idats(rgbData).Iend());
  WriteSeed("check", "chunks-clli.png", Always, before("cLLI", clli).Idats(rgbData).Iend());
  Bytes splt8 = AsBytes(std::string("web\0\x08", 5));
  for (int i = 0; i < 4; ++i)
    splt8 = splt8 + Bytes{static_cast<std::uint8_t>(i * 60), 0, 0, 255} +
            Be16(static_cast<std::uint16_t>(400 - i * 100));
  Bytes splt16 = AsBytes(std::string("Palette \xe9\0\x10", 11)) + Be16(65535) + Be16(0) +
                 Be16(0) + Be16(65535) + Be16(7);
  WriteSeed("check", "chunks-splt.png", Always,
            before("sPLT", splt8).Chunk("sPLT", splt16).Idats(rgbData).Iend());
  WriteSeed("check", "chunks-exif.png", Always,
            before("eXIf", AsBytes(std::string("MM\0\x2a\0\0\0\x08\0\0", 10)))
                .Idats(rgbData)
                .Iend());

  // Faults: intent 7 against a gAMA of 1, a short cLLI, a repeated sPLT
  // name with rising frequencies and a cut entry, cICP's matrix and range
  // flag and a little-endian Exif header after IDAT; mDCV without cICP.
  WriteSeed("check", "fault-color-space.png", Always,
            before("gAMA", Be32(1))
                .Chunk("sRGB", Bytes{7})
                .Chunk("mDCV", mdcv)
                .Chunk("cLLI", Bytes{0, 1})
                .Chunk("sPLT", splt8)
                .Chunk("sPLT", AsBytes(std::string("web\0\x08", 5)) + Bytes{1, 2, 3, 4} +
                                   Be16(1) + Bytes{5, 6, 7, 8} + Be16(2) + Bytes{9})
                .Idats(rgbData)
                .Chunk("cICP", Bytes{1, 13, 1, 2})
                .Chunk("eXIf", AsBytes(std::string("II\x2a\0\x08\0\0\0", 8)))
                .Iend());
  WriteSeed("check", "fault-mdcv-alone.png", Always,
            before("mDCV", mdcv).Idats(rgbData).Iend());
}

void MakeInflateSeeds() {
  Bytes text = AsBytes(
      "Deflate seeds: literals, matches at every distance, long runs of one byte and runs "
      "of a pattern. ");
  Bytes data;
  for (int i = 0; i < 30; ++i) data = data + text;
  data = data + Bytes(3000, 'z') + MakeScanlines(300, 10);
  std::uint8_t exactAndFast = 1 | (3 << 1);  // both readers, borders every 5 bytes
  WriteSeed("inflate", "stored.bin", exactAndFast, DeflateRaw(data, 0));
  WriteSeed("inflate", "fixed.bin", exactAndFast, DeflateRaw(data, 6, Z_FIXED));
  WriteSeed("inflate", "dynamic.bin", 1 | (6 << 1), DeflateRaw(data, 9));
  WriteSeed("inflate", "huffman-only.bin", 1, DeflateRaw(data, 6, Z_HUFFMAN_ONLY));
  WriteSeed("inflate", "rle.bin", 1 | (1 << 1), DeflateRaw(data, 6, Z_RLE));
  WriteSeed("inflate", "mixed.bin", 1 | (4 << 1), MixedBlocks(data, -15));
  WriteSeed("inflate", "mixed-small-window.bin", 0, MixedBlocks(data, -9));
  WriteSeed("inflate", "empty.bin", 1, DeflateRaw({}, 6));
  WriteSeed("inflate", "one-byte.bin", 0, DeflateRaw(Bytes{42}, 9));
  WriteSeed("inflate", "windows.bin", 1 | (7 << 1), DeflateRaw(Bytes(100000, 7), 9));
  Bytes edgeRaw;
  WriteSeed("inflate", "window-edge.bin", 1 | (7 << 1), WindowEdgeDeflate(edgeRaw));
  WriteSeed("inflate", "trailing.bin", 1, DeflateRaw(text, 9) + Bytes{0xAB, 0xCD, 0xEF, 0x01});
}

}  // namespace

// Descriptions of large files for the parallel target (0xFF, then the
// bytes FuzzParallel.cpp's DescribedPng reads: format, width, level and
// strategy, block size and flushes, size, content, chunk size, piece
// size and buffer, then damage as position and operation).
void MakeParallelSeeds() {
  const struct {
    const char* Name;
    Bytes Description;
  } seeds[] = {
      {"large-photo.bin", {0, 60, 6 << 1, 2, 20, 0xA6, 5, 0x83}},
      {"large-runs.bin", {1, 200, 9 << 1, 8, 23, 0x00, 11, 0x00}},
      {"large-stored-flushes.bin", {0, 90, (6 << 1) | 1, 0x31, 12, 0x99, 7, 0x02}},
      {"large-level0.bin", {3, 255, 0, 4, 10, 0x55, 9, 0x01}},
      {"large-fixed-damaged.bin", {2, 40, (6 << 1) | (3 << 5), 1, 16, 0x66, 6, 0x03, 0x80, 0x00, 3}},
      {"large-damaged-twice.bin", {0, 100, 5 << 1, 3, 22, 0xE4, 8, 0x02, 0x40, 0x10, 1, 0xC0, 0x20, 6}},
      {"large-rle-interlaced.bin", {4, 70, (6 << 1) | 1 | (2 << 5), 0x25, 14, 0x1B, 10, 0x01}},
      // Noise rows among others: stored blocks among dynamic ones, and
      // pieces whose markers die out.
      {"large-noise-mixed.bin", {0, 120, 6 << 1, 1, 20, 0x65, 8, 0x86}},
      {"large-noise-damaged.bin", {0, 120, 6 << 1, 1, 20, 0x65, 8, 0x85, 0x4C, 0x00, 0x90, 0xB3, 0x00, 0xA0}},
      {"large-photo-noise-damage.bin", {0, 60, 6 << 1, 2, 20, 0xA6, 5, 0x84, 0x60, 0x00, 0x9F}},
      {"large-deep-noise-damage.bin", {2, 50, 6 << 1, 3, 18, 0xA6, 9, 0x03, 0x30, 0x00, 0xC0, 0xD0, 0x00, 0x88}},
  };
  for (const auto& seed : seeds) {
    Bytes content = {0xFF};
    content.insert(content.end(), seed.Description.begin(), seed.Description.end());
    WriteSeed("parallel", seed.Name, Always, content);
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  outputDir = argv[1];
  MakeCheckSeeds();
  MakeAnimationSeeds();
  MakeTextAndProfileSeeds();
  MakeColorSpaceSeeds();
  MakeInflateSeeds();
  MakeParallelSeeds();
  return 0;
}
