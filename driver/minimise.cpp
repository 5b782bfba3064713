// The run API: a problem and its options in, what the run did out.
#include <algorithm>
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
Certificate refine_and_record(const ExactPolynomial& exact, const double* x, RunResult& result) {
  const CertifiedPoint point = refine_and_certify(exact, x, kRefineRounds);
  const Refinement& refined = point.refinement;
  const Certificate& certificate = point.certificate;
  result.certified = true;  // an invalid kind is no minimum either
  result.kind = certificate.kind;
  result.refined_x = refined.x;
  result.refined_f = refined.f;
  result.refined_gradient_norm = refined.gradient_norm;
  if (certificate.recentred) {  // moved onto the critical point of a degenerate valley
    result.refined_x = certificate.x;
    result.refined_f = certificate.f;
    result.refined_gradient_norm = certificate.gradient_norm;
  }
  result.eigenvalues = certificate.eigenvalues;
  result.isolated = certificate.isolated;
  result.order = certificate.order;
  return certificate;
}

// Where to go from a point that is not a minimum: the lowest of the exact
// line minima along the directions of negative or zero curvature, their sums
// and differences (a degenerate point may fall only off its axes, as
// x0^4 + x1^4 + x2^4 - x0 x1 x2 does along (1, 1, 1)), and the gradient. The
// line restriction of F is a polynomial, so each line minimum is exact, over
// both signs of the step. Returns false when no line lowers F; sets
// result.unbounded when F falls without bound along one.
constexpr double kFlatShare = 1e-6;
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
  double largest = 0;
  for (int k = 0; k < a; ++k) largest = std::fmax(largest, std::fabs(certificate.eigenvalues[k]));
  for (int k = 0; k < a; ++k) {
    // Negative, or null against the largest: the directions F may fall along.
    if (!(certificate.eigenvalues[k] <= kFlatShare * largest)) continue;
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
// coefficient) decides whether F is bounded below far out: along a ray t d, F
// falls without bound when m is odd, or F_m(d) < 0. certify's one boundedness
// test (leading_form_bound, asked for the sign alone) finds such
// a d, a witness that proves it; a run reports F unbounded only on one. A
// quadratic with a minimum has a positive semidefinite leading form: bounded.
bool leading_form_falls(const ExactPolynomial& p, std::array<double, kMaxVariables>& direction) {
  int degree = 0;
  for (int k = 0; k < layout_length(p.n, p.a); ++k)
    if (p.c[k] != 0) degree = std::max(degree, layout_monomial(p.a, k).degree);
  if (degree <= 2) return false;
  const FormBound form = leading_form_bound(p, true);
  if (!form.valid || form.degree <= 2 || (form.degree % 2 == 0 && form.sign >= 0)) return false;
  for (int i = 0; i < p.a; ++i) direction[i] = form.argmin[i];
  return true;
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
    const Certificate certificate = refine_and_record(exact, x, result);
    if (is_minimum(certificate.kind)) {
      result.unbounded = leading_form_falls(exact, result.unbounded_direction);
      return result;
    }
    if (c == options.max_continuations) return result;

    if (certificate.unbounded) {  // F falls without bound along the degenerate point's curve
      result.unbounded = true;
      result.unbounded_direction = certificate.unbounded_direction;
      return result;
    }
    std::array<double, kMaxVariables> next{};
    if (certificate.has_descent) {
      next = certificate.descent;  // on the curve along which F falls
    } else if (!step_off(exact, certificate, result.refined_x.data(), result, next)) {
      return result;
    }
    for (int j = 0; j < a; ++j) start[j] = float(next[j]);
    if (!all_finite(start.data(), a)) return result;
    result.continuation_starts[c] = start;
    result.continuations = c + 1;
  }
}

}  // namespace dfp
