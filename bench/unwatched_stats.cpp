// Unwatched runs of minimise (no trace, no observer: evaluations and line
// search in double) against watched ones (the float arithmetic of opt_dfp), on
// certify_stats's seeded problems: both families of bench/problems.h, every
// (a, n) in {2, 3} x {2, 4, 6}, eps = 1e-4 and 0.05, certified runs from the
// origin.
//
// Run: ./build/bench/unwatched_stats [runs]   (default 500 runs per group)
//
// Per group: runs whose two kinds agree, whose refined points agree within
// 1e-9 * max(1, |x|) (and the largest such difference), and for each way
// the runs at x* (refined point within 1e-3 * max(1, |x*|)), the share of
// those within 1e-9, the certified minima and the median steps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dfp/driver.h>
#include "problems.h"

namespace {

struct Way {
  long at = 0, within = 0, minima = 0;
  std::vector<long> steps;
};

double error_of(const dfp::RunResult& r, const double* xstar, int a, double size) {
  double e = 0;
  for (int i = 0; i < a; ++i) e = std::max(e, std::fabs(r.refined_x[i] - xstar[i]));
  return std::isfinite(e) ? e / size : HUGE_VAL;
}

void count(Way& w, const dfp::RunResult& r, double error) {
  if (error <= 1e-3) {
    ++w.at;
    w.within += error <= 1e-9;
  }
  w.minima += dfp::reached_minimum(r);
  w.steps.push_back(r.steps);
}

long median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  std::printf("%-14s %-4s %-6s %5s %7s %8s %9s | %-27s | %-27s\n", "family", "a,n", "eps", "runs", "kinds", "refined",
              "largest", "unwatched: x* 1e-9 min steps", "watched: x* 1e-9 min steps");
  long total = 0, kinds = 0, close = 0;
  double largest_all = 0;
  for (int family = 0; family < 2; ++family)
    for (float eps : {1e-4f, 0.05f})
      for (int a : {2, 3})
        for (int n : {2, 4, 6}) {
          std::mt19937 rng(7919u * (family + 1) + 100u * a + n);  // certify_stats's seeds
          long same_kind = 0, same_point = 0;
          double largest = 0;
          Way ways[2];
          for (int r = 0; r < runs; ++r) {
            const auto pr = family == 0 ? dfp::bench::bounded_below(rng, a, n) : dfp::bench::sum_of_squares(rng, a, n);
            const dfp::Problem p = dfp::bench::run_problem(pr);
            dfp::RunOptions unwatched;
            unwatched.eps = eps;
            dfp::RunOptions watched = unwatched;
            watched.observer = [](const dfp::StepReport&) {};
            const dfp::RunResult u = dfp::minimise(p, unwatched), w = dfp::minimise(p, watched);
            double size = 1, difference = 0;
            for (int i = 0; i < a; ++i) {
              size = std::max(size, std::fabs(pr.xstar[i]));
              difference = std::max(difference, std::fabs(u.refined_x[i] - w.refined_x[i]));
            }
            difference = std::isfinite(difference) ? difference / size : HUGE_VAL;
            same_kind += u.kind == w.kind;
            same_point += difference <= 1e-9;
            if (difference <= 1e-9) largest = std::max(largest, difference);
            count(ways[0], u, error_of(u, pr.xstar, a, size));
            count(ways[1], w, error_of(w, pr.xstar, a, size));
          }
          std::printf("%-14s %d,%d  %-6g %5d %7ld %8ld %9.2g |", family == 0 ? "bounded_below" : "sum_of_squares", a,
                      n, double(eps), runs, same_kind, same_point, largest);
          for (const Way& w : ways)
            std::printf(" %6ld %6.2f%% %5ld %5ld   |", w.at, w.at ? 100.0 * w.within / w.at : 0.0, w.minima,
                        median(w.steps));
          std::printf("\n");
          total += runs;
          kinds += same_kind;
          close += same_point;
          largest_all = std::max(largest_all, largest);
        }
  std::printf("overall: %ld runs, %ld the same kind, %ld refined points within 1e-9 of each other (largest %.2g)\n",
              total, kinds, close, largest_all);
  return kinds == total && close == total ? 0 : 1;
}
