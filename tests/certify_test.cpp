// Certification and refinement in double: values, eigen-decomposition, line
// minima, classification of stationary points, Newton refinement.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <dfp/certify.h>
#include "../bench/problems.h"
#include "support.h"

namespace dfp {
namespace {

// ---------------------------------------------------------------------------
// Building polynomials from their monomials

struct Term {
  double c;
  int e0, e1, e2;
};

// The polynomial sum c x0^e0 x1^e1 x2^e2 in the layout (a, n), times scale.
ExactPolynomial polynomial(int a, int n, std::initializer_list<Term> terms, double scale = 1) {
  ExactPolynomial p;
  p.a = a;
  p.n = n;
  for (const Term& t : terms) {
    if (t.c == 0) continue;  // a term this layout leaves out (x2^2 when a = 2)
    const int i = monomial_index(a, t.e0, t.e1, t.e2);
    if (i < 0 || i >= layout_length(n, a)) {
      ADD_FAILURE() << "a term outside the layout (" << a << ", " << n << ")";
      continue;
    }
    p.c[static_cast<std::size_t>(i)] += scale * t.c;
  }
  return p;
}

// Monomials of degree <= n, each with its index, enumerated independently of
// the library's tables.
struct Monomial {
  int e[3];
  int index;
};
std::vector<Monomial> monomials(int n, int a) {
  std::vector<Monomial> out;
  for (int e0 = 0; e0 <= n; ++e0)
    for (int e1 = 0; e0 + e1 <= n; ++e1)
      for (int e2 = 0; e0 + e1 + e2 <= n; ++e2) {
        if (a == 2 && e2 > 0) continue;
        out.push_back({{e0, e1, e2}, monomial_index(a, e0, e1, e2)});
      }
  return out;
}

// F in long double, term by term.
long double reference_value(const ExactPolynomial& p, const long double* x) {
  long double v = 0;
  for (const Monomial& m : monomials(p.n, p.a)) {
    long double t = p.c[m.index];
    for (int k = 0; k < p.a; ++k)
      for (int i = 0; i < m.e[k]; ++i) t *= x[k];
    v += t;
  }
  return v;
}

// Central differences of the long double value.
long double reference_derivative(const ExactPolynomial& p, const double* x, int i, long double h) {
  long double xp[3] = {x[0], x[1], p.a == 3 ? x[2] : 0}, xm[3] = {x[0], x[1], p.a == 3 ? x[2] : 0};
  xp[i] += h;
  xm[i] -= h;
  return (reference_value(p, xp) - reference_value(p, xm)) / (2 * h);
}

long double reference_second(const ExactPolynomial& p, const double* x, int i, int j, long double h) {
  long double pts[4][3];
  for (auto& q : pts)
    for (int k = 0; k < 3; ++k) q[k] = k < p.a ? x[k] : 0;
  pts[0][i] += h, pts[0][j] += h;
  pts[1][i] += h, pts[1][j] -= h;
  pts[2][i] -= h, pts[2][j] += h;
  pts[3][i] -= h, pts[3][j] -= h;
  return (reference_value(p, pts[0]) - reference_value(p, pts[1]) - reference_value(p, pts[2]) +
          reference_value(p, pts[3])) /
         (4 * h * h);
}

ExactPolynomial random_polynomial(std::mt19937& rng, int a, int n) {
  std::uniform_real_distribution<double> u(-1, 1);
  ExactPolynomial p;
  p.a = a;
  p.n = n;
  for (int i = 0; i < layout_length(n, a); ++i) p.c[i] = u(rng);
  return p;
}

// ---------------------------------------------------------------------------
// Values

TEST(ExactValues, MatchHandDerivedValuesOfOnePolynomial) {
  // F = x0^2 x1 + 3 x1 x2^3 at (1, 2, 3): F = 2 + 162; g = (2 x0 x1, x0^2 + 3 x2^3, 9 x1 x2^2);
  // H = [[2 x1, 2 x0, 0], [2 x0, 0, 9 x2^2], [0, 9 x2^2, 18 x1 x2]].
  const ExactPolynomial p = polynomial(3, 4, {{1, 2, 1, 0}, {3, 0, 1, 3}});
  const double x[3] = {1, 2, 3};
  EXPECT_EQ(exact_value(p, x), 164);
  double g[3], h[9];
  exact_gradient(p, x, g);
  exact_hessian(p, x, h);
  EXPECT_EQ(g[0], 4);
  EXPECT_EQ(g[1], 82);
  EXPECT_EQ(g[2], 162);
  const double expected_h[9] = {4, 2, 0, 2, 0, 81, 0, 81, 108};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(h[i], expected_h[i]) << i;
}

TEST(ExactValues, ScalesAreTheSumsOfTheTermMagnitudes) {
  // (x0 - 1)^2 = x0^2 - 2 x0 + 1 at x0 = 1: F = 0 from terms 1, -2, 1; g = 2 x0 - 2 from 2, -2.
  const ExactPolynomial p = polynomial(2, 2, {{1, 2, 0, 0}, {-2, 1, 0, 0}, {1, 0, 0, 0}, {5, 0, 2, 0}});
  const double x[2] = {1, 0};
  const PointValues v = exact_values(p, x);
  EXPECT_EQ(v.f, 0);
  EXPECT_EQ(v.f_scale, 4);
  EXPECT_EQ(v.g[0], 0);
  EXPECT_EQ(v.g_scale[0], 4);
  EXPECT_EQ(v.g_scale[1], 0);  // 10 x1 vanishes at x1 = 0
  EXPECT_EQ(v.h_scale[0], 2);
  EXPECT_EQ(v.h_scale[3], 10);
}

TEST(ExactValues, AgreeWithLongDoubleDifferencesOnRandomPolynomialsOfEveryLayout) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> ux(-1.5, 1.5);
  for (int a : {2, 3})
    for (int n = 1; n <= kMaxDegree; ++n)
      for (int rep = 0; rep < 20; ++rep) {
        const ExactPolynomial p = random_polynomial(rng, a, n);
        double x[3] = {ux(rng), ux(rng), ux(rng)};
        const long double lx[3] = {x[0], x[1], x[2]};
        const PointValues v = exact_values(p, x);
        EXPECT_NEAR(v.f, double(reference_value(p, lx)), 1e-14 * (1 + v.f_scale)) << a << n;
        for (int i = 0; i < a; ++i) {
          EXPECT_NEAR(v.g[i], double(reference_derivative(p, x, i, 1e-6L)), 1e-8 * (1 + v.g_scale[i]))
              << "a=" << a << " n=" << n << " i=" << i;
          for (int j = 0; j < a; ++j)
            EXPECT_NEAR(v.h[a * i + j], double(reference_second(p, x, i, j, 1e-4L)),
                        1e-6 * (1 + v.h_scale[a * i + j]))
                << "a=" << a << " n=" << n << " i=" << i << " j=" << j;
        }
      }
}

TEST(ExactValues, RejectUnsupportedLayoutsWithNaN) {
  EXPECT_EQ(exact_of(static_cast<const float*>(nullptr), 2, 2).n, 0);
  const float coef[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(exact_of(coef, 7, 2).n, 0);
  EXPECT_EQ(exact_of(coef, 2, 4).n, 0);
  const ExactPolynomial p = exact_of(coef, 2, 2);
  EXPECT_EQ(p.n, 2);
  EXPECT_EQ(p.c[5], 6);
  EXPECT_EQ(p.c[6], 0);
  const double x[3] = {1, 1, 1};
  EXPECT_TRUE(std::isnan(exact_value(ExactPolynomial{}, x)));
  double h[4] = {7, 7, 7, 7};
  exact_hessian(ExactPolynomial{}, x, h);
  EXPECT_TRUE(std::isnan(h[0]));
}

TEST(ExactValues, WidenFloatsExactly) {
  const float coef[3] = {0.1f, -1e-30f, 3e30f};
  const ExactPolynomial p = exact_of(coef, 1, 2);
  EXPECT_EQ(p.c[0], double(0.1f));  // the float's own value, not 0.1
  EXPECT_EQ(p.c[1], double(-1e-30f));
  EXPECT_EQ(p.c[2], double(3e30f));
}

// ---------------------------------------------------------------------------
// Eigen-decomposition

TEST(SymmetricEigen, DecomposesRandomMatrices) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-10, 10);
  for (int a : {1, 2, 3})
    for (int rep = 0; rep < 200; ++rep) {
      double m[9];
      for (int i = 0; i < a; ++i)
        for (int j = i; j < a; ++j) m[a * i + j] = m[a * j + i] = u(rng);
      std::array<double, 3> w;
      std::array<double, 9> v;
      ASSERT_TRUE(symmetric_eigen(m, a, w, v));
      for (int k = 0; k + 1 < a; ++k) EXPECT_LE(w[k], w[k + 1]);
      for (int k = 0; k < a; ++k) {
        for (int i = 0; i < a; ++i) {
          double mv = 0;
          for (int j = 0; j < a; ++j) mv += m[a * i + j] * v[3 * j + k];
          EXPECT_NEAR(mv, w[k] * v[3 * i + k], 1e-12 * 30);
        }
        for (int l = 0; l < a; ++l) {
          double dot = 0;
          for (int i = 0; i < a; ++i) dot += v[3 * i + k] * v[3 * i + l];
          EXPECT_NEAR(dot, k == l ? 1 : 0, 1e-14);
        }
      }
    }
}

TEST(SymmetricEigen, HandlesRepeatedEigenvaluesAndRejectsNonFinite) {
  // [[2,1,0],[1,2,0],[0,0,3]]: eigenvalues 1, 3, 3.
  const double m[9] = {2, 1, 0, 1, 2, 0, 0, 0, 3};
  std::array<double, 3> w;
  std::array<double, 9> v;
  ASSERT_TRUE(symmetric_eigen(m, 3, w, v));
  EXPECT_NEAR(w[0], 1, 1e-15);
  EXPECT_NEAR(w[1], 3, 1e-15);
  EXPECT_NEAR(w[2], 3, 1e-15);
  EXPECT_NEAR(std::fabs(v[0]), std::sqrt(0.5), 1e-15);  // (1, -1, 0)/sqrt 2
  const double bad[4] = {1, NAN, NAN, 1};
  EXPECT_FALSE(symmetric_eigen(bad, 2, w, v));
  EXPECT_FALSE(symmetric_eigen(m, 4, w, v));
}

// ---------------------------------------------------------------------------
// Real roots and line minima

