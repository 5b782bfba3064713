// Statistics of the verdicts on degenerate and badly scaled problems (seeded,
// not a timed test): every count is checked against a reason of its own.
//
//  1. Peano-type surfaces (x1 - a x0^2)(x1 - b x0^2), 0 < a < b spread over
//     decades, the variables swapped, +x2^2 added, each variable rescaled by
//     10^U(-3, 3) and F by 10^U(-6, 6): F < 0 between the parabolas, so the
//     origin is no minimum, and F falls without bound along x1 = (a+b)/2 x0^2.
//     No run may report a minimum, and certify_point at the origin never
//     says minimum.
//  2. Degenerate true minima (x0^4 + x1^4 [+ x2^4], the two minima
//     (+-3^(-1/4), 0) of x0^6 + x1^6 - x0^2, the quartic valley
//     (x1 - x0^2)^2 + x0^4, x0^4 + x1^2 + x2^2), rescaled the same way, from
//     starts about the minimum: every run must report a minimum at the known
//     point (to the resolution of its order).
//  3. E (three separable wells of very different widths, weakly coupled):
//     its 27 minima from a tensor grid of Newton starts on E's own hand-coded
//     derivatives; the global search without a box must find all of them.
//  4. The camels and x0^4 - 2 x0^2 + x1^2 without a box: every published
//     minimum; Dixon-Price from the origin to a global minimum.
//
// usage: verdict_stats [cases per family (default 1000)] [seed (default 1)]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <dfp/global.h>

#include "problems.h"

