// Seeded test problems in the coefficient layout, built in double.
//
// A bounded-below problem with a known minimiser x*: a positive definite
// quadratic (x - x*)^T Q (x - x*) plus squares of random polynomials that vanish
// at x*, so F >= 0 = F(x*) and x* is the only point where F is 0.
#pragma once

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <dfp/driver.h>
#include <dfp/objective.h>

namespace dfp::bench {

struct Poly {
  int a = 2, n = 0;
  std::vector<double> c;  // layout_length(n, a) entries (n = 0: the constant)
};

// Entries of the layout up to degree n, n = 0 (the constant alone) included.
inline int poly_length(int n, int a) { return n == 0 ? 1 : dfp::layout_length(n, a); }

// Exponents of every monomial of degree <= n, in storage order (objective.h's table).
inline std::vector<std::array<int, 3>> exponents(int n, int a) {
  std::vector<std::array<int, 3>> out;
  for (int i = 0; i < poly_length(n, a); ++i) out.push_back(dfp::layout_monomial(a, i).e);
  return out;
}

inline Poly zero_poly(int n, int a) { return Poly{a, n, std::vector<double>(poly_length(n, a), 0.0)}; }

inline Poly multiply(const Poly& p, const Poly& q) {
  Poly r = zero_poly(p.n + q.n, p.a);
  const auto ep = exponents(p.n, p.a), eq = exponents(q.n, q.a);
  for (std::size_t i = 0; i < ep.size(); ++i) {
    if (p.c[i] == 0) continue;
    for (std::size_t j = 0; j < eq.size(); ++j) {
      const int e0 = ep[i][0] + eq[j][0], e1 = ep[i][1] + eq[j][1], e2 = ep[i][2] + eq[j][2];
      r.c[monomial_index(p.a, e0, e1, e2)] += p.c[i] * q.c[j];
    }
  }
  return r;
}

inline void add_into(Poly& r, const Poly& p, double scale = 1.0) {
  for (std::size_t i = 0; i < p.c.size(); ++i) r.c[i] += scale * p.c[i];
}

inline double evaluate(const Poly& p, const double* x) {
  const auto e = exponents(p.n, p.a);
  double v = 0;
  for (std::size_t i = 0; i < e.size(); ++i)
    v += p.c[i] * std::pow(x[0], e[i][0]) * std::pow(x[1], e[i][1]) * (p.a == 3 ? std::pow(x[2], e[i][2]) : 1.0);
  return v;
}

// G(y) = k F(s . y): the problem in other units of the variables and of F.
inline Poly rescaled(const Poly& p, const std::array<double, 3>& s, double k) {
  Poly q = p;
  const auto e = exponents(p.n, p.a);
  for (std::size_t i = 0; i < e.size(); ++i) {
    double f = k;
    for (int j = 0; j < p.a; ++j) f *= std::pow(s[j], e[i][j]);
    q.c[i] = p.c[i] * f;
  }
  return q;
}

// A random polynomial of degree d that vanishes at x*.
inline Poly vanishing_at(std::mt19937& rng, int a, int d, const double* xstar, double spread) {
  std::uniform_real_distribution<double> u(-spread, spread);
  Poly p = zero_poly(d, a);
  for (double& c : p.c) c = u(rng);
  p.c[0] -= evaluate(p, xstar);
  return p;
}

// (x - x*)^T Q (x - x*) with Q = L L^T + 0.5 I.
inline Poly positive_quadratic(std::mt19937& rng, int a, const double* xstar) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double L[3][3] = {};
  for (int i = 0; i < a; ++i)
    for (int j = 0; j <= i; ++j) L[i][j] = u(rng);
  Poly r = zero_poly(2, a);
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < a; ++j) {
      double q = i == j ? 0.5 : 0.0;
      for (int k = 0; k < a; ++k) q += L[i][k] * L[j][k];
      // q * (x_i - x*_i)(x_j - x*_j)
      Poly li = zero_poly(1, a), lj = zero_poly(1, a);
      li.c[0] = -xstar[i];
      li.c[1 + i] = 1;
      lj.c[0] = -xstar[j];
      lj.c[1 + j] = 1;
      add_into(r, multiply(li, lj), q);
    }
  return r;
}