TEST(RealRoots, FindsEverySimpleRealRoot) {
  struct Case {
    std::vector<double> c;  // ascending
    std::vector<double> roots;
  };
  const Case cases[] = {
      {{-6, 11, -6, 1}, {1, 2, 3}},                 // (t-1)(t-2)(t-3)
      {{0, -1, 0, 0, 0, 1}, {-1, 0, 1}},            // t^5 - t
      {{-0.5, 1, -0.5, 1}, {0.5}},                  // (t^2 + 1)(t - 0.5)
      {{3, -2}, {1.5}},                             // linear
      {{1, 0, 1}, {}},                              // t^2 + 1
      {{-1e-6, 0, 1}, {-1e-3, 1e-3}},               // two roots close to 0
      {{-1.001 * 1.002, 1.001 * 1.002 + 1.002 + 1.001, -(1 + 1.001 + 1.002), 1},
       {1, 1.001, 1.002}},                          // clustered: (t-1)(t-1.001)(t-1.002) rounded
      {{120, -274, 225, -85, 15, -1}, {1, 2, 3, 4, 5}},  // -(t-1)...(t-5)
      {{1e8, -1e8 - 1, 1}, {1, 1e8}},               // widely separated
      {{0, 0, 0, 20}, {0}},                         // 20 t^3: every lower coefficient 0
      {{-2, 3 + 2e-9, -1 - 3e-9, 1e-9}, {1, 2, 1e9}},  // a small top coefficient: (t-1)(t-2)(1e-9 t - 1)
  };
  for (const Case& c : cases) {
    double roots[5];
    const int m = int(c.c.size()) - 1;
    const int k = real_roots(c.c.data(), m, roots);
    ASSERT_EQ(k, int(c.roots.size())) << "degree " << m;
    for (int i = 0; i < k; ++i) EXPECT_NEAR(roots[i], c.roots[i], 1e-9 * std::max(1.0, c.roots[i])) << i;
  }
}

TEST(RealRoots, RejectsOutOfRangeInput) {
  const double c[7] = {1, 2, 3, 4, 5, 6, 7};
  double roots[6];
  EXPECT_EQ(real_roots(c, 6, roots), 0);  // degree 6 is above the bound
  EXPECT_EQ(real_roots(c, -1, roots), 0);
  const double nan[3] = {1, NAN, 1};
  EXPECT_EQ(real_roots(nan, 2, roots), 0);
  const double zero_lead[3] = {1, 2, 0};
  EXPECT_EQ(real_roots(zero_lead, 2, roots), 0);
}

struct LineCase {
  const char* name;
  ExactPolynomial p;
  std::array<double, 3> x, d;
  bool unbounded;
  int sign;
  double t, f;
};

TEST(MinimiseAlongLine, HandCases) {
  // q(t) = t^4/4 - 2t^3/3 - 5t^2/2 + 6t has q' = (t+2)(t-1)(t-3): wells at -2 and 3,
  // q(-2) = -38/3 below q(3) = -9/4.
  const ExactPolynomial wells = polynomial(2, 4, {{0.25, 4, 0, 0}, {-2.0 / 3, 3, 0, 0}, {-2.5, 2, 0, 0}, {6, 1, 0, 0}});
  const ExactPolynomial quad = polynomial(3, 2, {{1, 2, 0, 0}, {-6, 1, 0, 0}, {9, 0, 0, 0}, {1, 0, 0, 2}});
  const ExactPolynomial cubic = polynomial(2, 3, {{1, 3, 0, 0}, {1, 2, 0, 0}});
  const ExactPolynomial tiny_cubic = polynomial(2, 3, {{1e-20, 3, 0, 0}, {1, 2, 0, 0}});
  const ExactPolynomial saddle = polynomial(2, 2, {{-1, 2, 0, 0}, {1, 0, 2, 0}});
  const ExactPolynomial flat = polynomial(2, 2, {{1, 0, 2, 0}, {4, 0, 0, 0}});
  const LineCase cases[] = {
      {"quadratic (x0-3)^2 + x2^2", quad, {0, 0, 0}, {1, 0, 0}, false, 0, 3, 0},
      {"quadratic, doubled direction", quad, {0, 0, 0}, {2, 0, 0}, false, 0, 1.5, 0},
      {"quadratic, through its minimum sideways", quad, {3, 5, 1}, {0, 0, 1}, false, 0, -1, 0},
      {"quartic with two wells", wells, {0, 0, 0}, {1, 0, 0}, false, 0, -2, -38.0 / 3},
      {"quartic, reversed direction", wells, {0, 0, 0}, {-1, 0, 0}, false, 0, 2, -38.0 / 3},
      {"cubic falls as t -> -inf", cubic, {0, 0, 0}, {1, 0, 0}, true, -1, 0, 0},
      {"cubic falls as t -> +inf", cubic, {0, 0, 0}, {-1, 0, 0}, true, 1, 0, 0},
      {"a tiny cubic is still a cubic", tiny_cubic, {0, 0, 0}, {1, 0, 0}, true, -1, 0, 0},
      {"-t^2", saddle, {0, 0, 0}, {1, 0, 0}, true, 1, 0, 0},
      {"constant along the line", flat, {1, 0, 0}, {1, 0, 0}, false, 0, 0, 4},
      {"zero direction", quad, {1, 1, 1}, {0, 0, 0}, false, 0, 0, 5},
  };
  for (const LineCase& c : cases) {
    for (double scale : {1.0, 1e-6, 1e6}) {
      ExactPolynomial p = c.p;
      for (double& v : p.c) v *= scale;
      const LineMinimum m = minimise_along_line(p, c.x.data(), c.d.data());
      EXPECT_TRUE(m.valid) << c.name;
      EXPECT_EQ(m.unbounded, c.unbounded) << c.name << " scale " << scale;
      EXPECT_EQ(m.unbounded_sign, c.sign) << c.name;
      if (!c.unbounded) {
        EXPECT_NEAR(m.t, c.t, 1e-12 * std::max(1.0, std::fabs(c.t))) << c.name << " scale " << scale;
        EXPECT_NEAR(m.f, scale * c.f, 1e-12 * scale * std::max(1.0, std::fabs(c.f))) << c.name;
      }
    }
  }
}

TEST(MinimiseAlongLine, LeadingCoefficientAtRoundingLevelDoesNotCount) {
  // (x0 - x1)^3 expanded, plus x0^2 + x1^2 - 2x0 - 2x1, along d = (1, 1 + 2^-52):
  // the cubic coefficient is (d0 - d1)^3 = -2^-156 in exact arithmetic, far below the
  // rounding of its terms (size 8), so the line is the quadratic 2t^2 - 4t: t = 1.
  const ExactPolynomial p = polynomial(2, 3,
                                       {{1, 3, 0, 0}, {-3, 2, 1, 0}, {3, 1, 2, 0}, {-1, 0, 3, 0}, {1, 2, 0, 0},
                                        {1, 0, 2, 0}, {-2, 1, 0, 0}, {-2, 0, 1, 0}});
  const double x[2] = {0, 0}, d[2] = {1, 1 + kDoubleEpsilon};
  double q[7], s[7];
  ASSERT_TRUE(line_polynomial(p, x, d, q, s));
  EXPECT_LE(std::fabs(q[3]), 1e-14);
  EXPECT_GT(s[3], 7);
  const LineMinimum m = minimise_along_line(p, x, d);
  EXPECT_FALSE(m.unbounded);
  EXPECT_NEAR(m.t, 1, 1e-12);
  EXPECT_NEAR(m.f, -2, 1e-12);
}

TEST(MinimiseAlongLine, LocalMinimumIsTheFirstOneDownhill) {
  struct Case {
    const char* name;
    ExactPolynomial p;
    double x0, d0;
    bool unbounded;
    double t, local_t;
  };
  // The two wells of q' = (t+2)(t-1)(t-3), and the cubic x0^3 - 3 x0 (minimum at 1, maximum at -1).
  const ExactPolynomial wells = polynomial(2, 4, {{0.25, 4, 0, 0}, {-2.0 / 3, 3, 0, 0}, {-2.5, 2, 0, 0}, {6, 1, 0, 0}});
  const ExactPolynomial cubic = polynomial(2, 3, {{1, 3, 0, 0}, {-3, 1, 0, 0}});
  const Case cases[] = {
      {"from x0 = 2 the global minimum is behind, the near well ahead", wells, 2, 1, false, -4, 1},
      {"from x0 = 0 the near well is the global one", wells, 0, 1, false, -2, -2},
      {"cubic: the local minimum ahead", cubic, 0.5, 1, true, 0, 0.5},
      {"cubic: the same minimum behind a reversed direction", cubic, 0.5, -1, true, 0, -0.5},
      {"cubic: downhill runs off", cubic, -2, 1, true, 0, 0},
  };
  for (const Case& c : cases) {
    const double x[2] = {c.x0, 0}, d[2] = {c.d0, 0};
    const LineMinimum m = minimise_along_line(c.p, x, d);
    EXPECT_EQ(m.unbounded, c.unbounded) << c.name;
    EXPECT_NEAR(m.t, c.t, 1e-12) << c.name;
    EXPECT_NEAR(m.local_t, c.local_t, 1e-12) << c.name;
  }
}

TEST(MinimiseAlongLine, RejectsNonFiniteInput) {
  const ExactPolynomial p = polynomial(2, 2, {{1, 2, 0, 0}});
  const double x[2] = {NAN, 0}, ok[2] = {0, 0}, d[2] = {1, 0}, inf_d[2] = {INFINITY, 0};
  EXPECT_FALSE(minimise_along_line(p, x, d).valid);
  EXPECT_FALSE(minimise_along_line(p, ok, inf_d).valid);
  EXPECT_FALSE(minimise_along_line(ExactPolynomial{}, ok, d).valid);
}

TEST(LinePolynomial, AgreesWithValuesAlongTheLine) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int a : {2, 3})
    for (int n = 1; n <= kMaxDegree; ++n) {
      const ExactPolynomial p = random_polynomial(rng, a, n);
      const double x[3] = {u(rng), u(rng), u(rng)}, d[3] = {u(rng), u(rng), u(rng)};
      double q[7], s[7];
      ASSERT_TRUE(line_polynomial(p, x, d, q, s));
      for (double t : {-1.3, -0.2, 0.0, 0.7, 2.0}) {
        double pt[3];
        for (int i = 0; i < 3; ++i) pt[i] = x[i] + t * d[i];
        double v = 0, vs = 0;
        for (int k = n; k >= 0; --k) {
          v = v * t + q[k];
          vs = vs * std::fabs(t) + s[k];
        }
        const long double lp[3] = {pt[0], pt[1], pt[2]};
        EXPECT_NEAR(v, double(reference_value(p, lp)), 1e-13 * (1 + vs)) << a << n << t;
      }
    }
}

// The line polynomial in the order its contract states: monomial by monomial
// in layout order, each power t^j of the product of the three binomial
// expansions summed over (i0, i1) ascending from 0, then added to q[j] times
// c. Every sum goes through a volatile, so no build can reorder it: an
// optimised build must give these bits too (GCC 12 at -O3 once vectorised
// the library's nest and summed some powers in another order).
void line_polynomial_in_order(const ExactPolynomial& p, const double* x, const double* d, double* q) {
  constexpr int kTerms = kMaxDegree + 1;
  double b[kMaxVariables][kTerms][kTerms] = {};
  for (int k = 0; k < kMaxVariables; ++k) {
    const double xk = k < p.a ? x[k] : 1.0, dk = k < p.a ? d[k] : 0.0;
    for (int e = 0; e <= p.n; ++e)
      for (int j = 0; j <= e; ++j) {
        double xp = 1, dp = 1;
        for (int i = 0; i < e - j; ++i) xp *= xk;
        for (int i = 0; i < j; ++i) dp *= dk;
        double binomial = 1;
        for (int i = 1; i <= j; ++i) binomial = binomial * (e - j + i) / i;
        b[k][e][j] = binomial * xp * dp;
      }
  }
  volatile double out[kTerms] = {};
  const std::array<::dfp::Monomial, kMaxLayoutLength>& monomials = p.a == 2 ? kLayoutMonomials2 : kLayoutMonomials3;
  for (int i = 0; i < layout_length(p.n, p.a); ++i) {
    const double c = p.c[i];
    if (c == 0) continue;
    const int* e = monomials[static_cast<std::size_t>(i)].e.data();
    for (int j = 0; j <= monomials[static_cast<std::size_t>(i)].degree; ++j) {
      volatile double r = 0;
      for (int i0 = 0; i0 <= e[0]; ++i0)
        for (int i1 = 0; i1 <= e[1]; ++i1) {
          const int i2 = j - i0 - i1;
          if (i2 >= 0 && i2 <= e[2]) r = r + b[0][e[0]][i0] * b[1][e[1]][i1] * b[2][e[2]][i2];
        }
      out[j] = out[j] + c * r;
    }
  }
  for (int j = 0; j < kTerms; ++j) q[j] = out[j];
}

