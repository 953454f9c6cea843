// OpenInputName on the real Windows system (no override), run under Wine:
// a disk file, a directory, a missing name, a device name (never opened),
// and a named pipe \\.\pipe\..., served by a thread of this test, which is
// opened and read as a stream only when streams are allowed.
#ifdef _WIN32
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/Threads.h"

namespace {

// The low byte of i * 13 repeats every 256 bytes, so i / 256 shifts each block by one: byte 0 is
// 0, byte 256 is 3329 mod 256 = 1. A lost, doubled or swapped block of 256 bytes thus shows in a
// comparison.
std::vector<std::uint8_t> Content(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
  return bytes;
}

// A read may return less than a full piece, as a pipe often does, so just the got bytes are
// appended and only a read of 0 ends the loop. Errors are checked with EXPECT because gtest's
// ASSERT needs a function returning void.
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

// A directory of its own under the temporary directory (ASCII names only).
class WindowsTempDir {
public:
  WindowsTempDir() {
    char base[MAX_PATH + 1];
    DWORD length = ::GetTempPathA(sizeof base, base);
    // GetTempPathA ends its path with a backslash, so the name is appended directly; the process
    // id keeps test processes running at the same time apart.
    path_ = std::string(base, length) + "varnlex-open-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(path_.c_str(), nullptr);
  }
  // RemoveDirectoryA removes empty directories only, so the entries go before their parent. An
  // entry that a test adds under another name must be deleted here too.
  ~WindowsTempDir() {
    ::DeleteFileA((path_ + "\\file.png").c_str());
    ::RemoveDirectoryA((path_ + "\\folder.png").c_str());
    ::RemoveDirectoryA(path_.c_str());
  }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

// The test owns the handle and the data; the serving thread only borrows them through a pointer,
// so both must last until it is joined.
struct PipeServer {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  std::vector<std::uint8_t> Data;
};

// Runs on its own thread because connecting and flushing wait for the reader. The flush must
// precede the disconnect, which discards whatever is still unread.
void ServePipe(void* argument) {
  auto& server = *static_cast<PipeServer*>(argument);
  ::ConnectNamedPipe(server.Handle, nullptr);  // or connected already
  std::size_t at = 0;
  while (at < server.Data.size()) {
    DWORD written = 0;
    // At most 8192 bytes a write, so the reader gets the data in pieces: 20000 bytes would go as
    // 8192, 8192 and 3616.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(server.Data.size() - at, 8192));
    if (!::WriteFile(server.Handle, server.Data.data() + at, piece, &written, nullptr)) break;
    at += written;
  }
  ::FlushFileBuffers(server.Handle);  // until the reader has taken it all
  ::DisconnectNamedPipe(server.Handle);
}

TEST(OpenInputName, DiskFilesDirectoriesMissingNamesAndDevices) {
  WindowsTempDir dir;
  std::string file = dir.Path() + "\\file.png";
  std::vector<std::uint8_t> content = Content(1000);
  // Share mode 0 keeps others out while this handle is open, so it is closed before the first
  // OpenInputName.
  HANDLE out = ::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(out, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  ::CloseHandle(out);
  std::string folder = dir.Path() + "\\folder.png";
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  std::string missing = dir.Path() + "\\missing.png";
  for (bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "streams allowed" : "no streams");
    ASSERT_EQ(Platform::OpenInputName(file, streams), Platform::OpenResult::Opened);
    EXPECT_TRUE(Platform::InputIsRegularFile());
    EXPECT_EQ(ReadAll(), content);
    Platform::AbandonInputFile();
    EXPECT_EQ(Platform::OpenInputName(folder, streams), Platform::OpenResult::Directory);
    EXPECT_EQ(Platform::OpenInputName(missing, streams), Platform::OpenResult::NotFound);
    // The device is refused as Failed, not NotFound, even with streams allowed.
    EXPECT_EQ(Platform::OpenInputName("\\\\.\\NUL", streams), Platform::OpenResult::Failed);
    EXPECT_FALSE(Platform::InputFileIsOpen());
  }
  EXPECT_TRUE(Platform::EntryExists(file));
  EXPECT_TRUE(Platform::EntryExists(folder));
  EXPECT_FALSE(Platform::EntryExists(missing));
  EXPECT_FALSE(Platform::EntryExists("\\\\.\\NUL"));
}

TEST(OpenInputName, NamedPipeIsAStreamOnlyWhenStreamsAreAllowed) {
  std::string name = "\\\\.\\pipe\\varnlex-test-" + std::to_string(::GetCurrentProcessId());
  PipeServer server;
  server.Data = Content(Platform::StreamHistorySize + 5000);
  // Outbound and in byte mode: the server only writes, and the reader sees no message boundaries.
  server.Handle = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 65536, 65536, 0, nullptr);
  ASSERT_NE(server.Handle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Platform::EntryExists(name));
  EXPECT_TRUE(Platform::FileExists(name));
  EXPECT_FALSE(Platform::EntryExists(name + "-none"));
  EXPECT_EQ(Platform::OpenInputName(name + "-none", true), Platform::OpenResult::NotFound);
  // Refused without connecting: the one instance stays for the reader.
  EXPECT_EQ(Platform::OpenInputName(name, false), Platform::OpenResult::Failed);

  Platform::WorkerThread thread;
  thread.Entry = ServePipe;
  thread.Argument = &server;
  ASSERT_TRUE(Platform::StartThread(thread));
  ASSERT_EQ(Platform::OpenInputName(name, true), Platform::OpenResult::Opened);
  EXPECT_FALSE(Platform::InputIsRegularFile());
  std::vector<std::uint8_t> got = ReadAll();
  Platform::AbandonInputFile();
  // The join comes before CloseHandle, as the thread uses the handle up to its disconnect.
  Platform::JoinThread(thread);
  ::CloseHandle(server.Handle);
  EXPECT_EQ(got, server.Data);
}

}  // namespace
#endif
