// How certified runs end when the start is a trap, and on problems with no
// minimum at all.
//
// Run: ./build/bench/continuation_stats [runs per group] [seed] [family]
//      (default 500 runs, seed 1, every family)
//
// Families, every (a, n) in {2, 3} x {4, 6} unless said otherwise:
//   saddle    the start s is a stationary point whose Hessian has eigenvalues
//             of both signs;
//   maximum   s is stationary with a negative definite Hessian;
//   concave   g(s) != 0 but the first direction -g has negative curvature;
//   each made from a bounded-below polynomial P (leading form positive
//   definite) by adding a quadratic in x - s that sets g(s) and H(s), which
//   leaves it bounded below (the leading form is untouched): every run must
//   end at a certified minimum, and none is unbounded.
//   odd       random coefficients of degree 3 or 5: unbounded below;
//   indefinite  quadratics with an eigenvalue below zero: unbounded below;
//   falling   a quadratic bowl plus a leading form of degree 4 or 6 that is
//             negative somewhere: a local minimum, but unbounded below;
//   none may report a minimum.
// A reported minimum is checked independently: its gradient and Hessian by
// central differences in long double (not the library's evaluation).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <dfp/driver.h>
#include "problems.h"

namespace {

using dfp::bench::Poly;

constexpr int kListed = 2;  // wrong endings listed per group
constexpr double kLeadingMargin = 1e-3;  // least leading form on the sphere / its largest coefficient

// d/dx_var of p.
Poly derivative(const Poly& p, int var) {
  Poly r = dfp::bench::zero_poly(std::max(p.n - 1, 0), p.a);
  const auto e = dfp::bench::exponents(p.n, p.a);
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (e[i][var] == 0 || p.c[i] == 0) continue;
    auto f = e[i];
    --f[var];
    r.c[dfp::monomial_index(p.a, f[0], f[1], f[2])] += p.c[i] * e[i][var];
  }
  return r;
}

// x_i - s_i as a polynomial.
Poly shifted(int a, int i, const double* s) {
  Poly l = dfp::bench::zero_poly(1, a);
  l.c[0] = -s[i];
  l.c[1 + i] = 1;
  return l;
}

// A random symmetric matrix with the given eigenvalues (Q diag Q^T, Q from
// Gram-Schmidt on random vectors).
void with_eigenvalues(std::mt19937& rng, int a, const double* values, double* m) {
  std::normal_distribution<double> u(0, 1);
  double q[3][3];
  for (int k = 0; k < a; ++k) {
    for (int i = 0; i < a; ++i) q[k][i] = u(rng);
    for (int j = 0; j < k; ++j) {
      double d = 0;
      for (int i = 0; i < a; ++i) d += q[k][i] * q[j][i];
      for (int i = 0; i < a; ++i) q[k][i] -= d * q[j][i];
    }
    double norm = 0;
    for (int i = 0; i < a; ++i) norm += q[k][i] * q[k][i];
    for (int i = 0; i < a; ++i) q[k][i] /= std::sqrt(norm);
  }
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < a; ++j) {
      m[i * a + j] = 0;
      for (int k = 0; k < a; ++k) m[i * a + j] += q[k][i] * values[k] * q[k][j];
    }
}

enum Family { kSaddle, kMaximum, kConcave, kOdd, kIndefinite, kFalling, kFamilies };
constexpr const char* kFamilyName[kFamilies] = {"saddle", "maximum", "concave", "odd", "indefinite", "falling"};
constexpr bool kBounded[kFamilies] = {true, true, true, false, false, false};

struct Generated {
  Poly f;
  double start[3] = {0, 0, 0};
};

// The least value of the leading form (degree n) of p on the unit sphere,
// over a fine sample, against its largest coefficient.
double leading_margin(const Poly& p) {
  const auto e = dfp::bench::exponents(p.n, p.a);
  double least = 1e300, largest = 0;
  for (std::size_t i = 0; i < e.size(); ++i)
    if (e[i][0] + e[i][1] + e[i][2] == p.n) largest = std::max(largest, std::fabs(p.c[i]));
  const int samples = p.a == 2 ? 2000 : 20000;
  for (int k = 0; k < samples; ++k) {
    double d[3] = {0, 0, 0};
    if (p.a == 2) {
      d[0] = std::cos(M_PI * k / samples);
      d[1] = std::sin(M_PI * k / samples);
    } else {
      const double z = (k + 0.5) / samples, r = std::sqrt(1 - z * z), angle = 2.399963229728653 * k;
      d[0] = r * std::cos(angle);
      d[1] = r * std::sin(angle);
      d[2] = z;
    }
    double v = 0;
    for (std::size_t i = 0; i < e.size(); ++i)
      if (e[i][0] + e[i][1] + e[i][2] == p.n)
        v += p.c[i] * std::pow(d[0], e[i][0]) * std::pow(d[1], e[i][1]) * std::pow(d[2], e[i][2]);
    least = std::min(least, v);
  }
  return least / largest;
}

