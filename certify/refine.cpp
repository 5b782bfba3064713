// Safeguarded Newton refinement in double, with double-double comparisons of F
// where double rounding cannot decide them and a double-double polish.
#include <cmath>
#include <utility>

#include "internal.h"

namespace dfp {

namespace {

using certify_detail::accurate_value;
using certify_detail::DoubleDouble;

// A full Newton step is trusted again only while each iteration cuts the
// gradient at least this much (quadratic convergence does far better; the
// linear convergence at a degenerate minimum does not).
constexpr double kFastReduction = 0.25;
// The eigenvalue floor when the curvature tolerance is 0 (F of degree 1 or 2 at
// a point where every term of H vanishes): the smallest normal double.
constexpr double kSmallestFloor = 2.2250738585072014e-308;
// The smallest eigenvalue magnitude modified_newton divides by, relative to the largest.
// Polishing stops after a step of at most this many units in the last place.
constexpr double kPolishUlps = 4;
constexpr double kNullCurvature = kDoubleEpsilon * kDoubleEpsilon;
// A move F cannot resolve is kept when it cuts the gradient (against its
// tolerance) at least this much; so such moves end.
constexpr double kFlatProgress = 0.5;

struct Iterate {
  double x[kMaxVariables] = {};
  PointValues v;
  // F (and its scale) and g in double-double, formed on first use.
  mutable bool have_value = false, have_gradient = false;
  mutable DoubleDouble f_dd;
  mutable double g_dd[kMaxVariables] = {};
  mutable double f_dd_scale = 0;
  // Ready to be filled anew: x and v are set by whoever resets it.
  void reset() { have_value = have_gradient = false; }
  void ensure_value(const ExactPolynomial& p) const {
    if (have_value) return;
    f_dd = accurate_value(p, x, nullptr, &f_dd_scale);
    have_value = true;
  }
  void ensure_accurate(const ExactPolynomial& p) const {
    if (have_gradient) return;
    f_dd = accurate_value(p, x, g_dd, &f_dd_scale);
    have_value = have_gradient = true;
  }
};

bool finite_point(const double* x, int a) {
  for (int i = 0; i < a; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

// True when F(next) < F(current): decided in double when the difference exceeds
// the rounding bound of both values (a sum of len terms of products of up to
// n + 1 factors errs by at most (len + n + 1) half-epsilons times its scale),
// otherwise from the change of F formed term by term, and only when that
// cannot tell either, in double-double.
bool lowers(const ExactPolynomial& p, const Iterate& current, const Iterate& next) {
  if (!std::isfinite(next.v.f)) return false;
  const double bound = double(layout_length(p.n, p.a) + p.n + 2) * kDoubleEpsilon;
  const double tol = bound * (current.v.f_scale + next.v.f_scale);
  const double change = next.v.f - current.v.f;
  if (change < -tol) return true;
  if (change > tol) return false;
  const certify_detail::ValueChange step = certify_detail::value_change(p, current.x, next.x);
  if (step.value < -step.bound) return true;
  if (step.value > step.bound) return false;
  current.ensure_value(p);
  next.ensure_value(p);
  return certify_detail::less(next.f_dd, current.f_dd);
}

// True when next is to be kept: F falls, or (at the floor of a flat valley,
// where no arithmetic here resolves F) F does not rise beyond double-double
// rounding while the gradient, measured against its tolerance, halves.
bool accepts(const ExactPolynomial& p, const Iterate& current, const Iterate& next) {
  if (lowers(p, current, next)) return true;
  if (!certify_detail::values_finite(next.v, p.a)) return false;
  const double before = certify_detail::stationarity(current.v, certify_detail::tolerances_at(current.v, current.x, p.a), p.a);
  const double after = certify_detail::stationarity(next.v, certify_detail::tolerances_at(next.v, next.x, p.a), p.a);
  if (!(after <= kFlatProgress * before)) return false;
  current.ensure_value(p);
  next.ensure_value(p);
  const double rise = certify_detail::difference(next.f_dd, current.f_dd);
  return rise <= certify_detail::kAccurateRounding * (next.f_dd_scale + current.f_dd_scale);
}

// Cholesky's factor L of H (H = L L^T), kept when every pivot exceeds floor
// (H clearly positive definite).
struct Cholesky {
  double L[kMaxVariables][kMaxVariables] = {};
  bool ok = false;
};

Cholesky cholesky_factor(const PointValues& v, int a, double floor) {
  Cholesky c;
  auto& L = c.L;
  for (int j = 0; j < a; ++j) {
    double s = v.h[a * j + j];
    for (int k = 0; k < j; ++k) s -= L[j][k] * L[j][k];
    if (!(s > floor)) return c;
    L[j][j] = std::sqrt(s);
    for (int i = j + 1; i < a; ++i) {
      double t = v.h[a * i + j];
      for (int k = 0; k < j; ++k) t -= L[i][k] * L[j][k];
      L[i][j] = t / L[j][j];
    }
  }
  c.ok = true;
  return c;
}

// d = -H^-1 g from the factor. requires: c.ok.
void cholesky_solve(const Cholesky& c, int a, const double* g, double* d) {
  const auto& L = c.L;
  double y[kMaxVariables];
  for (int i = 0; i < a; ++i) {
    double s = -g[i];
    for (int k = 0; k < i; ++k) s -= L[i][k] * y[k];
    y[i] = s / L[i][i];
  }
  for (int i = a - 1; i >= 0; --i) {
    double s = y[i];
    for (int k = i + 1; k < a; ++k) s -= L[k][i] * d[k];
    d[i] = s / L[i][i];
  }
}

// -M^-1 g for M the Hessian with its eigenvalues replaced by their magnitudes,
// each at least kNullCurvature times the largest: a descent direction whatever
// the Hessian (-g when it cannot be decomposed). Along a nearly null direction
// this is still the Newton step of the true curvature, so at a degenerate
// minimum the exact line search that follows goes most of the way at once; a
// floor as large as the curvature tolerance would shrink such steps to nothing.
void modified_newton(const PointValues& v, int a, const double* g, double* d) {
  std::array<double, kMaxVariables> values;
  std::array<double, kMaxMatrix> vectors;
  for (int i = 0; i < a; ++i) d[i] = -g[i];
  if (!symmetric_eigen(v.h.data(), a, values, vectors)) return;
  double largest = 0;
  for (int k = 0; k < a; ++k) largest = std::fmax(largest, std::fabs(values[k]));
  const double floor = std::fmax(kNullCurvature * largest, kSmallestFloor);
  double m[kMaxVariables] = {};
  for (int k = 0; k < a; ++k) {
    double along = 0;
    for (int i = 0; i < a; ++i) along += vectors[3 * i + k] * g[i];
    const double mu = std::fmax(std::fabs(values[k]), floor);
    for (int i = 0; i < a; ++i) m[i] -= vectors[3 * i + k] * (along / mu);
  }
  for (int i = 0; i < a; ++i)
    if (!std::isfinite(m[i])) return;  // keep -g
  for (int i = 0; i < a; ++i) d[i] = m[i];
}


// The Newton direction when H is clearly positive definite, else the modified one.
// returns: true for the plain Newton direction.
bool newton_direction(const PointValues& v, int a, const double* g, double floor, double* d) {
  const Cholesky c = cholesky_factor(v, a, floor);
  if (c.ok) {
    cholesky_solve(c, a, g, d);
    return true;
  }
  modified_newton(v, a, g, d);
  return false;
}

enum class Move { lowered, unbounded, overflow, none };

// Moves next to the first local minimum of F downhill along d from current when
// that lowers F. current is finite, so a line polynomial or a minimiser that is
// not is an overflow.
Move line_move(const ExactPolynomial& p, const certify_detail::ValueTable& table, const Iterate& current,
               const double* d, Iterate& next) {
  const LineMinimum m = minimise_along_line(p, current.x, d);
  if (!m.valid) return Move::overflow;
  if (m.local_t == 0) return m.unbounded ? Move::unbounded : Move::none;
  next.reset();
  for (int i = 0; i < p.a; ++i) next.x[i] = current.x[i] + m.local_t * d[i];
  next.v = certify_detail::exact_values_with(table, p, next.x);
  if (!finite_point(next.x, p.a) || !certify_detail::values_finite(next.v, p.a)) return Move::overflow;
  return accepts(p, current, next) ? Move::lowered : Move::none;
}

}  // namespace

const char* refine_ending_name(RefineEnding ending) {
  switch (ending) {
    case RefineEnding::converged: return "converged";
    case RefineEnding::no_progress: return "no progress";
    case RefineEnding::unbounded: return "unbounded";
    case RefineEnding::iteration_bound: return "iteration bound";
    case RefineEnding::overflow: return "overflow";
    case RefineEnding::invalid: return "invalid";
  }
  return "?";
}

namespace {

// refine_point on a polynomial already in balanced units (see certify_point).
// unit: the units, by which the reported gradient is divided.
Refinement refine_balanced(const ExactPolynomial& p, const certify_detail::ValueTable& table, const double* start,
                           const double* unit, RefineObserver observer, void* context) {
  Refinement r;
  const int a = p.a;
  // Two iterates in turn: an accepted move swaps them rather than copying.
  Iterate store[2];
  Iterate* cur = &store[0];
  Iterate* next = &store[1];
  for (int i = 0; i < a; ++i) r.x[i] = cur->x[i] = start[i];
  cur->v = certify_detail::exact_values_with(table, p, cur->x);
  r.f = cur->v.f;
  if (!finite_point(cur->x, a) || !certify_detail::values_finite(cur->v, a)) return r;

  // Initialise, iterate, test.
  r.ending = RefineEnding::iteration_bound;
  bool trust_full_step = true;
  certify_detail::Tolerances tol = certify_detail::tolerances_at(cur->v, cur->x, a);
  double gnorm = certify_detail::norm(cur->v.g.data(), a);
  for (;;) {
    if (certify_detail::stationarity(cur->v, tol, a) <= 1) {
      r.ending = RefineEnding::converged;
      break;
    }
    if (r.iterations >= kRefineIterationBound) break;
    const double floor = tol.curvature > 0 ? tol.curvature : kSmallestFloor;
    double d[kMaxVariables];
    const bool plain = newton_direction(cur->v, a, cur->v.g.data(), floor, d);
    next->reset();
    bool moved = false;
    if (trust_full_step && plain) {
      for (int i = 0; i < a; ++i) next->x[i] = cur->x[i] + d[i];
      next->v = certify_detail::exact_values_with(table, p, next->x);
      moved = certify_detail::values_finite(next->v, a) && accepts(p, *cur, *next);
    }
    bool overflow = false;
    if (!moved) {
      Move m = line_move(p, table, *cur, d, *next);
      if (m == Move::none || m == Move::overflow) {
        overflow = m == Move::overflow;
        double steepest[kMaxVariables];
        for (int i = 0; i < a; ++i) steepest[i] = -cur->v.g[i];
        m = line_move(p, table, *cur, steepest, *next);
      }
      if (m == Move::unbounded) {
        r.ending = RefineEnding::unbounded;
        break;
      }
      overflow = overflow || m == Move::overflow;
      moved = m == Move::lowered;
    }
    if (!moved) {
      r.ending = overflow ? RefineEnding::overflow : RefineEnding::no_progress;
      break;
    }
    ++r.iterations;
    if (observer != nullptr) observer(context, RefineStep{r.iterations, next->x, next->v.f, false});
    const double next_gnorm = certify_detail::norm(next->v.g.data(), a);
    trust_full_step = next_gnorm <= kFastReduction * gnorm;
    std::swap(cur, next);
    gnorm = next_gnorm;
    tol = certify_detail::tolerances_at(cur->v, cur->x, a);
  }

  double final_f = cur->v.f, final_g[kMaxVariables];
  for (int i = 0; i < a; ++i) {
    final_g[i] = cur->v.g[i];
    r.values_x[i] = cur->x[i];  // where cur->v was formed; polishing keeps those values
  }
  if (r.ending == RefineEnding::converged) {
    // Newton steps on the gradient in double-double: the double gradient at the
    // converged point is mostly rounding, this one is not. The steps move the
    // point by about its rounding, so the tolerances of the converged point hold.
    const double floor = tol.curvature > 0 ? tol.curvature : kSmallestFloor;
    cur->ensure_accurate(p);
    final_f = cur->f_dd.hi + cur->f_dd.lo;
    for (int i = 0; i < a; ++i) final_g[i] = cur->g_dd[i];
    // Every polishing step solves with the converged point's Hessian: factored once.
    const Cholesky factor = cholesky_factor(cur->v, a, floor);
    for (int s = 0; s < kPolishSteps; ++s) {
      double d[kMaxVariables];
      if (factor.ok) cholesky_solve(factor, a, cur->g_dd, d);
      else modified_newton(cur->v, a, cur->g_dd, d);
      next->reset();
      next->v = cur->v;  // the double values of the converged point stand for the polished ones
      bool same = true;
      for (int i = 0; i < a; ++i) {
        next->x[i] = cur->x[i] + d[i];
        same = same && next->x[i] == cur->x[i];
      }
      if (same) break;
      next->ensure_accurate(p);
      if (!std::isfinite(next->f_dd.hi)) break;
      // Kept when F falls, or when the change is below double-double rounding
      // and the gradient shrinks.
      bool stationary = true;
      double gn_max = 0, g_max = 0;
      for (int i = 0; i < a; ++i) {
        stationary = stationary && std::fabs(next->g_dd[i]) <= tol.gradient_each[i];
        gn_max = std::fmax(gn_max, std::fabs(next->g_dd[i]));
        g_max = std::fmax(g_max, std::fabs(cur->g_dd[i]));
      }
      const double rise = certify_detail::difference(next->f_dd, cur->f_dd);
      const bool within_rounding =
          rise <= certify_detail::kAccurateRounding * (next->f_dd_scale + cur->f_dd_scale);
      if (!stationary || !(certify_detail::less(next->f_dd, cur->f_dd) || (within_rounding && gn_max < g_max)))
        break;
      std::swap(cur, next);
      final_f = cur->f_dd.hi + cur->f_dd.lo;
      for (int i = 0; i < a; ++i) final_g[i] = cur->g_dd[i];
      if (observer != nullptr) observer(context, RefineStep{r.iterations, cur->x, final_f, true});
      // A step of a few units in the last place leaves nothing for another to do.
      bool tiny = true;
      for (int i = 0; i < a; ++i) tiny = tiny && std::fabs(d[i]) <= kPolishUlps * kDoubleEpsilon * std::fabs(cur->x[i]);
      if (tiny) break;
    }
  }
  for (int i = 0; i < a; ++i) r.x[i] = cur->x[i];
  r.values = cur->v;
  r.has_values = true;
  r.f = final_f;
  for (int i = 0; i < a; ++i) final_g[i] /= unit[i];
  r.gradient_norm = certify_detail::norm(final_g, a);
  r.converged = r.ending == RefineEnding::converged;
  return r;
}

// Passes each move on in the caller's units.
struct UnitObserver {
  RefineObserver observer;
  void* context;
  const double* unit;
  int a;
  static void call(void* self, const RefineStep& step) {
    const auto& o = *static_cast<const UnitObserver*>(self);
    double x[kMaxVariables];
    for (int i = 0; i < o.a; ++i) x[i] = step.x[i] * o.unit[i];
    o.observer(o.context, RefineStep{step.iteration, x, step.f, step.polish});
  }
};

}  // namespace

namespace certify_detail {

Refinement refine_in(const Balance& b, const double* start, RefineObserver observer, void* context) {
  const int a = b.q.a;
  double z[kMaxVariables] = {};
  for (int i = 0; i < a; ++i) z[i] = start[i] / b.unit[i];
  UnitObserver units{observer, context, b.unit.data(), a};
  Refinement r = refine_balanced(b.q, b.table, z, b.unit.data(), observer != nullptr ? &UnitObserver::call : nullptr, &units);
  // Back to the caller's units; powers of two, so nothing is rounded. The
  // values stay those of the balanced polynomial, as certify_refined expects.
  for (int i = 0; i < a; ++i) {
    r.x[i] *= b.unit[i];
    r.values_x[i] *= b.unit[i];
  }
  r.unit = b.unit;
  return r;
}

}  // namespace certify_detail

Refinement refine_point(const ExactPolynomial& p, const double* start, RefineObserver observer, void* context) {
  if (!exact_supported(p) || start == nullptr) return Refinement{};
  return certify_detail::refine_in(certify_detail::balance_of(p), start, observer, context);
}

}  // namespace dfp
