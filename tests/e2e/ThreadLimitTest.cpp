// A large image stream on a system that refuses the checker's worker
// threads: the threads that could be had do the work (here none but the
// main one), and the report is the sequential path's. Run as the user
// nobody under a process limit of 1, which only root can arrange.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "support/PngBuilder.h"
#include "support/TempDir.h"

namespace {

constexpr uid_t Nobody = 65534;

// Runs the program on file with VARNLEX_THREADS set, its report into out;
// with limited, as nobody with room for no process or thread beyond it.
int RunProgram(const std::string& file, const std::string& out, bool limited) {
  pid_t child = ::fork();
  if (child == 0) {
    int report = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int nothing = ::open("/dev/null", O_RDONLY);
    if (report < 0 || nothing < 0) ::_exit(126);
    ::dup2(report, STDOUT_FILENO);
    ::dup2(nothing, STDIN_FILENO);
    ::setenv("VARNLEX_THREADS", "8", 1);
    ::unsetenv("VARNLEX_ANSWER");
    if (limited) {
      // LeakSanitizer's check at exit needs a thread of its own.
      const char* asan = ::getenv("ASAN_OPTIONS");
      std::string options = std::string(asan == nullptr ? "" : asan) + ":detect_leaks=0";
      ::setenv("ASAN_OPTIONS", options.c_str(), 1);
      rlimit one{1, 1};
      if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0 || ::setrlimit(RLIMIT_NPROC, &one) != 0)
        ::_exit(125);
    }
    ::execl(VARNLEX_BINARY, VARNLEX_BINARY, file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ThreadLimit, RefusedWorkerThreadsLeaveTheReportAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
  // 1600 x 2200 RGB of noise: about 10 MB of compressed data, above the
  // size at which the stream is spread over threads.
  std::mt19937 random(5);
  const std::int64_t rowBytes = 1 + 1600 * 3;
  Bytes raw(static_cast<std::size_t>(rowBytes * 2200));
  for (std::size_t i = 0; i < raw.size(); ++i)
    raw[i] = i % static_cast<std::size_t>(rowBytes) == 0 ? 0 : static_cast<std::uint8_t>(random());
  Bytes stream = ZlibCompress(raw, 1);
  ASSERT_GT(stream.size(), 9u << 20);
  std::vector<std::size_t> cuts = CutsEvery(stream.size(), 1 << 20);

  TempDir dir;
  std::string file = dir.Write("noise.png", PngBuilder().Ihdr(1600, 2200).Idats(stream, cuts).Iend());
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

  EXPECT_EQ(RunProgram(file, dir / "free.txt", false), 0);
  EXPECT_EQ(RunProgram(file, dir / "limited.txt", true), 0);
  std::string free = ReadText(dir / "free.txt");
  EXPECT_TRUE(free.ends_with("-Ok-\n")) << free;
  EXPECT_EQ(ReadText(dir / "limited.txt"), free);
}

}  // namespace