namespace {

using dfp::bench::Poly;
using Point = std::array<double, 3>;

// A term c x0^e0 x1^e1 x2^e2.
struct Term {
  double c;
  int e0, e1, e2;
};

Poly poly_of(int a, int n, const std::vector<Term>& terms) {
  Poly p = dfp::bench::zero_poly(n, a);
  for (const Term& t : terms) p.c[std::size_t(dfp::monomial_index(a, t.e0, t.e1, t.e2))] += t.c;
  return p;
}


double log_uniform(std::mt19937& rng, double decades) {
  return std::pow(10.0, std::uniform_real_distribution<double>(-decades, decades)(rng));
}

dfp::RunResult run_from(const Poly& p, const Point& start) {
  dfp::RunOptions o;
  for (int j = 0; j < p.a; ++j) o.start[j] = float(start[j]);
  o.eps = 1e-4f;
  return dfp::minimise(dfp::bench::run_problem(p), o);
}

// ---------------------------------------------------------------------------

int peano(int cases, std::mt19937& rng) {
  int runs = 0, minima = 0, unbounded = 0, certified_minima = 0, degenerate = 0;
  for (int k = 0; k < cases; ++k) {
    const double a = std::pow(10.0, std::uniform_real_distribution<double>(-2, 2)(rng));
    const double b = a * (1 + std::pow(10.0, std::uniform_real_distribution<double>(-3, 1)(rng)));
    const bool swap = k % 2 == 1, third = k % 4 >= 2;
    const int x0 = swap ? 1 : 0, x1 = swap ? 0 : 1, vars = third ? 3 : 2;
    auto term = [&](double c, int p0, int p1) {
      int e[3] = {0, 0, 0};
      e[x0] = p0;
      e[x1] = p1;
      return Term{c, e[0], e[1], e[2]};
    };
    std::vector<Term> t = {term(1, 0, 2), term(-(a + b), 2, 1), term(a * b, 4, 0)};
    if (third) t.push_back({1, 0, 0, 2});
    const Point s{log_uniform(rng, 3), log_uniform(rng, 3), log_uniform(rng, 3)};
    const Poly p = dfp::bench::rescaled(poly_of(vars, 4, t), s, log_uniform(rng, 6));
    const dfp::ExactPolynomial ex = dfp::exact_of(p.c.data(), 4, vars);
    const double origin[3] = {0, 0, 0};
    const dfp::PointKind kind = dfp::certify_point(ex, origin).kind;
    certified_minima += dfp::is_minimum(kind);
    degenerate += kind == dfp::PointKind::degenerate;
    // From the origin and from points near it, in each variable's own units.
    for (int r = 0; r < 3; ++r) {
      Point start{0, 0, 0};
      if (r > 0)
        for (int j = 0; j < vars; ++j) start[j] = 0.01 * r * std::uniform_real_distribution<double>(-1, 1)(rng) / s[j];
      const dfp::RunResult res = run_from(p, start);
      ++runs;
      minima += dfp::reached_minimum(res);
      unbounded += res.unbounded;
    }
  }
  std::printf("1. Peano surfaces: %d cases, %d runs: minimum reported %d (target 0), F shown unbounded %d; "
              "certify_point at the origin: minimum %d (target 0), degenerate (not a minimum) %d\n",
              cases, runs, minima, unbounded, certified_minima, degenerate);
  return minima == 0 && certified_minima == 0;
}

// ---------------------------------------------------------------------------

struct Degenerate {
  const char* name;
  int a, n;
  std::vector<Term> terms;
  Point xstar;
  double resolution;  // how closely a minimum of this order is located, relative
};

int degenerate_minima(int cases, std::mt19937& rng) {
  const double c6 = std::pow(3.0, -0.25);  // x0^6 + x1^6 - x0^2: 6 x0^5 = 2 x0
  const std::vector<Degenerate> family = {
      {"x0^4 + x1^4", 2, 4, {{1, 4, 0, 0}, {1, 0, 4, 0}}, {0, 0, 0}, 1e-3},
      {"x0^4 + x1^4 + x2^4", 3, 4, {{1, 4, 0, 0}, {1, 0, 4, 0}, {1, 0, 0, 4}}, {0, 0, 0}, 1e-3},
      {"x0^6 + x1^6 - x0^2 (+)", 2, 6, {{1, 6, 0, 0}, {1, 0, 6, 0}, {-1, 2, 0, 0}}, {c6, 0, 0}, 1e-2},
      {"x0^6 + x1^6 - x0^2 (-)", 2, 6, {{1, 6, 0, 0}, {1, 0, 6, 0}, {-1, 2, 0, 0}}, {-c6, 0, 0}, 1e-2},
      {"(x1 - x0^2)^2 + x0^4", 2, 4, {{1, 0, 2, 0}, {-2, 2, 1, 0}, {2, 4, 0, 0}}, {0, 0, 0}, 1e-3},
      {"x0^4 + x1^2 + x2^2", 3, 4, {{1, 4, 0, 0}, {1, 0, 2, 0}, {1, 0, 0, 2}}, {0, 0, 0}, 1e-3},
  };
  int ok = 1;
  for (const Degenerate& d : family) {
    int runs = 0, reached = 0, near = 0;
    for (int k = 0; k < cases; ++k) {
      const Point s{log_uniform(rng, 3), log_uniform(rng, 3), log_uniform(rng, 3)};
      const Poly p = dfp::bench::rescaled(poly_of(d.a, d.n, d.terms), s, log_uniform(rng, 6));
      // A start in the well, in the new units y = x / s.
      Point start{0, 0, 0};
      for (int j = 0; j < d.a; ++j)
        start[j] = (d.xstar[j] + 0.2 * std::uniform_real_distribution<double>(-1, 1)(rng)) / s[j];
      const dfp::RunResult r = run_from(p, start);
      ++runs;
      if (std::getenv("VERDICT_STATS_DETAIL") && !dfp::reached_minimum(r))
        std::printf("   %s: s = (%.17g, %.17g, %.17g): %s at (%.3g, %.3g, %.3g) in x, |g| %.3g, unbounded %d\n", d.name, s[0],
                    s[1], s[2], dfp::point_kind_name(r.kind), r.refined_x[0] * s[0], r.refined_x[1] * s[1],
                    r.refined_x[2] * s[2], r.refined_gradient_norm, int(r.unbounded));
      if (std::getenv("VERDICT_STATS_DETAIL") && !dfp::reached_minimum(r))
        std::printf("     dfp end (%.9g, %.9g) continuations %d\n", r.x[0], r.x[1], r.continuations);
      if (!dfp::reached_minimum(r)) continue;
      ++reached;
      // At the known minimum or at its mirror -x* (also one: F is even in x0).
      bool close = true, mirror = true;
      for (int j = 0; j < d.a; ++j) {
        close = close && std::fabs(r.refined_x[j] * s[j] - d.xstar[j]) <= d.resolution;
        mirror = mirror && std::fabs(r.refined_x[j] * s[j] + d.xstar[j]) <= d.resolution;
      }
      near += close || mirror;
    }
    std::printf("2. %-24s %d runs: minimum reported %d, at a known minimum %d (target all)\n", d.name, runs, reached,
                near);
    ok = ok && reached == runs && near == runs;
  }
  return ok;
}

// ---------------------------------------------------------------------------
// E and its 27 minima, from E's own derivatives.

struct Wells {
  // w(u) = u^6 - 6 u^4 + 8 u^2; E = w(x0/5) + w(5 x1) + 100 w(x2) + couplings.
  static double w(double u) { return u * u * (u * u * (u * u - 6) + 8); }
  static double w1(double u) { return u * (6 * u * u * u * u - 24 * u * u + 16); }
  static double w2(double u) { return 30 * u * u * u * u - 72 * u * u + 16; }
};

double e_value(const Point& x) {
  return Wells::w(x[0] / 5) + Wells::w(5 * x[1]) + 100 * Wells::w(x[2]) + 0.001 * x[0] * x[1] + 0.01 * x[1] * x[2] +
         0.003 * x[0] + 0.05 * x[1] - 0.2 * x[2];
}

// Newton's method on E's gradient from x (3x3 solve by Cramer's rule).
bool e_newton(Point x, Point& out) {
  for (int it = 0; it < 100; ++it) {
    const double g[3] = {Wells::w1(x[0] / 5) / 5 + 0.001 * x[1] + 0.003,
                         5 * Wells::w1(5 * x[1]) + 0.001 * x[0] + 0.01 * x[2] + 0.05,
                         100 * Wells::w1(x[2]) + 0.01 * x[1] - 0.2};
    const double h[3][3] = {{Wells::w2(x[0] / 5) / 25, 0.001, 0},
                            {0.001, 25 * Wells::w2(5 * x[1]), 0.01},
                            {0, 0.01, 100 * Wells::w2(x[2])}};
    auto det3 = [](const double m[3][3]) {
      return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
             m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det3(h);
    double step[3];
    for (int c = 0; c < 3; ++c) {
      double m[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = j == c ? -g[i] : h[i][j];
      step[c] = det3(m) / d;
    }
    double size = 0;
    for (int i = 0; i < 3; ++i) {
      x[i] += step[i];
      size = std::max(size, std::fabs(step[i]) / std::max(1e-3, std::fabs(x[i])));
    }
    if (size < 1e-15) break;
  }
  // A minimum: every leading minor of the Hessian positive.
  const double h00 = Wells::w2(x[0] / 5) / 25, h11 = 25 * Wells::w2(5 * x[1]), h22 = 100 * Wells::w2(x[2]);
  if (!(h00 > 0 && h11 > 0 && h22 > 0)) return false;
  out = x;
  return true;
}

int e_minima() {
  // The separable wells' minima per variable: u = 0 and u^2 = 2 + 2/sqrt(3).
  const double u = std::sqrt(2 + 2 / std::sqrt(3.0));
  const double per[3][3] = {{-5 * u, 0, 5 * u}, {-u / 5, 0, u / 5}, {-u, 0, u}};
  std::vector<Point> reference;
  for (int i = 0; i < 27; ++i) {
    Point m;
    if (e_newton({per[0][i % 3], per[1][(i / 3) % 3], per[2][i / 9]}, m)) reference.push_back(m);
  }
  const Poly e = poly_of(3, 6, {{std::pow(5.0, -6), 6, 0, 0}, {-6 * std::pow(5.0, -4), 4, 0, 0}, {8.0 / 25, 2, 0, 0},
                                {std::pow(5.0, 6), 0, 6, 0}, {-6 * std::pow(5.0, 4), 0, 4, 0}, {8 * 25.0, 0, 2, 0},
                                {100, 0, 0, 6}, {-600, 0, 0, 4}, {800, 0, 0, 2}, {0.001, 1, 1, 0}, {0.01, 0, 1, 1},
                                {0.003, 1, 0, 0}, {0.05, 0, 1, 0}, {-0.2, 0, 0, 1}});
  const dfp::GlobalResult r = dfp::global_search(dfp::bench::run_problem(e));
  int found = 0;
  for (const Point& m : reference) {
    bool hit = false;
    for (const auto& g : r.minima) {
      double d = 0;
      for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(g.x[j] - m[j]) / std::max(1e-3, std::fabs(m[j])));
      hit = hit || d < 1e-6;
    }
    found += hit;
  }
  double lowest = HUGE_VAL;
  for (const Point& m : reference) lowest = std::min(lowest, e_value(m));
  const bool global_ok = !r.minima.empty() && std::fabs(r.minima[0].f - lowest) <= 1e-9 * std::fabs(lowest);
  // From the start of the report: the global minimum, strict, exit 0.
  const dfp::RunResult start = run_from(e, {-8.88, -0.355, 1.776});
  std::printf("3. E: %zu reference minima (Newton on E's own derivatives from the 3^3 wells); global search "
              "(no box, %d starts, region %s): %zu minima, %d of the reference found (target 27), lowest F %s the "
              "reference's; from (-8.88, -0.355, 1.776): %s\n",
              reference.size(), r.starts, r.region.kind == dfp::RegionKind::box ? "proven box" : "ball", r.minima.size(),
              found, global_ok ? "equals" : "DIFFERS FROM", dfp::point_kind_name(start.kind));
  // k (x0^6 + x1^6 - x0^2): two minima whatever k.
  int two = 0, scales = 0;
  for (double k = 1e-6; k <= 1.01e6; k *= 10, ++scales) {
    const Poly p = poly_of(2, 6, {{k, 6, 0, 0}, {k, 0, 6, 0}, {-k, 2, 0, 0}});
    two += dfp::global_search(dfp::bench::run_problem(p)).minima.size() == 2;
  }
  std::printf("   k (x0^6 + x1^6 - x0^2), k = 1e-6 .. 1e6: two minima for %d of %d (target all)\n", two, scales);
  return found == 27 && reference.size() == 27 && global_ok && start.kind == dfp::PointKind::strict_minimum && two == scales;
}

// ---------------------------------------------------------------------------

int without_a_box() {
  struct Known {
    const char* name;
    Poly p;
    std::vector<Point> minima;
  };
  const std::vector<Known> cases = {
      {"six-hump camel",
       poly_of(2, 6, {{4, 2, 0, 0}, {-2.1, 4, 0, 0}, {1.0 / 3, 6, 0, 0}, {1, 1, 1, 0}, {-4, 0, 2, 0}, {4, 0, 4, 0}}),
       {{0.0898, -0.7126, 0}, {-0.0898, 0.7126, 0}, {-1.7036, 0.7961, 0}, {1.7036, -0.7961, 0}, {1.6071, 0.5687, 0},
        {-1.6071, -0.5687, 0}}},
      {"three-hump camel", poly_of(2, 6, {{2, 2, 0, 0}, {-1.05, 4, 0, 0}, {1.0 / 6, 6, 0, 0}, {1, 1, 1, 0}, {1, 0, 2, 0}}),
       {{0, 0, 0}, {1.7476, -0.8738, 0}, {-1.7476, 0.8738, 0}}},
      {"x0^4 - 2 x0^2 + x1^2", poly_of(2, 4, {{1, 4, 0, 0}, {-2, 2, 0, 0}, {1, 0, 2, 0}}), {{1, 0, 0}, {-1, 0, 0}}},
  };
  int ok = 1;
  for (const Known& k : cases) {
    const dfp::GlobalResult r = dfp::global_search(dfp::bench::run_problem(k.p));
    int found = 0;
    for (const Point& m : k.minima)
      for (const auto& g : r.minima)
        if (std::fabs(g.x[0] - m[0]) < 1e-4 && std::fabs(g.x[1] - m[1]) < 1e-4) {
          ++found;
          break;
        }
    std::printf("4. %-22s no box: %s, %zu minima, %d of %zu published found\n", k.name,
                dfp::global_status_name(r.status), r.minima.size(), found, k.minima.size());
    ok = ok && found == int(k.minima.size()) && r.minima.size() == k.minima.size();
  }
  const Poly dixon = poly_of(3, 4, {{1, 2, 0, 0}, {-2, 1, 0, 0}, {1, 0, 0, 0}, {8, 0, 4, 0}, {-8, 1, 2, 0}, {2, 2, 0, 0},
                                    {12, 0, 0, 4}, {-12, 0, 1, 2}, {3, 0, 2, 0}});
  const dfp::RunResult d = run_from(dixon, {0, 0, 0});
  const bool at = std::fabs(d.refined_x[0] - 1) < 1e-6 && std::fabs(std::fabs(d.refined_x[1]) - std::sqrt(0.5)) < 1e-6 &&
                  std::fabs(std::fabs(d.refined_x[2]) - std::pow(0.5, 0.75)) < 1e-6;
  std::printf("   Dixon-Price (3 variables) from the origin: %s at (%.6g, %.6g, %.6g), %d continuations; "
              "a global minimum (1, +-2^-1/2, +-2^-3/4): %s\n",
              dfp::point_kind_name(d.kind), d.refined_x[0], d.refined_x[1], d.refined_x[2], d.continuations,
              at && dfp::reached_minimum(d) ? "yes" : "NO");
  return ok && at && dfp::reached_minimum(d);
}

}  // namespace

int main(int argc, char** argv) {
  const int cases = argc > 1 ? std::atoi(argv[1]) : 1000;
  const unsigned seed = argc > 2 ? unsigned(std::atoi(argv[2])) : 1u;
  if (cases < 1 || cases > 1000000) {
    std::fprintf(stderr, "usage: verdict_stats [cases per family, 1..1000000] [seed]\n");
    return 2;
  }
  std::mt19937 rng(seed);
  std::printf("verdicts on %d seeded cases per family (seed %u)\n", cases, seed);
  const bool met = peano(cases, rng) & degenerate_minima(std::max(1, cases / 4), rng) & e_minima() & without_a_box();
  std::printf("targets: %s\n", met ? "met" : "NOT met");
  return met ? 0 : 1;
}