// Raises p to degree n (zero-padded higher blocks).
inline Poly padded(const Poly& p, int n) {
  Poly r = zero_poly(n, p.a);
  for (std::size_t i = 0; i < p.c.size(); ++i) r.c[i] = p.c[i];
  return r;
}

struct Problem {
  int a, n;
  double xstar[3];
  std::vector<float> coef;
  std::vector<double> exact;  // the same coefficients before their rounding to float
};

// A polynomial as the run API takes it: its doubles, and the floats rounded
// from them.
inline dfp::Problem run_problem(const Poly& poly) {
  dfp::Problem p;
  p.a = poly.a;
  p.n = poly.n;
  p.has_exact = true;
  for (std::size_t k = 0; k < poly.c.size(); ++k) {
    p.exact[k] = poly.c[k];
    p.coef[k] = float(poly.c[k]);
  }
  return p;
}

// The problem as the run API takes it (its floats are the doubles rounded).
inline dfp::Problem run_problem(const Problem& pr) { return run_problem(Poly{pr.a, pr.n, pr.exact}); }

// A random linear form l(x - x*), which vanishes at x*.
inline Poly linear_form_at(std::mt19937& rng, int a, const double* xstar, double spread) {
  std::uniform_real_distribution<double> u(-spread, spread);
  Poly l = zero_poly(1, a);
  for (int i = 0; i < a; ++i) {
    l.c[1 + i] = u(rng);
    l.c[0] -= l.c[1 + i] * xstar[i];
  }
  return l;
}

inline Poly power(const Poly& p, int k) {
  Poly r = zero_poly(0, p.a);
  r.c[0] = 1;
  for (int i = 0; i < k; ++i) r = multiply(r, p);
  return r;
}

inline void random_minimiser(std::mt19937& rng, int a, double min_coordinate, double* xstar) {
  std::uniform_real_distribution<double> mag(min_coordinate, 2.0);
  std::bernoulli_distribution sign(0.5);
  for (int i = 0; i < a; ++i) xstar[i] = sign(rng) ? -mag(rng) : mag(rng);
}

// A convex problem of degree n (even) with x* its only stationary point: the
// quadratic plus squares of powers of linear forms, (l_k(x - x*)^j)^2 for
// j = 2..n/2. x*'s coordinates lie at least min_coordinate away from 0.
inline Problem bounded_below(std::mt19937& rng, int a, int n, double min_coordinate = 0.1) {
  Problem pr{a, n, {0, 0, 0}, {}, {}};
  random_minimiser(rng, a, min_coordinate, pr.xstar);
  Poly f = padded(positive_quadratic(rng, a, pr.xstar), n);
  for (int j = 2; j <= n / 2; ++j)
    for (int k = 0; k < a; ++k) add_into(f, padded(power(linear_form_at(rng, a, pr.xstar, 1.0), 2 * j), n));
  pr.coef.assign(f.c.begin(), f.c.end());
  pr.exact = f.c;
  return pr;
}

// A bounded-below problem that may have other local minima: the quadratic
// plus squares of random polynomials of degree n/2 that vanish at x*.
inline Problem sum_of_squares(std::mt19937& rng, int a, int n, double min_coordinate = 0.1) {
  Problem pr{a, n, {0, 0, 0}, {}, {}};
  random_minimiser(rng, a, min_coordinate, pr.xstar);
  Poly f = padded(positive_quadratic(rng, a, pr.xstar), n);
  for (int k = 0; k < a && n >= 4; ++k) {
    const Poly p = vanishing_at(rng, a, n / 2, pr.xstar, 0.5);
    add_into(f, multiply(p, p));
  }
  pr.coef.assign(f.c.begin(), f.c.end());
  pr.exact = f.c;
  return pr;
}

}  // namespace dfp::bench