TEST(LinePolynomial, SumsInTheStatedOrderInEveryBuild) {
  std::mt19937 rng(20261225);
  std::uniform_real_distribution<double> u(-2, 2);
  int compared = 0;
  for (int round = 0; round < 200; ++round)
    for (int a : {2, 3})
      for (int n = 1; n <= kMaxDegree; ++n) {
        const ExactPolynomial p = random_polynomial(rng, a, n);
        const double x[3] = {u(rng), u(rng), u(rng)}, d[3] = {u(rng), u(rng), u(rng)};
        double q[7], s[7], expected[7];
        ASSERT_TRUE(line_polynomial(p, x, d, q, s));
        line_polynomial_in_order(p, x, d, expected);
        for (int j = 0; j <= n; ++j, ++compared) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(q[j]), std::bit_cast<std::uint64_t>(expected[j]))
              << "a " << a << " n " << n << " round " << round << " power " << j;
        }
      }
  EXPECT_GT(compared, 0);
}

// ---------------------------------------------------------------------------
// Classification

struct KindCase {
  const char* name;
  ExactPolynomial p;
  std::array<double, 3> x;
  PointKind kind;
};

std::vector<KindCase> kind_cases() {
  std::vector<KindCase> out;
  for (int a : {2, 3}) {
    const Term z2{a == 3 ? 1.0 : 0.0, 0, 0, 2};  // + x2^2 in three variables
    out.push_back({"a quadratic away from its minimum", polynomial(a, 2, {{1, 2, 0, 0}, {-2, 1, 0, 0}, {1, 0, 0, 0}, {2, 0, 2, 0},
                                                          {2, 0, 1, 0}, {0.5, 0, 0, 0}, z2, {0.5, 1, 1, 0}}),
                   {0, 0, 0}, PointKind::not_stationary});
    // (x0 - 1)^2 + 2 (x1 + 0.5)^2 [+ (x2 - 2)^2]
    {
      ExactPolynomial p = polynomial(a, 2, {{1, 2, 0, 0}, {-2, 1, 0, 0}, {1, 0, 0, 0}, {2, 0, 2, 0}, {2, 0, 1, 0},
                                            {0.5, 0, 0, 0}});
      if (a == 3) p = polynomial(a, 2, {{1, 2, 0, 0}, {-2, 1, 0, 0}, {1, 0, 0, 0}, {2, 0, 2, 0}, {2, 0, 1, 0},
                                        {0.5, 0, 0, 0}, {1, 0, 0, 2}, {-4, 0, 0, 1}, {4, 0, 0, 0}});
      out.push_back({"strict minimum of a shifted quadratic", p, {1, -0.5, 2}, PointKind::strict_minimum});
      out.push_back({"shifted quadratic away from its minimum", p, {1.001, -0.5, 2}, PointKind::not_stationary});
    }
    out.push_back({"x0^4 + x1^4 [+ x2^4]", polynomial(a, 4, {{1, 4, 0, 0}, {1, 0, 4, 0}, {a == 3 ? 1.0 : 0.0, 0, 0, 4}}),
                   {0, 0, 0}, PointKind::degenerate_minimum});
    out.push_back({"x0^4 + x1^2 [+ x2^2]", polynomial(a, 4, {{1, 4, 0, 0}, {1, 0, 2, 0}, z2}), {0, 0, 0},
                   PointKind::degenerate_minimum});
    // (x0 - 1)^4 + (x1 - 2)^2 expanded, at (1, 2)
    out.push_back({"shifted degenerate minimum",
                   polynomial(a, 4, {{1, 4, 0, 0}, {-4, 3, 0, 0}, {6, 2, 0, 0}, {-4, 1, 0, 0}, {1, 0, 0, 0},
                                     {1, 0, 2, 0}, {-4, 0, 1, 0}, {4, 0, 0, 0}, z2}),
                   {1, 2, 0}, PointKind::degenerate_minimum});
    out.push_back({"a valley of minima: (x0 - x1)^2 [+ x2^2]", polynomial(a, 2, {{1, 2, 0, 0}, {-2, 1, 1, 0}, {1, 0, 2, 0}, z2}),
                   {0.75, 0.75, 0}, PointKind::degenerate_minimum});
    out.push_back({"x0^3 + x1^2 [+ x2^2]", polynomial(a, 3, {{1, 3, 0, 0}, {1, 0, 2, 0}, z2}), {0, 0, 0},
                   PointKind::degenerate});
    out.push_back({"monkey saddle x0^3 - 3 x0 x1^2", polynomial(a, 3, {{1, 3, 0, 0}, {-3, 1, 2, 0}, z2}), {0, 0, 0},
                   PointKind::degenerate});
    // Every line through the origin rises, but F < 0 between the parabolas x1 = x0^2, x1 = 2 x0^2.
    out.push_back({"Peano's (x1 - x0^2)(x1 - 2 x0^2) [+ x2^2]",
                   polynomial(a, 4, {{1, 0, 2, 0}, {-3, 2, 1, 0}, {2, 4, 0, 0}, z2}), {0, 0, 0},
                   PointKind::degenerate});
    out.push_back({"-x0^2 - x1^4 [- x2^2]", polynomial(a, 4, {{-1, 2, 0, 0}, {-1, 0, 4, 0}, {-z2.c, 0, 0, 2}}),
                   {0, 0, 0}, PointKind::degenerate});
    out.push_back({"saddle x0^2 - x1^2 [+ x2^2]", polynomial(a, 2, {{1, 2, 0, 0}, {-1, 0, 2, 0}, z2}), {0, 0, 0},
                   PointKind::saddle});
    out.push_back({"maximum -(x0^2 + x1^2 [+ x2^2])", polynomial(a, 2, {{-1, 2, 0, 0}, {-1, 0, 2, 0}, {-z2.c, 0, 0, 2}}),
                   {0, 0, 0}, PointKind::maximum});
  }
  return out;
}

TEST(CertifyPoint, ClassifiesTheTableAtEveryScale) {
  for (const KindCase& c : kind_cases())
    for (double scale : {1.0, 1e-6, 1e6}) {
      ExactPolynomial p = c.p;
      for (double& v : p.c) v *= scale;
      const Certificate cert = certify_point(p, c.x.data());
      EXPECT_EQ(cert.kind, c.kind) << c.name << " (a=" << p.a << ", scale " << scale << "): got "
                                   << point_kind_name(cert.kind);
      EXPECT_EQ(cert.a, p.a);
    }
}

// Each tolerance at its boundary, from the formulas at the head of
// certify.h with k = kRoundingMultiple * eps, on polynomials whose
// coefficients are all near 1 (so their balanced units are 1) and a point
// within the unit ball (rho = 1). F = x0^2 + x1^2 at (d, 0) has g0 = 2d and
// tol_g0 = k (2d + 2): stationary up to d = k / (1 - k). F = (x0 + x1)^2 +
// e (x0 - x1)^2 has the eigenvalues 4 and 4e, and, with no third
// derivatives, the curvature tolerance k |h_scale|_F = k 2 sqrt(2 (1+e)^2 +
// 2 (1-e)^2), about 4k: its small eigenvalue crosses it at e = k.
TEST(CertifyPoint, DecidesAtEachToleranceBoundary) {
  const double k = kRoundingMultiple * kDoubleEpsilon;
  const double d_edge = k / (1 - k);
  const auto valley = [](double e) {
    return polynomial(2, 2, {{1 + e, 2, 0, 0}, {2 * (1 - e), 1, 1, 0}, {1 + e, 0, 2, 0}});
  };
  const ExactPolynomial bowl = polynomial(2, 2, {{1, 2, 0, 0}, {1, 0, 2, 0}});
  const struct {
    const char* name;
    ExactPolynomial p;
    double x0;
    PointKind kind;
  } kCases[] = {
      {"g0 just within its tolerance", bowl, 0.999 * d_edge, PointKind::strict_minimum},
      {"g0 just over its tolerance", bowl, 1.001 * d_edge, PointKind::not_stationary},
      // The small eigenvalue is formed from entries near 2, so it carries a
      // relative rounding of about 2 eps / (4 k): margins of 10 %.
      {"an eigenvalue just over the curvature tolerance", valley(1.1 * k), 0, PointKind::strict_minimum},
      {"an eigenvalue just within the curvature tolerance", valley(0.9 * k), 0, PointKind::degenerate_minimum},
      {"an eigenvalue just below minus the curvature tolerance", valley(-1.1 * k), 0, PointKind::saddle},
  };
  for (const auto& c : kCases) {
    const double x[3] = {c.x0, 0, 0};
    const Certificate cert = certify_point(c.p, x);
    EXPECT_EQ(cert.kind, c.kind) << c.name << ": got " << point_kind_name(cert.kind);
  }
}

// Degenerate points decided by the splitting lemma, each kind by hand: the
// reduced polynomial (F on the critical curve in the null direction) and its
// lowest-order part.
struct DegenerateCase {
  const char* name;
  ExactPolynomial p;
  std::array<double, 3> x;
  PointKind kind;
  int order;      // the reduced polynomial's lowest order (0: not checked)
  bool isolated;  // for a minimum
};

