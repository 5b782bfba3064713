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

// Solves the (m x m) system N u = r by elimination with partial pivoting.
void solve(double (&N)[kMaxVariables + 1][kMaxVariables + 1], double (&r)[kMaxVariables + 1], int m) {
  for (int c = 0; c < m; ++c) {
    int pivot = c;
    for (int i = c + 1; i < m; ++i)
      if (std::fabs(N[i][c]) > std::fabs(N[pivot][c])) pivot = i;
    for (int j = 0; j < m; ++j) std::swap(N[c][j], N[pivot][j]);
    std::swap(r[c], r[pivot]);
    if (N[c][c] == 0) continue;
    for (int i = c + 1; i < m; ++i) {
      const double f = N[i][c] / N[c][c];
      for (int j = c; j < m; ++j) N[i][j] -= f * N[c][j];
      r[i] -= f * r[c];
    }
  }
  for (int c = m - 1; c >= 0; --c) {
    double s = r[c];
    for (int j = c + 1; j < m; ++j) s -= N[c][j] * r[j];
    r[c] = N[c][c] != 0 ? s / N[c][c] : 0;
  }
}

// 2^s as a double, formed from its bits. requires: |s| <= kMaxDegree *
// kUnitRange (the most a fitted unit shifts a monomial), far inside the
// normal range.
static_assert(kMaxDegree * kUnitRange < 1022);
double power_of_two(int s) { return std::bit_cast<double>(std::uint64_t(s + 1023) << 52); }

}  // namespace

namespace {

// The normal equations of the fit below for a fixed layout, each term's
// exponents constants. The entries of N are sums of products of small
// integers, summed exactly as integers; r is summed term by term in storage
// order (a zero exponent adds nothing to it, a unit one the target itself).
template <int a, int n>
void normal_equations(const ExactPolynomial& p, double (&N)[kMaxVariables + 1][kMaxVariables + 1],
                      double (&r)[kMaxVariables + 1]) {
  constexpr const Exponents* ex = exponents_of<a>();
  int count[kMaxVariables + 1][kMaxVariables + 1] = {};
  const auto term_at = [&]<int k>() {
    const double c = p.c[k];
    if (c == 0 || !std::isfinite(c)) return;
    constexpr Exponents t = ex[k];
    const double target = -std::log2(std::fabs(c));  // exact: a factor on F shifts every target alike
    [&]<int... i>(std::integer_sequence<int, i...>) {
      const auto row = [&]<int ii>() {
        if constexpr (t.e[ii] == 1) r[ii] += target;
        else if constexpr (t.e[ii] > 1) r[ii] += t.e[ii] * target;
        [&]<int... j>(std::integer_sequence<int, j...>) {
          ((count[ii][ii + j] += t.e[ii] * t.e[ii + j]), ...);
        }(std::make_integer_sequence<int, a - ii>{});
        count[ii][a] -= t.e[ii];
      };
      (row.template operator()<i>(), ...);
    }(std::make_integer_sequence<int, a>{});
    r[a] -= target;
    count[a][a] += 1;
  };
  // From k = 1: the constant term has no exponents to fit.
  [&]<int... k>(std::integer_sequence<int, k...>) {
    (term_at.template operator()<k + 1>(), ...);
  }(std::make_integer_sequence<int, layout_length(n, a) - 1>{});
  for (int i = 0; i <= a; ++i)
    for (int j = i; j <= a; ++j) N[i][j] = N[j][i] = count[i][j];
}

}  // namespace

Balance balance_of(const ExactPolynomial& p) {
  if (!exact_supported(p)) return balance_with(p, {1, 1, 1});
  const int a = p.a, m = a + 1;
  // Least squares for log2 |c_alpha| + alpha . u - v = 0 over the nonzero
  // terms of degree >= 1: u the units' logarithms, v that of F's size. Scaling
  // x_i by s_i shifts u_i by -log2 s_i exactly, so the chosen units follow the
  // variables' (to the rounding of a power of two).
  double N[kMaxVariables + 1][kMaxVariables + 1] = {}, r[kMaxVariables + 1] = {};
  with_layout(a, p.n, [&]<int A, int n>() { normal_equations<A, n>(p, N, r); });
  for (int i = 0; i < a; ++i) N[i][i] += kRidge;  // not on v: F's own size stays free
  solve(N, r, m);
  std::array<double, kMaxVariables> unit{1, 1, 1};
  for (int i = 0; i < a; ++i) {
    const double u = std::round(r[i]);
    unit[i] = std::ldexp(1.0, std::isfinite(u) ? int(std::fmax(-kUnitRange, std::fmin(kUnitRange, u))) : 0);
  }
  return balance_with(p, unit);
}

Balance balance_with(const ExactPolynomial& p, const std::array<double, kMaxVariables>& unit) {
  Balance b;
  b.q = p;
  b.unit = unit;
  // Units from outside (a Refinement built by hand) that are no positive
  // finite number are taken as 1: ilogb of them is no exponent.
  for (double& u : b.unit)
    if (!(u > 0) || !std::isfinite(u)) u = 1;
  if (!exact_supported(p) || (b.unit[0] == 1 && b.unit[1] == 1 && b.unit[2] == 1)) return b;
  const int a = p.a, len = layout_length(p.n, a);
  int e[kMaxVariables] = {};
  for (int i = 0; i < a; ++i) e[i] = std::ilogb(b.unit[i]);
  for (int k = 0; k < len; ++k) {
    const Monomial& mono = layout_monomial(a, k);
    int shift = 0;
    for (int i = 0; i < a; ++i) shift += mono.e[i] * e[i];
    // A product with a power of two is rounded once, as ldexp rounds; units
    // from outside (a caller's Refinement) may lie beyond the fitted range.
    if (shift != 0)
      b.q.c[k] = std::abs(shift) <= kMaxDegree * kUnitRange ? p.c[k] * power_of_two(shift) : std::ldexp(p.c[k], shift);
  }
  return b;
}

}  // namespace dfp::certify_detail

namespace dfp {
std::array<double, kMaxVariables> balanced_units(const ExactPolynomial& p) { return certify_detail::balance_of(p).unit; }
}  // namespace dfp
