// Statistics of the global search on seeded polynomials with several minima.
//
// The wells, bounded below with a positive leading form, in rotated and
// shifted coordinates y = Q x + s (Q orthogonal):
//   n = 4: sum_i w_i (y_i^2 - c_i^2)^2                 (2^a double wells)
//   n = 6: sum_i w_i y_i^2 (y_i^2 - c_i^2)^2           (3^a triple wells)
// plus a coupling k (y_0 y_1)^2 (n = 4) or k (y_0 y_1)^2 (y_0^2 + y_1^2)
// (n = 6) and a random perturbation of degree < n that unbalances the wells.
// Beside them, a family without planted minima: problems.h's quadratic plus
// squares of random polynomials.
//
// Every local minimum is found independently by a dense grid of starts, each
// polished by damped Newton steps in double (this file's own arithmetic). On
// the wells the search must find the global one in every problem and the
// others in at least 99% of the (problem, minimum) pairs, and no reference
// minimum may lie outside the proven ball. "extra" counts minima the search
// found that the reference grid did not reach; "no ball" counts problems
// whose region was not proven (not searched). The wells are searched again in
// other units (each variable scaled by 10^U(-3, 3), F by 1e+-6): every
// reference minimum must be found again and certified strict there. The time is the wall time of
// one search with the default starts on all cores; the median per (a, n).
//
// usage: global_stats [problems per layout (default 40)] [seed (default 1)]
// GLOBAL_STATS_DETAIL=1 prints every missed and extra minimum;
// GLOBAL_STATS_STARTS=N searches with N starts instead of the default.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include <dfp/global.h>

#include "problems.h"

namespace {

using dfp::bench::Poly;
using Point = std::array<double, 3>;

// The grid of reference starts per variable, and its reach beyond the wells.
constexpr int kGrid2 = 121;
constexpr int kGrid3 = 41;
constexpr int kNewtonIterations = 200;
// Reference minima closer than this (relative) are one; a search minimum
// matches a reference minimum within kMatch (relative).
constexpr double kSame = 1e-6;
constexpr double kMatch = 1e-5;
// The median wall time per search the wells of a = 3, n = 6 must meet.
constexpr double kTimeTarget = 50;  // ms

struct Evaluator {
  int a = 2, n = 0;
  std::vector<std::array<int, 3>> e;
  std::vector<double> c;
  explicit Evaluator(const Poly& p) : a(p.a), n(p.n), e(dfp::bench::exponents(p.n, p.a)), c(p.c) {}