std::vector<DegenerateCase> degenerate_cases() {
  std::vector<DegenerateCase> out;
  // (x1 - a x0^2)(x1 - b x0^2): on x1 = (a+b)/2 x0^2, F = -(b-a)^2/4 x0^4 < 0.
  for (auto [a, b] : {std::pair{1.0, 1.01}, {1.0, 2.0}, {0.01, 100.0}, {3.0, 3.0001}})
    out.push_back({"Peano surface", polynomial(2, 4, {{1, 0, 2, 0}, {-(a + b), 2, 1, 0}, {a * b, 4, 0, 0}}), {0, 0, 0},
                   PointKind::degenerate, 4, true});
  // The same with + x2^2 and the variables swapped.
  out.push_back({"Peano surface, swapped, + x2^2", polynomial(3, 4, {{1, 2, 0, 0}, {-3, 1, 2, 0}, {2, 0, 4, 0}, {1, 0, 0, 2}}),
                 {0, 0, 0}, PointKind::degenerate, 4, true});
  // x0^6 + x1^6 - x0^2 at (3^(-1/4), 0): reduced to x1, F = x1^6: order 6.
  out.push_back({"x0^6 + x1^6 - x0^2", polynomial(2, 6, {{1, 6, 0, 0}, {1, 0, 6, 0}, {-1, 2, 0, 0}}),
                 {std::pow(3.0, -0.25), 0, 0}, PointKind::degenerate_minimum, 6, true});
  // (x1 - x0^2)^2 + x0^4: on x1 = x0^2, F = x0^4, order 4, though F is flat along x0.
  out.push_back({"quartic valley", polynomial(2, 4, {{1, 0, 2, 0}, {-2, 2, 1, 0}, {2, 4, 0, 0}}), {0, 0, 0},
                 PointKind::degenerate_minimum, 4, true});
  // (x1 - x0^2)^2 - x0^3: on the curve x1 = x0^2, F = -x0^3, odd.
  out.push_back({"cubic on the valley", polynomial(2, 4, {{1, 0, 2, 0}, {-2, 2, 1, 0}, {1, 4, 0, 0}, {-1, 3, 0, 0}}),
                 {0, 0, 0}, PointKind::degenerate, 3, true});
  // (x0^2 + x1^2 - 1)^2 at (1, 0): F = 0 on the whole circle.
  out.push_back({"circle of minima", polynomial(2, 4, {{1, 0, 0, 0}, {-2, 2, 0, 0}, {-2, 0, 2, 0}, {1, 4, 0, 0},
                                                       {2, 2, 2, 0}, {1, 0, 4, 0}}),
                 {1, 0, 0}, PointKind::degenerate_minimum, 0, false});
  // Dixon-Price in three variables at (1/3, 0, 0): null along x2, on the
  // curve x1 = c x2^2, F - F* = (12 - 12 c + c^2/3) x2^4, least -96 x2^4 at c = 18.
  out.push_back({"Dixon-Price at (1/3, 0, 0)",
                 polynomial(3, 4, {{1, 2, 0, 0}, {-2, 1, 0, 0}, {1, 0, 0, 0}, {8, 0, 4, 0}, {-8, 1, 2, 0}, {2, 2, 0, 0},
                                   {12, 0, 0, 4}, {-12, 0, 1, 2}, {3, 0, 2, 0}}),
                 {1.0 / 3, 0, 0}, PointKind::degenerate, 4, true});
  // Two null directions beside a positive one: x0^4 + x1^4 + x2^2 (order 4,
  // positive), and the monkey saddle x0^3 - 3 x0 x1^2 + x2^2 (order 3).
  out.push_back({"x0^4 + x1^4 + x2^2", polynomial(3, 4, {{1, 4, 0, 0}, {1, 0, 4, 0}, {1, 0, 0, 2}}), {0, 0, 0},
                 PointKind::degenerate_minimum, 4, true});
  out.push_back({"x0^4 + x0^2 x1^2 + x1^4 + (x2 - x0^2)^2",
                 polynomial(3, 4, {{2, 4, 0, 0}, {1, 2, 2, 0}, {1, 0, 4, 0}, {1, 0, 0, 2}, {-2, 2, 0, 1}}), {0, 0, 0},
                 PointKind::degenerate_minimum, 4, true});
  // x0^4 + x1^4 + x2^4 + (1 + 2 x1) x2^2: F > 0 off the origin (the least over
  // y = x2^2 of y^2 + (1 + 2 x1) y is -(1 + 2 x1)^2 / 4 < x1^4 when x1 < -1/2,
  // as 2 x1^2 + 2 x1 + 1 > 0), a degenerate minimum of order 4. Judged where a
  // refinement stops, a few 1e-12 off it (the gradient there, ~1e-34, is far
  // below its tolerance), it must not show the slope of an odd order.
  for (const std::array<double, 3> at : {std::array<double, 3>{0, 0, 0}, {-3.7e-12, -4.0e-12, 0}, {4e-12, 0, 0}})
    out.push_back({"x0^4 + x1^4 + x2^4 + (1 + 2 x1) x2^2",
                   polynomial(3, 4, {{1, 4, 0, 0}, {1, 0, 4, 0}, {1, 0, 0, 4}, {1, 0, 0, 2}, {2, 0, 1, 2}}), at,
                   PointKind::degenerate_minimum, 4, true});
  // The monkey saddle judged a rounding off its centre (still stationary there) stays no minimum.
  out.push_back({"x0^3 - 3 x0 x1^2 + x2^2, off its centre", polynomial(3, 3, {{1, 3, 0, 0}, {-3, 1, 2, 0}, {1, 0, 0, 2}}),
                 {1e-15, -1e-15, 0}, PointKind::degenerate, 3, true});
  // s^6 + s^2 + (d - 200)^2 with s = x0 + x1, d = x0 - x1: a positive definite
  // quadratic in (s, d) plus s^6, so (100, -100) is a strict minimum, Hessian
  // eigenvalues 4 and 4 (along (1, 1) and (1, -1)) by hand; there the sextic's
  // terms are some 1e12, so the eigenvalue test's curvature tolerance is far
  // above 4 and only the reduced series resolves the curvature (order 2).
  {
    ExactPolynomial p;
    p.a = 2;
    p.n = 6;
    const double binomial6[7] = {1, 6, 15, 20, 15, 6, 1};
    for (int k = 0; k <= 6; ++k) p.c[monomial_index(2, 6 - k, k, 0)] += binomial6[k];
    // s^2 + (d - 200)^2 = 2 x0^2 + 2 x1^2 - 400 x0 + 400 x1 + 40000.
    p.c[monomial_index(2, 2, 0, 0)] += 2;
    p.c[monomial_index(2, 0, 2, 0)] += 2;
    p.c[monomial_index(2, 1, 0, 0)] += -400;
    p.c[monomial_index(2, 0, 1, 0)] += 400;
    p.c[0] += 40000;
    out.push_back({"s^6 + s^2 + (d - 200)^2 far out", p, {100, -100, 0}, PointKind::strict_minimum, 0, true});
  }
  // x0^4 - x1^4 + x2^2: reduced to x0^4 - x1^4, negative along x1.
  out.push_back({"x0^4 - x1^4 + x2^2", polynomial(3, 4, {{1, 4, 0, 0}, {-1, 0, 4, 0}, {1, 0, 0, 2}}), {0, 0, 0},
                 PointKind::degenerate, 4, true});
  return out;
}

TEST(CertifyPoint, DecidesDegeneratePointsByTheSplittingLemma) {
  for (const DegenerateCase& c : degenerate_cases()) {
    const Certificate cert = certify_point(c.p, c.x.data());
    EXPECT_EQ(cert.kind, c.kind) << c.name << ": got " << point_kind_name(cert.kind);
    if (c.order > 0) {
      EXPECT_EQ(cert.order, c.order) << c.name;
    }
    if (is_minimum(c.kind)) {
      EXPECT_EQ(cert.isolated, c.isolated) << c.name;
    }
    // Where F falls, a point near x where it is lower, checked here in double.
    if (c.kind == PointKind::degenerate && cert.has_descent) {
      EXPECT_LT(exact_value(c.p, cert.descent.data()), exact_value(c.p, c.x.data())) << c.name;
    }
  }
}

TEST(CertifyPoint, PeanoSurfaceFallsWithoutBoundAlongItsCurve) {
  // F = (x1 - x0^2)(x1 - 2 x0^2) = -x0^4 / 4 on x1 = 1.5 x0^2: far out along
  // the curve x1 grows as x0^2, so its far direction is +x1.
  const ExactPolynomial p = polynomial(2, 4, {{1, 0, 2, 0}, {-3, 2, 1, 0}, {2, 4, 0, 0}});
  const double origin[2] = {0, 0};
  const Certificate c = certify_point(p, origin);
  EXPECT_EQ(c.kind, PointKind::degenerate);
  EXPECT_TRUE(c.unbounded);
  EXPECT_NEAR(c.unbounded_direction[0], 0, 1e-12);
  EXPECT_NEAR(c.unbounded_direction[1], 1, 1e-12);
  ASSERT_TRUE(c.has_descent);
  EXPECT_NEAR(c.descent[1], 1.5 * c.descent[0] * c.descent[0], 1e-12);  // on the curve
}

// The kinds do not change with the units: every case of both tables, each
// variable scaled by s_i = 10^U(-3, 3) and F by 10^U(-6, 6), seeded.
TEST(CertifyPoint, KindsDoNotDependOnTheUnits) {
  std::mt19937 rng(19);
  std::uniform_real_distribution<double> decades(-1, 1);
  std::vector<std::pair<KindCase, const char*>> cases;
  for (const KindCase& k : kind_cases()) cases.push_back({k, k.name});
  for (const DegenerateCase& d : degenerate_cases()) cases.push_back({KindCase{d.name, d.p, d.x, d.kind}, d.name});
  for (const auto& [c, name] : cases)
    for (int trial = 0; trial < 8; ++trial) {
      double s[3];
      for (double& v : s) v = std::pow(10.0, 3 * decades(rng));
      const double k = std::pow(10.0, 6 * decades(rng));
      ExactPolynomial q = c.p;  // q(y) = k p(s . y)
      for (int i = 0; i < layout_length(q.n, q.a); ++i) {
        double f = k;
        for (int j = 0; j < q.a; ++j) f *= std::pow(s[j], layout_monomial(q.a, i).e[j]);
        q.c[i] *= f;
      }
      double y[3] = {0, 0, 0};
      for (int j = 0; j < q.a; ++j) y[j] = c.x[j] / s[j];
      const Certificate cert = certify_point(q, y);
      EXPECT_EQ(cert.kind, c.kind) << name << " (a=" << q.a << ") in units (" << s[0] << ", " << s[1] << ", " << s[2]
                                   << "), F times " << k << ": got " << point_kind_name(cert.kind);
    }
}

TEST(FormSphereBound, BoundsTheLeastValueOnTheSphere) {
  // x0^2 + 2 x1^2 + 3 x2^2: least 1 at (+-1, 0, 0).
  const FormBound sphere = form_sphere_bound(polynomial(3, 2, {{1, 2, 0, 0}, {2, 0, 2, 0}, {3, 0, 0, 2}}), 2);
  EXPECT_EQ(sphere.sign, 1);
  EXPECT_LE(sphere.lower, 1);
  EXPECT_GE(sphere.lower, 1 - 2 * kFormGap);
  EXPECT_NEAR(sphere.upper, 1, 1e-12);
  EXPECT_NEAR(std::fabs(sphere.argmin[0]), 1, 1e-6);
  // x0^4 + x1^4 on the circle: least 1/2 at x0 = +-x1.
  const FormBound quartic = form_sphere_bound(polynomial(2, 4, {{1, 4, 0, 0}, {1, 0, 4, 0}}), 4);
  EXPECT_EQ(quartic.sign, 1);
  EXPECT_NEAR(quartic.upper, 0.5, 1e-12);
  EXPECT_GE(quartic.lower, 0.5 * (1 - 2 * kFormGap));
  // x0^4 - x1^4: -1 at (0, +-1); x0^4 alone: 0 at (0, 1), neither sign; x0^3: odd.
  const FormBound negative = form_sphere_bound(polynomial(2, 4, {{1, 4, 0, 0}, {-1, 0, 4, 0}}), 4);
  EXPECT_EQ(negative.sign, -1);
  EXPECT_NEAR(negative.upper, -1, 1e-12);
  EXPECT_EQ(form_sphere_bound(polynomial(2, 4, {{1, 4, 0, 0}}), 4).sign, 0);
  EXPECT_EQ(form_sphere_bound(polynomial(2, 3, {{1, 3, 0, 0}}), 3).sign, -1);
  // The bound scales with the form; bad input is refused.
  const FormBound big = form_sphere_bound(polynomial(3, 2, {{1, 2, 0, 0}, {2, 0, 2, 0}, {3, 0, 0, 2}}, 1e300), 2);
  EXPECT_NEAR(big.upper, 1e300, 1e288);
  EXPECT_FALSE(form_sphere_bound(ExactPolynomial{}, 2).valid);
  EXPECT_FALSE(form_sphere_bound(polynomial(2, 2, {{1, 2, 0, 0}}), 3).valid);
}