// P plus the quadratic that gives it gradient v and Hessian m at s. P's
// leading form is positive definite with a margin (a near-singular one, as
// the sum of the fourth powers of two nearly parallel forms, is redrawn), so
// F is bounded below and has a minimum.
Generated trap(std::mt19937& rng, int a, int n, Family family) {
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  Generated g;
  auto base = dfp::bench::bounded_below(rng, a, n);
  while (leading_margin(Poly{a, n, base.exact}) < kLeadingMargin) base = dfp::bench::bounded_below(rng, a, n);
  Poly p{a, n, base.exact};
  for (int i = 0; i < a; ++i) g.start[i] = u(rng);
  double values[3], m[9], v[3] = {0, 0, 0};
  std::uniform_real_distribution<double> size(0.2, 2.0);
  for (int k = 0; k < a; ++k) values[k] = family == kMaximum ? -size(rng) : size(rng);
  if (family == kSaddle) values[0] = -size(rng);
  if (family == kConcave) values[0] = -size(rng);
  with_eigenvalues(rng, a, values, m);
  if (family == kConcave) {
    // A gradient mostly along the negative eigenvector: v^T m v < 0.
    double w[3] = {0, 0, 0};
    for (int i = 0; i < a; ++i) w[i] = u(rng) * 0.05;
    double mw[3] = {0, 0, 0};
    for (int i = 0; i < a; ++i)
      for (int j = 0; j < a; ++j) mw[i] += m[i * a + j] * w[j];
    // Solve for the most negative direction by power iteration on -m.
    double e[3] = {1, 0.5, 0.25};
    for (int it = 0; it < 200; ++it) {
      double ne[3] = {0, 0, 0}, norm = 0;
      for (int i = 0; i < a; ++i)
        for (int j = 0; j < a; ++j) ne[i] += (3.0 * (i == j) - m[i * a + j]) * e[j];
      for (int i = 0; i < a; ++i) norm += ne[i] * ne[i];
      for (int i = 0; i < a; ++i) e[i] = ne[i] / std::sqrt(norm);
    }
    for (int i = 0; i < a; ++i) v[i] = e[i] + w[i];
  }
  // F = P - (grad P(s) - v).(x - s) + 1/2 (x - s)^T (m - H_P(s)) (x - s).
  Poly f = p;
  for (int i = 0; i < a; ++i) {
    const Poly di = derivative(p, i);
    const double gi = dfp::bench::evaluate(di, g.start);
    dfp::bench::add_into(f, dfp::bench::padded(shifted(a, i, g.start), n), -(gi - v[i]));
    for (int j = 0; j < a; ++j) {
      const double hij = dfp::bench::evaluate(derivative(di, j), g.start);
      const Poly q = dfp::bench::multiply(shifted(a, i, g.start), shifted(a, j, g.start));
      dfp::bench::add_into(f, dfp::bench::padded(q, n), 0.5 * (m[i * a + j] - hij));
    }
  }
  g.f = f;
  return g;
}

