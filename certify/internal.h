// Shared pieces of the certification subsystem (not installed).
#pragma once

#include <array>
#include <cmath>

#include <dfp/certify.h>

#include "objective/fixed_layout.h"

namespace dfp::certify_detail {

// The monomial at each index of the layout (objective.h's layout_monomial),
// with what the evaluations need besides: its exponents and degree, the
// monomial it is formed from (parent times x_var; parent -1 for the constant),
// and the indices of its first and second derivative monomials: down[j] of
// x^(e - u_j), down2[j][k] of x^(e - u_j - u_k) (-1 when the derivative is 0),
// with the factors the differentiation brings down.
struct Exponents {
  int e[kMaxVariables];
  int degree;
  int parent, var;
  int down[kMaxVariables];
  int down2[kMaxVariables][kMaxVariables];
  int factor2[kMaxVariables][kMaxVariables];  // e_j (e_k - [j == k])
};
// The table for a (2 or 3): kMaxLayoutLength entries in storage order.
const Exponents* layout_exponents(int a);

constexpr std::array<Exponents, kMaxLayoutLength> make_exponents(int a) {
  std::array<Exponents, kMaxLayoutLength> out{};
  const int len = layout_length(kMaxDegree, a);
  for (int i = 0; i < len; ++i) {
    const Monomial& mono = layout_monomial(a, i);
    Exponents& x = out[i];
    x = Exponents{{mono.e[0], mono.e[1], mono.e[2]}, mono.degree, -1, 0, {-1, -1, -1}, {}, {}};
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) x.down2[j][k] = -1;
    for (int j = 0; j < 3; ++j) {
      if (x.e[j] == 0) continue;
      int f[3] = {x.e[0], x.e[1], x.e[2]};
      --f[j];
      x.down[j] = monomial_index(a, f[0], f[1], f[2]);
      if (x.parent < 0) {
        x.parent = x.down[j];
        x.var = j;
      }
      for (int k = 0; k < 3; ++k) {
        if (f[k] == 0) continue;
        int h[3] = {f[0], f[1], f[2]};
        --h[k];
        x.down2[j][k] = monomial_index(a, h[0], h[1], h[2]);
        x.factor2[j][k] = x.e[j] * f[k];
      }
    }
  }
  return out;
}

// The tables themselves, visible to the evaluations so that with the layout
// fixed at compile time their entries are constants.
inline constexpr auto kExponents2 = make_exponents(2);
inline constexpr auto kExponents3 = make_exponents(3);
template <int a>
constexpr const Exponents* exponents_of() {
  return a == 3 ? kExponents3.data() : kExponents2.data();
}

// The layout's dispatch to compile-time constants is objective's.
using detail::with_fixed_layout;


// A double-double number hi + lo, |lo| <= ulp(hi) / 2: about 106 bits, for the
// comparisons and gradients that double rounding cannot decide.
struct DoubleDouble {
  double hi = 0, lo = 0;
};

// F at x in double-double, and optionally the gradient (rounded to double) and
// the scale of F (the sum of the magnitudes of its terms, in double).
// requires: p supported; x has p.a entries; g null or room for p.a.
DoubleDouble accurate_value(const ExactPolynomial& p, const double* x, double* g = nullptr,
                            double* f_scale = nullptr);
// The products' exact errors by Dekker's splitting or by fused multiply-adds:
// accurate_value takes the second wherever the processor has them. Both give
// the same bits; accurate_value_by lets a test run either.
enum class ProductErrors { split, fused };
// True when this processor runs the fused form.
bool fused_products_available();
// requires: as accurate_value; how = fused only when fused_products_available().
DoubleDouble accurate_value_by(ProductErrors how, const ExactPolynomial& p, const double* x, double* g = nullptr,
                               double* f_scale = nullptr);

// F(y) - F(x) in double, with a bound on its rounding error. Each monomial's
// change is formed from its parent's, m(y) - m(x) = m'(y) (y_v - x_v) +
// (m'(y) - m'(x)) x_v, so the error scales with the size of the move rather
// than with F: the sign of a small change is decided without double-double.
// bound is infinite when the sizes leave the range where it holds.
// requires: p supported; x, y have p.a entries.
struct ValueChange {
  double value = 0, bound = 0;
};
ValueChange value_change(const ExactPolynomial& p, const double* x, const double* y);

// Rounding tolerance of a double-double value of the given scale: the square of
// the double one (products and sums of about 106 bits).
constexpr double kAccurateRounding = kRoundingMultiple * kRoundingMultiple * kDoubleEpsilon * kDoubleEpsilon;

// a < b for double-double values.
inline bool less(DoubleDouble a, DoubleDouble b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }
// a - b rounded to double.
inline double difference(DoubleDouble a, DoubleDouble b) { return (a.hi - b.hi) + (a.lo - b.lo); }

// Tolerances of the header at a point, from its values.
struct Tolerances {
  double rho = 1;
  double value = 0;      // for F
  double gradient_each[kMaxVariables] = {};  // for each |g_k|
  double gradient = 0;                         // their norm, for reports
  double curvature = 0;  // for the Hessian's eigenvalues
};
Tolerances tolerances_at(const PointValues& v, const double* x, int a);

