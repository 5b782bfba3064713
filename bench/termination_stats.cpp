// How runs of opt_dfp end, on seeded random problems of every layout.
//
// Run: cmake --build build --target termination_stats && ./build/bench/termination_stats [runs] [eps]
//      (defaults: 5000 runs of every family for every (a, n), eps = 1e-4)
//
// For a = 2, 3 and n = 1..6, four families of problems (coefficients formed in
// double, stored as floats):
//   random    every coefficient uniform in [-1, 1]; mostly unbounded below (for
//             n = 2 the positive definite ones count as bounded below)
//   squares   a positive definite quadratic plus squares of random polynomials
//             of degree n/2 vanishing at a random minimiser x*: bounded below
//             (for odd n the top block is zero); n >= 2
//   near-0    as squares, with one or two coordinates of x* at 0 or within
//             0.002 of it, across the 0.001 threshold of the guarded power; n >= 2
//   too-high  a problem of degree n - 1 declared as degree n (its top block
//             zero): squares of degree n - 1 for n >= 3, a random linear
//             function for n = 2 and a random constant for n = 1
// Each run must end by the loop's own tests (direction, progress, no step) or
// by the pass bound. The table gives the count of every ending, the largest
// number of steps and of restarts, the final points that are not finite
// (counted only for finite data; for bounded-below problems there must be
// none) and of those the NaN ones, for the families with a known minimiser x*
// the runs that ended within 0.01 of it ("at x*") and how many of those ended
// without a step ("no-step*"), and the longest run in milliseconds. The
// program exits with 1 when a bounded-below problem ended with a point that is
// not finite, or when a run reported no memory or invalid arguments.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <dfp/driver.h>
#include <dfp/platform.h>
#include "problems.h"

namespace {

using dfp::DfpEnding;
using dfp::bench::Poly;

enum Family { kRandom, kSquares, kNearZero, kTooHigh, kFamilies };
constexpr const char* kFamilyName[kFamilies] = {"random", "squares", "near-0", "too-high"};

struct Generated {
  std::vector<float> coef;
  bool bounded_below = false;
  bool known_minimiser = false;  // x* is a minimiser (squares: perhaps not the only local one)
  double xstar[3] = {0, 0, 0};
};

std::vector<float> as_floats(const Poly& p) { return std::vector<float>(p.c.begin(), p.c.end()); }

// The positive quadratic at x* plus, for n >= 4, squares of a polynomials of
// degree n/2 vanishing at x*, declared with degree n.
Poly squares_at(std::mt19937& rng, int a, int n, const double* xstar) {
  Poly f = dfp::bench::padded(dfp::bench::positive_quadratic(rng, a, xstar), n);
  for (int k = 0; k < a && n >= 4; ++k) {
    const Poly p = dfp::bench::vanishing_at(rng, a, n / 2, xstar, 0.5);
    dfp::bench::add_into(f, dfp::bench::multiply(p, p));
  }
  return f;
}

Poly uniform(std::mt19937& rng, int a, int n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Poly p = dfp::bench::zero_poly(n, a);
  for (double& c : p.c) c = u(rng);
  return p;
}

// True when the degree-2 block of p has a positive definite Hessian
// (Sylvester's criterion); a quadratic is then bounded below.
bool positive_definite(const Poly& p) {
  const int a = p.a;
  double h[3][3] = {};
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < a; ++j) {
      int e[3] = {0, 0, 0};
      ++e[i];
      ++e[j];
      const double c = p.c[dfp::monomial_index(a, e[0], e[1], e[2])];
      h[i][j] = i == j ? 2 * c : c;
    }
  const double m1 = h[0][0], m2 = h[0][0] * h[1][1] - h[0][1] * h[1][0];
  const double m3 = a == 3 ? h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                                 h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                                 h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0])
                           : 1.0;
  return m1 > 0 && m2 > 0 && m3 > 0;
}

