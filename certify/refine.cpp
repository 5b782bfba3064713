// Safeguarded Newton refinement in double, with double-double comparisons of F
// where double rounding cannot decide them and a double-double polish.
#include <cmath>

#include "internal.h"

namespace dfp {

namespace {

using certify_detail::accurate_value;
using certify_detail::DoubleDouble;

// A full Newton step is trusted again only while each iteration cuts the
// gradient at least this much (quadratic convergence does far better; the
// linear convergence at a degenerate minimum does not).
constexpr double kFastReduction = 0.25;

struct Iterate {
  double x[kMaxVariables] = {};
  PointValues v;
};

bool finite_point(const double* x, int a) {
  for (int i = 0; i < a; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

// True when F(next) < F(current): decided in double when the difference exceeds
// the rounding of both values, otherwise in double-double.
bool lowers(const ExactPolynomial& p, const Iterate& current, const Iterate& next) {
  if (!std::isfinite(next.v.f)) return false;
  const double tol = kRoundingMultiple * kDoubleEpsilon * (current.v.f_scale + next.v.f_scale);
  const double change = next.v.f - current.v.f;
  if (change < -tol) return true;
  if (change > tol) return false;
  return certify_detail::less(accurate_value(p, next.x), accurate_value(p, current.x));
}

// -M^-1 g for M the Hessian with its eigenvalues replaced by their magnitudes,
// raised to at least floor: a descent direction whatever the Hessian.
void modified_newton(const PointValues& v, int a, const double* g, double floor, double* d) {
  std::array<double, 3> values;
  std::array<double, 9> vectors;
  for (int i = 0; i < a; ++i) d[i] = -g[i];
  if (!symmetric_eigen(v.h.data(), a, values, vectors)) return;
  for (int i = 0; i < a; ++i) d[i] = 0;
  for (int k = 0; k < a; ++k) {
    double along = 0;
    for (int i = 0; i < a; ++i) along += vectors[3 * i + k] * g[i];
    const double mu = std::fmax(std::fabs(values[k]), floor);
    for (int i = 0; i < a; ++i) d[i] -= vectors[3 * i + k] * (along / mu);
  }
}

bool positive_definite(const PointValues& v, int a, double tol) {
  std::array<double, 3> values;
  std::array<double, 9> vectors;
  if (!symmetric_eigen(v.h.data(), a, values, vectors)) return false;
  return values[0] > tol;
}

enum class Move { lowered, unbounded, none };

// Moves next to the global minimum of F along d from current when that lowers F.
Move line_move(const ExactPolynomial& p, const Iterate& current, const double* d, Iterate& next) {
  const LineMinimum m = minimise_along_line(p, current.x, d);
  if (!m.valid) return Move::none;
  if (m.unbounded) return Move::unbounded;
  if (m.t == 0) return Move::none;
  for (int i = 0; i < p.a; ++i) next.x[i] = current.x[i] + m.t * d[i];
  next.v = exact_values(p, next.x);
  return lowers(p, current, next) ? Move::lowered : Move::none;
}

}  // namespace

const char* refine_ending_name(RefineEnding ending) {
  switch (ending) {
    case RefineEnding::converged: return "converged";
    case RefineEnding::no_progress: return "no progress";
    case RefineEnding::unbounded: return "unbounded";
    case RefineEnding::iteration_bound: return "iteration bound";
    case RefineEnding::invalid: return "invalid";
  }
  return "?";
}

Refinement refine_point(const ExactPolynomial& p, const double* start) {
  Refinement r;
  if (!exact_supported(p) || start == nullptr) return r;
  const int a = p.a;
  Iterate cur;
  for (int i = 0; i < a; ++i) r.x[i] = cur.x[i] = start[i];
  cur.v = exact_values(p, cur.x);
  r.f = cur.v.f;
  if (!finite_point(cur.x, a) || !certify_detail::values_finite(cur.v, a)) return r;

  r.ending = RefineEnding::iteration_bound;
  bool trust_full_step = true;
  certify_detail::Tolerances tol = certify_detail::tolerances_at(cur.v, cur.x, a);
  double gnorm = certify_detail::norm(cur.v.g.data(), a);
  for (;;) {
    if (certify_detail::stationarity(cur.v, tol, a) <= 1) {
      r.ending = RefineEnding::converged;
      break;
    }
    if (r.iterations >= kRefineIterationBound) break;
    const double floor = tol.curvature > 0 ? tol.curvature : 1e-300;
    double d[kMaxVariables];
    modified_newton(cur.v, a, cur.v.g.data(), floor, d);
    Iterate next;
    bool moved = false;
    if (trust_full_step && positive_definite(cur.v, a, tol.curvature)) {
      for (int i = 0; i < a; ++i) next.x[i] = cur.x[i] + d[i];
      next.v = exact_values(p, next.x);
      moved = certify_detail::values_finite(next.v, a) && lowers(p, cur, next);
    }
    if (!moved) {
      Move m = line_move(p, cur, d, next);
      if (m == Move::none) {
        double steepest[kMaxVariables];
        for (int i = 0; i < a; ++i) steepest[i] = -cur.v.g[i];
        m = line_move(p, cur, steepest, next);
      }
      if (m == Move::unbounded) {
        r.ending = RefineEnding::unbounded;
        break;
      }
      moved = m == Move::lowered && certify_detail::values_finite(next.v, a);
    }
    if (!moved) {
      r.ending = RefineEnding::no_progress;
      break;
    }
    ++r.iterations;
    const double next_gnorm = certify_detail::norm(next.v.g.data(), a);
    trust_full_step = next_gnorm <= kFastReduction * gnorm;
    cur = next;
    gnorm = next_gnorm;
    tol = certify_detail::tolerances_at(cur.v, cur.x, a);
  }

  if (r.ending == RefineEnding::converged) {
    // Newton steps on the gradient in double-double: the double gradient at the
    // converged point is mostly rounding, this one is not.
    DoubleDouble f = accurate_value(p, cur.x);
    for (int s = 0; s < kPolishSteps; ++s) {
      double g[kMaxVariables], d[kMaxVariables];
      accurate_value(p, cur.x, g);
      modified_newton(cur.v, a, g, tol.curvature > 0 ? tol.curvature : 1e-300, d);
      Iterate next;
      bool same = true;
      for (int i = 0; i < a; ++i) {
        next.x[i] = cur.x[i] + d[i];
        same = same && next.x[i] == cur.x[i];
      }
      if (same) break;
      next.v = exact_values(p, next.x);
      if (!certify_detail::values_finite(next.v, a)) break;
      const DoubleDouble fn = accurate_value(p, next.x);
      const certify_detail::Tolerances nt = certify_detail::tolerances_at(next.v, next.x, a);
      if (certify_detail::less(f, fn) || !(certify_detail::stationarity(next.v, nt, a) <= 1)) break;
      cur = next;
      f = fn;
      tol = nt;
    }
  }
  for (int i = 0; i < a; ++i) r.x[i] = cur.x[i];
  r.f = cur.v.f;
  r.gradient_norm = certify_detail::norm(cur.v.g.data(), a);
  r.converged = r.ending == RefineEnding::converged;
  return r;
}

}  // namespace dfp
