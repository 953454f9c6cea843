// The text chunks: the keyword rules on every chunk that has one, the
// Latin-1 form of shown names, the zero-byte test of tEXt and zTXt, every
// test of a compressed stream inside a chunk (header, end, Inflate error,
// trailer, bytes left, a stream that runs on past the chunk), and the
// fields of iTXt with their UTF-8 tests across window flushes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "checkers/CheckerReport.h"
#include "checkers/Keyword.h"
#include "support/BitWriter.h"

namespace {

std::uint32_t AdlerOf(const Bytes& raw) {
  return static_cast<std::uint32_t>(
      adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size())));
}

// A zlib stream of raw with the given CMF and the top three bits of FLG;
// the check bits are set so that the header passes its mod 31 test.
Bytes StreamWithHeader(const Bytes& raw, std::uint8_t cmf, std::uint8_t flgTop) {
  auto flg = static_cast<std::uint8_t>(flgTop & 0xE0);
  flg = static_cast<std::uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
  return Bytes{cmf, flg} + DeflateRaw(raw) + Be32(AdlerOf(raw));
}

Bytes Cut(Bytes bytes, std::size_t dropped) {
  bytes.resize(bytes.size() - dropped);
  return bytes;
}

std::string ReportOf(std::string_view type, const Bytes& data) {
  return RunChunk(PngBuilder().Ihdr(1, 1, 8, 0).Chunk(type, data).Iend(), type);
}

std::string Expect(std::string_view type, const Bytes& data, const std::string& lines) {
  return Header(type, static_cast<std::int64_t>(data.size())) + lines + CrcOk;
}

const Bytes Title = AsBytes(std::string("Title", 6));  // with its zero byte

// ---- Keywords ----

TEST(ReadKeyword, RulesInOrderEachAtMostOnce) {
  struct Case {
    std::string Name;
    Bytes Data;  // the whole chunk data of a tEXt chunk
    std::string Lines;
  };
  const std::string notPrintable = Yes("Keyword contains a character that is not printable Latin-1.");
  const std::string spaces = Yes("Keyword has a leading, trailing or double space.");
  const Case cases[] = {
      {"plain", AsBytes(std::string("Title\0text", 10)), ""},
      {"79 bytes", Bytes(79, 'k') + Bytes{0} + AsBytes("text"), ""},
      {"latin-1 letters", Bytes{'C', 'a', 'f', 0xE9, 0xA1, 0xFF, 0}, ""},
      {"inner single spaces", AsBytes(std::string("A b c\0", 6)), ""},
      {"80 bytes", Bytes(80, 'k') + Bytes{0}, Yes("Keyword is longer than 79 bytes.")},
      {"no zero byte", AsBytes("Title"), Yes("Keyword is not terminated.")},
      {"79 bytes, chunk ends", Bytes(79, 'k'), Yes("Keyword is not terminated.")},
      {"empty chunk", Bytes{}, Yes("Keyword is not terminated.")},
      {"empty", Bytes{0} + AsBytes("text"), Yes("Keyword is empty.")},
      {"control byte", Bytes{'a', 0x01, 'b', 0x7F, 0}, notPrintable},
      {"byte 160", Bytes{'a', 0xA0, 0}, notPrintable},
      {"byte 127", Bytes{0x7F, 0}, notPrintable},
      {"leading space", AsBytes(std::string(" a\0", 3)), spaces},
      {"trailing space", AsBytes(std::string("a \0", 3)), spaces},
      {"double space", AsBytes(std::string("a  b  c\0", 8)), spaces},
      {"only a space", AsBytes(std::string(" \0", 2)), spaces},
      {"both", Bytes{' ', 0x9B, ' ', ' ', 0}, notPrintable + spaces},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReportOf("tEXt", c.Data), Expect("tEXt", c.Data, c.Lines));
  }
}

// The keyword ends the content tests when it is not terminated: the text
// after it is not read, so its zero byte gives no warning.
TEST(ReadKeyword, UnterminatedKeywordStopsTheChunksTests) {
  Bytes data = Bytes(80, 'k') + Bytes{0, 'a', 0, 0};
  EXPECT_EQ(ReportOf("tEXt", data), Expect("tEXt", data, Yes("Keyword is longer than 79 bytes.")));
  EXPECT_EQ(ReportOf("zTXt", Bytes(85, 'k')),
            Expect("zTXt", Bytes(85, 'k'), Yes("Keyword is longer than 79 bytes.")));
}

