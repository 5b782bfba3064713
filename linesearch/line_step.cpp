// line_step: alfm's step formed in double, for runs nobody watches.
#include <cfloat>
#include <cmath>
#include <utility>

#include <dfp/linesearch.h>
#include <dfp/roots.h>

#include "objective/fixed_layout.h"

namespace dfp {

namespace {

constexpr int kTerms = kMaxDegree + 1;
// A coefficient of the line polynomial within this many roundings of the sum
// of the magnitudes it is formed from is rounding, not degree.
constexpr double kNoise = 64 * DBL_EPSILON;

// p (degree deg) times (u + v s), in place: degree deg + 1.
inline void times_linear(double* p, int deg, double u, double v) {
  p[deg + 1] = v * p[deg];
#pragma GCC unroll 8
  for (int j = deg; j >= 1; --j) p[j] = u * p[j] + v * p[j - 1];
  p[0] = u * p[0];
}

// F(x + s d) as a polynomial in s, q[0..n], by Horner's scheme in
// x0 + d0 s, then x1 + d1 s, then x2 + d2 s, on power series in s: every
// multiplication is by a linear factor. With Magnitudes, the same sums of
// |c|, |x| and |d|: the scale each coefficient is summed from. The layout
// (A, N) is fixed, so the loops unroll into straight code.
template <int A, int N, bool Magnitudes>
void along_line(const float* coef, const double* x, const double* d, double* q) {
  const auto c = [&](int e0, int e1, int e2) {
    const double v = coef[monomial_index(A, e0, e1, e2)];
    return Magnitudes ? std::fabs(v) : v;
  };
  int deg_f = 0;
#pragma GCC unroll 8
  for (int j = 0; j < kTerms; ++j) q[j] = 0;
#pragma GCC unroll 8
  for (int e0 = N; e0 >= 0; --e0) {
    if (e0 < N) times_linear(q, deg_f++, x[0], d[0]);
    double g[kTerms] = {};
    int deg_g = 0;
#pragma GCC unroll 8
    for (int e1 = N - e0; e1 >= 0; --e1) {
      if (e1 < N - e0) times_linear(g, deg_g++, x[1], d[1]);
      const int top = A == 3 ? N - e0 - e1 : 0;
      double h[kTerms] = {};
      int deg_h = 0;
#pragma GCC unroll 8
      for (int e2 = top; e2 >= 0; --e2) {
        if (e2 < top) times_linear(h, deg_h++, x[2], d[2]);
        h[0] += c(e0, e1, e2);
      }
#pragma GCC unroll 8
      for (int j = 0; j <= deg_h; ++j) g[j] += h[j];
    }
#pragma GCC unroll 8
    for (int j = 0; j <= deg_g; ++j) q[j] += g[j];
  }
}

// The magnitudes the leading coefficient F_n(d) is summed from, over the
// monomials of degree N in storage order (a fold, so that every exponent is
// a constant).
template <int A, int N>
double leading_scale(const float* coef, const double* d) {
  double power[kMaxVariables][kTerms];
#pragma GCC unroll 4
  for (int k = 0; k < kMaxVariables; ++k) {
    power[k][0] = 1;
#pragma GCC unroll 8
    for (int e = 1; e <= N; ++e) power[k][e] = power[k][e - 1] * (k < A ? std::fabs(d[k]) : 0.0);
  }
  constexpr int first = layout_length(N - 1, A);
  double scale = 0;
  const auto add = [&]<int I>() {
    constexpr Monomial m = layout_monomial(A, I);
    scale += std::fabs(double(coef[I])) * power[0][m.e[0]] * power[1][m.e[1]] * power[2][m.e[2]];
  };
  [&]<int... J>(std::integer_sequence<int, J...>) {
    (add.template operator()<first + J>(), ...);
  }(std::make_integer_sequence<int, layout_length(N, A) - first>());
  return scale;
}

// line_step for the layout (A, N).
template <int A, int N>
float step_along(const float* coef, const float* x) {
  double point[kMaxVariables] = {}, dir[kMaxVariables] = {};
  for (int k = 0; k < A; ++k) {
    point[k] = x[k];
    dir[k] = x[k + kDirectionOffset];
  }
  double q[kTerms];
  along_line<A, N, false>(coef, point, dir, q);

  // The derivative at its true degree. The magnitudes of every coefficient
  // are formed only when the leading one may be rounding.
  int m = N - 1;
  if (!(std::fabs(q[N]) > kNoise * leading_scale<A, N>(coef, dir))) {
    double abs_point[kMaxVariables] = {}, abs_dir[kMaxVariables] = {}, scale[kTerms];
    for (int k = 0; k < A; ++k) {
      abs_point[k] = std::fabs(point[k]);
      abs_dir[k] = std::fabs(dir[k]);
    }
    along_line<A, N, true>(coef, abs_point, abs_dir, scale);
    while (m >= 0 && !(std::fabs(q[m + 1]) > kNoise * scale[m + 1])) --m;
  }
  if (m <= 0) return 0.0f;  // constant derivative: no stationary point
  // P' in t = -s: the step al is t.
  double slope[kTerms] = {};
  for (int j = 0; j <= m; ++j) slope[j] = (j % 2 ? -1.0 : 1.0) * (j + 1) * q[j + 1];
  if (m == 1) return float(-slope[0] / slope[1]);  // P'0 / P'1, whatever its sign
  return float(first_sign_change(slope, m));
}

}  // namespace

float line_step(const float* coef, const float* x, int n, int a) {
  if (!layout_supported(n, a)) return 0.0f;
  return detail::with_fixed_layout(a, n, [&]<int A, int N>() { return step_along<A, N>(coef, x); });
}

}  // namespace dfp
