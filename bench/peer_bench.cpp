// The minimiser beside the tools a user would pick instead: GSL's
// vector_bfgs2 and NLopt's LD_LBFGS, on the fixed seeded set of 198
// bounded-below problems (33 for each (a, n) in {2, 3} x {2, 4, 6}, the set of
// dfp_bench's BM_SeededSet), every solver from the origin.
//
// Run: cmake --build build --target peer_bench && ./build/bench/peer_bench [repetitions]
//      (default 21 repetitions; built only when GSL and NLopt are found)
//
// Solvers:
//   dfp       certified minimise at its default options (eps 0.05, refinement
//             and certification in double), untraced: the fast line search
//   dfp-float the same run with an observer set, which keeps the float
//             arithmetic of the traced runs (the classic line search), for scale
//   dfp-descent the unwatched float descent alone (certify off): its float
//             end point, without the work in double
//   gsl       gsl_multimin_fdfminimizer_vector_bfgs2, step 0.01, line tolerance
//             0.1, until the gradient norm is below 1e-6 (at most 1000 iterations)
//   nlopt     NLOPT_LD_LBFGS, xtol_rel 1e-7 (at most 10000 evaluations)
// The peers get the double coefficients and an analytic gradient in double
// (one evaluator shared by both); their work objects are made once, outside
// the timing. Each repetition times every solver once on the problem, in an
// order that rotates, so a change of machine load falls on all alike.
//
// Columns: per solver, the median over the group of the per-problem median
// time (microseconds) and of the per-problem ratio to dfp's median; "evals"
// the median evaluations of F and gradient (dfp: those of the float descent
// only); "1e-9", "1e-6" the fractions whose end point (dfp: the refined point)
// lies within that distance, max-norm over max(1, |x*|), of the reference
// minimiser. The reference is formed here by Newton's method in long double
// from the best end point any solver reached, independently of the solvers.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multimin.h>
#include <nlopt.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dfp/driver.h>
#include "problems.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSetPerGroup = 33;
constexpr int kSolvers = 5;
const char* const kSolverNames[kSolvers] = {"dfp", "dfp-float", "dfp-descent", "gsl", "nlopt"};
constexpr int kGsl = 3, kNlopt = 4;
constexpr double kGslGradientTolerance = 1e-6;
constexpr int kGslIterations = 1000;
constexpr double kNloptXtolRel = 1e-7;
constexpr int kNloptEvaluations = 10000;

template <class T>
T median(std::vector<T> v) {
  if (v.empty()) return T{};
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// ---------------------------------------------------------------------------
// The polynomial in double (for the peers) and in long double (the reference).

struct Term {
  double c;
  int e[3];
};

struct PeerProblem {
  int a = 2, n = 2;
  std::vector<Term> terms;  // non-zero coefficients only
  long evaluations = 0;
};

PeerProblem peer_problem(const dfp::bench::Problem& pr) {
  PeerProblem p;
  p.a = pr.a;
  p.n = pr.n;
  const auto ex = dfp::bench::exponents(pr.n, pr.a);
  for (std::size_t i = 0; i < ex.size(); ++i)
    if (pr.exact[i] != 0) p.terms.push_back({pr.exact[i], {ex[i][0], ex[i][1], ex[i][2]}});
  return p;
}

// F and, when g is not null, its gradient, from tables of powers.
template <class Real>
Real value_and_gradient(const std::vector<Term>& terms, int a, int n, const Real* x, Real* g) {
  Real pw[3][dfp::kMaxDegree + 1];
  for (int k = 0; k < 3; ++k) {
    pw[k][0] = 1;
    for (int e = 1; e <= n; ++e) pw[k][e] = k < a ? pw[k][e - 1] * x[k] : 0;
  }
  Real f = 0;
  if (g)
    for (int k = 0; k < a; ++k) g[k] = 0;
  for (const Term& t : terms) {
    const Real p0 = pw[0][t.e[0]], p1 = pw[1][t.e[1]], p2 = pw[2][t.e[2]];
    f += Real(t.c) * p0 * p1 * p2;
    if (!g) continue;
    if (t.e[0]) g[0] += Real(t.c) * t.e[0] * pw[0][t.e[0] - 1] * p1 * p2;
    if (t.e[1]) g[1] += Real(t.c) * t.e[1] * p0 * pw[1][t.e[1] - 1] * p2;
    if (a == 3 && t.e[2]) g[2] += Real(t.c) * t.e[2] * p0 * p1 * pw[2][t.e[2] - 1];
  }
  return f;
}

// The Hessian in long double.
void hessian(const std::vector<Term>& terms, int a, int n, const long double* x, long double h[3][3]) {
  long double pw[3][dfp::kMaxDegree + 1];
  for (int k = 0; k < 3; ++k) {
    pw[k][0] = 1;
    for (int e = 1; e <= n; ++e) pw[k][e] = k < a ? pw[k][e - 1] * x[k] : 0;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) h[i][j] = 0;
  for (const Term& t : terms)
    for (int i = 0; i < a; ++i)
      for (int j = i; j < a; ++j) {
        int e[3] = {t.e[0], t.e[1], t.e[2]};
        long double v = t.c;
        v *= e[i]--;
        if (e[i] < 0) continue;
        v *= e[j]--;
        if (e[j] < 0) continue;
        h[i][j] += v * pw[0][e[0]] * pw[1][e[1]] * pw[2][e[2]];
      }
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < i; ++j) h[i][j] = h[j][i];
}