Generated generate(std::mt19937& rng, Family family, int a, int n) {
  Generated g;
  switch (family) {
    case kRandom: {
      const Poly p = uniform(rng, a, n);
      g.coef = as_floats(p);
      g.bounded_below = n == 2 && positive_definite(p);  // otherwise unknown or unbounded
      break;
    }
    case kSquares: {
      const dfp::bench::Problem p = dfp::bench::sum_of_squares(rng, a, n);
      g.coef = p.coef;
      g.bounded_below = g.known_minimiser = true;
      std::copy(p.xstar, p.xstar + 3, g.xstar);
      break;
    }
    case kNearZero: {
      double xstar[3];
      dfp::bench::random_minimiser(rng, a, 0.1, xstar);
      std::uniform_int_distribution<int> which(0, a - 1);
      std::uniform_real_distribution<double> near(-0.002, 0.002);
      const int count = std::uniform_int_distribution<int>(1, 2)(rng);
      for (int i = 0; i < count; ++i) {
        const int k = which(rng);
        xstar[k] = std::bernoulli_distribution(0.5)(rng) ? 0.0 : near(rng);
      }
      g.coef = as_floats(squares_at(rng, a, n, xstar));
      g.bounded_below = g.known_minimiser = true;
      std::copy(xstar, xstar + 3, g.xstar);
      break;
    }
    case kTooHigh:
      if (n >= 3) {
        double xstar[3];
        dfp::bench::random_minimiser(rng, a, 0.1, xstar);
        g.coef = as_floats(dfp::bench::padded(squares_at(rng, a, n - 1, xstar), n));
        g.bounded_below = g.known_minimiser = true;
        std::copy(xstar, xstar + 3, g.xstar);
      } else {
        g.coef = as_floats(dfp::bench::padded(uniform(rng, a, n - 1), n));
        g.bounded_below = n == 1;  // a constant
      }
      break;
    default:
      break;
  }
  return g;
}

bool generate_known(Family family, int n) { return family != kRandom && (family != kTooHigh || n >= 3); }

bool family_applies(Family family, int n) { return n >= 2 || family == kRandom || family == kTooHigh; }

// The endings in the order of the table; a new ending stops the build here.
constexpr int kEndings = 7;
int column_of(DfpEnding e) {
  switch (e) {
    case DfpEnding::direction_test: return 0;
    case DfpEnding::progress_test: return 1;
    case DfpEnding::no_step: return 2;
    case DfpEnding::pass_bound: return 3;
    case DfpEnding::non_finite: return 4;
    case DfpEnding::no_memory: return 5;
    case DfpEnding::invalid_arguments: return 6;
  }
  return 6;
}
constexpr const char* kEndingName[kEndings] = {"direction", "progress", "no-step", "bound",
                                               "non-finite", "no-memory", "invalid"};
constexpr int kNoMemoryColumn = 5, kInvalidColumn = 6;

constexpr double kNear = 0.01;  // largest coordinate error of a run counted as at x*

struct Cell {
  long runs = 0;
  std::array<long, kEndings> endings{};
  long largest_steps = 0;
  long largest_restarts = 0;
  long not_finite = 0;  // final point with a coordinate that is not finite, finite data
  long nan_points = 0;  // of those, with a NaN coordinate
  long bounded_not_finite = 0;
  long at_minimiser = 0;          // ended within kNear of x*
  long no_step_at_minimiser = 0;  // of those, ended without a step
  long reached = 0;               // runs that reached a minimum by the ending policy
  double longest_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 5000;
  const float eps = argc > 2 ? std::strtof(argv[2], nullptr) : 1e-4f;
  dfp::set_trace_writer(nullptr, nullptr);

  std::printf("eps = %g, %ld runs of every family for every (a, n)\n\n", double(eps), runs);
  std::printf("%-3s %-9s %6s", "a,n", "family", "runs");
  for (const char* name : kEndingName) std::printf(" %9s", name);
  std::printf(" %6s %8s %8s %6s %7s %9s %8s %8s\n", "steps", "restarts", "!finite", "NaN", "at x*", "no-step*",
              "reached", "ms");

