// The page's work timed the page's way: dfp-solve's run_solve on argument
// lists, its output to memory. Built natively (bench/) and to WebAssembly
// (web/, run under node), so scripts/web_bench.sh can set the two side by
// side: the median time of one call of each problem, in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "solve.h"

namespace {

struct Case {
  const char* name;
  std::vector<const char*> args;  // after the program's name
};

// Repetitions of each problem; the median of them is reported. The untimed
// warm-up lets the engine replace its first, quickly compiled WebAssembly
// code by its optimised code, as it does in a page that has been used a while.
constexpr int kRepetitions = 41;
constexpr int kWarmup = 100;

// The page's own requests: the JSON of a solve with its path and picture, the
// trace of one, and a whole search.
const std::vector<Case>& cases() {
  static const std::vector<Case> list = {
      {"himmelblau_json", {"--start", "1,1", "--format", "json", "--path", "--", "(x0^2+x1-11)^2+(x0+x1^2-7)^2"}},
      {"himmelblau_trace", {"--start", "1,1", "--", "(x0^2+x1-11)^2+(x0+x1^2-7)^2"}},
      {"rosenbrock_json", {"--start", "-1.2,1", "--eps", "1e-4", "--format", "json", "--", "100*(x1-x0^2)^2+(1-x0)^2"}},
      {"six_hump_json", {"--start", "1,1", "--eps", "1e-4", "--format", "json", "--",
                         "(4-2.1*x0^2+x0^4/3)*x0^2+x0*x1+(-4+4*x1^2)*x1^2"}},
      {"quartic3_json", {"--start", "1,1,1", "--format", "json", "--path", "--",
                         "x0^4+x1^4+x2^4-2*x0^2-x1^2-3*x2^2+x0*x1*x2"}},
      {"picture3_json", {"--start", "1,1,1", "--format", "json", "--plot", "web_bench_picture.svg", "--",
                         "x0^2+x1^2+x2^2+x0*x1-x2"}},
      {"himmelblau_global", {"--global", "--jobs", "1", "--format", "json", "--", "(x0^2+x1-11)^2+(x0+x1^2-7)^2"}},
  };
  return list;
}

double run_once(const Case& c) {
  std::vector<const char*> argv{"dfp-solve"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  std::FILE* err = std::fopen("/dev/null", "wb");
  const auto t0 = std::chrono::steady_clock::now();
  const int status = dfp::run_solve(static_cast<int>(argv.size()), argv.data(), out, err);
  const auto t1 = std::chrono::steady_clock::now();
  std::fclose(out);
  std::fclose(err);
  std::free(data);
  if (status == 2 || status == 3) {
    std::fprintf(stderr, "web_bench: %s failed with status %d\n", c.name, status);
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

}  // namespace

// Usage: web_bench [problem]: every problem, or the one named. The problems
// take turns, warm-up and timed rounds alike, so a slow spell of the machine
// or of the engine falls on all of them.
int main(int argc, char** argv) {
  std::vector<const Case*> chosen;
  for (const Case& c : cases())
    if (argc < 2 || std::string(argv[1]) == c.name) chosen.push_back(&c);
  for (int k = 0; k < kWarmup; ++k)
    for (const Case* c : chosen) run_once(*c);
  std::vector<std::vector<double>> times(chosen.size());
  for (int k = 0; k < kRepetitions; ++k)
    for (std::size_t i = 0; i < chosen.size(); ++i) times[i].push_back(run_once(*chosen[i]));
  std::printf("problem median_us\n");
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    std::vector<double>& t = times[i];
    std::nth_element(t.begin(), t.begin() + kRepetitions / 2, t.end());
    std::printf("%s %.1f\n", chosen[i]->name, t[kRepetitions / 2]);
  }
  std::remove("web_bench_picture.svg");
  return 0;
}
