// Benchmarks of the minimiser and its kernels, with the trace silenced.
//
// Run: cmake --build build --target dfp_bench && ./build/bench/dfp_bench
//      (add --benchmark_repetitions=5 --benchmark_report_aggregates_only=true for medians)
#include <benchmark/benchmark.h>

#include <vector>

#include <dfp/driver.h>
#include <dfp/linesearch.h>
#include <dfp/objective.h>
#include <dfp/platform.h>
#include "problems.h"
#include <dfp/roots.h>

namespace {

struct Silence {
  Silence() { dfp::set_trace_writer(nullptr, nullptr); }
} silence;

void BM_BuiltinProblem(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dfp::solve_builtin_problem());
}
BENCHMARK(BM_BuiltinProblem);

// A fixed seeded set of bounded-below problems; one iteration solves them all.
void BM_BoundedBelow(benchmark::State& state) {
  const int a = int(state.range(0)), n = int(state.range(1));
  std::mt19937 rng(77u * a + n);
  std::vector<dfp::bench::Problem> problems;
  for (int i = 0; i < 16; ++i) problems.push_back(dfp::bench::bounded_below(rng, a, n));
  for (auto _ : state) {
    for (const auto& p : problems) {
      float xd[dfp::kPointDirectionSlots] = {};
      benchmark::DoNotOptimize(dfp::opt_dfp(xd, p.coef.data(), 1e-4f, n, a));
    }
  }
  state.SetItemsProcessed(state.iterations() * long(problems.size()));
}
BENCHMARK(BM_BoundedBelow)->ArgsProduct({{2, 3}, {2, 4, 6}});

// The fixed seeded set of 198 bounded-below problems, 33 for each (a, n) in
// {2, 3} x {2, 4, 6}, eps = 1e-4, the trace silenced; one iteration solves the
// 33 of one group. per_solve is the time of one solve.
constexpr int kSetPerGroup = 33;

void BM_SeededSet(benchmark::State& state) {
  const int a = int(state.range(0)), n = int(state.range(1));
  dfp::set_trace_writer(nullptr, nullptr);
  std::mt19937 rng(198u + 10u * a + n);
  std::vector<dfp::bench::Problem> problems;
  for (int i = 0; i < kSetPerGroup; ++i) problems.push_back(dfp::bench::bounded_below(rng, a, n));
  for (auto _ : state) {
    for (const auto& p : problems) {
      float xd[dfp::kPointDirectionSlots] = {};
      benchmark::DoNotOptimize(dfp::opt_dfp(xd, p.coef.data(), 1e-4f, n, a));
    }
  }
  state.counters["per_solve"] = benchmark::Counter(double(problems.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_SeededSet)->ArgsProduct({{2, 3}, {2, 4, 6}});

void BM_Fmx1(benchmark::State& state) {
  const int a = int(state.range(0)), n = int(state.range(1));
  std::mt19937 rng(5);
  const auto p = dfp::bench::bounded_below(rng, a, n);
  const float x[12] = {0.3f, -0.7f, 1.1f};
  for (auto _ : state) benchmark::DoNotOptimize(dfp::fmx1(p.coef.data(), x, n, a, 0));
}
BENCHMARK(BM_Fmx1)->ArgsProduct({{2, 3}, {2, 6}});

void BM_Alfm(benchmark::State& state) {
  const int a = int(state.range(0)), n = int(state.range(1));
  std::mt19937 rng(6);
  const auto p = dfp::bench::bounded_below(rng, a, n);
  const float xd[dfp::kPointDirectionSlots] = {0.3f, -0.7f, 1.1f, 0.5f, 0.25f, -0.4f};
  for (auto _ : state) benchmark::DoNotOptimize(dfp::alfm(p.coef.data(), xd, n, a));
}
BENCHMARK(BM_Alfm)->ArgsProduct({{2, 3}, {2, 4, 6}});

void BM_Gorn(benchmark::State& state) {
  const int m = int(state.range(0));
  // One fixed polynomial of each degree, with real and complex roots.
  const std::vector<std::vector<float>> polys = {
      {},
      {},
      {1, -1, -2},
      {1, -1.5f, -1.5f, 1},
      {1, 0, 0, -5, -6},
      {1, -0.5f, 0, -5, -3.5f, 3},
  };
  float roots[20], T[20];
  for (auto _ : state) benchmark::DoNotOptimize(dfp::gorn(polys[m].data(), roots, T, m));
}
BENCHMARK(BM_Gorn)->DenseRange(2, 5);

// BM_BoundedBelow's set through the run API with no trace sink, with or
// without the work in double after the descent (refinement, certification,
// the check of the leading form).
void solve_through_run_api(benchmark::State& state, bool certify) {
  const int a = int(state.range(0)), n = int(state.range(1));
  std::mt19937 rng(77u * a + n);
  std::vector<dfp::Problem> problems;
  for (int i = 0; i < 16; ++i) problems.push_back(dfp::bench::run_problem(dfp::bench::bounded_below(rng, a, n)));
  dfp::RunOptions options;
  options.eps = 1e-4f;
  options.certify = certify;
  for (auto _ : state) {
    for (const auto& p : problems) benchmark::DoNotOptimize(dfp::minimise(p, options));
  }
  state.SetItemsProcessed(state.iterations() * long(problems.size()));
}

// The DFP iteration alone, beside BM_BoundedBelow's opt_dfp with the trace
// silenced: the API must cost nothing.
void BM_BoundedBelowRunApi(benchmark::State& state) { solve_through_run_api(state, false); }
BENCHMARK(BM_BoundedBelowRunApi)->ArgsProduct({{2, 3}, {2, 4, 6}});

// The whole certified run, against BM_BoundedBelowRunApi.
void BM_BoundedBelowCertified(benchmark::State& state) { solve_through_run_api(state, true); }
BENCHMARK(BM_BoundedBelowCertified)->ArgsProduct({{2, 3}, {2, 4, 6}});

}  // namespace

BENCHMARK_MAIN();