TEST(Latin1Str, ShownForm) {
  struct Case {
    std::string Keyword;
    std::string Shown;
  };
  const Case cases[] = {
      {"sRGB IEC61966-2.1", "sRGB IEC61966-2.1"},
      {"Caf\xE9", "Caf\xC3\xA9"},
      {"\xA1\xBF\xC0\xFF", "\xC2\xA1\xC2\xBF\xC3\x80\xC3\xBF"},
      {std::string("a\x01\x1F\x7F\x80\x9F\xA0z"), "a??????z"},
      {"~ !", "~ !"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shown);
    EXPECT_EQ(std::string(Latin1Str(c.Keyword).View()), c.Shown);
  }
}

// ---- tEXt ----

TEST(HandleTEXT, ZeroByteInTheTextOncePerChunk) {
  const std::string zero = Yes("Text contains a zero byte.");
  struct Case {
    Bytes Data;
    std::string Lines;
  };
  const Case cases[] = {
      {Title + AsBytes("Some text, \xE9t\xE9."), ""},
      {Title, ""},
      {Title + Bytes{'a', 0, 'b', 0, 0}, zero},
      {Title + Bytes{0}, zero},
      {Title + Bytes(70000, 'x') + Bytes{0}, zero},  // across a read buffer refill
  };
  for (const Case& c : cases) EXPECT_EQ(ReportOf("tEXt", c.Data), Expect("tEXt", c.Data, c.Lines));
}

// ---- zTXt: the compressed stream ----

TEST(HandleZTXT, FieldsAndStreamTests) {
  const Bytes text = AsBytes("Some text, compressed.");
  const Bytes good = ZlibCompress(text);
  Bytes badAdler = good;
  badAdler.back() ^= 1;
  const std::uint32_t adler = AdlerOf(text);
  const std::string endsEarly = Yes("Compressed data ends before the end of the stream.");
  // Block type 3 after the final bit: Inflate's code 2.
  const Bytes badBlock = Bytes{0x78, 0x9C, 0x07, 0, 0, 0, 0, 0};
  struct Case {
    std::string Name;
    Bytes Data;
    std::string Lines;
  };
  const Case cases[] = {
      {"valid", Title + Bytes{0} + good, ""},
      {"empty text", Title + Bytes{0} + ZlibCompress({}), ""},
      {"no method byte", Title, Yes("Missing field in zTXt chunk.")},
      {"method 1", Title + Bytes{1} + good, Yes("Illegal compression method.")},
      {"method 1, no stream", Title + Bytes{1}, Yes("Illegal compression method.")},
      {"no stream", Title + Bytes{0}, endsEarly},
      {"one header byte", Title + Bytes{0, 0x78}, endsEarly},
      {"check bits", Title + Bytes{0, 0x78, 0x9D} + Bytes(good.begin() + 2, good.end()),
       Yes("CMF/FLG mod 31 check fails.")},
      {"method 7", Title + Bytes{0} + StreamWithHeader(text, 0x77, 0x80),
       Yes("CMF: illegal compression method, must be 8.")},
      {"window 64K", Title + Bytes{0} + StreamWithHeader(text, 0x88, 0x80),
       Yes("CMF: unsupported sliding window size, must be <=7 (32K).")},
      {"dictionary bit", Title + Bytes{0} + StreamWithHeader(text, 0x78, 0xA0),
       Yes("Bit 5 (reserved) in FLG is set.")},
      {"Deflate data cut", Title + Bytes{0} + Cut(good, 8), endsEarly},
      {"trailer cut", Title + Bytes{0} + Cut(good, 1), endsEarly},
      {"no trailer", Title + Bytes{0} + Cut(good, 4), endsEarly},
      {"Inflate error", Title + Bytes{0} + badBlock, Yes("Inflate returns error code 2.")},
      {"Adler-32", Title + Bytes{0} + badAdler,
       "   Adler32, file: 0x" + std::string(HexLong(adler ^ 1).View()) + ", computed: 0x" +
           std::string(HexLong(adler).View()) + "\n" +
           Yes("Adler32 check on uncompressed data fails.")},
      {"bytes after the trailer", Title + Bytes{0} + good + Bytes{1, 2, 3},
       Yes("Too many bytes in zTXt chunk (3 bytes remaining).")},
      {"zero byte", Title + Bytes{0} + ZlibCompress(Bytes{'a', 0, 'b', 0}),
       Yes("Text contains a zero byte.")},
      {"header and end", Title + Bytes{0} + Bytes{0x78, 0x9D} + Cut(DeflateRaw(text), 3),
       Yes("CMF/FLG mod 31 check fails.") + endsEarly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReportOf("zTXt", c.Data), Expect("zTXt", c.Data, c.Lines));
  }
}

