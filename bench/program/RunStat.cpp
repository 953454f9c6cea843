// Runs one command, or one command per file, as the benchmark wants it
// measured and prints one line:
//   WALL_SECONDS CPU_SECONDS PEAK_RSS_KIB EXIT_STATUS
// Each command runs in a session of its own (no controlling terminal), with
// standard input, output and error on /dev/null, so a program that would
// ask at the keyboard can never wait. Wall time is taken around the forks
// and waits; CPU time and the peak resident set size come from wait4's
// rusage of each child. A child killed by signal N reports status 128 + N.
//
// The peak size wait4 reports is the larger of the program's own and that
// of the forked child before its exec (the pages it copied from this
// process), so this tool is linked statically where it can be, keeping the
// latter well below any program's.
//
// Usage: RunStat PROGRAM [ARGS...]
//        RunStat --each PROGRAM FILE...
// The second form runs `PROGRAM FILE` for each FILE, one process after the
// other, and prints the whole batch's wall and CPU time, the largest peak
// resident set size and the largest exit status of them.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

double Seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

struct Outcome {
  double CpuSeconds;
  long PeakKib;
  int Status;
};

Outcome Run(char** argv) {
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("RunStat: fork");
    std::exit(2);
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
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("RunStat: wait4");
      std::exit(2);
    }
  }
  int code = WIFEXITED(status)     ? WEXITSTATUS(status)
             : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                   : 255;
  return {Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss, code};
}

}  // namespace

int main(int argc, char** argv) {
  bool each = argc >= 2 && std::strcmp(argv[1], "--each") == 0;
  if (argc < 2 || (each && argc < 4)) {
    std::fprintf(stderr,
                 "usage: RunStat PROGRAM [ARGS...]\n       RunStat --each PROGRAM FILE...\n");
    return 2;
  }
  timespec start{}, stop{};
  Outcome total{0, 0, 0};
  clock_gettime(CLOCK_MONOTONIC, &start);
  if (each) {
    char* command[3] = {argv[2], nullptr, nullptr};
    for (int i = 3; i < argc; ++i) {
      command[1] = argv[i];
      Outcome one = Run(command);
      total.CpuSeconds += one.CpuSeconds;
      total.PeakKib = std::max(total.PeakKib, one.PeakKib);
      total.Status = std::max(total.Status, one.Status);
    }
  } else {
    total = Run(argv + 1);
  }
  clock_gettime(CLOCK_MONOTONIC, &stop);
  std::printf("%.6f %.6f %ld %d\n", Seconds(stop) - Seconds(start), total.CpuSeconds, total.PeakKib,
              total.Status);
  return 0;
}