// |x|^4 - k (w . x)^4 with |w| = 1 and k = 1 + delta is 1 - k cos^4(theta) on
// the sphere: negative only within theta < about sqrt(delta / 2) of +-w, a cap
// of 0.007 rad for delta = 1e-4, far narrower than the spacing of any spread of
// directions a sign test can afford; its least value is -delta, at +-w.
ExactPolynomial narrow_cap_form(const std::array<double, 3>& w, double delta) {
  ExactPolynomial p;
  p.a = 3;
  p.n = 4;
  const double factorial[5] = {1, 1, 2, 6, 24};
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; i + j <= 4; ++j) {
      const int l = 4 - i - j;
      double c = -(1 + delta) * factorial[4] / (factorial[i] * factorial[j] * factorial[l]) * std::pow(w[0], i) *
                 std::pow(w[1], j) * std::pow(w[2], l);
      // (x0^2 + x1^2 + x2^2)^2: 1 for a pure fourth power, 2 for x_i^2 x_j^2.
      const int even = (i % 2 == 0) + (j % 2 == 0) + (l % 2 == 0);
      if (even == 3) c += (i == 4 || j == 4 || l == 4) ? 1 : 2;
      p.c[monomial_index(3, i, j, l)] += c;
    }
  return p;
}

TEST(FormSphereBound, FindsANegativeCapNarrowerThanTheWitnessSpacing) {
  const double len = std::sqrt(0.3 * 0.3 + 0.5 * 0.5 + 0.81 * 0.81);
  const std::array<double, 3> w{0.3 / len, -0.5 / len, 0.81 / len};
  const ExactPolynomial form = narrow_cap_form(w, 1e-4);
  for (const bool sign_only : {true, false}) {
    const FormBound b = form_sphere_bound(form, 4, sign_only);
    EXPECT_EQ(b.sign, -1) << sign_only;
    EXPECT_LT(b.upper, 0) << sign_only;
    EXPECT_GE(b.upper, -1e-4 * (1 + 1e-9)) << sign_only;  // never below the least value
    const double along = std::fabs(b.argmin[0] * w[0] + b.argmin[1] * w[1] + b.argmin[2] * w[2]);
    EXPECT_GT(along, std::cos(0.01)) << sign_only;  // inside the cap
  }
  // With delta = -1e-4 the form is 1e-4 |x|^4 and more: no witness of a negative sign.
  EXPECT_NE(form_sphere_bound(narrow_cap_form(w, -1e-4), 4, true).sign, -1);
}

// (w . x)^lead |x|^(d - lead) - k (w . x)^d, lead = d % 2, expanded by the
// multinomial theorem. On the sphere, with c = cos of the angle to w, it is
// c^lead - k c^d: for an even d and k = 1 + delta negative only within the
// cap c > k^(-1/d) about +-w (about sqrt(2 delta / d) rad), least -delta at
// +-w; for k = 1 - delta at least delta. An odd d gives an odd form, negative
// opposite its positive side.
ExactPolynomial cap_form(const std::array<double, 3>& w, int d, double k) {
  const auto factorial = [](int n) {
    double f = 1;
    for (int i = 2; i <= n; ++i) f *= i;
    return f;
  };
  const int lead = d % 2, half = (d - lead) / 2;
  ExactPolynomial p;
  p.a = 3;
  p.n = d;
  for (int i = 0; i <= d; ++i)
    for (int j = 0; i + j <= d; ++j) {
      const int e[3] = {i, j, d - i - j};
      double c = -k * factorial(d) / (factorial(e[0]) * factorial(e[1]) * factorial(e[2])) * std::pow(w[0], e[0]) *
                 std::pow(w[1], e[1]) * std::pow(w[2], e[2]);
      // The term x^e of (w_v x_v)^lead (x0^2 + x1^2 + x2^2)^half, for each v.
      for (int v = 0; v < 3 && (lead == 1 || v == 0); ++v) {
        int r[3] = {e[0], e[1], e[2]};
        double f = 1;
        if (lead == 1) {
          if (r[v] == 0) continue;
          --r[v];
          f = w[v];
        }
        if (r[0] % 2 != 0 || r[1] % 2 != 0 || r[2] % 2 != 0) continue;
        c += f * factorial(half) / (factorial(r[0] / 2) * factorial(r[1] / 2) * factorial(r[2] / 2));
      }
      p.c[monomial_index(3, e[0], e[1], e[2])] += c;
    }
  return p;
}

// The leading form is that of the highest degree with a nonzero term, which
// need not be the layout's: its sign decides as form_sphere_bound of that degree.
TEST(LeadingFormBound, TakesTheHighestDegreeWithANonzeroTerm) {
  struct Case {
    const char* name;
    ExactPolynomial p;
    int degree, sign;
  };
  const Case kCases[] = {
      // x0^4 + x1^4 (least 1/2 on the circle) under an empty sextic block.
      {"quartic in a sextic layout", polynomial(2, 6, {{1, 4, 0, 0}, {1, 0, 4, 0}, {3, 1, 0, 0}}), 4, 1},
      // x0^4 - x1^4: -1 at (0, +-1), whatever the quadratic below it.
      {"indefinite quartic", polynomial(2, 4, {{1, 4, 0, 0}, {-1, 0, 4, 0}, {5, 2, 0, 0}}), 4, -1},
      // x0^3 is odd: negative at -e0; the block of degree 5 is empty.
      {"cubic in a quintic layout", polynomial(3, 5, {{1, 3, 0, 0}, {1, 0, 2, 0}}), 3, -1},
      // A tiny top term still is the top: x2^6 alone is 0 at e0, neither sign.
      {"tiny sextic", polynomial(3, 6, {{1e-300, 0, 0, 6}, {1, 2, 0, 0}}), 6, 0},
      // Only a constant: the zero form, degree 0.
      {"constant", polynomial(3, 6, {{2, 0, 0, 0}}), 0, 0},
  };
  for (const Case& c : kCases) {
    const FormBound b = leading_form_bound(c.p, true);
    EXPECT_TRUE(b.valid) << c.name;
    EXPECT_EQ(b.degree, c.degree) << c.name;
    EXPECT_EQ(b.sign, c.sign) << c.name;
    if (c.sign == -1) {
      // The witness: the form's value at argmin, formed from the terms of its degree.
      double v = 0;
      for (int k = 0; k < layout_length(c.p.n, c.p.a); ++k) {
        const dfp::Monomial& m = layout_monomial(c.p.a, k);
        if (m.degree != c.degree) continue;
        double t = c.p.c[k];
        for (int i = 0; i < c.p.a; ++i) t *= std::pow(b.argmin[i], m.e[i]);
        v += t;
      }
      EXPECT_LT(v, -kFormTolerance * b.scale) << c.name;
    }
  }
}

// Narrow negative caps about seeded random directions at every degree of
// three variables: the sign test finds each (a witness inside the cap, never
// below the least value) and takes no positive counterpart for negative.
TEST(FormSphereBound, FindsNarrowCapsAboutRandomDirectionsAtEveryDegree) {
  struct Case {
    int d;
    double delta;
  };
  constexpr Case kCases[] = {{3, 1e-4}, {4, 1e-3}, {4, 1e-5}, {5, 1e-4}, {6, 1e-3}, {6, 1e-4}, {6, 1e-5}};
  std::mt19937 rng(23);
  std::normal_distribution<double> normal;
  for (const Case& c : kCases)
    for (int trial = 0; trial < 6; ++trial) {
      std::array<double, 3> w{normal(rng), normal(rng), normal(rng)};
      const double len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
      for (double& x : w) x /= len;
      const double k = 1 + c.delta;
      const FormBound b = form_sphere_bound(cap_form(w, c.d, k), c.d, true);
      ASSERT_EQ(b.sign, -1) << "d=" << c.d << " delta=" << c.delta << " trial " << trial;
      // The witness's value from the construction: c^lead - k c^d on the sphere.
      const std::array<double, 3>& u = b.argmin;
      EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1, 1e-12);
      const double along = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
      const double value = std::pow(along, c.d % 2) - k * std::pow(along, c.d);
      EXPECT_LT(value, -kFormTolerance) << "d=" << c.d << " trial " << trial;
      EXPECT_NEAR(b.upper, value, 1e-12) << "d=" << c.d << " trial " << trial;
      if (c.d % 2 == 0) {
        EXPECT_GT(std::fabs(along), std::pow(k, -1.0 / c.d)) << "d=" << c.d << " trial " << trial;  // in the cap
        EXPECT_GE(value, -c.delta * (1 + 1e-9)) << "d=" << c.d << " trial " << trial;
        // 1 - delta instead: at least delta everywhere, no witness.
        EXPECT_NE(form_sphere_bound(cap_form(w, c.d, 1 - c.delta), c.d, true).sign, -1) << "d=" << c.d;
      }
    }
}

TEST(CertifyPoint, JudgesDegenerateMinimaAlikeNearTheTopOfTheDoubleRange) {
  // Coefficients of 1e305: double-double products must not overflow in their splitting.
  for (double scale : {1e305, 1e-300}) {
    const ExactPolynomial min4 = polynomial(2, 4, {{1, 4, 0, 0}, {1, 0, 4, 0}}, scale);
    const ExactPolynomial cubic = polynomial(2, 3, {{1, 3, 0, 0}, {1, 0, 2, 0}}, scale);
    const double origin[2] = {0, 0};
    EXPECT_EQ(certify_point(min4, origin).kind, PointKind::degenerate_minimum) << scale;
    EXPECT_EQ(certify_point(cubic, origin).kind, PointKind::degenerate) << scale;
  }
}

TEST(CertifyPoint, ReportsTheHessianEigenpairs) {
  // 3 x0^2 + 2 x0 x1 + 3 x1^2: Hessian [[6, 2], [2, 6]], eigenvalues 4 and 8 along (1, -1) and (1, 1).
  for (double scale : {1.0, 1e-6, 1e6}) {
    const ExactPolynomial p = polynomial(2, 2, {{3, 2, 0, 0}, {2, 1, 1, 0}, {3, 0, 2, 0}}, scale);
    const double x[2] = {0, 0};
    const Certificate c = certify_point(p, x);
    EXPECT_EQ(c.kind, PointKind::strict_minimum);
    EXPECT_NEAR(c.eigenvalues[0], 4 * scale, 1e-14 * scale);
    EXPECT_NEAR(c.eigenvalues[1], 8 * scale, 1e-14 * scale);
    EXPECT_NEAR(std::fabs(c.eigenvectors[0 * 3 + 0]), std::sqrt(0.5), 1e-14);
    EXPECT_NEAR(c.eigenvectors[0 * 3 + 0], -c.eigenvectors[1 * 3 + 0], 1e-14);
    EXPECT_NEAR(c.eigenvectors[0 * 3 + 1], c.eigenvectors[1 * 3 + 1], 1e-14);
    EXPECT_GT(c.curvature_tolerance, 0);
    EXPECT_LT(c.curvature_tolerance, 1e-10 * scale);
  }
}