// The zero byte test sees every window: a zero byte far into a long text
// (in the third flush), and one in the last byte.
TEST(HandleZTXT, ZeroByteInALaterWindow) {
  for (std::size_t at : {std::size_t{70000}, std::size_t{99999}}) {
    Bytes text(100000, 'a');
    text[at] = 0;
    Bytes data = Title + Bytes{0} + ZlibCompress(text);
    EXPECT_EQ(ReportOf("zTXt", data), Expect("zTXt", data, Yes("Text contains a zero byte.")));
  }
}

// Deflate data whole inside the chunk, the trailer missing: the text is
// tested to its end before the trailer is found missing, also when the
// decoder's last lookup (dynamic codes) asked for a byte beyond the chunk.
TEST(HandleZTXT, TrailerMissingAfterCompleteDeflateData) {
  Bytes text = Bytes(3000, 'x') + Bytes{0};
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<std::uint8_t>('a' + i % 23));
  for (int strategy : {Z_FIXED, Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY}) {
    SCOPED_TRACE(strategy);
    Bytes data = Title + Bytes{0} + Cut(ZlibCompress(text, 9, strategy), 4);
    EXPECT_EQ(ReportOf("zTXt", data),
              Expect("zTXt", data, Yes("Text contains a zero byte.") +
                                       Yes("Compressed data ends before the end of the stream.")));
  }
}

// A final dynamic block whose end-of-block code (1 bit) is the last bit of
// its last byte, while its lookups take 3 bits: after it the decoder has
// fetched one byte beyond the Deflate data. Literal/length code lengths:
// 256 1 (code 0), 'A' 2 (10), 0 and 'B' 3 (110, 111); no distance code.
// The code-length code: 0, 3 and 18 in 2 bits (00, 01, 10), 1 and 2 in 3
// bits (110, 111). The text: "AB", a zero byte, then 'B' and 'A's as the
// end needs.
Bytes LookAheadBlock(Bytes& text) {
  BitWriter bits;
  bits.PutBits(1, 1);   // final block
  bits.PutBits(2, 2);   // dynamic codes
  bits.PutBits(0, 5);   // HLIT: 257 literal/length codes
  bits.PutBits(0, 5);   // HDIST: 1 distance code
  bits.PutBits(14, 4);  // HCLEN: 18 code-length code lengths
  // In the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1.
  for (unsigned length : {0u, 0u, 2u, 2u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 2u, 0u, 3u, 0u, 3u})
    bits.PutBits(length, 3);
  auto zeros = [&bits](unsigned count) {  // symbol 18: 11 + 7 bits of zeros
    bits.PutCode(2, 2);
    bits.PutBits(count - 11, 7);
  };
  bits.PutCode(1, 2);  // 0: length 3
  zeros(64);           // 1 .. 64
  bits.PutCode(7, 3);  // 'A': length 2
  bits.PutCode(1, 2);  // 'B': length 3
  zeros(138);          // 67 .. 204
  zeros(51);           // 205 .. 255
  bits.PutCode(6, 3);  // 256: length 1
  bits.PutCode(0, 2);  // the distance code: length 0
  text = {'A', 'B', 0};
  bits.PutCode(2, 2);
  bits.PutCode(7, 3);
  bits.PutCode(6, 3);
  if (bits.BitCount() % 2 == 0) {  // 'B' (3 bits) makes the count odd
    bits.PutCode(7, 3);
    text.push_back('B');
  }
  while (bits.BitCount() % 8 != 7) {
    bits.PutCode(2, 2);
    text.push_back('A');
  }
  bits.PutCode(0, 1);  // end of block: the last bit of the last byte
  return bits.Bytes();
}

TEST(HandleZTXT, LastLookupBeyondTheChunk) {
  Bytes text;
  Bytes stream = Bytes{0x78, 0x01} + LookAheadBlock(text);
  // With its trailer the stream is right (the byte fetched beyond the
  // Deflate data is the trailer's first).
  Bytes whole = Title + Bytes{0} + stream + Be32(AdlerOf(text));
  const std::string zero = Yes("Text contains a zero byte.");
  EXPECT_EQ(ReportOf("zTXt", whole), Expect("zTXt", whole, zero));
  // Without it the text is still tested, then the trailer is missed.
  Bytes cut = Title + Bytes{0} + stream;
  EXPECT_EQ(ReportOf("zTXt", cut),
            Expect("zTXt", cut, zero + Yes("Compressed data ends before the end of the stream.")));
}

