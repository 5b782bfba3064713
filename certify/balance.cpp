// Units of the variables chosen from the coefficients, as powers of two.
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "internal.h"

namespace dfp::certify_detail {

namespace {

// The fit's regularisation, on the units only: it picks the least units when
// the columns are dependent (every monomial of one degree, a variable
// absent), where the choice only rescales F, which no verdict depends on. F's
// size v is left free, so multiplying F by a constant leaves the units alone.
constexpr double kRidge = 1e-6;
// Units stay within 2^-kUnitRange .. 2^kUnitRange, so the scaled coefficients
// (powers up to kMaxDegree) stay far inside the double range.
constexpr int kUnitRange = 40;

// Elimination with partial pivoting of an (m x m) system N u = r, kept so
// that it can be applied to any r: the pivots, multipliers and upper factor
// depend on N alone, and applying them does to r exactly what eliminating the
// whole system would.
struct Elimination {
  int m = 0;
  int pivot[kMaxVariables + 1] = {};
  double multiplier[kMaxVariables + 1][kMaxVariables + 1] = {};
  double upper[kMaxVariables + 1][kMaxVariables + 1] = {};
};

Elimination eliminate(double (&N)[kMaxVariables + 1][kMaxVariables + 1], int m) {
  Elimination out;
  out.m = m;
  for (int c = 0; c < m; ++c) {
    int pivot = c;
    for (int i = c + 1; i < m; ++i)
      if (std::fabs(N[i][c]) > std::fabs(N[pivot][c])) pivot = i;
    for (int j = 0; j < m; ++j) std::swap(N[c][j], N[pivot][j]);
    out.pivot[c] = pivot;
    if (N[c][c] == 0) continue;
    for (int i = c + 1; i < m; ++i) {
      const double f = N[i][c] / N[c][c];
      for (int j = c; j < m; ++j) N[i][j] -= f * N[c][j];
      out.multiplier[i][c] = f;
    }
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) out.upper[i][j] = N[i][j];
  return out;
}

// Overwrites r with the solution u (a zero pivot gives 0 for its unknown).
void solve_by(const Elimination& e, double (&r)[kMaxVariables + 1]) {
  const int m = e.m;
  for (int c = 0; c < m; ++c) {
    std::swap(r[c], r[e.pivot[c]]);
    if (e.upper[c][c] == 0) continue;
    for (int i = c + 1; i < m; ++i) r[i] -= e.multiplier[i][c] * r[c];
  }
  for (int c = m - 1; c >= 0; --c) {
    double s = r[c];
    for (int j = c + 1; j < m; ++j) s -= e.upper[c][j] * r[j];
    r[c] = e.upper[c][c] != 0 ? s / e.upper[c][c] : 0;
  }
}

// log2 |c| for a finite nonzero c, within 2e-8: the exponent exactly, and
// log2 of the significand m in [1, 2) from 2 atanh((m - 1) / (m + 1)) / ln 2,
// whose series in s = (m - 1) / (m + 1) <= 1/3 is cut after s^13. The fit
// only rounds its result to whole powers of two, so this is ample; and a
// factor 2^k on c moves it by exactly k.
// The bits of |c| (a subnormal c first scaled into the normal range by
// 2^64) and its binary exponent e, |c| = m 2^(e - 1) with m in [1, 2).
struct MagnitudeBits {
  std::uint64_t bits;
  int exponent;
};
[[gnu::always_inline]] inline MagnitudeBits magnitude_bits(double c) {
  constexpr double kUp = 18446744073709551616.0;  // 2^64
  const double a = std::fabs(c);
  const bool tiny = a < 2.2250738585072014e-308;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(tiny ? a * kUp : a);
  return {bits, int(bits >> 52) - 1022 - (tiny ? 64 : 0)};
}

[[gnu::always_inline]] inline double log2_magnitude(double c) {
  const auto [bits, exponent] = magnitude_bits(c);
  const double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);  // in [1, 2)
  const double s = (m - 1) / (m + 1), s2 = s * s;
  constexpr double kTwoOverLn2 = 2.8853900817779268;  // 2 / ln 2
  const double series = s * (1 + s2 * (1.0 / 3 + s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 * (1.0 / 9 + s2 * (1.0 / 11 + s2 / 13))))));
  return (exponent - 1) + kTwoOverLn2 * series;
}

