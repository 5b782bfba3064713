// The run API: a problem and its options in, what the run did out.
#include <array>
#include <cmath>
#include <limits>

#include <dfp/certify.h>
#include <dfp/driver.h>

#include "iterate.h"

namespace dfp {

const char* ending_name(DfpEnding ending) {
  switch (ending) {
    case DfpEnding::direction_test: return "direction test";
    case DfpEnding::progress_test: return "progress test";
    case DfpEnding::no_step: return "no step";
    case DfpEnding::pass_bound: return "pass bound";
    case DfpEnding::non_finite: return "non-finite";
    case DfpEnding::no_memory: return "no memory";
    case DfpEnding::invalid_arguments: return "invalid arguments";
  }
  return "unknown";
}

bool reached_minimum(const RunResult& result) {
  if (result.certified)
    return !result.unbounded &&
           (result.kind == PointKind::strict_minimum || result.kind == PointKind::degenerate_minimum);
  // Without certification: the loop's own tests, on a finite gradient; a
  // progress test before any step (eps of 1 or more) has tested nothing.
  for (int j = 0; j < result.a && j < kMaxVariables; ++j)
    if (!std::isfinite(result.g[j])) return false;
  return result.ending == DfpEnding::direction_test ||
         (result.ending == DfpEnding::progress_test && result.steps > 0);
}

Status check_run_options(const Problem& problem, const RunOptions& options) {
  if (problem.a != 2 && problem.a != 3) return failure("a (the number of variables) must be 2 or 3");
  if (!layout_supported(problem.n, problem.a)) return failure("n (the degree) must be 1..6");
  for (int j = 0; j < problem.a; ++j)
    if (!std::isfinite(options.start[j])) return failure("start: every coordinate must be finite");
  if (!(options.eps > 0) || !std::isfinite(options.eps)) return failure("eps must be positive and finite");
  if (options.step_bound < 0 || options.step_bound > kMaxStepBound)
    return failure("step_bound must be 0 (the default) or 1..100000000");
  if (options.max_continuations < 0 || options.max_continuations > kMaxContinuations)
    return failure("max_continuations must be 0..64");
  return {};
}

namespace {

// The user's polynomial in double: the values the floats were rounded from
// when the problem has them.
ExactPolynomial exact_problem(const Problem& problem) {
  return problem.has_exact ? exact_of(problem.exact.data(), problem.n, problem.a)
                           : exact_of(problem.coef.data(), problem.n, problem.a);
}

// A refinement that stops at its iteration bound is taken up again from where
// it stopped, this many times at most: a minimiser far out in a long valley
// can need several hundred Newton steps.
constexpr int kRefineRounds = 8;

// Refines from x (in double), certifies the refined point and records both.
Certificate refine_and_certify(const ExactPolynomial& exact, const double* x, RunResult& result) {
  Refinement refined = refine_point(exact, x);
  for (int round = 1; round < kRefineRounds && refined.ending == RefineEnding::iteration_bound; ++round)
    refined = refine_point(exact, refined.x.data());
  const Certificate certificate = certify_refined(exact, refined);
  result.certified = true;  // an invalid kind is no minimum either
  result.kind = certificate.kind;
  result.refined_x = refined.x;
  result.refined_f = refined.f;
  result.refined_gradient_norm = refined.gradient_norm;
  result.eigenvalues = certificate.eigenvalues;
  return certificate;
}

// Where to go from a point that is not a minimum: the lowest of the exact
// line minima along the directions of negative or zero curvature, their sums
// and differences (a degenerate point may fall only off its axes, as
// x0^4 + x1^4 + x2^4 - x0 x1 x2 does along (1, 1, 1)), and the gradient. The
// line restriction of F is a polynomial, so each line minimum is exact, over
// both signs of the step. Returns false when no line lowers F; sets
// result.unbounded when F falls without bound along one.
bool step_off(const ExactPolynomial& exact, const Certificate& certificate, const double* x,
              RunResult& result, std::array<double, kMaxVariables>& next) {
  using Vector = std::array<double, kMaxVariables>;
  const int a = exact.a;
  constexpr int kMostDirections = 16;
  std::array<Vector, kMostDirections> directions{};
  int count = 0;
  auto add = [&](const Vector& v) {
    double norm = 0;
    for (int i = 0; i < a; ++i) norm += v[i] * v[i];
    if (!(norm > 0) || !std::isfinite(norm) || count == kMostDirections) return;
    for (int i = 0; i < a; ++i) directions[count][i] = v[i] / std::sqrt(norm);
    ++count;
  };
  Vector flat[kMaxVariables] = {};
  int flats = 0;
  for (int k = 0; k < a; ++k) {
    if (!(certificate.eigenvalues[k] <= certificate.curvature_tolerance)) continue;
    for (int i = 0; i < a; ++i) flat[flats][i] = certificate.eigenvectors[3 * i + k];
    add(flat[flats++]);
  }
  for (int p = 0; p < flats; ++p)
    for (int q = p + 1; q < flats; ++q) {
      Vector sum{}, difference{};
      for (int i = 0; i < a; ++i) {
        sum[i] = flat[p][i] + flat[q][i];
        difference[i] = flat[p][i] - flat[q][i];
      }
      add(sum);
      add(difference);
    }
  if (flats == 3) {
    for (double s1 : {1.0, -1.0})
      for (double s2 : {1.0, -1.0}) {
        Vector v{};
        for (int i = 0; i < a; ++i) v[i] = flat[0][i] + s1 * flat[1][i] + s2 * flat[2][i];
        add(v);
      }
  }
  Vector g{};
  exact_gradient(exact, x, g.data());
  for (int i = 0; i < a; ++i) g[i] = -g[i];
  add(g);

  const double f = exact_value(exact, x);
  int best = -1;
  double best_t = 0, best_f = f;
  for (int d = 0; d < count; ++d) {
    const LineMinimum line = minimise_along_line(exact, x, directions[d].data());
    if (!line.valid) continue;
    if (line.unbounded) {
      result.unbounded = true;
      for (int i = 0; i < a; ++i) result.unbounded_direction[i] = line.unbounded_sign * directions[d][i];
      return false;
    }
    if (line.t != 0 && line.f < best_f) {
      best = d;
      best_t = line.t;
      best_f = line.f;
    }
  }
  if (best < 0) return false;
  bool moved = false;
  for (int i = 0; i < a; ++i) {
    next[i] = x[i] + best_t * directions[best][i];
    moved = moved || float(next[i]) != float(x[i]);
  }
  return moved;
}

// The leading form F_m (the terms of the highest degree m with a non-zero
// coefficient) decides whether F is bounded below far out: along a line
// x + t d, F falls without bound when m is odd and F_m(d) != 0, or m is even
// and F_m(d) < 0 (F_m(-d) = +-F_m(d), so half the sphere suffices); a value
// counts only beyond its rounding. For a = 2 the least value of F_m on the
// circle is found exactly; for a = 3 F_m is sampled on a fixed spread of
// directions, so a negative region narrower than the spread can be missed.
// A local minimum of such an F is not the minimum the user asked for.
constexpr int kSphereSamples = 64;  // a = 3: a Fibonacci spread of the half sphere

// The sample directions of a = 3, made once: unit vectors of the upper half
// sphere.
using Direction = std::array<double, kMaxVariables>;
const std::array<Direction, kSphereSamples>& sphere_directions() {
  static const auto table = [] {
    constexpr double kGolden = 2.399963229728653;  // pi (3 - sqrt 5)
    std::array<Direction, kSphereSamples> t{};
    for (int k = 0; k < kSphereSamples; ++k) {
      const double z = (k + 0.5) / kSphereSamples, r = std::sqrt(1 - z * z), angle = kGolden * k;
      t[k] = {r * std::cos(angle), r * std::sin(angle), z};
    }
    return t;
  }();
  return table;
}

bool leading_form_falls(const ExactPolynomial& p, std::array<double, kMaxVariables>& direction) {
  const int a = p.a;
  // The terms of the highest degree with a non-zero coefficient, gathered once.
  struct Term {
    double c;
    int e0, e1, e2;
  };
  std::array<Term, layout_length(kMaxDegree, kMaxVariables) - layout_length(kMaxDegree - 1, kMaxVariables)> top{};
  int terms = 0, m = p.n + 1;
  while (terms == 0 && --m >= 1)
    for (int e0 = m; e0 >= 0; --e0)
      for (int e1 = m - e0; e1 >= 0; --e1) {
        const int e2 = m - e0 - e1;
        if (a == 2 && e2 != 0) continue;
        const double c = p.c[monomial_index(a, e0, e1, e2)];
        if (c != 0) top[terms++] = {c, e0, e1, e2};
      }
  if (terms == 0) return false;
  // A quadratic with a minimum has a positive semidefinite Hessian, which is
  // its leading form: bounded.
  if (m <= 2) return false;
  // For a = 2 the directions that matter are exact: F_m(1, s) is a
  // polynomial in s, least at the real roots of its derivative, and the
  // direction (0, 1) is its leading coefficient. For a = 3 a fixed spread of
  // the half sphere is sampled.
  std::array<Direction, kMaxDegree + 2> stationary{};
  int samples = 0;
  const Direction* directions = nullptr;
  if (a == 2) {
    double slope[kMaxDegree] = {};
    for (int t = 0; t < terms; ++t)
      if (top[t].e1 > 0) slope[top[t].e1 - 1] += top[t].e1 * top[t].c;
    int degree = m - 1;
    while (degree > 0 && slope[degree] == 0) --degree;
    double roots[kMaxDegree] = {};
    const int found = degree > 0 ? real_roots(slope, degree, roots) : 0;
    stationary[samples++] = {1, 0, 0};
    stationary[samples++] = {0, 1, 0};
    for (int r = 0; r < found; ++r) {
      const double norm = std::sqrt(1 + roots[r] * roots[r]);
      if (std::isfinite(norm)) stationary[samples++] = {1 / norm, roots[r] / norm, 0};
    }
    directions = stationary.data();
  } else {
    samples = kSphereSamples;
    directions = sphere_directions().data();
  }
  for (int k = 0; k < samples; ++k) {
    const Direction& d = directions[k];
    double powers[kMaxVariables][kMaxDegree + 1];
    for (int i = 0; i < kMaxVariables; ++i) {
      powers[i][0] = 1;
      for (int e = 1; e <= m; ++e) powers[i][e] = powers[i][e - 1] * d[i];
    }
    double value = 0, scale = 0;
    for (int t = 0; t < terms; ++t) {
      const double term = top[t].c * powers[0][top[t].e0] * powers[1][top[t].e1] * powers[2][top[t].e2];
      value += term;
      scale += std::fabs(term);
    }
    // A value counts only beyond its rounding; any direction where F_m is
    // negative (for odd m: not zero, on the side where it is negative) shows
    // F unbounded below.
    if (!(std::fabs(value) > kRoundingMultiple * kDoubleEpsilon * scale)) continue;
    if (m % 2 == 0 && value > 0) continue;
    const double sign = value > 0 ? -1 : 1;
    for (int i = 0; i < a; ++i) direction[i] = sign * d[i];
    return true;
  }
  return false;
}

}  // namespace

RunResult minimise(const Problem& problem, const RunOptions& options) {
  RunResult result;
  result.a = problem.a;
  result.f = std::numeric_limits<float>::quiet_NaN();
  if (!check_run_options(problem, options)) return result;

  const ScopedTraceWriter scope(options.trace);
  const int a = problem.a;
  IterationSettings settings;
  settings.eps = options.eps;
  settings.step_bound = options.step_bound > 0 ? options.step_bound : dfp_step_bound(a);
  settings.observer = &options.observer;
  // Nobody sees the steps of a run without a trace and an observer: its
  // evaluations and line search may be the ones in double.
  settings.unwatched = !options.trace.writer && !options.observer;
  std::array<float, kMaxVariables> start = options.start;
  const ExactPolynomial exact = options.certify ? exact_problem(problem) : ExactPolynomial{};
  for (int c = 0;; ++c) {
    settings.start = start.data();
    settings.continuation = c;
    float xd[kPointDirectionSlots] = {};
    result.cycle = iterate_dfp(xd, problem.coef.data(), problem.n, a, settings, result);
    if (!options.certify || result.ending == DfpEnding::no_memory) return result;

    // Refine from where the descent ended, or from where it started when it
    // ran out of the float range.
    double x[kMaxVariables] = {};
    const float* from = all_finite(result.x.data(), a) ? result.x.data() : start.data();
    for (int j = 0; j < a; ++j) x[j] = from[j];
    const Certificate certificate = refine_and_certify(exact, x, result);
    if (is_minimum(certificate.kind)) {
      result.unbounded = leading_form_falls(exact, result.unbounded_direction);
      return result;
    }
    if (c == options.max_continuations) return result;

    std::array<double, kMaxVariables> next{};
    if (!step_off(exact, certificate, result.refined_x.data(), result, next)) return result;
    for (int j = 0; j < a; ++j) start[j] = float(next[j]);
    if (!all_finite(start.data(), a)) return result;
    result.continuation_starts[c] = start;
    result.continuations = c + 1;
  }
}

}  // namespace dfp