Generated unbounded(std::mt19937& rng, int a, int n, Family family) {
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  Generated g;
  if (family == kOdd) {
    g.f = dfp::bench::zero_poly(n, a);
    for (double& c : g.f.c) c = u(rng);
  } else if (family == kFalling) {
    // A positive definite quadratic bowl (a strict local minimum at x*) plus
    // 0.1 (l0(x - x*)^n - l1(x - x*)^n): the leading form is negative along
    // l0 = 0, so F falls without bound there although x* stays a minimum.
    double xstar[3];
    dfp::bench::random_minimiser(rng, a, 0.1, xstar);
    g.f = dfp::bench::padded(dfp::bench::positive_quadratic(rng, a, xstar), n);
    const Poly l0 = dfp::bench::linear_form_at(rng, a, xstar, 1.0), l1 = dfp::bench::linear_form_at(rng, a, xstar, 1.0);
    dfp::bench::add_into(g.f, dfp::bench::power(l0, n), 0.1);
    dfp::bench::add_into(g.f, dfp::bench::power(l1, n), -0.1);
  } else {
    double values[3], m[9];
    std::uniform_real_distribution<double> size(0.2, 2.0);
    for (int k = 0; k < a; ++k) values[k] = size(rng);
    values[0] = -size(rng);
    with_eigenvalues(rng, a, values, m);
    g.f = dfp::bench::zero_poly(2, a);
    for (int i = 0; i < a; ++i) {
      g.f.c[1 + i] = u(rng);
      for (int j = 0; j < a; ++j) g.f.c[dfp::monomial_index(a, (i == 0) + (j == 0), (i == 1) + (j == 1),
                                                          (i == 2) + (j == 2))] += 0.5 * m[i * a + j];
    }
  }
  for (int i = 0; i < a; ++i) g.start[i] = u(rng);
  return g;
}

// F in long double, term by term from the exponents: an evaluation of its own,
// independent of the library's.
long double value_at(const Poly& f, const long double* x) {
  const auto e = dfp::bench::exponents(f.n, f.a);
  long double v = 0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    long double t = f.c[i];
    for (int k = 0; k < f.a; ++k)
      for (int j = 0; j < e[i][k]; ++j) t *= x[k];
    v += t;
  }
  return v;
}

