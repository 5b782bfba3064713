// F and its gradient in double-double arithmetic (error-free transformations;
// they rely on -ffp-contract=off: no fused multiply-add may be formed).
#include <cmath>

#include "internal.h"

namespace dfp::certify_detail {

namespace {

using DD = DoubleDouble;

inline DD two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

inline DD quick_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Dekker's splitting into two 26-bit halves; values so large that the
// splitter's product would overflow are split scaled down by 2^28.
inline void split(double a, double& hi, double& lo) {
  constexpr double kSplitter = 134217729.0;             // 2^27 + 1
  constexpr double kSplitLimit = 6.69692879491417e+299;  // 2^996
  constexpr double kDown = 3.7252902984619140625e-09, kUp = 268435456.0;  // 2^-28, 2^28
  const bool large = std::fabs(a) > kSplitLimit;
  const double b = large ? a * kDown : a;
  const double t = kSplitter * b;
  hi = t - (t - b);
  lo = b - hi;
  if (large) {
    hi *= kUp;
    lo *= kUp;
  }
}

inline DD two_product(double a, double b) {
  const double p = a * b;
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline DD add(DD a, DD b) {
  DD s = two_sum(a.hi, b.hi);
  s.lo += a.lo + b.lo;
  return quick_two_sum(s.hi, s.lo);
}

inline DD mul(DD a, double b) {
  DD p = two_product(a.hi, b);
  p.lo += a.lo * b;
  return quick_two_sum(p.hi, p.lo);
}

}  // namespace

DoubleDouble accurate_value(const ExactPolynomial& p, const double* x, double* g, double* f_scale) {
  const int a = p.a, len = layout_length(p.n, a);
  const Exponents* ex = layout_exponents(a);
  // Every monomial at x in double-double, each its parent times one coordinate.
  DD m[kMaxLayoutLength];
  m[0] = {1, 0};
  for (int i = 1; i < len; ++i) m[i] = mul(m[ex[i].parent], x[ex[i].var]);
  // The gradient terms grouped by the exponent brought down, multiplied once at the end.
  DD f{}, grad[kMaxVariables][kDegreeTableSize] = {};
  double scale = 0;
  for (int i = 0; i < len; ++i) {
    const double c = p.c[i];
    if (c == 0) continue;
    const DD term = mul(m[i], c);
    f = add(f, term);
    scale += std::fabs(term.hi);
    if (g == nullptr) continue;
    for (int j = 0; j < a; ++j) {
      const int r = ex[i].down[j];
      if (r < 0) continue;
      DD& sum = grad[j][ex[i].e[j]];
      sum = add(sum, mul(m[r], c));
    }
  }
  if (f_scale != nullptr) *f_scale = scale;
  if (g != nullptr)
    for (int j = 0; j < a; ++j) {
      DD total = grad[j][1];
      for (int e = 2; e <= p.n; ++e) total = add(total, mul(grad[j][e], double(e)));
      g[j] = total.hi + total.lo;
    }
  return f;
}

}  // namespace dfp::certify_detail
