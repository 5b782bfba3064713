// Thread scaling of the run API: one batch of seeded problems solved on 1, 2,
// 4, ... threads, each thread taking the next chunk of problems, with the results
// checked bit for bit against the one-thread run. Beside each count, in the
// same run, a control of pure arithmetic (six independent chains of
// multiply-adds per item, no memory traffic) split the same way: its
// speed-up is what the machine gives at that count, and "of control" is the
// minimiser's speed-up over the control's.
//
// Run: ./build/bench/thread_scaling [problems] [certify 0|1] [repetitions] [strided 0|1]
//      (defaults: 100000 problems, the DFP iteration alone, 3 repetitions,
//      chunks; thread counts 1, 2, 4, 8 and the machine's cores). strided 1
//      gives thread t every N-th problem from t instead, for comparison.
#include <algorithm>
#include <atomic>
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

// Threads take the problems in chunks of this many from one counter: the
// batch cycles through layouts of very different cost, and a fixed share
// (every N-th problem) would give some threads only the dear ones.
constexpr std::size_t kChunk = 16;

bool same(const dfp::RunResult& r, const dfp::RunResult& q) {
  return r.ending == q.ending && r.steps == q.steps && std::memcmp(r.x.data(), q.x.data(), sizeof r.x) == 0 &&
         std::memcmp(r.refined_x.data(), q.refined_x.data(), sizeof r.refined_x) == 0 && r.kind == q.kind;
}

double solve_all(const std::vector<dfp::Problem>& problems, const dfp::RunOptions& options, int threads,
                 bool strided, std::vector<dfp::RunResult>& results) {
  results.assign(problems.size(), dfp::RunResult{});
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  std::atomic<std::size_t> next{0};
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      if (strided) {
        for (std::size_t i = t; i < problems.size(); i += threads) results[i] = dfp::minimise(problems[i], options);
        return;
      }
      for (std::size_t i; (i = next.fetch_add(kChunk)) < problems.size();)
        for (std::size_t j = i; j < std::min(i + kChunk, problems.size()); ++j)
          results[j] = dfp::minimise(problems[j], options);
    });
  for (auto& th : pool) th.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The control: one item of pure arithmetic, about as long as a solve.
constexpr int kControlRounds = 2000;
double control_item(double seed) {
  double c[6] = {seed, seed + 1, seed + 2, seed + 3, seed + 4, seed + 5};
  for (int r = 0; r < kControlRounds; ++r)
    for (double& v : c) v = v * 0.999999 + 1e-7;
  return c[0] + c[1] + c[2] + c[3] + c[4] + c[5];
}

double control_all(long count, int threads) {
  std::vector<double> sums(std::size_t(threads) * 16, 0.0);  // a cache line apart
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  std::atomic<long> next{0};
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      double sum = 0;
      for (long i; (i = next.fetch_add(long(kChunk))) < count;)
        for (long j = i; j < std::min(i + long(kChunk), count); ++j) sum += control_item(double(j % 7));
      sums[std::size_t(t) * 16] = sum;
    });
  for (auto& th : pool) th.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  const bool certify = argc > 2 && std::atoi(argv[2]) != 0;
  const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const bool strided = argc > 4 && std::atoi(argv[4]) != 0;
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
  std::printf("%ld problems, %s, %d cores, median of %d runs, %s\n", count,
              certify ? "DFP + refinement + certification" : "the DFP iteration alone", cores, repetitions,
              strided ? "every N-th problem a thread" : "chunks from one counter");
  std::printf("%8s %10s %10s %9s %9s %10s %s\n", "threads", "seconds", "per solve", "speed-up", "control", "of control",
              "results");
  std::vector<dfp::RunResult> reference;
  double one = 0, control_one = 0;
  bool all_same = true;
  for (int threads : counts) {
    std::vector<double> times, control;
    std::vector<dfp::RunResult> results;
    for (int r = 0; r < repetitions; ++r) {
      times.push_back(solve_all(problems, options, threads, strided, results));
      control.push_back(control_all(count, threads));
    }
    std::sort(times.begin(), times.end());
    std::sort(control.begin(), control.end());
    const double t = times[times.size() / 2], tc = control[control.size() / 2];
    if (threads == 1) {
      one = t;
      control_one = tc;
      reference = results;
    }
    bool identical = true;
    for (std::size_t i = 0; i < results.size(); ++i) identical = identical && same(results[i], reference[i]);
    all_same = all_same && identical;
    std::printf("%8d %10.3f %8.2f us %8.2fx %8.2fx %10.2f %s\n", threads, t, 1e6 * t / double(count), one / t,
                control_one / tc, (one / t) / (control_one / tc), identical ? "identical" : "DIFFERENT");
  }
  return all_same ? 0 : 1;
}
