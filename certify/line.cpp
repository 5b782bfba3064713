// F along a line: its polynomial in t, real roots, the global minimum.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>

#include "internal.h"

namespace dfp {

namespace {

constexpr int kLineTerms = kMaxDegree + 1;
// Safeguarded Newton iterations per root: bisection alone needs at most about
// 2100 halvings to pin a double, and the bound only matters for pathological input.
constexpr int kRootIterations = 200;

constexpr double kBinomial[kLineTerms][kLineTerms] = {
    {1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1}, {1, 5, 10, 10, 5, 1}, {1, 6, 15, 20, 15, 6, 1}};

// Value and derivative of c[0..m] (ascending) at t, by Horner's rule, and
// sum |c_i| |t|^i, which bounds the value's rounding (2m eps of it).
template <int m>
void horner(const double* c, double t, double& value, double& slope, double& size) {
  value = c[m];
  slope = 0;
  size = std::fabs(c[m]);
  const double at = std::fabs(t);
  for (int i = m - 1; i >= 0; --i) {
    slope = slope * t + value;
    value = value * t + c[i];
    size = size * at + std::fabs(c[i]);
  }
}

// A value within this many times m eps of the sum of its terms' magnitudes
// is rounding: its sign says nothing, and the point is a root to the
// precision the polynomial's coefficients allow.
constexpr double kRoundingBand = 4;

template <int m>
double value_at(const double* c, double t) {
  double v = c[m];
  for (int i = m - 1; i >= 0; --i) v = v * t + c[i];
  return v;
}

double value_at(const double* c, int m, double t) {
  double v = c[m];
  for (int i = m - 1; i >= 0; --i) v = v * t + c[i];
  return v;
}

int sign_of(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The root of a polynomial of degree m that is monotone on [lo, hi] and takes
// opposite signs at the ends: Newton's method kept inside a shrinking
// bracket, bisecting where a Newton step would leave it or would not shrink
// the last step by half (so the end is quadratic and the start never stalls).
// It stops once the value is within its own rounding (kRoundingBand).
template <int m>
double bracketed_root(const double* c, double lo, double hi) {
  const int s_lo = sign_of(value_at<m>(c, lo));
  double x = 0.5 * lo + 0.5 * hi;
  double step = hi - lo, last_step = step;
  double v, dv, size;
  horner<m>(c, x, v, dv, size);
  constexpr double kBand = kRoundingBand * m * kDoubleEpsilon;
  for (int it = 0; it < kRootIterations && std::fabs(v) > kBand * size; ++it) {
    if (sign_of(v) == s_lo) lo = x;
    else hi = x;
    const double next = x - v / dv;
    const bool newton = next > lo && next < hi && std::fabs(2 * v) <= std::fabs(last_step * dv);
    last_step = step;
    const double target = newton ? next : 0.5 * lo + 0.5 * hi;
    step = target - x;
    if (target == x || target <= lo || target >= hi) break;
    x = target;
    horner<m>(c, x, v, dv, size);
  }
  return x;
}

// floor(log2 y) for a positive normal y, from its bits (std::ilogb is a
// library call); a subnormal y gives -1023, above its floor, which only
// loosens the bound it is used for.
int binary_exponent(double y) { return int(std::bit_cast<std::uint64_t>(y) >> 52) - 1023; }

// A bound on the magnitude of every root of c[0..m], kept finite: the
// least of Cauchy's, 1 + max |c_i / c_m|, and a power of two R with
// R^(m-i) >= m |c_i / c_m| for every i, so that |c_m| R^m exceeds every
// sum_i |c_i| R^i beyond it, and R >= 1. The second is far tighter when the
// top coefficient is small, and the root search starts nearer the roots.
template <int m>
double root_bound(const double* c) {
  double cauchy = 0;
  // Not below 2^0, as Cauchy's is not below 1: the values at the bound stay
  // clear of underflow when every root is near 0.
  int exponent = 0;
  for (int i = 0; i < m; ++i) {
    const double ratio = std::fabs(c[i] / c[m]);
    cauchy = std::fmax(cauchy, ratio);
    // 2^k >= (m ratio)^(1 / (m - i)) for k = ceil((floor(log2(m ratio)) + 1) / (m - i)).
    const int top = ratio > 0 && std::isfinite(ratio) ? binary_exponent(m * ratio) + 1 : 0;
    if (top > 0) exponent = std::max(exponent, (top + (m - i) - 1) / (m - i));
  }
  cauchy = std::isfinite(cauchy + 1) ? cauchy + 1 : std::numeric_limits<double>::max();
  return exponent < 1000 ? std::fmin(cauchy, std::ldexp(1.0, exponent)) : cauchy;
}

// real_roots for a degree fixed at compile time (its checks made), so each
// level's Horner loops unroll.
template <int m>
int real_roots_of(const double* c, double* roots) {
  if constexpr (m == 1) {
    roots[0] = -c[0] / c[1];
    return std::isfinite(roots[0]) ? 1 : 0;
  } else {
    // Between consecutive sign changes of the derivative the polynomial is monotone.
    double dc[kMaxDegree], crit[kMaxDegree];
    bool finite = true;
    for (int i = 0; i < m; ++i) {
      dc[i] = (i + 1) * c[i + 1];
      finite = finite && std::isfinite(dc[i]);
    }
    const int k = finite ? real_roots_of<m - 1>(dc, crit) : 0;  // a derivative past the double range: none
    const double bound = root_bound<m>(c);
    double points[kMaxDegree + 1];
    int count = 0;
    points[count++] = -bound;
    for (int i = 0; i < k; ++i)
      if (crit[i] > points[count - 1] && crit[i] < bound) points[count++] = crit[i];
    points[count++] = bound;
    double values[kMaxDegree + 1];
    for (int i = 0; i < count; ++i) values[i] = value_at<m>(c, points[i]);
    int found = 0;
    for (int i = 0; i + 1 < count && found < m; ++i) {
      const int s0 = sign_of(values[i]), s1 = sign_of(values[i + 1]);
      if (s0 * s1 < 0) {
        roots[found++] = bracketed_root<m>(c, points[i], points[i + 1]);
      } else if (s1 == 0 && i + 2 < count && s0 * sign_of(values[i + 2]) < 0) {
        roots[found++] = points[i + 1];  // a root exactly at a stationary point, crossed there
      }
    }
    return found;
  }
}

}  // namespace

bool line_polynomial(const ExactPolynomial& p, const double* x, const double* d, double* q, double* scale) {
  if (!exact_supported(p) || x == nullptr || d == nullptr) return false;
  const int a = p.a, n = p.n, len = layout_length(n, a);
  // (x_k + t d_k)^e = sum_j C(e, j) x_k^(e-j) d_k^j t^j, and the same in magnitudes.
  double b[kMaxVariables][kLineTerms][kLineTerms] = {}, ab[kMaxVariables][kLineTerms][kLineTerms] = {};
  for (int k = 0; k < kMaxVariables; ++k) {
    const double xk = k < a ? x[k] : 1.0, dk = k < a ? d[k] : 0.0;
    double xp[kLineTerms], dp[kLineTerms];
    xp[0] = dp[0] = 1;
    for (int e = 1; e <= n; ++e) {
      xp[e] = xp[e - 1] * xk;
      dp[e] = dp[e - 1] * dk;
    }
    for (int e = 0; e <= n; ++e)
      for (int j = 0; j <= e; ++j) {
        b[k][e][j] = kBinomial[e][j] * xp[e - j] * dp[j];
        ab[k][e][j] = std::fabs(b[k][e][j]);
      }
  }
  for (int j = 0; j < kLineTerms; ++j) q[j] = scale[j] = 0;
  const certify_detail::Exponents* ex = certify_detail::layout_exponents(a);
  for (int i = 0; i < len; ++i) {
    const double c = p.c[i];
    if (c == 0) continue;
    const int* e = ex[i].e;
    // Product of the three binomial expansions, then scaled by c. Each power
    // t^j is summed on its own, over (i0, i1) ascending with i2 = j - i0 - i1,
    // from 0: the order in which the nest over i0, i1, i2 adds into t^j, but
    // in a form whose order no compiler changes (GCC 12 at -O3 vectorised that
    // nest across i0 and summed some powers in another order, so an optimised
    // build and an unoptimised one differed in the last bits).
    const int degree = ex[i].degree;
    for (int j = 0; j <= degree; ++j) {
      double r = 0, ar = 0;
      for (int i0 = 0; i0 <= e[0] && i0 <= j; ++i0)
        for (int i1 = 0; i1 <= e[1] && i0 + i1 <= j; ++i1) {
          const int i2 = j - i0 - i1;
          if (i2 > e[2]) continue;
          r += b[0][e[0]][i0] * b[1][e[1]][i1] * b[2][e[2]][i2];
          ar += ab[0][e[0]][i0] * ab[1][e[1]][i1] * ab[2][e[2]][i2];
        }
      q[j] += c * r;
      scale[j] += std::fabs(c) * ar;
    }
  }
  return true;
}

int real_roots(const double* c, int m, double* roots) {
  if (c == nullptr || roots == nullptr || m < 0 || m > kMaxDegree - 1) return 0;
  for (int i = 0; i <= m; ++i)
    if (!std::isfinite(c[i])) return 0;
  if (m == 0 || c[m] == 0) return 0;
  static_assert(kMaxDegree - 1 == 5);
  switch (m) {
    case 1: return real_roots_of<1>(c, roots);
    case 2: return real_roots_of<2>(c, roots);
    case 3: return real_roots_of<3>(c, roots);
    case 4: return real_roots_of<4>(c, roots);
    default: return real_roots_of<5>(c, roots);
  }
}

LineMinimum minimise_along_line(const ExactPolynomial& p, const double* x, const double* d) {
  LineMinimum out;
  double q[kLineTerms], scale[kLineTerms];
  if (!line_polynomial(p, x, d, q, scale)) return out;
  for (int j = 0; j <= p.n; ++j)
    if (!std::isfinite(q[j]) || !std::isfinite(scale[j])) return out;
  out.valid = true;
  // Leading coefficients at rounding level do not count.
  int m = p.n;
  while (m >= 1 && !(std::fabs(q[m]) > kRoundingMultiple * kDoubleEpsilon * scale[m])) --m;
  // The stationary points: the real roots of the derivative (ascending).
  double roots[kMaxDegree];
  int k = 0;
  if (m >= 2) {
    double slope[kMaxDegree];
    for (int j = 0; j < m; ++j) slope[j] = (j + 1) * q[j + 1];
    k = real_roots(slope, m - 1, roots);
  }
  // The nearest one on the side where F falls from t = 0: the derivative's first
  // sign change there is from falling to rising.
  if (m >= 1 && q[1] < 0) {
    for (int i = 0; i < k && out.local_t == 0; ++i)
      if (roots[i] > 0) out.local_t = roots[i];
  } else if (m >= 1 && q[1] > 0) {
    for (int i = k - 1; i >= 0 && out.local_t == 0; --i)
      if (roots[i] < 0) out.local_t = roots[i];
  }
  if (m % 2 == 1 || (m >= 2 && q[m] < 0)) {
    out.unbounded = true;
    out.unbounded_sign = (m % 2 == 1 && q[m] > 0) ? -1 : 1;
    out.f = -std::numeric_limits<double>::infinity();
    return out;
  }
  // Bounded: the lowest stationary point where the slope turns from - to +,
  // judged by the change of F from t = 0 (the constant would only add rounding).
  double best_change = 0, best_t = 0;
  double change[kLineTerms];
  change[0] = 0;
  for (int j = 1; j <= m; ++j) change[j] = q[j];
  for (int i = 0; i < k; ++i) {
    const double v = value_at(change, m, roots[i]);
    if (v < best_change) {
      best_change = v;
      best_t = roots[i];
    }
  }
  out.t = best_t;
  double point[kMaxVariables];
  for (int i = 0; i < p.a; ++i) point[i] = x[i] + best_t * d[i];
  out.f = exact_value(p, point);
  return out;
}

}  // namespace dfp
