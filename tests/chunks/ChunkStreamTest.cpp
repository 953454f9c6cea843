// The input reader driven directly over a file in memory: StepBack lands on
// the same logical position whether it stays inside the buffer or reaches
// behind the current fill, and FinishChunk after a read past the declared
// length finds the stored CRC and the next header at their true places.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunks/ChunkStream.h"
#include "driver/Diagnostics.h"
#include "driver/Driver.h"
#include "support/InProcess.h"
#include "support/Reports.h"

namespace {

class ChunkStreamTest : public ::testing::Test {
protected:
  void Open(const Bytes& file, const KeyScript& keys = "") {
    ResetProgramState();
    platform_ = MemoryPlatform();
    platform_.File = file;
    platform_.Keys = keys;
    Platform::InstallOverride(&platform_);
    ASSERT_TRUE(Platform::OpenInputFile("memory"));
    ReadBuffer = Platform::AllocateBlock(ReadBufferSize);
    ResetReadBuffer();
  }
  void TearDown() override {
    Platform::InstallOverride(nullptr);
    ResetProgramState();
  }
  // Runs body with the program end trapped; -1 when it returned normally.
  template <typename Body>
  int Trapped(Body& body) {
    return Platform::RunTrapped([](void* context) { (*static_cast<Body*>(context))(); }, &body);
  }
  MemoryPlatform platform_;
};

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8) ^ (i >> 16));
  return bytes;
}

// The read that follows a step back delivers the bytes at the logical
// position it went back to.
TEST_F(ChunkStreamTest, StepBackInsideAndBehindTheBufferFill) {
  const Bytes file = Pattern(3 * ReadBufferSize);
  struct Case {
    const char* label;
    std::vector<std::uint32_t> reads;  // ReadRaw counts before the step
    std::int64_t back;
  };
  const std::uint32_t full = ReadBufferSize;
  for (const Case& c : std::vector<Case>{
           {"inside the first fill", {13, 13, 13}, 3},
           {"back to the start", {13}, 13},
           {"to the start of the second fill", {full, 2}, 2},
           {"just behind the second fill", {full, 2}, 3},
           {"far behind the second fill", {full, 2}, 1000},
           {"refill keeping a tail", {full - 5, 13}, 13},
           {"behind a refill keeping a tail", {full - 5, 13}, 14},
           {"in the third fill", {full, full, 1}, 1},
           {"behind the third fill", {full, full, 1}, 12},
       }) {
    SCOPED_TRACE(c.label);
    Open(file);
    static std::uint8_t scratch[ReadBufferSize];
    std::int64_t position = 0;
    for (std::uint32_t count : c.reads) {
      ReadRaw(scratch, count);
      ASSERT_EQ(IoStatus, 0);
      position += count;
    }
    StepBack(c.back);
    ASSERT_EQ(IoStatus, 0);
    std::uint8_t again[13] = {};
    ReadRaw(again, 13);
    ASSERT_EQ(IoStatus, 0);
    std::size_t expectedAt = static_cast<std::size_t>(position - c.back);
    EXPECT_EQ(Bytes(again, again + 13),
              Bytes(file.begin() + static_cast<std::ptrdiff_t>(expectedAt),
                    file.begin() + static_cast<std::ptrdiff_t>(expectedAt + 13)));
    TearDown();
  }
}

// A chunk declared with 10 bytes whose handler reads 13, as the IHDR
// handler does: the 3 extra bytes are the first bytes of the stored CRC.
// They go into the computed CRC (so the test fails), FinishChunk steps back
// over them and the next header is read at its true place.
TEST_F(ChunkStreamTest, ShortChunkReadPastItsEndInsideAndAcrossARefill) {
  struct Case {
    const char* label;
    std::uint32_t fillerLength;  // data of a tEXt chunk before the short one
    std::uint32_t readSize;      // the handler's 13 bytes in reads of this size
  };
  // With a filler of 65489 bytes the short chunk's data starts at offset
  // 65517, so its 12th byte is the first of the second fill.
  for (const Case& c : std::vector<Case>{{"mid-buffer, one read", 100, 13},
                                         {"mid-buffer, byte by byte", 100, 1},
                                         {"refill during one read", 65489, 13},
                                         {"refill at the 12th byte", 65489, 1},
                                         {"refill at the 13th byte", 65488, 1},
                                         {"refill at the 11th byte", 65490, 1}}) {
    SCOPED_TRACE(c.label);
    const Bytes shortData = AsBytes("0123456789");
    const Bytes file = PngBuilder()
                           .Chunk("tEXt", Bytes(c.fillerLength, 'f'))
                           .Chunk("sHRt", shortData)
                           .Iend();
    Open(file, "y");
    std::uint32_t crcOfRead = 0;
    auto body = [&] {
      std::uint8_t bytes[8];
      ReadRaw(bytes, 8);
      CheckIoResult();
      ReadChunkHeader();
      FinishChunk();
      ReadChunkHeader();
      std::uint8_t data[13];
      for (std::uint32_t done = 0; done < 13; done += c.readSize) ReadChunkData(data + done, c.readSize);
      crcOfRead = CrcFinal(CurrentChunk.Crc);
      FinishChunk();
      ReadChunkHeader();
    };
    EXPECT_EQ(Trapped(body), -1) << platform_.Output;
    std::size_t storedAt = 8 + 12 + c.fillerLength + 8 + 10;
    Bytes read13 = shortData + Bytes(file.begin() + static_cast<std::ptrdiff_t>(storedAt),
                                     file.begin() + static_cast<std::ptrdiff_t>(storedAt + 3));
    EXPECT_EQ(crcOfRead, ChunkCrc("sHRt", read13));
    EXPECT_EQ(platform_.Output, HeaderLine("tEXt", c.fillerLength) + "   Chunk CRC ok.\n" +
                                    HeaderLine("sHRt", 10) + WarnYes("Chunk CRC fails.") +
                                    HeaderLine("IEND", 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CurrentChunk.Type.data()), 4), "IEND");
    EXPECT_EQ(CurrentChunk.BytesLeft, 0);
    TearDown();
  }
}

// A handler that reads the declared data exactly and no more passes the
// CRC; one that reads less leaves FinishChunk to pass over the rest.
TEST_F(ChunkStreamTest, FinishChunkPassesOverWhatTheHandlerLeft) {
  for (std::uint32_t handlerReads : {0u, 1u, 5u, 10u}) {
    SCOPED_TRACE(handlerReads);
    const Bytes file = PngBuilder().Chunk("abCD", AsBytes("0123456789")).Iend();
    Open(file);
    auto body = [&] {
      std::uint8_t bytes[13];
      ReadRaw(bytes, 8);
      CheckIoResult();
      ReadChunkHeader();
      if (handlerReads > 0) ReadChunkData(bytes, handlerReads);
      FinishChunk();
      ReadChunkHeader();
    };
    EXPECT_EQ(Trapped(body), -1) << platform_.Output;
    EXPECT_EQ(platform_.Output,
              HeaderLine("abCD", 10) + "   Chunk CRC ok.\n" + HeaderLine("IEND", 0));
    TearDown();
  }
}

}  // namespace
