// Accuracy of opt_dfp on seeded bounded-below problems with a known minimiser.
//
// Run: cmake --build build --target dfp_accuracy && ./build/bench/dfp_accuracy [runs]
//
// For each (a, n) in {2, 3} x {2, 4, 6}: the fraction of runs that end within
// 1e-3 of the minimiser (largest coordinate error), the median and largest
// number of steps, the runs that ended at the pass bound or otherwise than by
// the loop's own tests, and the largest error seen.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dfp/driver.h>
#include <dfp/platform.h>
#include "problems.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 500;
  const bool list_failures = argc > 2;  // any second argument: list the runs farther than 0.05
  dfp::set_trace_writer(nullptr, nullptr);
  std::printf("%-6s %6s %10s %8s %8s %8s %8s %10s\n", "a,n", "runs", "within", "median", "largest", "bound",
              "other", "worst err");
  long total = 0, total_within = 0;
  double worst_overall = 0;
  for (int a : {2, 3}) {
    for (int n : {2, 4, 6}) {
      std::mt19937 rng(1000u * a + n);
      std::vector<long> steps;
      int within = 0, bound = 0, other = 0;
      double worst = 0;
      for (int r = 0; r < runs; ++r) {
        const dfp::bench::Problem p = dfp::bench::bounded_below(rng, a, n);
        float xd[dfp::kPointDirectionSlots] = {};
        dfp::RunResult summary;
        dfp::opt_dfp(xd, p.coef.data(), 1e-4f, n, a, &summary);
        double err = 0;
        for (int i = 0; i < a; ++i) err = std::max(err, std::fabs(double(xd[i]) - p.xstar[i]));
        if (!(err == err)) err = 1e30;
        worst = std::max(worst, err);
        if (err <= 1e-3) ++within;
        if (list_failures && err > 0.05) {
          std::printf("  a=%d n=%d run %d: ending %d after %ld steps, error %.3g, x* =", a, n, r,
                      int(summary.ending), summary.steps, err);
          for (int i = 0; i < a; ++i) std::printf(" %.6g", p.xstar[i]);
          std::printf("\n   ");
          for (float c : p.coef) std::printf(" %.9g", c);
          std::printf("\n");
        }
        if (summary.ending == dfp::DfpEnding::pass_bound) ++bound;
        else if (!dfp::reached_minimum(summary)) ++other;
        steps.push_back(summary.steps);
      }
      std::sort(steps.begin(), steps.end());
      std::printf("%d,%d %8d %9.1f%% %8ld %8ld %8d %8d %10.3g\n", a, n, runs, 100.0 * within / runs,
                  steps[steps.size() / 2], steps.back(), bound, other, worst);
      total += runs;
      total_within += within;
      worst_overall = std::max(worst_overall, worst);
    }
  }
  std::printf("overall: %.1f%% within 1e-3, worst error %.3g\n", 100.0 * total_within / total, worst_overall);
  return 0;
}
