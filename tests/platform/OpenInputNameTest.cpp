// OpenInputName on the real POSIX system (no override): a regular file, a
// directory, a missing name, and a FIFO, which is opened and read as a
// stream only when streams are allowed, written by a thread of this test.
// (OpenInputNameWindowsTest.cpp does the same with a named pipe.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/Threads.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> Content(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
  return bytes;
}

// Everything the open input delivers, to its end.
std::vector<std::uint8_t> ReadAll() {
  std::vector<std::uint8_t> all;
  std::uint8_t piece[4096];
  for (;;) {
    int error = 0;
    std::size_t got = Platform::ReadInputFile(piece, sizeof piece, error);
    EXPECT_EQ(error, 0);
    if (got == 0) break;
    all.insert(all.end(), piece, piece + got);
  }
  return all;
}

// A pipe of this name is written whole by a thread while the test reads.
struct PipeWriter {
  std::string Name;
  std::vector<std::uint8_t> Data;
};

void WritePipe(void* argument) {
  auto& writer = *static_cast<PipeWriter*>(argument);
  int fd = ::open(writer.Name.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
  if (fd < 0) return;
  std::size_t at = 0;
  while (at < writer.Data.size()) {
    ssize_t step = ::write(fd, writer.Data.data() + at, writer.Data.size() - at);
    if (step <= 0) break;
    at += static_cast<std::size_t>(step);
  }
  ::close(fd);
}


TEST(OpenInputName, FilesDirectoriesAndMissingNames) {
  TempDir dir;
  std::vector<std::uint8_t> bytes = Content(1000);
  Bytes content(bytes.begin(), bytes.end());
  std::string file = dir.Write("file.png", content);
  std::string folder = dir.MakeDirectory("folder.png");
  std::string missing = dir / "missing.png";
  for (bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "streams allowed" : "no streams");
    ASSERT_EQ(Platform::OpenInputName(file, streams), Platform::OpenResult::Opened);
    EXPECT_TRUE(Platform::InputIsRegularFile());
    EXPECT_EQ(ReadAll().size(), content.size());
    Platform::AbandonInputFile();
    EXPECT_EQ(Platform::OpenInputName(folder, streams), Platform::OpenResult::Directory);
    EXPECT_EQ(Platform::OpenInputName(missing, streams), Platform::OpenResult::NotFound);
    EXPECT_FALSE(Platform::InputFileIsOpen());
  }
  EXPECT_TRUE(Platform::EntryExists(file));
  EXPECT_TRUE(Platform::EntryExists(folder));
  EXPECT_FALSE(Platform::EntryExists(missing));
}

TEST(OpenInputName, PipeIsAStreamOnlyWhenStreamsAreAllowed) {
  TempDir dir;
  PipeWriter writer;
  // More than the stream's history: all of it passes through in order.
  writer.Data = Content(Platform::StreamHistorySize + 5000);
  writer.Name = dir / "pipe";
  ASSERT_EQ(::mkfifo(writer.Name.c_str(), 0600), 0);
  EXPECT_TRUE(Platform::EntryExists(writer.Name));
  // Refused without being opened: no writer is waiting, and none is met.
  EXPECT_EQ(Platform::OpenInputName(writer.Name, false), Platform::OpenResult::Failed);
  EXPECT_FALSE(Platform::InputFileIsOpen());

  Platform::WorkerThread thread;
  thread.Entry = WritePipe;
  thread.Argument = &writer;
  ASSERT_TRUE(Platform::StartThread(thread));
  ASSERT_EQ(Platform::OpenInputName(writer.Name, true), Platform::OpenResult::Opened);
  EXPECT_FALSE(Platform::InputIsRegularFile());
  std::vector<std::uint8_t> got = ReadAll();
  Platform::AbandonInputFile();
  Platform::JoinThread(thread);
  EXPECT_EQ(got, writer.Data);
}

}  // namespace
