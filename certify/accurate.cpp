// F and its gradient in double-double arithmetic (error-free transformations;
// they rely on -ffp-contract=off: no fused multiply-add may be formed but the
// ones asked for).
#include <cmath>
#include <utility>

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
  if (std::fabs(a) > kSplitLimit) [[unlikely]] {
    const double b = a * kDown, t = kSplitter * b;
    hi = t - (t - b);
    lo = b - hi;
    hi *= kUp;
    lo *= kUp;
    return;
  }
  const double t = kSplitter * a;
  hi = t - (t - a);
  lo = a - hi;
}

// A double split into two halves whose products are exact. With a fused
// multiply-add the halves are not needed.
struct Split {
  double value, hi, lo;
};
template <bool Fused>
inline Split split_of(double a) {
  Split s;
  s.value = a;
  if constexpr (Fused) s.hi = s.lo = 0;
  else split(a, s.hi, s.lo);
  return s;
}

// The product of two split doubles and its exact rounding error: Dekker's
// sum of the halves' products, or one fused multiply-add. Both give the
// error exactly (unless a product falls below the normal range), so both
// give the same bits.
template <bool Fused>
inline DD two_product(Split a, Split b) {
  const double p = a.value * b.value;
  if constexpr (Fused) {
    return {p, __builtin_fma(a.value, b.value, -p)};
  } else {
    const double ah = a.hi, al = a.lo, bh = b.hi, bl = b.lo;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
  }
}

// A sum of double-double terms: the leading parts summed without error, the
// errors and the trailing parts summed in double (they are about epsilon times
// smaller, so their own rounding is about epsilon squared of the scale).
struct Accumulator {
  double hi, lo;
  Accumulator() : hi(0), lo(0) {}
  void add(DD t) {
    const DD s = two_sum(hi, t.hi);
    hi = s.hi;
    lo += s.lo + t.lo;
  }
  DD value() const { return two_sum(hi, lo); }
};

}  // namespace

namespace {

// The evaluation for a fixed layout, so its loops unroll and the table entries
// are constants; inlined into each of the two wrappers below.
template <int a, int n, bool Fused>
[[gnu::always_inline]] inline DoubleDouble accurate_value_of(const ExactPolynomial& p, const double* x, double* g, double* f_scale) {
  constexpr int len = layout_length(n, a);
  constexpr const Exponents* ex = exponents_of<a>();
  // Every factor is split once: the coordinates, each monomial's leading part
  // and each coefficient, so every product below costs one multiplication and
  // its exact error.
  Split xs[kMaxVariables];
  for (int k = 0; k < a; ++k) xs[k] = split_of<Fused>(x[k]);
  // Every monomial at x in double-double, each its parent times one coordinate
  // (left unset past len: only what is formed is read).
  double mlo[kMaxLayoutLength];
  Split ms[kMaxLayoutLength];
  mlo[0] = 0;
  ms[0] = split_of<Fused>(1);
  for (int i = 1; i < len; ++i) {
    const int parent = ex[i].parent, var = ex[i].var;
    DD t = two_product<Fused>(ms[parent], xs[var]);
    t.lo += mlo[parent] * x[var];
    const DD m = quick_two_sum(t.hi, t.lo);
    mlo[i] = m.lo;
    ms[i] = split_of<Fused>(m.hi);
  }
  // Sums kept as a leading part summed exactly and its errors summed in double;
  // the gradient terms grouped by the exponent brought down, multiplied once at
  // the end.
  Accumulator f, grad[a][kDegreeTableSize];
  double scale = 0;
  // One term, its table entry a constant (the derivative loop unrolls), in
  // storage order. Every lambda here is inlined, so that it is compiled for
  // the wrapper's processor.
  const auto term_at = [&]<int i>() __attribute__((always_inline)) {
    const double c = p.c[i];
    if (c == 0) return;
    const Split cs = split_of<Fused>(c);
    DD term = two_product<Fused>(ms[i], cs);
    term.lo += mlo[i] * c;
    f.add(term);
    scale += std::fabs(term.hi);
    if (g == nullptr) return;
    constexpr Exponents t = ex[i];
    [&]<int... j>(std::integer_sequence<int, j...>) __attribute__((always_inline)) {
      const auto derivative = [&]<int jj>() __attribute__((always_inline)) {
        if constexpr (t.down[jj] >= 0) {
          DD gt = two_product<Fused>(ms[t.down[jj]], cs);
          gt.lo += mlo[t.down[jj]] * c;
          grad[jj][t.e[jj]].add(gt);
        }
      };
      (derivative.template operator()<j>(), ...);
    }(std::make_integer_sequence<int, a>{});
  };
  [&]<int... i>(std::integer_sequence<int, i...>) __attribute__((always_inline)) {
    (term_at.template operator()<i>(), ...);
  }(std::make_integer_sequence<int, len>{});
  if (f_scale != nullptr) *f_scale = scale;
  if (g != nullptr)
    for (int j = 0; j < a; ++j) {
      Accumulator total = grad[j][1];
      for (int e = 2; e <= n; ++e) {
        const DD s = grad[j][e].value();
        DD t = two_product<Fused>(split_of<Fused>(s.hi), split_of<Fused>(double(e)));
        t.lo += s.lo * double(e);
        total.add(t);
      }
      const DD sum = total.value();
      g[j] = sum.hi + sum.lo;
    }
  return f.value();
}

}  // namespace

namespace {

template <int a, int n>
DoubleDouble accurate_value_split(const ExactPolynomial& p, const double* x, double* g, double* f_scale) {
  return accurate_value_of<a, n, false>(p, x, g, f_scale);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define DFP_FUSED_PRODUCTS 1
// The same evaluation compiled for processors with a fused multiply-add.
template <int a, int n>
__attribute__((target("fma"))) DoubleDouble accurate_value_fused(const ExactPolynomial& p, const double* x, double* g,
                                                                double* f_scale) {
  return accurate_value_of<a, n, true>(p, x, g, f_scale);
}
#endif

}  // namespace

bool fused_products_available() {
#ifdef DFP_FUSED_PRODUCTS
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

DoubleDouble accurate_value_by([[maybe_unused]] ProductErrors how, const ExactPolynomial& p, const double* x, double* g,
                               double* f_scale) {
#ifdef DFP_FUSED_PRODUCTS
  if (how == ProductErrors::fused)
    return with_fixed_layout(p.a, p.n, [&]<int a, int n>() { return accurate_value_fused<a, n>(p, x, g, f_scale); });
#endif
  return with_fixed_layout(p.a, p.n, [&]<int a, int n>() { return accurate_value_split<a, n>(p, x, g, f_scale); });
}

DoubleDouble accurate_value(const ExactPolynomial& p, const double* x, double* g, double* f_scale) {
  return accurate_value_by(fused_products_available() ? ProductErrors::fused : ProductErrors::split, p, x, g, f_scale);
}

}  // namespace dfp::certify_detail
