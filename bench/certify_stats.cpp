// Refinement and certification after the float minimiser, on seeded problems
// with a known minimiser.
//
// Run: cmake --build build --target certify_stats && ./build/bench/certify_stats [runs]
//      (default 500 runs per group)
//
// Groups: the families bounded_below (x* the only stationary point) and
// sum_of_squares (x* the global minimum, F(x*) = 0, other local minima possible)
// of bench/problems.h, every (a, n) in {2, 3} x {2, 4, 6}, eps = 1e-4 and 0.05.
// Each run: opt_dfp from the origin (trace silenced, float coefficients), then
// refine_point from its end point on the double coefficients, then
// certify_refined on that refinement (the certificate of the refined point).
//
// Columns:
//   at x*     runs whose refined point lies within 1e-3 * max(1, |x*|) of x*:
//             the run found x*'s basin (for sum_of_squares the rest ended at
//             another stationary point, counted in "other")
//   1e-9      of the runs at x*, the fraction within 1e-9 * max(1, |x*|)_inf of x*
//   minimum   of all runs, the fraction certified a (strict or degenerate) minimum
//   worst     of the runs at x*, the largest error / max(1, |x*|_inf)
//   other     runs refined to a point away from x*, and of those how many were
//             certified minima; "lowest F" is the least F among those (above
//             F(x*) = 0: genuine other local minima, not failures to reach x*)
//   unconv    runs whose refinement did not converge
//   iters     median Newton iterations
//   dfp, all  median microseconds of opt_dfp alone and of opt_dfp + refine + certify
//   ratio     all / dfp (medians)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dfp/certify.h>
#include <dfp/driver.h>
#include <dfp/platform.h>
#include "problems.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? T{} : v[v.size() / 2];
}

struct Totals {
  long runs = 0, at_xstar = 0, within = 0, minimum = 0;
  double worst_ratio = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  dfp::set_trace_writer(nullptr, nullptr);  // in the thread that runs the minimiser
  std::printf("%-14s %-4s %-6s %5s %7s %9s %9s %9s %11s %9s %6s %5s %8s %8s %6s\n", "family", "a,n", "eps", "runs",
              "at x*", "1e-9", "worst", "minimum", "other(min)", "lowest F", "unconv", "iters", "dfp us", "all us",
              "ratio");
  Totals total;
  for (int family = 0; family < 2; ++family)
    for (float eps : {1e-4f, 0.05f})
      for (int a : {2, 3})
        for (int n : {2, 4, 6}) {
          std::mt19937 rng(7919u * (family + 1) + 100u * a + n);
          long at_xstar = 0, within = 0, minimum = 0, other = 0, other_min = 0, unconverged = 0;
          double worst = 0, lowest_other = HUGE_VAL;
          std::vector<double> t_dfp, t_all;
          std::vector<int> iterations;
          for (int r = 0; r < runs; ++r) {
            const dfp::bench::Problem pr =
                family == 0 ? dfp::bench::bounded_below(rng, a, n) : dfp::bench::sum_of_squares(rng, a, n);
            const dfp::ExactPolynomial p = dfp::exact_of(pr.exact.data(), n, a);
            float xd[dfp::kPointDirectionSlots] = {};
            dfp::RunResult summary;
            const Clock::time_point t0 = Clock::now();
            dfp::opt_dfp(xd, pr.coef.data(), eps, n, a, &summary);
            const Clock::time_point t1 = Clock::now();
            double start[3] = {xd[0], xd[1], xd[2]};
            const dfp::Refinement refined = dfp::refine_point(p, start);
            const dfp::Certificate cert = dfp::certify_refined(p, refined);
            const Clock::time_point t2 = Clock::now();
            t_dfp.push_back(micros(t1 - t0));
            t_all.push_back(micros(t2 - t0));
            iterations.push_back(refined.iterations);
            double size = 1, err = 0;
            for (int i = 0; i < a; ++i) {
              size = std::max(size, std::fabs(pr.xstar[i]));
              err = std::max(err, std::fabs(refined.x[i] - pr.xstar[i]));
            }
            if (!(err == err)) err = HUGE_VAL;
            const bool is_min = dfp::is_minimum(cert.kind);
            minimum += is_min;
            unconverged += !refined.converged;
            if (err <= 1e-3 * size) {
              ++at_xstar;
              within += err <= 1e-9 * size;
              worst = std::max(worst, err / size);
            } else {
              ++other;
              other_min += is_min;
              if (is_min) lowest_other = std::min(lowest_other, refined.f);
            }
          }
          const double md = median(t_dfp), ma = median(t_all), ratio = ma / md;
          char other_text[48];
          std::snprintf(other_text, sizeof other_text, "%ld(%ld)", other, other_min);
          std::printf("%-14s %d,%d  %-6g %5d %6.1f%% %8.2f%% %9.2g %8.2f%% %11s %9.2g %6ld %5d %8.2f %8.2f %6.3f\n",
                      family == 0 ? "bounded_below" : "sum_of_squares", a, n, double(eps), runs,
                      100.0 * at_xstar / runs, at_xstar ? 100.0 * within / at_xstar : 0.0, worst,
                      100.0 * minimum / runs, other_text, other_min ? lowest_other : 0.0, unconverged,
                      median(iterations), md, ma, ratio);
          total.runs += runs;
          total.at_xstar += at_xstar;
          total.within += within;
          total.minimum += minimum;
          total.worst_ratio = std::max(total.worst_ratio, ratio);
        }
  std::printf("overall: %ld runs, %.2f%% at x*, of those %.3f%% within 1e-9, %.3f%% certified minima, "
              "largest time ratio %.3f\n",
              total.runs, 100.0 * total.at_xstar / total.runs, 100.0 * total.within / total.at_xstar,
              100.0 * total.minimum / total.runs, total.worst_ratio);
  return 0;
}