  // F, gradient, Hessian (3x3, row-major) by differentiating each monomial.
  double eval(const Point& x, Point& g, std::array<double, 9>& h) const {
    double pw[3][8];
    for (int i = 0; i < 3; ++i) {
      pw[i][0] = 1;
      for (int k = 1; k <= n; ++k) pw[i][k] = pw[i][k - 1] * (i < a ? x[i] : 0.0);
    }
    auto power = [&](int i, int k) { return k < 0 ? 0.0 : pw[i][k]; };
    double f = 0;
    g = {0, 0, 0};
    h = {};
    for (std::size_t t = 0; t < e.size(); ++t) {
      const auto& q = e[t];
      f += c[t] * power(0, q[0]) * power(1, q[1]) * power(2, q[2]);
      for (int i = 0; i < a; ++i) {
        int d[3] = {q[0], q[1], q[2]};
        const double fi = d[i];
        --d[i];
        g[i] += c[t] * fi * power(0, d[0]) * power(1, d[1]) * power(2, d[2]);
        for (int j = 0; j < a; ++j) {
          int dd[3] = {d[0], d[1], d[2]};
          const double fj = dd[j];
          --dd[j];
          h[3 * i + j] += c[t] * fi * fj * power(0, dd[0]) * power(1, dd[1]) * power(2, dd[2]);
        }
      }
    }
    return f;
  }
};

// Smallest eigenvalue of a symmetric 2x2 or 3x3 matrix (closed forms).
double smallest_eigenvalue(const std::array<double, 9>& h, int a) {
  if (a == 2) {
    const double m = 0.5 * (h[0] + h[4]), d = 0.5 * (h[0] - h[4]);
    return m - std::sqrt(d * d + h[1] * h[1]);
  }
  const double p1 = h[1] * h[1] + h[2] * h[2] + h[5] * h[5];
  const double q = (h[0] + h[4] + h[8]) / 3;
  const double p2 = (h[0] - q) * (h[0] - q) + (h[4] - q) * (h[4] - q) + (h[8] - q) * (h[8] - q) + 2 * p1;
  const double p = std::sqrt(p2 / 6);
  if (p == 0) return q;
  double b[9];
  for (int i = 0; i < 9; ++i) b[i] = (h[i] - (i % 4 == 0 ? q : 0.0)) / p;
  const double det = b[0] * (b[4] * b[8] - b[5] * b[7]) - b[1] * (b[3] * b[8] - b[5] * b[6]) +
                     b[2] * (b[3] * b[7] - b[4] * b[6]);
  const double r = std::clamp(det / 2, -1.0, 1.0);
  const double phi = std::acos(r) / 3;
  return q + 2 * p * std::cos(phi + 2 * M_PI / 3);
}

// Solves (H + mu I) s = -g for the smallest mu >= 0 that makes it positive
// definite enough (Levenberg-style), by Gaussian elimination.
Point damped_newton_step(const std::array<double, 9>& h, const Point& g, int a) {
  const double lmin = smallest_eigenvalue(h, a);
  double scale = 0;
  for (double v : h) scale = std::max(scale, std::fabs(v));
  const double mu = lmin > 1e-8 * scale ? 0.0 : 1e-8 * scale - lmin + 1e-3 * scale;
  double m[3][4];
  for (int i = 0; i < a; ++i) {
    for (int j = 0; j < a; ++j) m[i][j] = h[3 * i + j] + (i == j ? mu : 0.0);
    m[i][a] = -g[i];
  }
  for (int k = 0; k < a; ++k) {
    int piv = k;
    for (int i = k + 1; i < a; ++i)
      if (std::fabs(m[i][k]) > std::fabs(m[piv][k])) piv = i;
    std::swap(m[k], m[piv]);
    for (int i = k + 1; i < a; ++i) {
      const double r = m[i][k] / m[k][k];
      for (int j = k; j <= a; ++j) m[i][j] -= r * m[k][j];
    }
  }
  Point s{0, 0, 0};
  for (int i = a - 1; i >= 0; --i) {
    double v = m[i][a];
    for (int j = i + 1; j < a; ++j) v -= m[i][j] * s[j];
    s[i] = v / m[i][i];
  }
  return s;
}

struct Minimum {
  Point x;
  double f;
};

// Damped Newton from x: a strict local minimum it converges to, if any.
bool polish(const Evaluator& ev, Point x, Minimum& out) {
  const int a = ev.a;
  Point g;
  std::array<double, 9> h;
  double f = ev.eval(x, g, h);
  for (int it = 0; it < kNewtonIterations; ++it) {
    const Point s = damped_newton_step(h, g, a);
    double t = 1;
    bool moved = false;
    for (int k = 0; k < 50; ++k, t *= 0.5) {
      Point y = x, gy;
      std::array<double, 9> hy;
      for (int i = 0; i < a; ++i) y[i] += t * s[i];
      const double fy = ev.eval(y, gy, hy);
      double gn = 0, gyn = 0;
      for (int i = 0; i < a; ++i) gn += g[i] * g[i], gyn += gy[i] * gy[i];
      if (fy < f || (fy <= f + 1e-13 * (1 + std::fabs(f)) && gyn < gn)) {
        x = y, f = fy, g = gy, h = hy;
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  double gn = 0, xn = 1;
  for (int i = 0; i < a; ++i) gn += g[i] * g[i], xn = std::max(xn, std::fabs(x[i]));
  double hs = 0;
  for (double v : h) hs = std::max(hs, std::fabs(v));
  if (!(std::sqrt(gn) < 1e-7 * (1 + hs * xn)) || !(smallest_eigenvalue(h, a) > 1e-7 * hs)) return false;
  out = {x, f};
  return true;
}

double distance(const Point& p, const Point& q, int a) {
  double s = 0;
  for (int i = 0; i < a; ++i) s += (p[i] - q[i]) * (p[i] - q[i]);
  return std::sqrt(s);
}
double norm(const Point& p, int a) { return distance(p, {0, 0, 0}, a); }

std::vector<Minimum> reference_minima(const Poly& p, double reach) {
  const Evaluator ev(p);
  const int a = p.a, per = a == 2 ? kGrid2 : kGrid3;
  long total = 1;
  for (int i = 0; i < a; ++i) total *= per;
  std::vector<std::vector<Minimum>> found(std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<long> next{0};
  auto work = [&](std::vector<Minimum>& mine) {
    for (long k = next++; k < total; k = next++) {
      Point x{0, 0, 0};
      long r = k;
      for (int i = 0; i < a; ++i, r /= per) x[i] = -reach + 2 * reach * double(r % per) / (per - 1);
      Minimum m;
      if (polish(ev, x, m)) mine.push_back(m);
    }
  };
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < found.size(); ++t) pool.emplace_back(work, std::ref(found[t]));
  }
  std::vector<Minimum> all;
  for (const auto& v : found)
    for (const Minimum& m : v) {
      bool seen = false;
      for (const Minimum& q : all) seen = seen || distance(m.x, q.x, a) <= kSame * std::max(1.0, norm(q.x, a));
      if (!seen) all.push_back(m);
    }
  std::sort(all.begin(), all.end(), [](const Minimum& u, const Minimum& v) { return u.f < v.f; });
  return all;
}

// True when x lies in the region searched (a box, or the ball).
bool inside(const dfp::GlobalRegion& g, const Point& x, int a) {
  if (g.kind == dfp::RegionKind::box) {
    for (int j = 0; j < a; ++j)
      if (x[j] < g.lo[j] || x[j] > g.hi[j]) return false;
    return true;
  }
  return norm(x, a) <= g.radius;
}


// A linear form sum_j q_j x_j + s, as a polynomial.
Poly linear(int a, const double* q, double s) {
  Poly l = dfp::bench::zero_poly(1, a);
  l.c[0] = s;
  for (int j = 0; j < a; ++j) l.c[1 + j] = q[j];
  return l;
}

// A random orthogonal matrix (Gram-Schmidt of a random one).
void random_rotation(std::mt19937& rng, int a, double Q[3][3]) {
  std::normal_distribution<double> nd;
  for (int i = 0; i < a; ++i) {
    for (int j = 0; j < a; ++j) Q[i][j] = nd(rng);
    for (int k = 0; k < i; ++k) {
      double d = 0;
      for (int j = 0; j < a; ++j) d += Q[i][j] * Q[k][j];
      for (int j = 0; j < a; ++j) Q[i][j] -= d * Q[k][j];
    }
    double r = 0;
    for (int j = 0; j < a; ++j) r += Q[i][j] * Q[i][j];
    for (int j = 0; j < a; ++j) Q[i][j] /= std::sqrt(r);
  }
}

struct Case {
  Poly p;
  double reach;  // the reference grid covers [-reach, reach]^a
};

Case several_minima(std::mt19937& rng, int a, int n) {
  std::uniform_real_distribution<double> u(-1, 1), cw(1.0, 2.0), ww(0.5, 1.5);
  double Q[3][3];
  random_rotation(rng, a, Q);
  Poly f = dfp::bench::zero_poly(n, a);
  Poly y[3];
  double largest = 0, shift = 0;
  for (int i = 0; i < a; ++i) {
    const double s = 0.5 * u(rng), c = cw(rng), w = ww(rng);
    largest = std::max(largest, c);
    shift = std::max(shift, std::fabs(s));
    y[i] = linear(a, Q[i], s);
    Poly well = dfp::bench::multiply(y[i], y[i]);
    well.c[0] -= c * c;  // y^2 - c^2
    Poly term = dfp::bench::multiply(well, well);
    if (n == 6) term = dfp::bench::multiply(term, dfp::bench::multiply(y[i], y[i]));
    dfp::bench::add_into(f, dfp::bench::padded(term, n), w);
  }
  Poly y01 = dfp::bench::multiply(y[0], y[1]);
  Poly coupling = dfp::bench::multiply(y01, y01);
  if (n == 6) {
    Poly r2 = dfp::bench::multiply(y[0], y[0]);
    dfp::bench::add_into(r2, dfp::bench::multiply(y[1], y[1]));
    coupling = dfp::bench::multiply(coupling, r2);
  }
  dfp::bench::add_into(f, dfp::bench::padded(coupling, n), 0.05 * (1 + u(rng)));
  // The perturbation: degree < n, coefficients up to 0.3 / 3^d.
  const auto e = dfp::bench::exponents(n, a);
  for (std::size_t k = 0; k < e.size(); ++k) {
    const int d = e[k][0] + e[k][1] + e[k][2];
    if (d >= 1 && d < n) f.c[k] += 0.3 * u(rng) / std::pow(3.0, d);
  }
  return {f, (largest + shift) * 1.6 + 0.5};
}

// The second family: a positive definite quadratic about a random x* plus
// squares of random polynomials of degree n/2 that vanish there (problems.h),
// whose other minima are not planted.
Case squares_family(std::mt19937& rng, int a, int n) {
  const dfp::bench::Problem q = dfp::bench::sum_of_squares(rng, a, n);
  Poly p = dfp::bench::zero_poly(n, a);
  for (std::size_t k = 0; k < p.c.size(); ++k) p.c[k] = q.coef[k];
  return {p, 8.0};
}

}  // namespace

int main(int argc, char** argv) {
  const int problems = argc > 1 ? std::atoi(argv[1]) : 40;
  const unsigned seed = argc > 2 ? unsigned(std::atoi(argv[2])) : 1u;
  if (problems < 1 || problems > 100000) {
    std::fprintf(stderr, "usage: global_stats [problems per layout, 1..100000] [seed]\n");
    return 2;
  }
  std::printf("global search on %d seeded problems per layout (seed %u), default starts, %u threads\n",
              problems, seed, std::max(1u, std::thread::hardware_concurrency()));
  std::printf("%-6s %-7s %-8s %-10s %-12s %-12s %-9s %-9s %-8s %-10s %-10s\n", "a, n", "starts", "minima", "global",
              "pairs found", "pairs", "extra", "outside", "no ball", "median ms", "max ms");
  bool all_met = true;
  for (int family : {0, 1}) {
  std::printf("%s\n", family == 0 ? "wells (planted minima):" : "quadratic plus squares (problems.h):");
  for (int a : {2, 3})
    for (int n : {4, 6}) {
      std::mt19937 rng(seed * 1000u + unsigned(10 * a + n) + 100u * unsigned(family));
      int global_found = 0, pairs = 0, pairs_found = 0, extra = 0, outside = 0, minima = 0, no_ball = 0;
      std::vector<double> ms;
      for (int k = 0; k < problems; ++k) {
        const Case c = family == 0 ? several_minima(rng, a, n) : squares_family(rng, a, n);
        const auto ref = reference_minima(c.p, c.reach);
        const dfp::Problem pr = dfp::bench::run_problem(c.p);
        const auto t0 = std::chrono::steady_clock::now();
        dfp::GlobalOptions go;
        if (const char* s = std::getenv("GLOBAL_STATS_STARTS")) go.starts = std::atoi(s);
        const dfp::GlobalResult r = dfp::global_search(pr, go);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        no_ball += r.status == dfp::GlobalStatus::region_not_proven;  // not searched: its minima count as missed
        minima += int(ref.size());
        if (std::getenv("GLOBAL_STATS_DETAIL") && std::getenv("GLOBAL_STATS_EVERY")) {
          double far = 0;
          for (const auto& q : ref) far = std::max(far, norm(q.x, a));
          std::printf("  problem %d: R %.3g, R_in %.3g, farthest minimum %.3g, reference %zu, found %zu, runs: minimum %d elsewhere %d uncertified %d\n",
                      k, r.region.radius, r.region.search_radius, far, ref.size(), r.minima.size(), r.tally.minimum, r.tally.elsewhere,
                      r.tally.not_certified);
        }
        auto matches = [&](const Point& x, const Point& y) {
          return distance(x, y, a) <= kMatch * std::max({1.0, norm(x, a), norm(y, a)});
        };
        for (std::size_t i = 0; i < ref.size(); ++i) {
          bool hit = false;
          for (const auto& m : r.minima) hit = hit || matches(m.x, ref[i].x);
          pairs += 1;
          pairs_found += hit;
          if (!hit && std::getenv("GLOBAL_STATS_DETAIL"))
            std::printf("  missed in problem %d: x = (%.6g, %.6g, %.6g), |x| %.3g, F %.6g (lowest %.6g), R_in %.3g\n", k,
                        ref[i].x[0], ref[i].x[1], ref[i].x[2], norm(ref[i].x, a), ref[i].f, ref[0].f,
                        r.region.search_radius);
          if (!hit && std::getenv("GLOBAL_STATS_DETAIL")) std::printf("%s", dfp::global_text(r).c_str());
          if (i == 0 && hit && !r.minima.empty() && matches(r.minima[0].x, ref[0].x)) ++global_found;
          if (!inside(r.region, ref[i].x, a)) ++outside;
        }
        for (const auto& m : r.minima) {
          bool known = false;
          for (const auto& q : ref) known = known || matches(m.x, q.x);
          extra += !known;
          if (!known && std::getenv("GLOBAL_STATS_DETAIL"))
            std::printf("  extra in problem %d: x = (%.6g, %.6g, %.6g), F %.6g, eigenvalues %.3g %.3g %.3g, %s\n", k, m.x[0],
                        m.x[1], m.x[2], m.f, m.eigenvalues[0], m.eigenvalues[1], m.eigenvalues[2],
                        dfp::point_kind_name(m.kind));
        }
      }
      std::sort(ms.begin(), ms.end());
      const double median = ms.size() % 2 ? ms[ms.size() / 2] : 0.5 * (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]);
      const double share = pairs ? 100.0 * pairs_found / pairs : 100.0;
      std::printf("%d, %d   %-7d %-8d %3d/%-6d %-12.2f %-12d %-9d %-9d %-8d %-10.2f %-10.2f\n", a, n,
                  dfp::default_starts(a, n), minima, global_found, problems, share, pairs, extra, outside, no_ball,
                  median, ms.back());
      // The targets hold for the wells; the second family is reported beside them.
      if (family == 0) all_met = all_met && global_found == problems && share >= 99.0 && outside == 0 && no_ball == 0;
      if (family == 0 && a == 3 && n == 6) all_met = all_met && median <= kTimeTarget;
    }
  }
  // Units: the wells with each variable rescaled by s_j = 10^U(-3, 3) and F
  // by 10^(+-6). Every reference minimum must be found again (mapped back,
  // x = s . y), and certify_point at each, refined in the new units, must say
  // strict minimum (never not stationary nor degenerate).
  std::printf("wells in other units (s_j log-uniform in [1e-3, 1e3], F times 1e-6 or 1e6):\n");
  std::printf("%-6s %-12s %-12s %-14s %-10s\n", "a, n", "pairs found", "pairs", "strict labels", "no region");
  for (int a : {2, 3})
    for (int n : {4, 6}) {
      std::mt19937 rng(seed * 1000u + unsigned(10 * a + n) + 500u);
      int pairs = 0, found = 0, strict = 0, unproven = 0;
      for (int k = 0; k < problems; ++k) {
        const Case c = several_minima(rng, a, n);
        const auto ref = reference_minima(c.p, c.reach);
        std::uniform_real_distribution<double> decades(-3, 3);
        const Point s{std::pow(10.0, decades(rng)), std::pow(10.0, decades(rng)), std::pow(10.0, decades(rng))};
        const double kf = rng() % 2 ? 1e6 : 1e-6;
        const Poly q = dfp::bench::rescaled(c.p, s, kf);
        const dfp::GlobalResult r = dfp::global_search(dfp::bench::run_problem(q));
        unproven += r.status == dfp::GlobalStatus::region_not_proven;
        const dfp::ExactPolynomial ex = dfp::exact_of(q.c.data(), n, a);
        for (const Minimum& m : ref) {
          ++pairs;
          bool hit = false;
          for (const auto& g : r.minima) {
            Point x{0, 0, 0};
            for (int j = 0; j < a; ++j) x[j] = g.x[j] * s[j];
            hit = hit || distance(x, m.x, a) <= kMatch * std::max({1.0, norm(x, a), norm(m.x, a)});
          }
          found += hit;
          double y[3] = {0, 0, 0};
          for (int j = 0; j < a; ++j) y[j] = m.x[j] / s[j];
          const dfp::Refinement rf = dfp::refine_point(ex, y);
          const dfp::PointKind kind = dfp::certify_refined(ex, rf).kind;
          strict += kind == dfp::PointKind::strict_minimum;
          if (kind != dfp::PointKind::strict_minimum && std::getenv("GLOBAL_STATS_DETAIL"))
            std::printf("  units: problem %d, minimum (%.6g, %.6g, %.6g) labelled %s\n", k, m.x[0], m.x[1], m.x[2],
                        dfp::point_kind_name(kind));
        }
      }
      std::printf("%d, %d   %-12.2f %-12d %-14d %-10d\n", a, n, pairs ? 100.0 * found / pairs : 100.0, pairs, strict,
                  unproven);
      all_met = all_met && found == pairs && strict == pairs && unproven == 0;
    }
  // Where the time goes: one run on one thread, with and without the
  // certification, from the search's own starts on the first wells of a = 3, n = 6.
  {
    std::mt19937 rng(seed * 1000u + 36u);
    std::vector<double> bare, certified;
    for (int k = 0; k < std::min(problems, 5); ++k) {
      const dfp::Problem pr = dfp::bench::run_problem(several_minima(rng, 3, 6).p);
      const dfp::GlobalRegion g = dfp::leading_form_region(pr.exact.data(), 6, 3);
      for (const auto& s : dfp::ball_starts(3, g.search_radius, 100))
        for (bool certify : {false, true}) {
          dfp::RunOptions o;
          o.eps = dfp::GlobalOptions{}.eps;
          o.certify = certify;
          for (int j = 0; j < 3; ++j) o.start[j] = float(s[j]);
          const auto t0 = std::chrono::steady_clock::now();
          (void)dfp::minimise(pr, o);
          const auto t1 = std::chrono::steady_clock::now();
          (certify ? certified : bare).push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    std::sort(bare.begin(), bare.end());
    std::sort(certified.begin(), certified.end());
    std::printf("one run, a = 3, n = 6 wells, one thread (median of %zu): DFP alone %.3f ms, certified %.3f ms\n",
                bare.size(), bare[bare.size() / 2], certified[certified.size() / 2]);
  }
  std::printf("targets on the wells (global 100%%, pairs >= 99%%, every minimum inside the region, "
              "median <= 50 ms at a = 3, n = 6; in other units every minimum found and labelled strict): %s\n",
              all_met ? "met" : "NOT met");
  return all_met ? 0 : 1;
}