// A dynamic block whose code of all zero bits is a literal ('A' has the
// one-bit code 0): cut short, the made-up input after the chunk's data
// decodes to 'A' without end. The run must stop within a window and say
// the data ended, with the following chunks read as usual.
TEST(HandleZTXT, StreamRunningOnPastTheChunkStops) {
  Bytes text(4000, 'A');
  text.push_back('B');
  Bytes stream = ZlibCompress(text, 9, Z_HUFFMAN_ONLY);
  ASSERT_GT(stream.size(), 300u);
  Bytes data = Title + Bytes{0} + Cut(stream, stream.size() - 200);
  RunResult run = RunInProcess(PngBuilder().Ihdr(1, 1, 8, 0).Chunk("zTXt", data).Iend(), ManyYes);
  EXPECT_EQ(ChunkReport(run.Output, "zTXt"),
            Expect("zTXt", data, Yes("Compressed data ends before the end of the stream.")));
  EXPECT_NE(run.Output.find("\"IEND\""), std::string::npos);
}

// A declared length of 2^31 or more is read on into the end of the file.
TEST(HandleZTXT, LengthBeyond31BitsRunsIntoTheEndOfTheFile) {
  Bytes data = Title + Bytes{0} + ZlibCompress(AsBytes("text"));
  Bytes file = PngBuilder().Ihdr(1, 1, 8, 0).ChunkRaw("zTXt", 0x80000000u, data).Iend();
  RunResult run = RunInProcess(file, ManyYes);
  EXPECT_EQ(ChunkReport(run.Output, "zTXt"),
            Header("zTXt", -2147483648LL) + "*** Premature end of file.\n");
  EXPECT_EQ(run.ExitCode, 20);
}

// ---- iTXt ----

Bytes Itxt(std::uint8_t flag, std::uint8_t method, std::string_view language,
           std::string_view translated, const Bytes& text) {
  return Title + Bytes{flag, method} + AsBytes(language) + Bytes{0} + AsBytes(translated) +
         Bytes{0} + text;
}

