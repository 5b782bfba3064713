// Every result of many runs printed with %a, to compare two builds of the
// library bit for bit: run the program built against each, then diff.
//
// Run: ./build/bench/descent_bits [problems per layout] > out.txt
//      (default 40; 100 gives 6600 problems, about 200,000 lines)
//
// Per problem (seeded: bounded below, sums of squares, dense random, random
// with zeros, rescaled to huge or tiny units, constants, linear, one high
// power): minimise from four starts (the origin, a random point, far out,
// next to the origin) at two eps, certified and not, every field of the
// result; for one problem in five also the traced run (a digest of its
// bytes), the observed run (its steps) and opt_dfp's traced run. Then
// line_step, value_and_gradient and objective_at on random lines, and
// first_sign_change on 20,000 polynomials.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <array>
#include <cmath>
#include <dfp/driver.h>
#include <dfp/linesearch.h>
#include <dfp/objective.h>
#include <dfp/roots.h>
#include "problems.h"

using namespace dfp;
static FILE* out;
static unsigned long long hash_bytes(const std::string& s) {
  unsigned long long h = 1469598103934665603ull;
  for (unsigned char c : s) { h ^= c; h *= 1099511628211ull; }
  return h;
}
static void print_result(const RunResult& r) {
  std::fprintf(out, "e%d c%d a%d", int(r.ending), r.cycle, r.a);
  for (int j = 0; j < 3; ++j) std::fprintf(out, " %a", double(r.x[j]));
  std::fprintf(out, " f%a", double(r.f));
  for (int j = 0; j < 3; ++j) std::fprintf(out, " %a", double(r.g[j]));
  std::fprintf(out, " s%ld r%ld ev%ld,%ld,%ld,%ld", r.steps, r.restarts, r.evaluations.f, r.evaluations.gradient,
               r.evaluations.line_search, r.evaluations.root_finder);
  for (int j = 0; j < 9; ++j) std::fprintf(out, " %a", double(r.H[j]));
  std::fprintf(out, " C%d k%d", int(r.certified), int(r.kind));
  for (int j = 0; j < 3; ++j) std::fprintf(out, " %a", r.refined_x[j]);
  std::fprintf(out, " %a %a", r.refined_f, r.refined_gradient_norm);
  for (int j = 0; j < 3; ++j) std::fprintf(out, " %a", r.eigenvalues[j]);
  std::fprintf(out, " i%d o%d n%d u%d", int(r.isolated), r.order, r.continuations, int(r.unbounded));
  for (int c = 0; c < r.continuations; ++c)
    for (int j = 0; j < 3; ++j) std::fprintf(out, " %a", double(r.continuation_starts[c][j]));
  for (int j = 0; j < 3; ++j) std::fprintf(out, " %a", r.unbounded_direction[j]);
  std::fprintf(out, "\n");
}
static void append(void* s, const char* b, std::size_t n) { static_cast<std::string*>(s)->append(b, n); }

static void run_all(const dfp::Problem& p, std::mt19937& rng, bool traced) {
  std::uniform_real_distribution<float> u(-3, 3);
  std::vector<std::array<float, 3>> starts = {{0, 0, 0}, {u(rng), u(rng), u(rng)}, {1e3f, -2e3f, 5e2f},
                                              {1e-20f, -3e-20f, 2e-20f}};
  for (const auto& st : starts)
    for (float eps : {0.05f, 1e-4f}) {
      for (bool cert : {true, false}) {
        RunOptions o;
        o.start = st;
        o.eps = eps;
        o.certify = cert;
        print_result(minimise(p, o));
      }
      if (traced) {
        RunOptions o;
        o.start = st;
        o.eps = eps;
        std::string t;
        o.trace = {&append, &t};
        const RunResult r = minimise(p, o);
        std::fprintf(out, "T%llx ", hash_bytes(t));
        print_result(r);
        RunOptions w;
        w.start = st;
        w.eps = eps;
        std::string steps;
        w.observer = [&](const StepReport& s) {
          char buf[256];
          std::snprintf(buf, sizeof buf, "%ld %d %a %a %a %a|", s.step, s.k, double(s.al), double(s.dlt),
                        double(s.f0), double(s.f1));
          steps += buf;
        };
        const RunResult q = minimise(p, w);
        std::fprintf(out, "O%llx ", hash_bytes(steps));
        print_result(q);
      }
    }
  if (traced) {
    float xd[kPointDirectionSlots] = {};
    std::string t;
    RunResult r;
    {
      ScopedTraceWriter w(&append, &t);
      opt_dfp(xd, p.coef.data(), 0.05f, p.n, p.a, &r);
    }
    std::fprintf(out, "D%llx ", hash_bytes(t));
    print_result(r);
  }
}