  bool sound = true;
  std::array<long, kEndings> total{};
  long total_runs = 0, largest_steps = 0;
  double longest_ms = 0;
  for (int a : {2, 3}) {
    for (int n = 1; n <= dfp::kMaxDegree; ++n) {
      for (int f = 0; f < kFamilies; ++f) {
        const auto family = static_cast<Family>(f);
        if (!family_applies(family, n)) continue;
        std::mt19937 rng(100000u * a + 1000u * n + f);
        Cell cell;
        for (long r = 0; r < runs; ++r) {
          const Generated g = generate(rng, family, a, n);
          bool finite_data = true;
          for (float c : g.coef) finite_data = finite_data && std::isfinite(c);

          float xd[dfp::kPointDirectionSlots] = {};
          dfp::RunResult summary;
          const auto start = std::chrono::steady_clock::now();
          dfp::opt_dfp(xd, g.coef.data(), eps, n, a, &summary);
          const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

          ++cell.runs;
          ++cell.endings[column_of(summary.ending)];
          if (dfp::reached_minimum(summary)) ++cell.reached;
          cell.largest_steps = std::max(cell.largest_steps, summary.steps);
          cell.largest_restarts = std::max(cell.largest_restarts, summary.restarts);
          cell.longest_ms = std::max(cell.longest_ms, ms);
          bool finite_point = true, nan_point = false;
          for (int j = 0; j < a; ++j) {
            finite_point = finite_point && std::isfinite(xd[j]);
            nan_point = nan_point || std::isnan(xd[j]);
          }
          if (g.known_minimiser) {
            double err = 0;
            for (int j = 0; j < a; ++j) err = std::max(err, std::fabs(double(xd[j]) - g.xstar[j]));
            if (err <= kNear) {
              ++cell.at_minimiser;
              if (summary.ending == DfpEnding::no_step) ++cell.no_step_at_minimiser;
            }
          }
          if (finite_data && !finite_point) {
            ++cell.not_finite;
            if (nan_point) ++cell.nan_points;
            if (g.bounded_below) {
              ++cell.bounded_not_finite;
              if (cell.bounded_not_finite <= 3) {
                std::printf("  a=%d n=%d %s run %ld: ending %s after %ld steps, point", a, n, kFamilyName[f], r,
                            kEndingName[column_of(summary.ending)], summary.steps);
                for (int j = 0; j < a; ++j) std::printf(" %g", double(xd[j]));
                std::printf("\n   ");
                for (float c : g.coef) std::printf(" %.9g", double(c));
                std::printf("\n");
              }
            }
          }
        }
        std::printf("%d,%d %-9s %6ld", a, n, kFamilyName[f], cell.runs);
        for (long e : cell.endings) std::printf(" %9ld", e);
        std::printf(" %6ld %8ld %8ld %6ld", cell.largest_steps, cell.largest_restarts, cell.not_finite, cell.nan_points);
        if (!generate_known(family, n))
          std::printf(" %7s %9s", "-", "-");
        else
          std::printf(" %7ld %9ld", cell.at_minimiser, cell.no_step_at_minimiser);
        std::printf(" %8ld %8.2f\n", cell.reached, cell.longest_ms);
        if (cell.bounded_not_finite > 0) sound = false;
        if (cell.endings[kNoMemoryColumn] + cell.endings[kInvalidColumn] > 0)
          sound = false;
        for (int e = 0; e < kEndings; ++e) total[e] += cell.endings[e];
        total_runs += cell.runs;
        largest_steps = std::max(largest_steps, cell.largest_steps);
        longest_ms = std::max(longest_ms, cell.longest_ms);
      }
    }
  }
  std::printf("\nall %ld runs:", total_runs);
  for (int e = 0; e < kEndings; ++e) std::printf(" %s %ld", kEndingName[e], total[e]);
  std::printf("; largest steps %ld (bound %ld for a = 3); longest run %.2f ms\n", largest_steps,
              dfp::dfp_step_bound(3), longest_ms);
  std::printf(sound ? "every run ended soundly\n" : "SOME RUNS DID NOT END SOUNDLY\n");
  return sound ? 0 : 1;
}
