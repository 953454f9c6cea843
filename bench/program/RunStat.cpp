// Runs one command as the benchmark wants it measured and prints one line:
//   WALL_SECONDS CPU_SECONDS PEAK_RSS_KIB EXIT_STATUS
// The command runs in a session of its own (no controlling terminal), with
// standard input, output and error on /dev/null, so a program that would
// ask at the keyboard can never wait. Wall time is taken around fork and
// wait; CPU time and the peak resident set size come from wait4's rusage
// of that one child. A child killed by signal N reports status 128 + N.
//
// Usage: RunStat PROGRAM [ARGS...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double Seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: RunStat PROGRAM [ARGS...]\n");
    return 2;
  }
  timespec start{}, stop{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("RunStat: fork");
    return 2;
  }
  if (pid == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("RunStat: wait4");
      return 2;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &stop);
  int code = WIFEXITED(status)     ? WEXITSTATUS(status)
             : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                   : 255;
  std::printf("%.6f %.6f %ld %d\n", Seconds(stop) - Seconds(start),
              Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss, code);
  return 0;
}
