// Thread scaling of the run API: one batch of seeded problems solved on 1, 2,
// 4, ... threads, each thread taking every N-th problem, with the results
// checked bit for bit against the one-thread run.
//
// Run: ./build/bench/thread_scaling [problems] [certify 0|1] [repetitions]
//      (defaults: 100000 problems, the DFP iteration alone, 3 repetitions;
//      thread counts 1, 2, 4, 8 and the machine's cores)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <dfp/driver.h>
#include "problems.h"

namespace {

std::vector<dfp::Problem> batch(long count) {
  std::vector<dfp::Problem> out;
  std::mt19937 rng(20261222);
  const int layouts[6][2] = {{2, 2}, {3, 2}, {2, 4}, {3, 4}, {2, 6}, {3, 6}};
  for (long i = 0; i < count; ++i) {
    const int a = layouts[i % 6][0], n = layouts[i % 6][1];
    out.push_back(dfp::bench::run_problem(i % 2 ? dfp::bench::sum_of_squares(rng, a, n)
                                                : dfp::bench::bounded_below(rng, a, n)));
  }
  return out;
}

bool same(const dfp::RunResult& r, const dfp::RunResult& q) {
  return r.ending == q.ending && r.steps == q.steps && std::memcmp(r.x.data(), q.x.data(), sizeof r.x) == 0 &&
         std::memcmp(r.refined_x.data(), q.refined_x.data(), sizeof r.refined_x) == 0 && r.kind == q.kind;
}

double solve_all(const std::vector<dfp::Problem>& problems, const dfp::RunOptions& options, int threads,
                 std::vector<dfp::RunResult>& results) {
  results.assign(problems.size(), dfp::RunResult{});
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (std::size_t i = t; i < problems.size(); i += threads) results[i] = dfp::minimise(problems[i], options);
    });
  for (auto& th : pool) th.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  const bool certify = argc > 2 && std::atoi(argv[2]) != 0;
  const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  if (count < 1) {
    std::fprintf(stderr, "thread_scaling: the number of problems must be at least 1\n");
    return 2;
  }
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (int n = 1; n <= cores; n *= 2) counts.push_back(n);
  if (counts.back() != cores) counts.push_back(cores);

  const auto problems = batch(count);
  dfp::RunOptions options;
  options.eps = 1e-4f;
  options.certify = certify;
  std::printf("%ld problems, %s, %d cores, median of %d runs\n", count,
              certify ? "DFP + refinement + certification" : "the DFP iteration alone", cores, repetitions);
  std::printf("%8s %10s %10s %9s %s\n", "threads", "seconds", "per solve", "speed-up", "results");
  std::vector<dfp::RunResult> reference;
  double one = 0;
  bool all_same = true;
  for (int threads : counts) {
    std::vector<double> times;
    std::vector<dfp::RunResult> results;
    for (int r = 0; r < repetitions; ++r) times.push_back(solve_all(problems, options, threads, results));
    std::sort(times.begin(), times.end());
    const double t = times[times.size() / 2];
    if (threads == 1) {
      one = t;
      reference = results;
    }
    bool identical = true;
    for (std::size_t i = 0; i < results.size(); ++i) identical = identical && same(results[i], reference[i]);
    all_same = all_same && identical;
    std::printf("%8d %10.3f %8.2f us %8.2fx %s\n", threads, t, 1e6 * t / double(count), one / t,
                identical ? "identical" : "DIFFERENT");
  }
  return all_same ? 0 : 1;
}