// Solves h s = r (a <= 3) by Gaussian elimination with partial pivoting.
bool solve(long double h[3][3], long double* r, int a) {
  for (int c = 0; c < a; ++c) {
    int p = c;
    for (int i = c + 1; i < a; ++i)
      if (std::fabs(h[i][c]) > std::fabs(h[p][c])) p = i;
    if (h[p][c] == 0) return false;
    std::swap(h[p], h[c]);
    std::swap(r[p], r[c]);
    for (int i = c + 1; i < a; ++i) {
      const long double m = h[i][c] / h[c][c];
      for (int j = c; j < a; ++j) h[i][j] -= m * h[c][j];
      r[i] -= m * r[c];
    }
  }
  for (int i = a - 1; i >= 0; --i) {
    for (int j = i + 1; j < a; ++j) r[i] -= h[i][j] * r[j];
    r[i] /= h[i][i];
  }
  return true;
}

// The reference minimiser: Newton's method in long double from x.
std::array<double, 3> reference_minimiser(const PeerProblem& p, const double* from) {
  long double x[3] = {from[0], from[1], p.a == 3 ? from[2] : 0.0};
  for (int it = 0; it < 100; ++it) {
    long double g[3] = {}, h[3][3];
    value_and_gradient<long double>(p.terms, p.a, p.n, x, g);
    hessian(p.terms, p.a, p.n, x, h);
    if (!solve(h, g, p.a)) break;
    long double size = 1, step = 0;
    for (int k = 0; k < p.a; ++k) {
      x[k] -= g[k];
      size = std::max(size, std::fabs(x[k]));
      step = std::max(step, std::fabs(g[k]));
    }
    if (step <= 1e-17L * size) break;
  }
  return {double(x[0]), double(x[1]), double(x[2])};
}

double distance(const double* x, const std::array<double, 3>& ref, int a) {
  double size = 1, err = 0;
  for (int k = 0; k < a; ++k) {
    size = std::max(size, std::fabs(ref[k]));
    err = std::max(err, std::fabs(x[k] - ref[k]));
  }
  return std::isfinite(err) ? err / size : HUGE_VAL;
}

// ---------------------------------------------------------------------------
// The peers.

double gsl_f(const gsl_vector* v, void* params) {
  auto* p = static_cast<PeerProblem*>(params);
  ++p->evaluations;
  double x[3] = {};
  for (int k = 0; k < p->a; ++k) x[k] = gsl_vector_get(v, k);
  return value_and_gradient<double>(p->terms, p->a, p->n, x, nullptr);
}

void gsl_fdf(const gsl_vector* v, void* params, double* f, gsl_vector* grad) {
  auto* p = static_cast<PeerProblem*>(params);
  ++p->evaluations;
  double x[3] = {}, g[3] = {};
  for (int k = 0; k < p->a; ++k) x[k] = gsl_vector_get(v, k);
  const double value = value_and_gradient<double>(p->terms, p->a, p->n, x, g);
  if (f) *f = value;
  for (int k = 0; k < p->a; ++k) gsl_vector_set(grad, k, g[k]);
}