TEST(CertifyPoint, ReportsTheEigenvaluesInTheCallersUnits) {
  // F = 3 x0^2 + 2 x0 x1 + 3 x1^2 + x0 + x1 has its minimum at (-1/8, -1/8)
  // (H x = -(1, 1), H = [[6, 2], [2, 6]]). G(y) = F(y0 / s0, y1 / s1) has it at
  // (-s0 / 8, -s1 / 8) and the Hessian [[6 / s0^2, 2 / (s0 s1)], [2 / (s0 s1), 6 / s1^2]],
  // whose eigenvalues are (p + q) / 2 -+ sqrt(((p - q) / 2)^2 + r^2). Equal scales
  // give equal balanced units (one decomposition serves both), unequal ones do not.
  struct Case {
    double s0, s1;
    bool equal_units;
  };
  for (const Case& k : {Case{8, 8, true}, Case{0.25, 0.25, true}, Case{1024, 1024, true}, Case{8, 0.5, false}}) {
    const ExactPolynomial g = polynomial(2, 2,
                                         {{3 / (k.s0 * k.s0), 2, 0, 0},
                                          {2 / (k.s0 * k.s1), 1, 1, 0},
                                          {3 / (k.s1 * k.s1), 0, 2, 0},
                                          {1 / k.s0, 1, 0, 0},
                                          {1 / k.s1, 0, 1, 0}});
    const auto units = balanced_units(g);
    EXPECT_NE(units[0], 1) << k.s0 << " " << k.s1;
    EXPECT_EQ(units[0] == units[1], k.equal_units) << k.s0 << " " << k.s1;
    const double p = 6 / (k.s0 * k.s0), q = 6 / (k.s1 * k.s1), r = 2 / (k.s0 * k.s1);
    const double mid = (p + q) / 2, half = std::sqrt((p - q) * (p - q) / 4 + r * r);
    const double y[2] = {-k.s0 / 8, -k.s1 / 8};
    const Certificate c = certify_point(g, y);
    EXPECT_EQ(c.kind, PointKind::strict_minimum);
    EXPECT_NEAR(c.eigenvalues[0], mid - half, 1e-14 * (mid + half)) << k.s0 << " " << k.s1;
    EXPECT_NEAR(c.eigenvalues[1], mid + half, 1e-14 * (mid + half)) << k.s0 << " " << k.s1;
  }
}

TEST(BalancedUnits, FollowAPowerOfTwoRescalingOfEachVariable) {
  // G(y) = F(y0 / 2^k0, y1 / 2^k1, ...) has coefficients c_alpha 2^-(alpha . k),
  // and the fit of log2 |c| + alpha . u - v = 0 then moves u by exactly k
  // (the ridge aside, a millionth). Every layout of degree 2 or more (a
  // linear F has every term of one degree: its units are the ridge's choice),
  // with every term (the layout's own matrix) and with a third of the terms
  // zero (a matrix of their own).
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> size(-8, 8), sign(-1, 1);
  for (int a : {2, 3})
    for (int n = 2; n <= kMaxDegree; ++n)
      for (bool sparse : {false, true})
        for (int rep = 0; rep < 4; ++rep) {
          ExactPolynomial f;
          f.a = a;
          f.n = n;
          for (int k = 0; k < layout_length(n, a); ++k)
            f.c[std::size_t(k)] = (sparse && k % 3 == 1) ? 0.0 : std::copysign(std::exp2(size(rng)), sign(rng));
          const int shift[3] = {3, -5, 7};
          ExactPolynomial g = f;
          for (int k = 0; k < layout_length(n, a); ++k) {
            const auto& m = layout_monomial(a, k);
            int e = 0;
            for (int i = 0; i < a; ++i) e -= m.e[i] * shift[i];
            g.c[std::size_t(k)] = std::ldexp(f.c[std::size_t(k)], e);
          }
          const auto uf = balanced_units(f), ug = balanced_units(g);
          for (int i = 0; i < a; ++i) {
            EXPECT_EQ(std::ilogb(ug[std::size_t(i)]) - std::ilogb(uf[std::size_t(i)]), shift[i])
                << "a " << a << " n " << n << (sparse ? " sparse" : " dense") << " variable " << i;
          }
        }
}

TEST(BalancedUnits, RoundTheFitToTheNearestPowerOfTwoCloseToHalfway) {
  // G(y) = F(y0 / 2^t) with F's coefficients all 1 (whose units are 1) has
  // coefficients 2^(-alpha0 t), and the fit moves u0 by t (the ridge aside,
  // about 1e-8 here): the unit of x0 is 2^round(t), halves away from 0. Shifts
  // within 1e-4 of halfway are closer than a fast logarithm resolves; those
  // 1e-2 away are not.
  const struct {
    double t;
    int unit_exponent;
  } kShifts[] = {{0.49, 0},  {0.51, 1},   {0.4999, 0}, {0.5001, 1},  {-1.4999, -1},
                 {-1.5001, -2}, {2.4999, 2}, {2.5001, 3}, {-0.5001, -1}, {-0.4999, 0}};
  for (int a : {2, 3})
    for (int n = 2; n <= kMaxDegree; ++n)
      for (const auto& shift : kShifts) {
        ExactPolynomial g;
        g.a = a;
        g.n = n;
        for (int k = 0; k < layout_length(n, a); ++k)
          g.c[std::size_t(k)] = std::exp2(-layout_monomial(a, k).e[0] * shift.t);
        const auto units = balanced_units(g);
        EXPECT_EQ(std::ilogb(units[0]), shift.unit_exponent) << "a " << a << " n " << n << " t " << shift.t;
        for (int i = 1; i < a; ++i) EXPECT_EQ(units[std::size_t(i)], 1.0) << "a " << a << " n " << n << " t " << shift.t;
      }
}

TEST(CertifyPoint, TolerancesScaleWithTheCoefficients) {
  const ExactPolynomial p = polynomial(2, 4, {{1, 4, 0, 0}, {-3, 2, 1, 0}, {2, 0, 2, 0}, {0.5, 1, 0, 0}});
  const double x[2] = {0.3, -0.7};
  const Certificate c1 = certify_point(p, x);
  for (double scale : {1e-6, 1e6}) {
    ExactPolynomial q = p;
    for (double& v : q.c) v *= scale;
    const Certificate cs = certify_point(q, x);
    EXPECT_NEAR(cs.gradient_tolerance, scale * c1.gradient_tolerance, 1e-12 * scale * c1.gradient_tolerance);
    EXPECT_NEAR(cs.curvature_tolerance, scale * c1.curvature_tolerance, 1e-12 * scale * c1.curvature_tolerance);
    EXPECT_EQ(cs.kind, c1.kind);
  }
}

TEST(CertifyPoint, JudgesADegenerateMinimumByItsLowestOrderWhateverItsBasin) {
  // x0^4 + x1^2 - c x0^5: reduced to x0, F = x0^4 - c x0^5, whose lowest part
  // x0^4 is positive: a minimum of order 4 however soon F falls (at x0 = 1/c).
  for (double c : {100.0, 1.0}) {
    const ExactPolynomial p = polynomial(2, 5, {{1, 4, 0, 0}, {1, 0, 2, 0}, {-c, 5, 0, 0}});
    const double origin[2] = {0, 0};
    const Certificate cert = certify_point(p, origin);
    EXPECT_EQ(cert.kind, PointKind::degenerate_minimum) << c;
    EXPECT_EQ(cert.order, 4) << c;
  }
}

TEST(CertifyPoint, ExtremeInputNeitherCrashesNorHangs) {
  const double values[] = {0, 1, -1, 1e-300, -1e-300, 1e300, -1e300, 1e154, NAN, INFINITY, -INFINITY, 3.5};
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> pick(0, int(std::size(values)) - 1);
  for (int rep = 0; rep < 300; ++rep) {
    const int a = 2 + rep % 2, n = 1 + rep % kMaxDegree;
    ExactPolynomial p;
    p.a = a;
    p.n = n;
    for (int i = 0; i < layout_length(n, a); ++i) p.c[i] = rep % 3 == 0 ? values[pick(rng)] : (pick(rng) % 4 ? 0 : values[pick(rng)]);
    const double x[3] = {values[pick(rng)], values[pick(rng) % 4], values[pick(rng)]};
    const Certificate c = certify_point(p, x);
    if (c.kind != PointKind::invalid) {
      EXPECT_TRUE(std::isfinite(c.f));
      EXPECT_TRUE(std::isfinite(c.eigenvalues[0]));
    }
    const Refinement r = refine_point(p, x);
    if (r.ending != RefineEnding::invalid) {
      for (int i = 0; i < a; ++i) EXPECT_TRUE(std::isfinite(r.x[i]));
      EXPECT_LE(r.f, exact_value(p, x));
    }
    const double d[3] = {values[pick(rng)], 1, -1};
    const LineMinimum m = minimise_along_line(p, x, d);
    if (m.valid && !m.unbounded) {
      EXPECT_TRUE(std::isfinite(m.t));
    }
  }
}

TEST(CertifyPoint, RejectsInvalidInput) {
  const ExactPolynomial p = polynomial(2, 2, {{1, 2, 0, 0}, {1, 0, 2, 0}});
  const double nan[2] = {NAN, 0}, inf[2] = {0, INFINITY}, ok[2] = {0, 0};
  EXPECT_EQ(certify_point(p, nan).kind, PointKind::invalid);
  EXPECT_EQ(certify_point(p, inf).kind, PointKind::invalid);
  EXPECT_EQ(certify_point(ExactPolynomial{}, ok).kind, PointKind::invalid);
  EXPECT_EQ(certify_point(p, nullptr).kind, PointKind::invalid);
  ExactPolynomial huge = p;
  huge.c[3] = 1e308;  // F overflows at x0 = 10
  const double far[2] = {10, 0};
  EXPECT_EQ(certify_point(huge, far).kind, PointKind::invalid);
  EXPECT_STREQ(point_kind_name(PointKind::degenerate_minimum), "degenerate minimum");
  EXPECT_STREQ(point_kind_name(static_cast<PointKind>(99)), "?");
}

// ---------------------------------------------------------------------------
// Refinement

// (1 - x0)^2 + 100 (x1 - x0^2)^2 = 1 - 2x0 + x0^2 + 100 x1^2 - 200 x0^2 x1 + 100 x0^4
ExactPolynomial rosenbrock() {
  return polynomial(2, 4, {{1, 0, 0, 0}, {-2, 1, 0, 0}, {1, 2, 0, 0}, {100, 0, 2, 0}, {-200, 2, 1, 0}, {100, 4, 0, 0}});
}