// std::round (halves away from 0), without the library call: a whole part
// below 2^52 is exact through a 64-bit integer; beyond it x is whole already.
double nearest_whole(double x) {
  constexpr double kWhole = 4503599627370496.0;  // 2^52
  if (!(std::fabs(x) < kWhole)) return x;
  const double t = double(static_cast<std::int64_t>(x));  // toward 0
  return std::fabs(x - t) >= 0.5 ? t + (x < 0 ? -1.0 : 1.0) : t;
}

// log2 |c| for a finite nonzero c within kQuickLog2Error: the exponent
// exactly, log2 of the significand from its leading kQuickLog2Bits bits, at
// the middle of their interval (log2 m moves by at most 2^-bits / ln 2 over
// one).
constexpr int kQuickLog2Bits = 8;
constexpr double kQuickLog2Error = 1.0 / (1 << (kQuickLog2Bits + 1)) / 0.6931471805599453;
struct QuickLog2Table {
  double log2_middle[1 << kQuickLog2Bits];
};
const QuickLog2Table& quick_log2_table() {
  static const QuickLog2Table table = [] {
    QuickLog2Table t{};
    for (int j = 0; j < (1 << kQuickLog2Bits); ++j)
      t.log2_middle[j] = log2_magnitude(1 + (j + 0.5) / (1 << kQuickLog2Bits));
    return t;
  }();
  return table;
}
[[gnu::always_inline]] inline double quick_log2_magnitude(double c, const QuickLog2Table& t) {
  const auto [bits, exponent] = magnitude_bits(c);
  return (exponent - 1) + t.log2_middle[(bits >> (52 - kQuickLog2Bits)) & ((1u << kQuickLog2Bits) - 1)];
}

// 2^s as a double, formed from its bits. requires: |s| <= kMaxDegree *
// kUnitRange (the most a fitted unit shifts a monomial), far inside the
// normal range.
static_assert(kMaxDegree * kUnitRange < 1022);
double power_of_two(int s) { return std::bit_cast<double>(std::uint64_t(s + 1023) << 52); }

}  // namespace