TEST(HandleITXT, FieldsInOrder) {
  const std::string missing = Yes("Missing field in iTXt chunk.");
  const Bytes text = AsBytes("Stra\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80");
  struct Case {
    std::string Name;
    Bytes Data;
    std::string Lines;
  };
  const Case cases[] = {
      {"uncompressed", Itxt(0, 0, "de-DE", "Stra\xC3\x9F" "e", text), ""},
      {"compressed", Itxt(1, 0, "x-klingon", "", ZlibCompress(text)), ""},
      {"empty fields", Itxt(0, 0, "", "", {}), ""},
      {"method ignored when uncompressed", Itxt(0, 5, "en", "", text), ""},
      {"no flag", Title, missing},
      {"no method", Title + Bytes{0}, missing},
      {"no language tag", Title + Bytes{0, 0}, missing},
      {"language tag open", Title + Bytes{0, 0} + AsBytes("en-U"), missing},
      {"translated keyword open", Title + Bytes{0, 0, 'e', 'n', 0, 'K'}, missing},
      {"flag 2, text still tested", Itxt(2, 0, "en", "", Bytes{0xC0, 0x80}),
       Yes("Illegal compression flag.") + Yes("Text is not valid UTF-8.")},
      {"flag 1, method 1: text untested", Itxt(1, 1, "en", "", Bytes{0xFF, 0}),
       Yes("Illegal compression method.")},
      {"flag 1, method 1, fields still read", Title + Bytes{1, 1, 'e', 'n'},
       Yes("Illegal compression method.") + missing},
      {"language tag", Itxt(0, 0, "en_US.utf8", "", text), Yes("Illegal language tag.")},
      {"language tag non-ASCII", Itxt(0, 0, "\xC3\xA9", "", text), Yes("Illegal language tag.")},
      {"translated keyword overlong", Itxt(0, 0, "en", "\xC0\x80\xC0\x80", text),
       Yes("Translated keyword is not valid UTF-8.")},
      {"translated keyword cut", Itxt(0, 0, "en", "Euro \xE2\x82", text),
       Yes("Translated keyword is not valid UTF-8.")},
      {"every field", Itxt(3, 0, "e n", "\xFF", Bytes{0xED, 0xA0, 0x80, 0}),
       Yes("Illegal compression flag.") + Yes("Illegal language tag.") +
           Yes("Translated keyword is not valid UTF-8.") + Yes("Text is not valid UTF-8.") +
           Yes("Text contains a zero byte.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReportOf("iTXt", c.Data), Expect("iTXt", c.Data, c.Lines));
  }
}

// The UTF-8 rules of RFC 3629, uncompressed and compressed alike.
TEST(HandleITXT, TextUtf8AndZeroBytes) {
  const std::string bad = Yes("Text is not valid UTF-8.");
  const std::string zero = Yes("Text contains a zero byte.");
  struct Case {
    std::string Name;
    Bytes Text;
    std::string Lines;
  };
  const Case cases[] = {
      {"every length", AsBytes("a \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 "
                               "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"), ""},
      {"stray continuation", Bytes{'a', 0x80}, bad},
      {"overlong 2", Bytes{0xC1, 0xBF}, bad},
      {"overlong 3", Bytes{0xE0, 0x9F, 0xBF}, bad},
      {"overlong 4", Bytes{0xF0, 0x8F, 0xBF, 0xBF}, bad},
      {"surrogate", Bytes{0xED, 0xA0, 0x80}, bad},
      {"beyond U+10FFFF", Bytes{0xF4, 0x90, 0x80, 0x80}, bad},
      {"lead F5", Bytes{0xF5, 0x80, 0x80, 0x80}, bad},
      {"sequence broken", Bytes{0xE2, 0x82, 'x'}, bad},
      {"cut at the end", Bytes{'a', 0xF0, 0x9F, 0x98}, bad},
      {"many faults, one warning", Bytes{0xFF, 0xFE, 0x80, 0xC0}, bad},
      {"zero byte", Bytes{'a', 0, 'b', 0}, zero},
      {"zero inside a sequence", Bytes{0xC3, 0}, bad + zero},
      {"zero first", Bytes{0, 0xFF}, zero + bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes plain = Itxt(0, 0, "", "", c.Text);
    EXPECT_EQ(ReportOf("iTXt", plain), Expect("iTXt", plain, c.Lines));
    Bytes compressed = Itxt(1, 0, "", "", ZlibCompress(c.Text));
    EXPECT_EQ(ReportOf("iTXt", compressed), Expect("iTXt", compressed, c.Lines));
  }
}

// A sequence cut by a window flush is whole again in the next window; one
// cut by the end of the text is tested when Inflate returns, before the
// trailer is read; after an Inflate error nothing more is tested.
TEST(HandleITXT, SequencesAcrossFlushesAndAtTheEnd) {
  Bytes text(32767, 'a');
  text = text + Bytes{0xE2, 0x82, 0xAC} + Bytes(40000, 'b') + Bytes{0xF0, 0x9F, 0x98, 0x80};
  for (std::size_t split : {std::size_t{32766}, std::size_t{32767}, std::size_t{32768}}) {
    Bytes shifted = Bytes(32768 - split, 'c') + text;
    Bytes data = Itxt(1, 0, "", "", ZlibCompress(shifted));
    EXPECT_EQ(ReportOf("iTXt", data), Expect("iTXt", data, ""));
  }

  Bytes cut = Bytes(50000, 'a') + Bytes{0xE2, 0x82};
  Bytes stream = ZlibCompress(cut);
  stream.back() ^= 1;
  Bytes data = Itxt(1, 0, "", "", stream);
  const std::uint32_t adler = AdlerOf(cut);
  EXPECT_EQ(ReportOf("iTXt", data),
            Expect("iTXt", data,
                   Yes("Text is not valid UTF-8.") + "   Adler32, file: 0x" +
                       std::string(HexLong(adler ^ 1).View()) + ", computed: 0x" +
                       std::string(HexLong(adler).View()) + "\n" +
                       Yes("Adler32 check on uncompressed data fails.")));

  // Cut inside the Deflate data: the end of the text is never reached.
  Bytes open = Itxt(1, 0, "", "", Cut(ZlibCompress(Bytes{'a', 'b', 0xE2}), 6));
  EXPECT_EQ(ReportOf("iTXt", open),
            Expect("iTXt", open, Yes("Compressed data ends before the end of the stream.")));
}

}  // namespace