// (4 - 2.1 x0^2 + x0^4/3) x0^2 + x0 x1 + (-4 + 4 x1^2) x1^2
ExactPolynomial six_hump_camel() {
  return polynomial(2, 6, {{4, 2, 0, 0}, {-2.1, 4, 0, 0}, {1.0 / 3, 6, 0, 0}, {1, 1, 1, 0}, {-4, 0, 2, 0}, {4, 0, 4, 0}});
}

TEST(RefinePoint, ReachesRosenbrocksMinimumFromFloatLikeEndPoints) {
  const ExactPolynomial p = rosenbrock();
  const double starts[][2] = {{0.96, 0.92}, {0.998387694, 0.996720612}, {1.2, 1.44}, {-1.2, 1}, {0, 0}};
  for (const auto& s : starts) {
    const Refinement r = refine_point(p, s);
    EXPECT_TRUE(r.converged) << s[0] << "," << s[1] << ": " << refine_ending_name(r.ending);
    EXPECT_NEAR(r.x[0], 1, 1e-9) << s[0];
    EXPECT_NEAR(r.x[1], 1, 1e-9) << s[0];
    EXPECT_GE(r.f, 0) << s[0] << "," << s[1] << " ended at " << r.x[0] - 1 << ", " << r.x[1] - 1;
    EXPECT_LE(r.f, exact_value(p, s));
    EXPECT_LE(r.iterations, kRefineIterationBound);
    EXPECT_EQ(certify_point(p, r.x.data()).kind, PointKind::strict_minimum);
  }
}

TEST(RefinePoint, ReachesBothMinimaOfTheSixHumpCamel) {
  // The published global minima: +-(0.0898420131003, -0.712656403021), F = -1.0316284534899.
  const ExactPolynomial p = six_hump_camel();
  for (double s : {1.0, -1.0}) {
    const double start[2] = {s * 0.09, -s * 0.71};
    const Refinement r = refine_point(p, start);
    EXPECT_TRUE(r.converged);
    EXPECT_NEAR(r.x[0], s * 0.0898420131003, 1e-9);
    EXPECT_NEAR(r.x[1], -s * 0.712656403021, 1e-9);
    EXPECT_NEAR(r.f, -1.0316284534899, 1e-12);
    EXPECT_EQ(certify_point(p, r.x.data()).kind, PointKind::strict_minimum);
  }
}

TEST(RefinePoint, ReachesTheKnownMinimiserOfSeededProblems) {
  for (int a : {2, 3})
    for (int n : {2, 4, 6}) {
      std::mt19937 rng(31u * a + n);
      std::uniform_real_distribution<double> off(-1e-3, 1e-3);
      for (int rep = 0; rep < 20; ++rep) {
        const bench::Problem pr = rep % 2 ? bench::bounded_below(rng, a, n) : bench::sum_of_squares(rng, a, n);
        const ExactPolynomial p = exact_of(pr.exact.data(), n, a);
        double start[3];
        for (int i = 0; i < a; ++i) start[i] = double(float(pr.xstar[i] + off(rng)));
        const Refinement r = refine_point(p, start);
        ASSERT_TRUE(r.converged) << "a=" << a << " n=" << n << " rep " << rep;
        double size = 1;
        for (int i = 0; i < a; ++i) size = std::max(size, std::fabs(pr.xstar[i]));
        for (int i = 0; i < a; ++i) EXPECT_NEAR(r.x[i], pr.xstar[i], 1e-9 * size) << "a=" << a << " n=" << n;
        EXPECT_LE(r.f, exact_value(p, start));
        EXPECT_EQ(certify_point(p, r.x.data()).kind, PointKind::strict_minimum);
      }
    }
}

TEST(RefinePoint, ReachesDegenerateMinima) {
  struct Case {
    const char* name;
    ExactPolynomial p;
    double start[3];
    double xstar[3];
  };
  const Case cases[] = {
      {"x0^4 + x1^4", polynomial(2, 4, {{1, 4, 0, 0}, {1, 0, 4, 0}}), {0.3, -0.2, 0}, {0, 0, 0}},
      {"x0^4 + x1^2 + x2^2", polynomial(3, 4, {{1, 4, 0, 0}, {1, 0, 2, 0}, {1, 0, 0, 2}}), {0.5, 0.4, -0.3}, {0, 0, 0}},
      {"(x0 - 1)^4 + (x1 - 2)^2",
       polynomial(2, 4, {{1, 4, 0, 0}, {-4, 3, 0, 0}, {6, 2, 0, 0}, {-4, 1, 0, 0}, {1, 0, 0, 0}, {1, 0, 2, 0},
                         {-4, 0, 1, 0}, {4, 0, 0, 0}}),
       {1.4, 1.5, 0}, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    const Refinement r = refine_point(c.p, c.start);
    EXPECT_TRUE(r.converged) << c.name << ": " << refine_ending_name(r.ending);
    for (int i = 0; i < c.p.a; ++i) EXPECT_NEAR(r.x[i], c.xstar[i], 1e-4) << c.name;
    EXPECT_LT(r.iterations, kRefineIterationBound) << c.name;
    EXPECT_EQ(certify_point(c.p, r.x.data()).kind, PointKind::degenerate_minimum) << c.name;
  }
}

TEST(RefinePoint, StopsAtStationaryPointsAndOnUnboundedDirections) {
  const ExactPolynomial saddle = polynomial(2, 2, {{1, 2, 0, 0}, {-1, 0, 2, 0}});
  const double origin[2] = {0, 0}, off[2] = {0.1, 0.1};
  const Refinement at = refine_point(saddle, origin);
  EXPECT_TRUE(at.converged);  // already stationary: a saddle is the caller's to step off
  EXPECT_EQ(at.iterations, 0);
  const Refinement r = refine_point(saddle, off);
  EXPECT_EQ(r.ending, RefineEnding::unbounded);
  EXPECT_LE(r.f, exact_value(saddle, off));
  const ExactPolynomial cubic = polynomial(2, 3, {{1, 3, 0, 0}, {1, 0, 2, 0}});
  const double start[2] = {-0.5, 0.2};
  EXPECT_EQ(refine_point(cubic, start).ending, RefineEnding::unbounded);
}

TEST(RefinePoint, NeverRaisesFOnRandomPolynomials) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int a : {2, 3})
    for (int n = 1; n <= kMaxDegree; ++n)
      for (int rep = 0; rep < 30; ++rep) {
        const ExactPolynomial p = random_polynomial(rng, a, n);
        const double start[3] = {u(rng), u(rng), u(rng)};
        const Refinement r = refine_point(p, start);
        ASSERT_NE(r.ending, RefineEnding::invalid);
        EXPECT_LE(r.f, exact_value(p, start)) << "a=" << a << " n=" << n << " rep " << rep;
        EXPECT_LE(r.iterations, kRefineIterationBound);
        for (int i = 0; i < a; ++i) EXPECT_TRUE(std::isfinite(r.x[i]));
        if (r.converged) {
          EXPECT_NE(certify_point(p, r.x.data()).kind, PointKind::not_stationary);
        }
      }
}

// Records every accepted move of a refinement.
struct Recorder {
  int a;
  std::vector<std::array<double, 3>> points;
  std::vector<bool> polish;
  static void observe(void* self, const RefineStep& step) {
    auto* r = static_cast<Recorder*>(self);
    std::array<double, 3> x{};
    for (int i = 0; i < r->a; ++i) x[i] = step.x[i];
    r->points.push_back(x);
    r->polish.push_back(step.polish);
  }
};

TEST(RefinePoint, FNeverRisesAlongTheIterates) {
  // Every accepted point, valued independently in long double, is no higher than
  // the one before (up to long double rounding of the terms).
  std::mt19937 rng(808);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  const ExactPolynomial fixed[] = {rosenbrock(), six_hump_camel()};
  int moves = 0;
  for (int rep = 0; rep < 120; ++rep) {
    const int a = 2 + rep % 2, n = 2 + 2 * ((rep / 2) % 3);
    ExactPolynomial p;
    if (rep < 2) {
      p = fixed[rep];
    } else {
      const bench::Problem pr = bench::sum_of_squares(rng, a, n);
      p = exact_of(pr.exact.data(), n, a);
    }
    const double start[3] = {u(rng), u(rng), u(rng)};
    Recorder rec{p.a, {}, {}};
    const Refinement r = refine_point(p, start, &Recorder::observe, &rec);
    ASSERT_EQ(int(rec.points.size()) >= r.iterations, true);
    long double previous = reference_value(p, std::array<long double, 3>{start[0], start[1], start[2]}.data());
    for (std::size_t k = 0; k < rec.points.size(); ++k) {
      const auto& x = rec.points[k];
      const long double lx[3] = {x[0], x[1], x[2]};
      const long double f = reference_value(p, lx);
      const double slack = 1e-17 * (exact_values(p, x.data()).f_scale + 1e-300);
      EXPECT_LE(double(f - previous), slack) << "rep " << rep << " move " << k;
      previous = f;
      ++moves;
    }
    EXPECT_EQ(rec.points.empty() ? start[0] : rec.points.back()[0], r.x[0]);
  }
  EXPECT_GT(moves, 300);
}

TEST(RefinePoint, ReachesTheMinimiserOfConvexProblemsFromFarStarts) {
  // bounded_below problems have x* as their only stationary point: from anywhere
  // in [-3, 3]^a the safeguarded iteration must find it.
  for (int a : {2, 3})
    for (int n : {2, 4, 6}) {
      std::mt19937 rng(17u * a + n);
      std::uniform_real_distribution<double> u(-3, 3);
      for (int rep = 0; rep < 30; ++rep) {
        const bench::Problem pr = bench::bounded_below(rng, a, n);
        const ExactPolynomial p = exact_of(pr.exact.data(), n, a);
        const double start[3] = {u(rng), u(rng), u(rng)};
        const Refinement r = refine_point(p, start);
        ASSERT_TRUE(r.converged) << "a=" << a << " n=" << n << " rep " << rep << ": " << refine_ending_name(r.ending);
        for (int i = 0; i < a; ++i) EXPECT_NEAR(r.x[i], pr.xstar[i], 2e-9) << "a=" << a << " n=" << n;
      }
    }
}

TEST(RefinePoint, CanEndAtASaddleThatCertificationNames) {
  // (x0^2 - 1)^2 + x1^2 from a point on the ridge x0 = 0: g0 = 0 there, so Newton
  // goes to the saddle (0, 0); stepping off it is the caller's business.
  const ExactPolynomial p = polynomial(2, 4, {{1, 4, 0, 0}, {-2, 2, 0, 0}, {1, 0, 0, 0}, {1, 0, 2, 0}});
  const double start[2] = {0, 0.3};
  const Refinement r = refine_point(p, start);
  EXPECT_TRUE(r.converged);
  EXPECT_EQ(r.x[0], 0);
  EXPECT_NEAR(r.x[1], 0, 1e-15);
  const Certificate c = certify_point(p, r.x.data());
  EXPECT_EQ(c.kind, PointKind::saddle);
  EXPECT_NEAR(c.eigenvalues[0], -4, 1e-12);  // d2/dx0^2 of x0^4 - 2x0^2 at 0
  EXPECT_NEAR(c.eigenvalues[1], 2, 1e-12);
}