// max_k |g_k| / tol_k (0 / 0 counted as 0): at most 1 at a stationary point.
double stationarity(const PointValues& v, const Tolerances& t, int a);

// True when every entry of F, g, H (first a, a*a) is finite.
bool values_finite(const PointValues& v, int a);

// Euclidean norm, rescaled when the plain sum of squares over- or underflows.
inline double norm(const double* v, int count) {
  double plain = 0;
  for (int i = 0; i < count; ++i) plain += v[i] * v[i];
  constexpr double kSafeLow = 1e-290, kSafeHigh = 1e290;  // far from under- and overflow
  if (plain > kSafeLow && plain < kSafeHigh) return std::sqrt(plain);
  double big = 0;
  for (int i = 0; i < count; ++i) big = std::fmax(big, std::fabs(v[i]));
  if (!(big > 0) || !std::isfinite(big)) return big;
  double s = 0;
  for (int i = 0; i < count; ++i) s += (v[i] / big) * (v[i] / big);
  return big * std::sqrt(s);
}

// Four doubles worked on lane by lane (GCC's vector extension): each lane
// is formed by exactly the operations a scalar loop would do, one instruction
// a vector with AVX2, two without.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));
constexpr int kLanes = 4;

// The terms of a polynomial laid out for exact_values_with: at every monomial
// beta (storage order), the coefficient that F, each gradient entry and each
// entry of the Hessian's upper triangle take of it (c_alpha with the
// exponents brought down, alpha being beta times the variables
// differentiated), so that one pass over the monomials forms every value and
// its scale, several at an instruction; and |c_alpha| d (d-1) (d-2), d its
// degree, for the third derivatives' scale.
constexpr int kValueLanes = 12;  // F, a gradient entries, a(a+1)/2 Hessian ones, padded
struct ValueTable {
  // Only the first len rows are ever formed or read: a small layout does not
  // pay for clearing the largest one's.
  ValueTable() {}
  int len = 0;  // 0: not filled (exact_values_with then falls back to exact_values)
  alignas(32) double coef[kMaxLayoutLength][kValueLanes];
  double third[kMaxLayoutLength];
};
// requires: p supported. A layout of few terms is left unfilled (len 0).
void fill_value_table(const ExactPolynomial& p, ValueTable& t);
// Which instructions form the table's sums: the widest this processor has,
// or two lanes an instruction, as a processor without AVX2 forms them.
enum class LaneWidth { widest, two };
// exact_values(p, x), bit for bit, formed from t (filled from p), on either width.
PointValues exact_values_with(const ValueTable& t, const ExactPolynomial& p, const double* x,
                              LaneWidth width = LaneWidth::widest);

// The polynomial in balanced units: x_i = unit_i z_i with each unit a power
// of two fitted to the coefficients (balance.cpp), so that q(z) = p(x) to the
// last bit and every tolerance, judged on q, follows the variables' units.
struct Balance {
  std::array<double, kMaxVariables> unit{1, 1, 1};
  ExactPolynomial q;
  ValueTable table;  // q's, filled by balance_of and balance_with
};
Balance balance_of(const ExactPolynomial& p);
// The same units applied without fitting them again.
Balance balance_with(const ExactPolynomial& p, const std::array<double, kMaxVariables>& unit);

// refine_point and certify_refined with the units already fitted (b = balance_of(p)).
Refinement refine_in(const Balance& b, const double* start, RefineObserver observer, void* context);
Certificate certify_refined_in(const Balance& b, const Refinement& r);

// What the splitting lemma says at a stationary point with a singular,
// positive semidefinite Hessian (reduce.cpp). Coordinates are q's.
struct Reduction {
  enum Verdict { minimum, not_minimum, not_isolated, undecided } verdict = undecided;
  int order = 0;                   // the lowest order of the reduced polynomial (0: none found)
  bool recentre = false;           // the critical point lies at `centre`, off the given one
  std::array<double, kMaxVariables> centre{};
  bool has_descent = false;        // a point near x on the curve where F is lower
  std::array<double, kMaxVariables> descent{};
  bool unbounded = false;          // F falls without bound along a polynomial curve
  std::array<double, kMaxVariables> direction{};  // the curve's far direction
};
// The splitting lemma's working limits: how far (in units of rho) a recentring may move,
// and the descent points tried at kDescentReach * rho * 2^-k, k < kDescentHalvings.
constexpr double kRecentreReach = 1e-3;
constexpr double kDescentReach = 0.25;
constexpr int kDescentHalvings = 48;
// The most times certify_point moves onto the critical point and judges again.
constexpr int kRecentres = 4;
// c: eigenpairs, curvature and gradient tolerances in q's units.
// shift: the last recentring's move (0 before any); a recentring is asked for
// only while may_recentre and each move at least halves the last.
Reduction reduce_degenerate(const ExactPolynomial& q, const double* z, const Certificate& c, double rho,
                            double& shift, bool may_recentre);

}  // namespace dfp::certify_detail
