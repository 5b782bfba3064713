// Start-up cost: the wall time of a whole run of a program beside that of an
// empty C++ program, in paired runs (one of each, alternately, so the
// machine's drift touches both alike).
//
// Run: ./build/bench/startup_stats [pairs] [program] [yardstick]
//      (defaults: 300 pairs, the dfp program and the empty program of this build)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

// Wall time of one run of path with its output discarded, in microseconds;
// negative when it could not be run.
double run_once(const char* path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* const argv[] = {const_cast<char*>(path), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, path, &actions, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 300;
  const char* program = argc > 2 ? argv[2] : DFP_PROGRAM;
  const char* yardstick = argc > 3 ? argv[3] : DFP_EMPTY_PROGRAM;
  if (pairs < 1) {
    std::fprintf(stderr, "startup_stats: pairs must be at least 1\n");
    return 2;
  }
  std::vector<double> a, b, ratio;
  for (int i = 0; i < pairs; ++i) {
    const double ta = run_once(program), tb = run_once(yardstick);
    if (ta < 0 || tb < 0) {
      std::fprintf(stderr, "startup_stats: cannot run %s or %s\n", program, yardstick);
      return 2;
    }
    a.push_back(ta);
    b.push_back(tb);
    ratio.push_back(ta / tb);
  }
  std::printf("%d paired runs\n  %-40s median %8.1f us\n  %-40s median %8.1f us\n", pairs, program, median(a),
              yardstick, median(b));
  std::printf("  ratio of medians %.3f, median of paired ratios %.3f\n", median(a) / median(b), median(ratio));
  return 0;
}