// Independent check of a reported minimum: the gradient and the Hessian by
// central differences in long double; the gradient small against the size of
// F's terms, and the Hessian positive definite (a strict minimum) or positive
// semidefinite within the differences' error (a degenerate one), judged by
// its leading principal minors.
bool looks_like_minimum(const Poly& f, const double* x, bool strict) {
  const int a = f.a;
  long double scale = 1, y[3] = {0, 0, 0};
  for (int i = 0; i < a; ++i) {
    y[i] = x[i];
    scale = std::max<long double>(scale, std::fabs(x[i]));
  }
  long double magnitude = 0;
  {
    long double ay[3] = {std::fabs(y[0]), std::fabs(y[1]), std::fabs(y[2])};
    Poly absolute = f;
    for (double& c : absolute.c) c = std::fabs(c);
    magnitude = value_at(absolute, ay);
  }
  const long double h = 1e-4L * scale;
  long double g[3] = {0, 0, 0}, H[3][3] = {};
  for (int i = 0; i < a; ++i) {
    long double p[3] = {y[0], y[1], y[2]}, m[3] = {y[0], y[1], y[2]};
    p[i] += h;
    m[i] -= h;
    g[i] = (value_at(f, p) - value_at(f, m)) / (2 * h);
    for (int j = 0; j < a; ++j) {
      long double pp[3] = {y[0], y[1], y[2]}, pm[3] = {y[0], y[1], y[2]}, mp[3] = {y[0], y[1], y[2]},
                  mm[3] = {y[0], y[1], y[2]};
      pp[i] += h, pp[j] += h, pm[i] += h, pm[j] -= h, mp[i] -= h, mp[j] += h, mm[i] -= h, mm[j] -= h;
      H[i][j] = (value_at(f, pp) - value_at(f, pm) - value_at(f, mp) + value_at(f, mm)) / (4 * h * h);
    }
  }
  // Errors of the differences: h^2 times the third and fourth derivatives,
  // bounded by the terms' size over scale^3 and scale^4.
  const long double gradient_error = 1e-6L * magnitude / scale;
  const long double curvature_error = 1e-6L * magnitude / (scale * scale);
  for (int i = 0; i < a; ++i)
    if (std::fabs(g[i]) > gradient_error) return false;
  const long double m1 = H[0][0];
  const long double m2 = H[0][0] * H[1][1] - H[0][1] * H[1][0];
  long double m3 = 0;
  if (a == 3)
    m3 = H[0][0] * (H[1][1] * H[2][2] - H[1][2] * H[2][1]) - H[0][1] * (H[1][0] * H[2][2] - H[1][2] * H[2][0]) +
         H[0][2] * (H[1][0] * H[2][1] - H[1][1] * H[2][0]);
  const long double e = curvature_error;
  if (strict) return m1 > e && m2 > e * std::fabs(m1) && (a == 2 || m3 > e * std::fabs(m2));
  return m1 > -e && m2 > -e * (std::fabs(m1) + e) && (a == 2 || m3 > -e * (std::fabs(m2) + e));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 500;
  const unsigned seed = argc > 2 ? unsigned(std::atoi(argv[2])) : 1u;
  const std::string only = argc > 3 ? argv[3] : "";  // one family, by name
  if (runs < 1) {
    std::fprintf(stderr, "continuation_stats: runs must be at least 1\n");
    return 2;
  }
  std::printf("%d runs per group, seed %u\n", runs, seed);
  std::printf("%-11s %-4s %7s %9s %9s %8s %8s %11s %9s\n", "family", "a,n", "runs", "minimum", "unbounded",
              "other", "false", "contin.max", "ms med");
  bool sound = true;
  for (int fam = 0; fam < kFamilies; ++fam) {
    const auto family = static_cast<Family>(fam);
    if (!only.empty() && only != kFamilyName[fam]) continue;
    for (int a : {2, 3}) {
      const std::vector<int> degrees = family == kOdd          ? std::vector<int>{3, 5}
                                       : family == kIndefinite ? std::vector<int>{2}
                                                               : std::vector<int>{4, 6};
      for (int n : degrees) {
        std::mt19937 rng(seed * 7919u + 1000u * fam + 10u * a + n);
        long minimum = 0, unbounded_count = 0, other = 0, false_minimum = 0;
        int most_continuations = 0;
        int listed = 0;
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r) {
          const Generated g = kBounded[fam] ? trap(rng, a, n, family) : unbounded(rng, a, n, family);
          const dfp::Problem p = dfp::bench::run_problem(g.f);
          dfp::RunOptions o;
          o.eps = 1e-4f;
          for (int i = 0; i < a; ++i) o.start[i] = float(g.start[i]);
          const auto t0 = std::chrono::steady_clock::now();
          const dfp::RunResult result = dfp::minimise(p, o);
          ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
          most_continuations = std::max(most_continuations, result.continuations);
          if (dfp::reached_minimum(result)) {
            ++minimum;
            if (!kBounded[fam] ||
                !looks_like_minimum(g.f, result.refined_x.data(), result.kind == dfp::PointKind::strict_minimum)) {
              ++false_minimum;
              if (++listed <= kListed)
                std::printf("  run %d: reported a %s at %.17g %.17g %.17g, F = %.17g, eigenvalues %.3g %.3g %.3g\n", r,
                            dfp::point_kind_name(result.kind), result.refined_x[0], result.refined_x[1],
                            result.refined_x[2], result.refined_f, result.eigenvalues[0], result.eigenvalues[1],
                            result.eigenvalues[2]);
            }
          } else if (result.unbounded) {
            ++unbounded_count;
          } else {
            ++other;
          }
          const bool wrong = kBounded[fam] ? !dfp::reached_minimum(result) : dfp::reached_minimum(result);
          if (wrong && ++listed <= kListed) {
            std::printf("  run %d: %s, %s, %d continuations, %s; refined x =", r, dfp::ending_name(result.ending),
                        dfp::point_kind_name(result.kind), result.continuations,
                        result.unbounded ? "unbounded" : "bounded");
            for (int i = 0; i < a; ++i) std::printf(" %.9g", result.refined_x[i]);
            std::printf(", F = %.9g, |g| = %.3g, eigenvalues", result.refined_f, result.refined_gradient_norm);
            for (int i = 0; i < a; ++i) std::printf(" %.3g", result.eigenvalues[i]);
            std::printf("\n    start");
            for (int i = 0; i < a; ++i) std::printf(" %.17g", g.start[i]);
            std::printf("; coefficients");
            for (double c : g.f.c) std::printf(" %.17g", c);
            std::printf("\n");
          }
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%-11s %d,%d %7d %9ld %9ld %8ld %8ld %11d %9.3f\n", kFamilyName[fam], a, n, runs, minimum,
                    unbounded_count, other, false_minimum, most_continuations, ms[ms.size() / 2]);
        if (false_minimum > 0) sound = false;
        if (kBounded[fam] && (other > 0 || unbounded_count > 0)) sound = false;
      }
    }
  }
  std::printf(sound ? "every run ended soundly\n" : "SOME RUNS DID NOT END SOUNDLY\n");
  return sound ? 0 : 1;
}