void gsl_df(const gsl_vector* v, void* params, gsl_vector* grad) { gsl_fdf(v, params, nullptr, grad); }

struct Gsl {
  gsl_multimin_fdfminimizer* s = nullptr;
  gsl_vector* x0 = nullptr;
  explicit Gsl(int a)
      : s(gsl_multimin_fdfminimizer_alloc(gsl_multimin_fdfminimizer_vector_bfgs2, a)), x0(gsl_vector_calloc(a)) {}
  ~Gsl() {
    gsl_multimin_fdfminimizer_free(s);
    gsl_vector_free(x0);
  }
  Gsl(const Gsl&) = delete;
  Gsl& operator=(const Gsl&) = delete;

  void run(PeerProblem& p, double* x) {
    gsl_multimin_function_fdf fn{&gsl_f, &gsl_df, &gsl_fdf, std::size_t(p.a), &p};
    gsl_vector_set_zero(x0);
    gsl_multimin_fdfminimizer_set(s, &fn, x0, 0.01, 0.1);
    int status = GSL_CONTINUE;
    for (int it = 0; it < kGslIterations && status == GSL_CONTINUE; ++it) {
      if (gsl_multimin_fdfminimizer_iterate(s) != GSL_SUCCESS) break;
      status = gsl_multimin_test_gradient(s->gradient, kGslGradientTolerance);
    }
    for (int k = 0; k < p.a; ++k) x[k] = gsl_vector_get(s->x, k);
  }
};

double nlopt_f(unsigned, const double* x, double* g, void* data) {
  auto* p = static_cast<PeerProblem*>(data);
  ++p->evaluations;
  return value_and_gradient<double>(p->terms, p->a, p->n, x, g);
}

struct Nlopt {
  nlopt_opt opt;
  explicit Nlopt(int a) : opt(nlopt_create(NLOPT_LD_LBFGS, unsigned(a))) {
    nlopt_set_xtol_rel(opt, kNloptXtolRel);
    nlopt_set_maxeval(opt, kNloptEvaluations);
  }
  ~Nlopt() { nlopt_destroy(opt); }
  Nlopt(const Nlopt&) = delete;
  Nlopt& operator=(const Nlopt&) = delete;

  void prepare(PeerProblem& p) { nlopt_set_min_objective(opt, &nlopt_f, &p); }
  void run(PeerProblem& p, double* x) {
    for (int k = 0; k < 3; ++k) x[k] = 0;
    double f = 0;
    nlopt_optimize(opt, x, &f);
    (void)p;
  }
};

// ---------------------------------------------------------------------------

struct Outcome {
  double micros[kSolvers] = {};
  double ratio[kSolvers] = {};
  long evaluations[kSolvers] = {};
  double error[kSolvers] = {};
};

struct Group {
  int a, n;
  std::vector<Outcome> problems;
};