// Direct calls of the unwatched kernels on random lines.
static void kernels(const dfp::Problem& p, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-2, 2);
  std::uniform_int_distribution<int> e(-30, 30);
  for (int t = 0; t < 8; ++t) {
    float xd[kPointDirectionSlots] = {};
    const float sc = std::ldexp(1.0f, e(rng) / 3);
    for (int j = 0; j < p.a; ++j) {
      xd[j] = u(rng) * sc;
      xd[j + kDirectionOffset] = u(rng) * (t % 3 == 0 ? 1e-3f : 1.0f);
    }
    if (t == 7) for (int j = 0; j < p.a; ++j) xd[j] = 0;
    double g[3] = {};
    const double f = value_and_gradient(p.coef.data(), xd, p.n, p.a, g);
    std::fprintf(out, "K %a %a %a %a %a %a\n", double(line_step(p.coef.data(), xd, p.n, p.a)), f, g[0], g[1],
                 g[2], double(objective_at(p.coef.data(), xd, p.n, p.a)));
  }
}

static dfp::Problem from_poly(const bench::Poly& poly) { return bench::run_problem(poly); }

int main(int argc, char** argv) {
  out = stdout;
  const int count = argc > 1 ? std::atoi(argv[1]) : 40;
  std::mt19937 rng(20261225u);
  long problems = 0;
  for (int a : {2, 3})
    for (int n = 1; n <= 6; ++n)
      for (int i = 0; i < count; ++i) {
        std::vector<dfp::Problem> ps;
        if (n % 2 == 0) {
          ps.push_back(bench::run_problem(bench::bounded_below(rng, a, n)));
          ps.push_back(bench::run_problem(bench::sum_of_squares(rng, a, n)));
        }
        // dense random coefficients: often unbounded
        bench::Poly r = bench::zero_poly(n, a);
        std::uniform_real_distribution<double> u(-1, 1);
        for (double& c : r.c) c = u(rng);
        ps.push_back(from_poly(r));
        // a random one with some zero coefficients
        bench::Poly z = r;
        for (std::size_t k = 0; k < z.c.size(); ++k) if (rng() % 3 == 0) z.c[k] = 0;
        ps.push_back(from_poly(z));
        // hostile scales of a bounded one
        bench::Poly b;
        if (n % 2 == 0) {
          const auto pr = bench::bounded_below(rng, a, n);
          b = bench::Poly{a, n, pr.exact};
        } else {
          b = r;
        }
        std::uniform_int_distribution<int> ex(-40, 40);
        const double k = std::ldexp(1.0, ex(rng));
        const std::array<double, 3> s{std::ldexp(1.0, ex(rng) / 4), std::ldexp(1.0, ex(rng) / 4),
                                      std::ldexp(1.0, ex(rng) / 4)};
        ps.push_back(from_poly(bench::rescaled(b, s, k)));
        ps.push_back(from_poly(bench::rescaled(b, {1, 1, 1}, i % 2 ? 1e30 : 1e-30)));
        // flat: a constant, or a linear function, or a pure high power
        if (i % 4 == 0) {
          bench::Poly f = bench::zero_poly(n, a);
          f.c[0] = u(rng);
          if (i % 8 == 0) f.c[1] = 1e-3 * u(rng);
          ps.push_back(from_poly(f));
          bench::Poly h = bench::zero_poly(n, a);
          h.c[layout_length(n, a) - 1] = 1 + u(rng);
          ps.push_back(from_poly(h));
        }
        for (const auto& p : ps) {
          ++problems;
          run_all(p, rng, i % 5 == 0);
          kernels(p, rng);
        }
      }
  // The sign-change search directly.
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 20000; ++i) {
    const int m = 1 + i % 5;
    double c[6] = {};
    for (int j = 0; j <= m; ++j) c[j] = u(rng) * std::ldexp(1.0, int(rng() % 41) - 20);
    if (i % 7 == 0) c[0] = 0;
    std::fprintf(out, "S %a\n", first_sign_change(c, m));
  }
  std::fprintf(stderr, "problems %ld\n", problems);
}
