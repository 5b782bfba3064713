// The polynomial in double: F, its gradient, its Hessian and their rounding scales.
#include <cmath>
#include <limits>
#include <utility>

#include "internal.h"

namespace dfp {

namespace certify_detail {

namespace {

// The tables follow the layout's own index rule.
constexpr bool tables_match_layout() {
  for (int i = 0; i < layout_length(kMaxDegree, 2); ++i)
    if (monomial_index(2, kExponents2[i].e[0], kExponents2[i].e[1], 0) != i) return false;
  for (int i = 0; i < kMaxLayoutLength; ++i)
    if (monomial_index(3, kExponents3[i].e[0], kExponents3[i].e[1], kExponents3[i].e[2]) != i) return false;
  return true;
}
static_assert(tables_match_layout());

}  // namespace

const Exponents* layout_exponents(int a) { return a == 3 ? kExponents3.data() : kExponents2.data(); }

bool values_finite(const PointValues& v, int a) {
  if (!std::isfinite(v.f)) return false;
  for (int i = 0; i < a; ++i)
    if (!std::isfinite(v.g[i])) return false;
  for (int i = 0; i < a * a; ++i)
    if (!std::isfinite(v.h[i])) return false;
  return true;
}

Tolerances tolerances_at(const PointValues& v, const double* x, int a) {
  constexpr double k = kRoundingMultiple * kDoubleEpsilon;
  Tolerances t;
  for (int i = 0; i < a; ++i) {
    const double xi = std::fabs(x[i]);
    if (xi > t.rho) t.rho = xi;  // as fmax: a NaN leaves rho
  }
  t.value = k * v.f_scale;
  for (int i = 0; i < a; ++i) {
    double row = 0;
    for (int j = 0; j < a; ++j) row += v.h_scale[a * i + j];
    t.gradient_each[i] = k * (v.g_scale[i] + t.rho * row);
  }
  // The move of g over the point's own uncertainty delta = k rho, to second
  // order: at a flat minimum g is not resolved beyond it.
  const double delta = k * t.rho;
  if (std::isfinite(v.third_scale))
    for (int i = 0; i < a; ++i) t.gradient_each[i] += 0.5 * v.third_scale * delta * delta;
  t.gradient = norm(t.gradient_each, a);
  // Rounding of H, the move of H over the position's own rounding, and the move
  // over the flat stretch a rounding-level gradient leaves along a null
  // direction: g changes there by about T s^2 / 2, so s reaches
  // sqrt(2 tol_g / T) and H moves by T s = sqrt(2 tol_g T).
  // (With no third derivatives, as for a quadratic, the root term is 0.)
  const bool flat = v.third_scale == 0 && std::isfinite(t.gradient);
  t.curvature = k * (norm(v.h_scale.data(), a * a) + t.rho * v.third_scale) +
                (flat ? 0.0 : std::sqrt(2 * t.gradient) * std::sqrt(v.third_scale));  // apart: no overflow
  return t;
}

ValueChange value_change(const ExactPolynomial& p, const double* x, const double* y) {
  const int a = p.a, len = layout_length(p.n, a);
  const Exponents* ex = layout_exponents(a);
  double dx[kMaxVariables], adx[kMaxVariables], ax[kMaxVariables];
  for (int k = 0; k < a; ++k) {
    dx[k] = y[k] - x[k];
    adx[k] = std::fabs(dx[k]);
    ax[k] = std::fabs(x[k]);
  }
  // my: monomials at y; dm: their changes; am: the same sums in magnitudes.
  double my[kMaxLayoutLength], dm[kMaxLayoutLength], am[kMaxLayoutLength];
  my[0] = 1;
  dm[0] = am[0] = 0;
  ValueChange out;
  double size = 0;
  for (int i = 1; i < len; ++i) {
    const int parent = ex[i].parent, var = ex[i].var;
    my[i] = my[parent] * y[var];
    dm[i] = my[parent] * dx[var] + dm[parent] * x[var];
    am[i] = std::fabs(my[parent]) * adx[var] + am[parent] * ax[var];
  }
  for (int i = 1; i < len; ++i) {
    out.value += p.c[i] * dm[i];
    size += std::fabs(p.c[i]) * am[i];
  }
  // Each level of the recurrence adds the rounding of m'(y) (degree roundings),
  // of y_v - x_v, two products and a sum; the final sum one per term. Twice
  // that many half-epsilons allows for the magnitudes' own rounding.
  const double roundings = double(p.n * (p.n + 3) + len + 2);
  // Below this size underflow could lose more than the bound allows for.
  constexpr double kSmallestSize = 1e-280;
  out.bound = std::isfinite(size) && std::isfinite(out.value) && size > kSmallestSize
                  ? roundings * kDoubleEpsilon * size
                  : HUGE_VAL;
  return out;
}

double stationarity(const PointValues& v, const Tolerances& t, int a) {
  double worst = 0;
  for (int i = 0; i < a; ++i) {
    const double gi = std::fabs(v.g[i]);
    if (gi == 0) continue;
    const double ratio = t.gradient_each[i] > 0 ? gi / t.gradient_each[i] : HUGE_VAL;
    if (ratio > worst) worst = ratio;  // as fmax: a NaN ratio leaves worst
  }
  return worst;
}

}  // namespace certify_detail

using certify_detail::layout_exponents;

namespace {

template <class Coef>
ExactPolynomial widen(const Coef* coef, int n, int a) {
  ExactPolynomial p;
  if (coef == nullptr || !layout_supported(n, a)) return p;
  p.a = a;
  p.n = n;
  for (int i = 0; i < layout_length(n, a); ++i) p.c[i] = static_cast<double>(coef[i]);
  return p;
}


}  // namespace

ExactPolynomial exact_of(const float* coef, int n, int a) { return widen(coef, n, a); }
ExactPolynomial exact_of(const double* coef, int n, int a) { return widen(coef, n, a); }

namespace {

// The values for a fixed layout, so the loops unroll and the table entries are constants.
template <int a, int n>
PointValues values_of(const ExactPolynomial& p, const double* x);

PointValues invalid_values();

}  // namespace

namespace {

// Every field NaN: the values of an unsupported polynomial or a null point.
PointValues invalid_values() {
  PointValues v;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  v.f = v.f_scale = v.third_scale = nan;
  v.g.fill(nan);
  v.g_scale.fill(nan);
  v.h.fill(nan);
  v.h_scale.fill(nan);
  return v;
}

}  // namespace

PointValues exact_values(const ExactPolynomial& p, const double* x) {
  // Formed straight in the caller's result: nothing is filled twice.
  if (!exact_supported(p) || x == nullptr) return invalid_values();
  return certify_detail::with_fixed_layout(p.a, p.n, [&]<int a, int n>() { return values_of<a, n>(p, x); });
}

namespace {

template <int a, int n>
PointValues values_of(const ExactPolynomial& p, const double* x) {
  PointValues v;
  constexpr int len = layout_length(n, a);
  constexpr const certify_detail::Exponents* ex = certify_detail::exponents_of<a>();
  // Every monomial at x, each its parent times one coordinate.
  double m[kMaxLayoutLength];
  m[0] = 1;
  for (int i = 1; i < len; ++i) m[i] = m[ex[i].parent] * x[ex[i].var];
  double rho = 1;
  for (int k = 0; k < a; ++k) rho = std::fmax(rho, std::fabs(x[k]));
  double rho_power[kDegreeTableSize];
  rho_power[0] = 1;
  for (int e = 1; e <= n; ++e) rho_power[e] = rho_power[e - 1] * rho;
  // One term, its table entry a constant: the loops over the derivatives
  // unroll and the zero derivatives drop out at compile time. The terms go in
  // storage order, each sum in that order.
  const auto term = [&]<int i>() __attribute__((always_inline)) {
    const double c = p.c[i];
    if (c == 0) return;
    constexpr certify_detail::Exponents t = ex[i];
    const double value = c * m[i];
    v.f += value;
    v.f_scale += std::fabs(value);
    constexpr int d = t.degree;
    if constexpr (d >= 3) v.third_scale += std::fabs(c) * double(d * (d - 1) * (d - 2)) * rho_power[d - 3];
    [&]<int... j>(std::integer_sequence<int, j...>) __attribute__((always_inline)) {
      const auto derivative = [&]<int jj>() __attribute__((always_inline)) {
        if constexpr (t.down[jj] >= 0) {
          const double gt = c * t.e[jj] * m[t.down[jj]];
          v.g[jj] += gt;
          v.g_scale[jj] += std::fabs(gt);
          [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((always_inline)) {
            const auto second = [&]<int kk>() __attribute__((always_inline)) {
              if constexpr (kk >= jj && t.down2[jj][kk] >= 0) {
                const double ht = c * t.factor2[jj][kk] * m[t.down2[jj][kk]];
                v.h[a * jj + kk] += ht;
                v.h_scale[a * jj + kk] += std::fabs(ht);
              }
            };
            (second.template operator()<k>(), ...);
          }(std::make_integer_sequence<int, a>{});
        }
      };
      (derivative.template operator()<j>(), ...);
    }(std::make_integer_sequence<int, a>{});
  };
  [&]<int... i>(std::integer_sequence<int, i...>) __attribute__((always_inline)) {
    (term.template operator()<i>(), ...);
  }(std::make_integer_sequence<int, len>{});
  for (int j = 0; j < a; ++j)
    for (int k = 0; k < j; ++k) {
      v.h[a * j + k] = v.h[a * k + j];
      v.h_scale[a * j + k] = v.h_scale[a * k + j];
    }
  // The third derivatives move each Hessian entry; summed over a direction and
  // taken over the a*a entries, at most a^2 times the bound for one.
  v.third_scale *= double(a * a);
  return v;
}

}  // namespace

namespace certify_detail {

namespace {

// The lanes of a table row: F, then g_j, then H_jk for j <= k row by row.
constexpr int hessian_lane(int a, int j, int k) { return 1 + a + j * a - j * (j - 1) / 2 + (k - j); }
static_assert(hessian_lane(3, 2, 2) == 9 && hessian_lane(2, 1, 1) == 5 && hessian_lane(3, 2, 2) < kValueLanes);

// Below this many terms the table costs more to fill than it saves over the
// few evaluations of a refinement.
constexpr int kTableTerms = 21;

// Beyond this coordinate magnitude a monomial may overflow, and a zero entry
// times an infinite one is no longer the nothing a skipped term adds.
constexpr double kTableReach = 1e40;

using LaneBits = long long __attribute__((vector_size(sizeof(Lanes))));
static_assert(kValueLanes % kLanes == 0);

// Every sum takes the terms of exact_values in its order: a monomial beta
// serves the term alpha = beta e_j (e_k) of g_j (H_jk) alone, and the map
// alpha -> beta keeps the storage order (the layout is graded, and within a
// degree removing one variable keeps the order); a lane without a term at
// beta adds 0 * m = +-0, which leaves a sum as it is (a sum is never -0).
// Each product is the one exact_values rounds: (c e) m, |(c e) m| = |c e| |m|.
// The third derivatives' scale is summed alongside, term by term: rho^(d-3)
// at each monomial (any power where d < 3, whose entry is 0).
template <int a>
[[gnu::always_inline]] inline double sum_lanes(const ValueTable& t, const double* m, const double* rho_power,
                                               Lanes* value, Lanes* scale) {
  constexpr int kVectors = a == 3 ? 3 : 2;
  const LaneBits magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
  const Exponents* ex = exponents_of<a>();
  double third = 0;
  for (int b = 0; b < t.len; ++b) {
    const double mb = m[b], am = std::fabs(mb);
    const Lanes mv = {mb, mb, mb, mb}, av = {am, am, am, am};
    for (int v = 0; v < kVectors; ++v) {
      Lanes c;
      __builtin_memcpy(&c, &t.coef[b][kLanes * v], sizeof c);
      value[v] += mv * c;
      scale[v] += av * (Lanes)((LaneBits)c & magnitude);
    }
    third += t.third[b] * rho_power[ex[b].degree];
  }
  return third;
}

template <int a>
[[gnu::always_inline]] inline PointValues values_with(const ValueTable& t, const ExactPolynomial& p, const double* x) {
  PointValues v;
  const Exponents* ex = exponents_of<a>();
  double m[kMaxLayoutLength];
  m[0] = 1;
  for (int i = 1; i < t.len; ++i) m[i] = m[ex[i].parent] * x[ex[i].var];
  double rho = 1;
  for (int k = 0; k < a; ++k) rho = std::fmax(rho, std::fabs(x[k]));
  // rho_power[d] = rho^(d-3) for d >= 3.
  double rho_power[kDegreeTableSize + 3] = {1, 1, 1, 1};
  for (int e = 4; e <= p.n; ++e) rho_power[e] = rho_power[e - 1] * rho;
  Lanes value[3] = {}, scale[3] = {};
  v.third_scale = sum_lanes<a>(t, m, rho_power, value, scale);
  double lane[kValueLanes], lane_scale[kValueLanes];
  __builtin_memcpy(lane, value, sizeof lane);
  __builtin_memcpy(lane_scale, scale, sizeof lane_scale);
  v.f = lane[0];
  v.f_scale = lane_scale[0];
  for (int j = 0; j < a; ++j) {
    v.g[j] = lane[1 + j];
    v.g_scale[j] = lane_scale[1 + j];
    for (int k = j; k < a; ++k) {
      v.h[a * j + k] = v.h[a * k + j] = lane[hessian_lane(a, j, k)];
      v.h_scale[a * j + k] = v.h_scale[a * k + j] = lane_scale[hessian_lane(a, j, k)];
    }
  }
  v.third_scale *= double(a * a);
  return v;
}

template <int a>
PointValues values_with_plain(const ValueTable& t, const ExactPolynomial& p, const double* x) {
  return values_with<a>(t, p, x);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define DFP_WIDE_LANES 1
// The same compiled for processors with AVX2: four lanes an instruction, not two.
template <int a>
__attribute__((target("avx2"))) PointValues values_with_wide(const ValueTable& t, const ExactPolynomial& p,
                                                             const double* x) {
  return values_with<a>(t, p, x);
}
#endif

}  // namespace

namespace {

// The table of a fixed layout: every index a constant, so each term is a few
// stores; the rows are cleared first, as a term with c = 0 writes nothing
// (exact_values skips it) and many entries belong to no term.
template <int a, int n>
void fill_terms(const ExactPolynomial& p, ValueTable& t) {
  constexpr int len = layout_length(n, a);
  constexpr const Exponents* ex = exponents_of<a>();
  t.len = len;
  __builtin_memset(t.coef, 0, sizeof(double) * kValueLanes * len);
  __builtin_memset(t.third, 0, sizeof(double) * len);
  const auto term = [&]<int i>() __attribute__((always_inline)) {
    const double c = p.c[i];
    if (c == 0) return;
    constexpr Exponents e = ex[i];
    t.coef[i][0] = c;
    [&]<int... j>(std::integer_sequence<int, j...>) __attribute__((always_inline)) {
      const auto derivative = [&]<int jj>() __attribute__((always_inline)) {
        if constexpr (e.down[jj] >= 0) {
          t.coef[e.down[jj]][1 + jj] = c * e.e[jj];
          [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((always_inline)) {
            const auto second = [&]<int kk>() __attribute__((always_inline)) {
              if constexpr (kk >= jj && e.down2[jj][kk] >= 0)
                t.coef[e.down2[jj][kk]][hessian_lane(a, jj, kk)] = c * e.factor2[jj][kk];
            };
            (second.template operator()<k>(), ...);
          }(std::make_integer_sequence<int, a>{});
        }
      };
      (derivative.template operator()<j>(), ...);
    }(std::make_integer_sequence<int, a>{});
    if constexpr (e.degree >= 3) t.third[i] = std::fabs(c) * double(e.degree * (e.degree - 1) * (e.degree - 2));
  };
  [&]<int... i>(std::integer_sequence<int, i...>) __attribute__((always_inline)) {
    (term.template operator()<i>(), ...);
  }(std::make_integer_sequence<int, len>{});
}

}  // namespace

void fill_value_table(const ExactPolynomial& p, ValueTable& t) {
  t.len = 0;
  if (layout_length(p.n, p.a) < kTableTerms) return;  // the layout's own evaluation is as quick
  with_fixed_layout(p.a, p.n, [&]<int a, int n>() {
    if constexpr (layout_length(n, a) >= kTableTerms) fill_terms<a, n>(p, t);
  });
}

PointValues exact_values_with(const ValueTable& t, const ExactPolynomial& p, const double* x,
                              [[maybe_unused]] LaneWidth width) {
  if (t.len == 0 || !exact_supported(p) || x == nullptr) return exact_values(p, x);
  for (int k = 0; k < p.a; ++k)
    if (!(std::fabs(x[k]) <= kTableReach)) return exact_values(p, x);
#ifdef DFP_WIDE_LANES
  if (width == LaneWidth::widest && __builtin_cpu_supports("avx2")) return p.a == 3 ? values_with_wide<3>(t, p, x) : values_with_wide<2>(t, p, x);
#endif
  return p.a == 3 ? values_with_plain<3>(t, p, x) : values_with_plain<2>(t, p, x);
}

}  // namespace certify_detail

double exact_value(const ExactPolynomial& p, const double* x) { return exact_values(p, x).f; }

void exact_gradient(const ExactPolynomial& p, const double* x, double* g) {
  const PointValues v = exact_values(p, x);
  for (int i = 0; i < p.a && i < kMaxVariables; ++i) g[i] = v.g[i];  // never past p.a entries
}

void exact_hessian(const ExactPolynomial& p, const double* x, double* h) {
  if (p.a < 1) return;
  const PointValues v = exact_values(p, x);
  const int a = p.a < kMaxVariables ? p.a : kMaxVariables;  // never past p.a * p.a entries
  for (int i = 0; i < a * a; ++i) h[i] = v.h[i];
}

}  // namespace dfp