Outcome measure(const dfp::bench::Problem& pr, int repetitions, Gsl& gsl, Nlopt& nlopt) {
  const dfp::Problem problem = dfp::bench::run_problem(pr);
  PeerProblem peer = peer_problem(pr);
  nlopt.prepare(peer);
  const dfp::RunOptions plain;
  dfp::RunOptions observed, descent;
  observed.observer = [](const dfp::StepReport&) {};
  descent.certify = false;
  double end[kSolvers][3] = {};
  std::vector<double> times[kSolvers];
  Outcome out;
  for (int r = 0; r < repetitions; ++r)
    for (int j = 0; j < kSolvers; ++j) {
      const int solver = (j + r) % kSolvers;
      peer.evaluations = 0;
      dfp::RunResult result;
      const Clock::time_point t0 = Clock::now();
      switch (solver) {
        case 0: result = dfp::minimise(problem, plain); break;
        case 1: result = dfp::minimise(problem, observed); break;
        case 2: result = dfp::minimise(problem, descent); break;
        case kGsl: gsl.run(peer, end[kGsl]); break;
        default: nlopt.run(peer, end[kNlopt]); break;
      }
      const Clock::time_point t1 = Clock::now();
      times[solver].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      if (solver < kGsl) {
        for (int k = 0; k < pr.a; ++k) end[solver][k] = solver == 2 ? double(result.x[k]) : result.refined_x[k];
        out.evaluations[solver] = result.evaluations.f + result.evaluations.gradient;
      } else {
        out.evaluations[solver] = peer.evaluations;
      }
    }
  // The reference from the end point with the least F in long double.
  int best = 0;
  long double best_f = HUGE_VALL;
  for (int s = 0; s < kSolvers; ++s) {
    const long double x[3] = {end[s][0], end[s][1], end[s][2]};
    const long double f = value_and_gradient<long double>(peer.terms, pr.a, pr.n, x, nullptr);
    if (f < best_f) {
      best_f = f;
      best = s;
    }
  }
  const std::array<double, 3> ref = reference_minimiser(peer, end[best]);
  for (int s = 0; s < kSolvers; ++s) {
    out.micros[s] = median(times[s]);
    out.error[s] = distance(end[s], ref, pr.a);
  }
  for (int s = 0; s < kSolvers; ++s) out.ratio[s] = out.micros[s] / out.micros[0];
  // The reference against the minimiser the problem was built around.
  const double built = distance(pr.xstar, ref, pr.a);
  if (!(built <= 1e-9)) std::fprintf(stderr, "peer_bench: reference %.3g from the built minimiser\n", built);
  return out;
}

double fraction(const std::vector<Outcome>& v, int s, double within) {
  long count = 0;
  for (const Outcome& o : v) count += o.error[s] <= within;
  return v.empty() ? 0 : double(count) / double(v.size());
}

template <class F>
double median_of(const std::vector<Outcome>& v, F field) {
  std::vector<double> x;
  for (const Outcome& o : v) x.push_back(field(o));
  return median(x);
}

void print_row(const char* label, const std::vector<Outcome>& v) {
  std::printf("%-5s", label);
  for (int s = 0; s < kSolvers; ++s) {
    std::printf(" | %7.2f %5.2f %5.0f %4.0f%% %4.0f%%", median_of(v, [s](const Outcome& o) { return o.micros[s]; }),
                median_of(v, [s](const Outcome& o) { return o.ratio[s]; }),
                median_of(v, [s](const Outcome& o) { return double(o.evaluations[s]); }),
                100 * fraction(v, s, 1e-9), 100 * fraction(v, s, 1e-6));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  gsl_set_error_handler_off();
  std::vector<Group> groups;
  for (int a : {2, 3}) {
    Gsl gsl(a);
    Nlopt nlopt(a);
    for (int n : {2, 4, 6}) {
      std::mt19937 rng(198u + 10u * a + n);  // BM_SeededSet's seed
      Group group{a, n, {}};
      for (int i = 0; i < kSetPerGroup; ++i)
        group.problems.push_back(measure(dfp::bench::bounded_below(rng, a, n), repetitions, gsl, nlopt));
      groups.push_back(group);
    }
  }
  std::printf("198 seeded bounded-below problems from the origin, median of %d interleaved runs each\n",
              repetitions);
  std::printf("%-5s", "a,n");
  for (int s = 0; s < kSolvers; ++s) std::printf(" | %-33s", kSolverNames[s]);
  std::printf("\n%-5s", "");
  for (int s = 0; s < kSolvers; ++s) std::printf(" | %7s %5s %5s %5s %5s", "us", "ratio", "evals", "1e-9", "1e-6");
  std::printf("\n");
  std::vector<Outcome> all;
  for (const Group& g : groups) {
    char label[8];
    std::snprintf(label, sizeof label, "%d,%d", g.a, g.n);
    print_row(label, g.problems);
    all.insert(all.end(), g.problems.begin(), g.problems.end());
  }
  print_row("all", all);
  // Cost growth from the cheapest group to the dearest, per solver.
  std::printf("growth (2,2) -> (3,6) of the median time:");
  for (int s = 0; s < kSolvers; ++s) {
    const auto t = [s](const Outcome& o) { return o.micros[s]; };
    std::printf(" %s %.2fx", kSolverNames[s], median_of(groups.back().problems, t) / median_of(groups.front().problems, t));
  }
  std::printf("\n");
  return 0;
}
