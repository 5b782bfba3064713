// first_sign_change: the nearest root on the positive side, in double.
#include <cfloat>
#include <cmath>
#include <limits>

#include <dfp/roots.h>

namespace dfp {

namespace {

// Safeguarded Newton steps per root: halving alone pins a double in about
// 2100 steps from the widest bracket; the bound only matters for pathological
// input.
constexpr int kRootSteps = 200;
// A Newton step below this many roundings of t has settled the root.
constexpr double kSettled = 4 * DBL_EPSILON;
// How far beyond the scale of the smallest roots the first search reaches,
// and how much farther each further search.
constexpr double kReachFactor = 4;

double value_at(const double* c, int m, double t) {
  double v = c[m];
  for (int i = m - 1; i >= 0; --i) v = v * t + c[i];
  return v;
}

int sign_of(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The sign of the polynomial just to the right of t: that of its value, or
// of the first derivative there that is not zero (Taylor's coefficients at t,
// by repeated synthetic division).
int sign_right_of(const double* c, int m, double t) {
  double b[kMaxSignChangeDegree + 1];
  for (int i = 0; i <= m; ++i) b[i] = c[i];
  for (int k = 0; k <= m; ++k) {
    for (int i = m - 1; i >= k; --i) b[i] += t * b[i + 1];
    if (b[k] != 0) return sign_of(b[k]);
  }
  return 0;
}

// The root in (lo, hi), where the polynomial is monotone and s_lo is its sign
// just right of lo (the opposite sign at hi): Newton's method inside a
// shrinking bracket, halving it whenever Newton would leave it, until a step
// no longer moves t by more than a few roundings.
double bracketed(const double* c, int m, double lo, double hi, int s_lo) {
  double t = 0.5 * lo + 0.5 * hi;
  for (int step = 0; step < kRootSteps; ++step) {
    double v = c[m], dv = 0;
    for (int i = m - 1; i >= 0; --i) {
      dv = dv * t + v;
      v = v * t + c[i];
    }
    if (v == 0) return t;
    if (sign_of(v) == s_lo) lo = t;
    else hi = t;
    double next = t - v / dv;
    if (!(next > lo && next < hi)) next = 0.5 * lo + 0.5 * hi;
    if (!(std::fabs(next - t) > kSettled * std::fabs(t)) || next <= lo || next >= hi) return next;
    t = next;
  }
  return t;
}

// The first `wanted` t in (0, bound) where the polynomial changes sign,
// ascending. Between consecutive stationary points, found the same way one
// degree lower (all of them), the polynomial is monotone.
int positive_sign_changes(const double* c, int m, double bound, double* roots, int wanted) {
  if (m == 1) {
    const double t = -c[0] / c[1];
    if (!(t > 0 && t < bound)) return 0;
    roots[0] = t;
    return 1;
  }
  double slope[kMaxSignChangeDegree] = {}, stationary[kMaxSignChangeDegree] = {};
  for (int i = 0; i < m; ++i) slope[i] = (i + 1) * c[i + 1];
  const int k = positive_sign_changes(slope, m - 1, bound, stationary, m - 1);
  double lo = 0;
  int s_lo = sign_right_of(c, m, 0), found = 0;
  for (int i = 0; i <= k && found < wanted; ++i) {
    const double hi = i < k ? stationary[i] : bound;
    const int s_hi = sign_of(value_at(c, m, hi));
    if (s_lo != 0 && s_hi == -s_lo) roots[found++] = bracketed(c, m, lo, hi, s_lo);
    if (s_hi != 0) s_lo = s_hi;
    lo = hi;
  }
  return found;
}

}  // namespace

double first_sign_change(const double* c, int m) {
  if (c == nullptr || m < 1 || m > kMaxSignChangeDegree || c[m] == 0) return 0;
  for (int i = 0; i <= m; ++i)
    if (!std::isfinite(c[i])) return 0;
  // Cauchy's bound on every root, kept finite.
  double bound = 0;
  for (int i = 0; i < m; ++i) bound = std::fmax(bound, std::fabs(c[i] / c[m]));
  bound = std::isfinite(bound + 1) ? bound + 1 : std::numeric_limits<double>::max();
  // Search (0, reach) first, reach a few times the scale min |c0 / ck|^(1/k)
  // of the smallest roots, and widen it only when no root lies there: the
  // far roots of every derivative, each pinned from a wide bracket, are then
  // formed only when the nearest root is far.
  double reach = bound;
  if (c[0] != 0) {
    double scale = HUGE_VAL;
    for (int k = 1; k <= m; ++k)
      if (c[k] != 0) scale = std::fmin(scale, std::pow(std::fabs(c[0] / c[k]), 1.0 / k));
    // A scale that underflows to 0 would never widen.
    if (kReachFactor * scale < bound && kReachFactor * scale > 0) reach = kReachFactor * scale;
  }
  double roots[kMaxSignChangeDegree];
  for (;;) {
    if (positive_sign_changes(c, m, reach, roots, 1) > 0) return roots[0];
    if (!(reach < bound)) return 0;
    reach = std::fmin(bound, kReachFactor * reach);
  }
}

}  // namespace dfp