TEST(RefinePoint, StaysInTheBasinOfALocalMinimumOfAnUnboundedPolynomial) {
  // x0^3 - 3 x0 + x1^2 falls without bound as x0 -> -infinity but has a local
  // minimum at (1, 0). From x0 = -0.5 the Hessian is indefinite and the line
  // through the modified Newton direction is unbounded; its first well is the minimum.
  const ExactPolynomial p = polynomial(2, 3, {{1, 3, 0, 0}, {-3, 1, 0, 0}, {1, 0, 2, 0}});
  for (double x0 : {-0.5, 0.3, 2.5}) {
    const double start[2] = {x0, 0.2};
    const Refinement r = refine_point(p, start);
    EXPECT_TRUE(r.converged) << x0 << ": " << refine_ending_name(r.ending);
    EXPECT_NEAR(r.x[0], 1, 1e-12) << x0;
    EXPECT_NEAR(r.x[1], 0, 1e-12) << x0;
    EXPECT_NEAR(r.f, -2, 1e-12);
  }
}

TEST(RefinePoint, RunsOffAlongACurvedValleyWithoutClaimingConvergence) {
  // (x1 - x0^2)^2 - x0 is bounded below on every straight line but falls without
  // bound along x1 = x0^2: the iterates run off and the ending says so.
  const ExactPolynomial p = polynomial(2, 4, {{1, 0, 2, 0}, {-2, 2, 1, 0}, {1, 4, 0, 0}, {-1, 1, 0, 0}});
  const double start[2] = {0, 0};
  const Refinement r = refine_point(p, start);
  EXPECT_FALSE(r.converged);
  EXPECT_TRUE(r.ending == RefineEnding::overflow || r.ending == RefineEnding::iteration_bound)
      << refine_ending_name(r.ending);
  EXPECT_LT(r.f, -50);  // about one unit along the valley per iteration
  EXPECT_GT(r.x[0], 50);
}

TEST(RefinePoint, RejectsInvalidInputAndKeepsTheStart) {
  const ExactPolynomial p = polynomial(2, 2, {{1, 2, 0, 0}, {1, 0, 2, 0}});
  const double nan[2] = {NAN, 1};
  const Refinement r = refine_point(p, nan);
  EXPECT_EQ(r.ending, RefineEnding::invalid);
  EXPECT_FALSE(r.converged);
  EXPECT_EQ(r.x[1], 1);
  EXPECT_EQ(refine_point(ExactPolynomial{}, nan).ending, RefineEnding::invalid);
  EXPECT_EQ(refine_point(p, nullptr).ending, RefineEnding::invalid);
}

// ---------------------------------------------------------------------------
// Certifying a refinement

// Field by field, bitwise where the values are doubles.
void expect_same_certificate(const Certificate& got, const Certificate& want, const char* what) {
  EXPECT_EQ(got.kind, want.kind) << what;
  EXPECT_EQ(got.a, want.a) << what;
  auto same = [](double u, double v) { return (std::isnan(u) && std::isnan(v)) || u == v; };
  EXPECT_TRUE(same(got.f, want.f)) << what;
  EXPECT_TRUE(same(got.gradient_norm, want.gradient_norm)) << what;
  EXPECT_TRUE(same(got.gradient_tolerance, want.gradient_tolerance)) << what;
  EXPECT_TRUE(same(got.stationarity, want.stationarity)) << what;
  EXPECT_TRUE(same(got.curvature_tolerance, want.curvature_tolerance)) << what;
  for (int k = 0; k < kMaxVariables; ++k) EXPECT_TRUE(same(got.eigenvalues[k], want.eigenvalues[k])) << what;
  for (int k = 0; k < kMaxMatrix; ++k) EXPECT_TRUE(same(got.eigenvectors[k], want.eigenvectors[k])) << what;
}

TEST(CertifyRefined, IsTheCertificateOfTheRefinedPoint) {
  // Strict, degenerate and saddle endings, random polynomials (where polishing
  // often moves the point off the one its values were formed at) and endings
  // that are not convergence: the kept values may only ever stand for x itself.
  struct Case {
    const char* name;
    ExactPolynomial p;
    double start[3];
  };
  std::vector<Case> cases = {
      {"rosenbrock", rosenbrock(), {0.96, 0.92, 0}},
      {"x0^4 + x1^2 + x2^2", polynomial(3, 4, {{1, 4, 0, 0}, {1, 0, 2, 0}, {1, 0, 0, 2}}), {0.5, 0.4, -0.3}},
      {"saddle at its point", polynomial(2, 2, {{1, 2, 0, 0}, {-1, 0, 2, 0}}), {0, 0, 0}},
      {"saddle off its point", polynomial(2, 2, {{1, 2, 0, 0}, {-1, 0, 2, 0}}), {0.1, 0.1, 0}},
      {"cubic", polynomial(2, 3, {{1, 3, 0, 0}, {1, 0, 2, 0}}), {-0.5, 0.2, 0}},
  };
  std::mt19937 rng(2718);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int rep = 0; rep < 60; ++rep) {
    const int a = 2 + rep % 2, n = 1 + rep % kMaxDegree;
    const bench::Problem pr = bench::bounded_below(rng, a, 2 + 2 * (rep % 3));
    cases.push_back({"bounded below", exact_of(pr.exact.data(), pr.n, pr.a), {u(rng), u(rng), u(rng)}});
    cases.push_back({"random", random_polynomial(rng, a, n), {u(rng), u(rng), u(rng)}});
  }
  int moved_by_polish = 0, judged_where_converged = 0;
  for (const Case& c : cases) {
    const Refinement r = refine_point(c.p, c.start);
    ASSERT_TRUE(r.has_values) << c.name;
    if (r.values_x != r.x) ++moved_by_polish;
    // The converged point, with the values kept there, when the polish moved x
    // within the tolerances' allowance for its own rounding (64 epsilons of
    // rho per balanced coordinate); otherwise x, anew.
    double rho = 1;
    for (int i = 0; i < c.p.a; ++i) rho = std::fmax(rho, std::fabs(r.x[i] / r.unit[i]));
    bool near = true;
    for (int i = 0; i < c.p.a; ++i) near = near && std::fabs(r.x[i] - r.values_x[i]) / r.unit[i] <= 64 * DBL_EPSILON * rho;
    if (near && r.values_x != r.x) ++judged_where_converged;
    expect_same_certificate(certify_refined(c.p, r), certify_point(c.p, near ? r.values_x.data() : r.x.data()), c.name);
    // The two steps in one call: the same refinement and certificate.
    const CertifiedPoint both = refine_and_certify(c.p, c.start, 1);
    EXPECT_EQ(both.refinement.x, r.x) << c.name;
    EXPECT_EQ(both.refinement.f, r.f) << c.name;
    expect_same_certificate(both.certificate, certify_refined(c.p, r), c.name);
    // A point moved beyond that after the refinement is certified where it now is.
    Refinement moved = r;
    moved.x[0] += 1e-6 * std::fmax(1.0, std::fabs(moved.x[0]));
    expect_same_certificate(certify_refined(c.p, moved), certify_point(c.p, moved.x.data()), c.name);
  }
  EXPECT_GT(moved_by_polish, 0);
  EXPECT_GT(judged_where_converged, 0);  // the values were reused off x, as they are meant to be
  EXPECT_LT(judged_where_converged, moved_by_polish);  // and a polish that moved x far was judged at x
}

TEST(CertifyRefined, RefineAndCertifyTakesTheRefinementUpAgainAtItsBound) {
  // Rosenbrock's valley from (-1000, 1e6): the refinement follows the curved
  // valley a few hundred units of x0 per hundred iterations, so it ends at its
  // bound, round after round; each round starts where the last one stopped.
  const ExactPolynomial p = rosenbrock();
  const double start[3] = {-1000, 1e6, 0};
  Refinement expected = refine_point(p, start);
  ASSERT_EQ(expected.ending, RefineEnding::iteration_bound);
  int rounds = 1;
  for (; rounds < 8 && expected.ending == RefineEnding::iteration_bound; ++rounds)
    expected = refine_point(p, expected.x.data());
  const CertifiedPoint both = refine_and_certify(p, start, 8);
  EXPECT_EQ(both.refinement.x, expected.x);
  EXPECT_EQ(both.refinement.ending, expected.ending);
  expect_same_certificate(both.certificate, certify_refined(p, expected), "rosenbrock");
  EXPECT_GT(rounds, 2);
  // One round stops at the bound; no start is no point.
  EXPECT_EQ(refine_and_certify(p, start, 1).refinement.ending, RefineEnding::iteration_bound);
  EXPECT_EQ(refine_and_certify(p, nullptr, 8).certificate.kind, PointKind::invalid);
}

TEST(CertifyRefined, RejectsWhatCertifyPointRejects) {
  const ExactPolynomial p = rosenbrock();
  const double nan = std::numeric_limits<double>::quiet_NaN(), start[2] = {nan, 1};
  const Refinement r = refine_point(p, start);
  EXPECT_FALSE(r.has_values);
  EXPECT_EQ(certify_refined(p, r).kind, PointKind::invalid);
  EXPECT_EQ(certify_refined(ExactPolynomial{}, refine_point(p, std::array<double, 2>{1, 1}.data())).kind,
            PointKind::invalid);
  // Default values (never formed) are not taken for the values at x = 0.
  Refinement blank;
  blank.x = {0, 0, 0};
  expect_same_certificate(certify_refined(p, blank), certify_point(p, blank.x.data()), "blank");
  // Units that are no positive finite number (a Refinement built by hand)
  // stand for 1: ilogb of 0, NaN or infinity is no exponent to scale by.
  for (const double unit : {0.0, -2.0, nan, HUGE_VAL}) {
    Refinement odd = refine_point(p, std::array<double, 2>{0.5, 0.5}.data());
    ASSERT_TRUE(odd.has_values);
    odd.unit = {unit, unit, 1};
    EXPECT_EQ(certify_refined(p, odd).kind, PointKind::strict_minimum) << unit;  // Rosenbrock's (1, 1)
  }
}

TEST(RefinePoint, GivesTheSameAnswersFromManyThreads) {
  std::vector<bench::Problem> problems;
  std::mt19937 rng(5);
  for (int i = 0; i < 24; ++i) problems.push_back(bench::bounded_below(rng, 2 + i % 2, 2 + 2 * (i % 3)));
  auto solve_all = [&](std::vector<std::array<double, 3>>& out) {
    for (const auto& pr : problems) {
      const ExactPolynomial p = exact_of(pr.exact.data(), pr.n, pr.a);
      const double start[3] = {0.1, -0.1, 0.2};
      const Refinement r = refine_point(p, start);
      out.push_back(r.x);
      out.push_back({double(int(certify_point(p, r.x.data()).kind)), r.f, 0});
    }
  };
  std::vector<std::array<double, 3>> serial;
  solve_all(serial);
  std::vector<std::vector<std::array<double, 3>>> results(4);
  std::vector<std::thread> threads;
  for (auto& out : results) threads.emplace_back([&] { solve_all(out); });
  for (auto& t : threads) t.join();
  for (const auto& out : results) EXPECT_EQ(out, serial);
}

}  // namespace
}  // namespace dfp