namespace {

// The right side r of the fit's normal equations from the exact logarithms,
// for a fixed layout, each term's exponents constants: summed term by term in
// storage order over the nonzero finite terms (a zero exponent adds nothing,
// a unit one the target itself).
template <int a, int n>
void right_side(const ExactPolynomial& p, double (&r)[kMaxVariables + 1]) {
  constexpr const Exponents* ex = exponents_of<a>();
  const auto term_at = [&]<int k>() __attribute__((always_inline)) {
    const double c = p.c[k];
    if (c == 0 || !std::isfinite(c)) return;
    constexpr Exponents t = ex[k];
    const double target = -log2_magnitude(c);  // a factor on F shifts every target alike
    [&]<int... i>(std::integer_sequence<int, i...>) __attribute__((always_inline)) {
      const auto row = [&]<int ii>() __attribute__((always_inline)) {
        if constexpr (t.e[ii] == 1) r[ii] += target;
        else if constexpr (t.e[ii] > 1) r[ii] += t.e[ii] * target;
      };
      (row.template operator()<i>(), ...);
    }(std::make_integer_sequence<int, a>{});
    r[a] -= target;
  };
  // From k = 1: the constant term has no exponents to fit.
  [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((always_inline)) {
    (term_at.template operator()<k + 1>(), ...);
  }(std::make_integer_sequence<int, layout_length(n, a) - 1>{});
}

// The fit's matrix over the terms of degree >= 1 for which use(k) holds, the
// ridge on the units' diagonal. Its entries are sums of products of small
// integers, summed exactly as integers.
template <class Use>
void fit_matrix(int a, int n, Use&& use, double (&N)[kMaxVariables + 1][kMaxVariables + 1]) {
  const Exponents* ex = layout_exponents(a);
  int count[kMaxVariables + 1][kMaxVariables + 1] = {};
  for (int k = 1; k < layout_length(n, a); ++k) {
    if (!use(k)) continue;
    const int* e = ex[k].e;
    for (int i = 0; i < a; ++i) {
      for (int j = i; j < a; ++j) count[i][j] += e[i] * e[j];
      count[i][a] -= e[i];
    }
    count[a][a] += 1;
  }
  for (int i = 0; i <= a; ++i)
    for (int j = i; j <= a; ++j) N[i][j] = N[j][i] = count[i][j];
  for (int i = 0; i < a; ++i) N[i][i] += kRidge;  // not on v: F's own size stays free
}

// The elimination of each layout's matrix when every term is there (the
// common case), and how far each unit's fit moves per unit of error in every
// target: reach[i] = sum over the terms k of |(N^-1 E_k)_i|, E_k term k's
// column of the right side. Formed once and never changed after.
struct DenseFit {
  Elimination elimination;
  double inverse[kMaxVariables][kMaxVariables + 1] = {};  // the units' rows of N^-1
  double reach[kMaxVariables] = {};
};
const DenseFit& dense_fit(int a, int n) {
  static const std::array<DenseFit, 2 * kMaxDegree> table = [] {
    std::array<DenseFit, 2 * kMaxDegree> out{};
    for (int aa = 2; aa <= 3; ++aa)
      for (int nn = 1; nn <= kMaxDegree; ++nn) {
        double N[kMaxVariables + 1][kMaxVariables + 1] = {};
        fit_matrix(aa, nn, [](int) { return true; }, N);
        DenseFit& fit = out[std::size_t((aa - 2) * kMaxDegree + nn - 1)];
        fit.elimination = eliminate(N, aa + 1);
        for (int j = 0; j <= aa; ++j) {
          double column[kMaxVariables + 1] = {};
          column[j] = 1;
          solve_by(fit.elimination, column);
          for (int i = 0; i < aa; ++i) fit.inverse[i][j] = column[i];
        }
        for (int k = 1; k < layout_length(nn, aa); ++k) {
          double column[kMaxVariables + 1] = {};
          for (int i = 0; i < aa; ++i) column[i] = layout_exponents(aa)[k].e[i];
          column[aa] = -1;
          solve_by(fit.elimination, column);
          for (int i = 0; i < aa; ++i) fit.reach[i] += std::fabs(column[i]);
        }
      }
    return out;
  }();
  return table[std::size_t((a - 2) * kMaxDegree + n - 1)];
}

// The fit's right side from the quick logarithms. Returns whether every term
// of degree >= 1 is nonzero and finite: then the matrix is the layout's own,
// the same for every such polynomial (else r is of no use).
template <int a>
bool quick_right_side(const ExactPolynomial& p, int len, double (&r)[kMaxVariables + 1]) {
  const QuickLog2Table& table = quick_log2_table();
  const Exponents* ex = layout_exponents(a);
  // Four sums of every fourth term, so that no sum waits on the one before
  // (their order does not matter here: rounds_alike allows for any).
  constexpr int kSums = 4;
  double sums[kSums][kMaxVariables + 1] = {};
  bool dense = true;
  for (int k = 1; k < len; ++k) {
    const double c = p.c[k];
    dense = dense && c != 0 && std::isfinite(c);
    const double target = -quick_log2_magnitude(c, table);
    double* s = sums[k % kSums];
    for (int i = 0; i < a; ++i) s[i] += ex[k].e[i] * target;
    s[a] -= target;
  }
  for (int i = 0; i <= a; ++i) r[i] = (sums[0][i] + sums[1][i]) + (sums[2][i] + sums[3][i]);
  return dense;
}

// True when every unit fitted from the quick right side (r, its solution) rounds as
// the one fitted from the exact logarithms does: each lies farther from a
// half-integer than its reach times the logarithms' error, with room for
// the exact ones' own error and the sums' rounding.
bool rounds_alike(const DenseFit& fit, const double (&r)[kMaxVariables + 1], int a) {
  constexpr double kTargetError = kQuickLog2Error * 1.01 + 1e-7;
  constexpr double kRoundingRoom = 1e-9;
  for (int i = 0; i < a; ++i) {
    if (!std::isfinite(r[i])) return false;
    const double from_half = std::fabs(r[i] - std::floor(r[i]) - 0.5);
    if (!(from_half > fit.reach[i] * kTargetError + kRoundingRoom)) return false;
  }
  return true;
}

// q's coefficients: p's, each times 2^(alpha . e) for its exponents alpha,
// for a fixed layout (the exponents constants).
template <int a, int n>
void scale_terms(const ExactPolynomial& p, const int (&e)[kMaxVariables], ExactPolynomial& q) {
  constexpr const Exponents* ex = exponents_of<a>();
  const auto term_at = [&]<int k>() __attribute__((always_inline)) {
    constexpr Exponents t = ex[k];
    int shift = 0;
    for (int i = 0; i < a; ++i) shift += t.e[i] * e[i];
    // A product with a power of two is rounded once, as ldexp rounds; units
    // from outside (a caller's Refinement) may lie beyond the fitted range.
    if (shift != 0)
      q.c[k] = std::abs(shift) <= kMaxDegree * kUnitRange ? p.c[k] * power_of_two(shift) : std::ldexp(p.c[k], shift);
  };
  [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((always_inline)) {
    (term_at.template operator()<k>(), ...);
  }(std::make_integer_sequence<int, layout_length(n, a)>{});
}

// The balance of a supported p with units 2^e[i] (|e[i]| <= kUnitRange).
Balance balance_by(const ExactPolynomial& p, const int (&e)[kMaxVariables]) {
  Balance b;  // not an aggregate's initialisation: that would clear the whole table first
  b.q = p;
  for (int i = 0; i < p.a; ++i) b.unit[i] = power_of_two(e[i]);
  if (e[0] != 0 || e[1] != 0 || e[2] != 0) with_fixed_layout(p.a, p.n, [&]<int a, int n>() { scale_terms<a, n>(p, e, b.q); });
  fill_value_table(b.q, b.table);
  return b;
}

}  // namespace

Balance balance_of(const ExactPolynomial& p) {
  if (!exact_supported(p)) return balance_with(p, {1, 1, 1});
  const int a = p.a, m = a + 1;
  // Least squares for log2 |c_alpha| + alpha . u - v = 0 over the nonzero
  // terms of degree >= 1: u the units' logarithms, v that of F's size. Scaling
  // x_i by s_i shifts u_i by -log2 s_i exactly, so the chosen units follow the
  // variables' (to the rounding of a power of two).
  // Mostly the quick logarithms decide every unit; where one may round the
  // other way, the exact ones are summed term by term.
  double r[kMaxVariables + 1] = {};
  const int len = layout_length(p.n, a);
  const DenseFit& fit = dense_fit(a, p.n);
  double side[kMaxVariables + 1] = {};
  const bool dense = a == 2 ? quick_right_side<2>(p, len, side) : quick_right_side<3>(p, len, side);
  for (int i = 0; i < a; ++i)
    for (int j = 0; j <= a; ++j) r[i] += fit.inverse[i][j] * side[j];
  if (!dense || !rounds_alike(fit, r, a)) {
    for (double& v : r) v = 0;
    with_fixed_layout(a, p.n, [&]<int A, int n>() { right_side<A, n>(p, r); });
    if (dense) {
      solve_by(fit.elimination, r);
    } else {
      double N[kMaxVariables + 1][kMaxVariables + 1] = {};
      fit_matrix(a, p.n, [&](int k) { return p.c[k] != 0 && std::isfinite(p.c[k]); }, N);
      solve_by(eliminate(N, m), r);
    }
  }
  int e[kMaxVariables] = {};
  for (int i = 0; i < a; ++i) {
    const double u = nearest_whole(r[i]);
    e[i] = std::isfinite(u) ? int(std::fmax(-kUnitRange, std::fmin(kUnitRange, u))) : 0;
  }
  return balance_by(p, e);
}

Balance balance_with(const ExactPolynomial& p, const std::array<double, kMaxVariables>& unit) {
  Balance b;  // not an aggregate's initialisation: that would clear the whole table first
  b.unit = unit;
  b.q = p;
  // Units from outside (a Refinement built by hand) that are no positive
  // finite number are taken as 1: ilogb of them is no exponent.
  for (double& u : b.unit)
    if (!(u > 0) || !std::isfinite(u)) u = 1;
  if (!exact_supported(p)) return b;
  if (b.unit[0] != 1 || b.unit[1] != 1 || b.unit[2] != 1) {
    int e[kMaxVariables] = {};
    for (int i = 0; i < p.a; ++i) e[i] = std::ilogb(b.unit[i]);
    with_fixed_layout(p.a, p.n, [&]<int a, int n>() { scale_terms<a, n>(p, e, b.q); });
  }
  fill_value_table(b.q, b.table);
  return b;
}

}  // namespace dfp::certify_detail

namespace dfp {
std::array<double, kMaxVariables> balanced_units(const ExactPolynomial& p) { return certify_detail::balance_of(p).unit; }
}  // namespace dfp
