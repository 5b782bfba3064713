// F and its gradient in double-double arithmetic (error-free transformations;
// they rely on -ffp-contract=off: no fused multiply-add may be formed).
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

// Dekker's splitting into two 26-bit halves.
inline void split(double a, double& hi, double& lo) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double t = kSplitter * a;
  hi = t - (t - a);
  lo = a - hi;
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

inline DD mul(DD a, DD b) {
  DD p = two_product(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return quick_two_sum(p.hi, p.lo);
}

inline DD mul(DD a, double b) {
  DD p = two_product(a.hi, b);
  p.lo += a.lo * b;
  return quick_two_sum(p.hi, p.lo);
}

}  // namespace

DoubleDouble accurate_value(const ExactPolynomial& p, const double* x, double* g, double* f_scale) {
  const int a = p.a, len = layout_length(p.n, a);
  DD pw[kMaxVariables][kDegreeTableSize];
  for (int k = 0; k < kMaxVariables; ++k) {
    pw[k][0] = {1, 0};
    for (int e = 1; e <= p.n; ++e) pw[k][e] = k < a ? mul(pw[k][e - 1], x[k]) : DD{1, 0};
  }
  auto monomial = [&](const int* e) { return mul(mul(pw[0][e[0]], pw[1][e[1]]), pw[2][e[2]]); };
  const Exponents* ex = layout_exponents(a);
  DD f{}, grad[kMaxVariables] = {};
  double scale = 0;
  for (int i = 0; i < len; ++i) {
    const double c = p.c[i];
    if (c == 0) continue;
    const int* e = ex[i].e;
    const DD term = mul(monomial(e), c);
    f = add(f, term);
    scale += std::fabs(term.hi);
    if (g == nullptr) continue;
    for (int j = 0; j < a; ++j) {
      if (e[j] == 0) continue;
      int r[3] = {e[0], e[1], e[2]};
      --r[j];
      grad[j] = add(grad[j], mul(mul(monomial(r), c), double(e[j])));
    }
  }
  if (f_scale != nullptr) *f_scale = scale;
  if (g != nullptr)
    for (int j = 0; j < a; ++j) g[j] = grad[j].hi + grad[j].lo;
  return f;
}

}  // namespace dfp::certify_detail
