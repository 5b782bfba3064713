// The run API: minimise with its own start, options, trace sink and observer.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <dfp/driver.h>
#include "bench/problems.h"
#include "support.h"

namespace dfp {
namespace {

void append_to(void* self, const char* bytes, std::size_t size) {
  static_cast<std::string*>(self)->append(bytes, size);
}

Problem problem_of(const float* coef, int n, int a) {
  Problem p;
  p.a = a;
  p.n = n;
  for (int i = 0; i < layout_length(n, a); ++i) p.coef[i] = coef[i];
  return p;
}

// The DFP iteration alone, so results compare with opt_dfp's.
RunOptions dfp_only() {
  RunOptions o;
  o.certify = false;
  return o;
}

constexpr float kBuiltin[10] = {28, -6.5f, -6, -5.5f, 1, 0, 1, 1, 0, 1};

// ---------------------------------------------------------------------------
// The same run as opt_dfp

TEST(Minimise, FromTheOriginRepeatsOptDfpBitForBitAndByteForByte) {
  std::mt19937 rng(2024);
  for (int a : {2, 3}) {
    for (int n : {2, 4, 6}) {
      for (int i = 0; i < 6; ++i) {
        const auto pr = i % 2 ? bench::sum_of_squares(rng, a, n) : bench::bounded_below(rng, a, n);
        const float eps = i < 3 ? 1e-4f : 0.05f;
        float xd[kPointDirectionSlots] = {};
        RunResult classic;
        std::string classic_trace;
        {
          ScopedTraceWriter to(&append_to, &classic_trace);
          opt_dfp(xd, pr.coef.data(), eps, n, a, &classic);
        }
        std::string trace;
        RunOptions o = dfp_only();
        o.eps = eps;
        o.trace = {&append_to, &trace};
        const RunResult r = minimise(problem_of(pr.coef.data(), n, a), o);
        ASSERT_EQ(trace, classic_trace) << a << " " << n << " " << i;
        EXPECT_EQ(r.cycle, classic.cycle);
        EXPECT_EQ(r.ending, classic.ending);
        EXPECT_EQ(r.steps, classic.steps);
        EXPECT_EQ(std::memcmp(&r.f, &classic.f, sizeof r.f), 0);
        for (int j = 0; j < a; ++j) {
          EXPECT_EQ(std::memcmp(&r.x[j], &xd[j], sizeof(float)), 0) << j;
          EXPECT_EQ(std::memcmp(&r.x[j], &classic.x[j], sizeof(float)), 0) << j;
        }
      }
    }
  }
}

TEST(Minimise, CountsItsWork) {
  // The built-in problem: three steps, then a fourth pass whose direction
  // test ends the run (three iteration lines in its trace). Watched, F is
  // formed once before each of the four passes and once after each step; the
  // gradient at the origin and after each step; degree 2 never reaches the
  // root finder. Unwatched, F comes with each gradient and is carried to the
  // next pass: four of each.
  RunOptions watched_builtin = dfp_only();
  watched_builtin.observer = [](const StepReport&) {};
  const RunResult r = minimise(problem_of(kBuiltin, 2, 3), watched_builtin);
  EXPECT_EQ(r.ending, DfpEnding::direction_test);
  EXPECT_EQ(r.steps, 3);
  EXPECT_EQ(r.evaluations.f, 7);
  EXPECT_EQ(r.evaluations.gradient, 4);
  EXPECT_EQ(r.evaluations.line_search, 3);
  EXPECT_EQ(r.evaluations.root_finder, 0);
  const RunResult b = minimise(problem_of(kBuiltin, 2, 3), dfp_only());
  EXPECT_EQ(b.ending, DfpEnding::direction_test);
  EXPECT_EQ(b.steps, 3);
  EXPECT_EQ(b.evaluations.f, 4);
  EXPECT_EQ(b.evaluations.gradient, 4);
  EXPECT_EQ(b.evaluations.line_search, 3);
  // The minimiser (2.5, 3, 1.5) where F = 6.75 and the gradient vanishes.
  EXPECT_NEAR(r.x[0], 2.5, 1e-5);
  EXPECT_NEAR(r.x[1], 3, 1e-5);
  EXPECT_NEAR(r.x[2], 1.5, 1e-5);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.g[j], 0, 1e-4);
  // A quartic: every line derivative is a cubic, factorised once per search
  // in a watched run; an unwatched run's line search in double calls no
  // root finder.
  const float quartic[15] = {1, -4, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};  // 1 - 4 x0 + x0^4 + x1^4
  RunOptions watched = dfp_only();
  watched.observer = [](const StepReport&) {};
  const RunResult q = minimise(problem_of(quartic, 4, 2), watched);
  EXPECT_GT(q.evaluations.line_search, 0);
  EXPECT_EQ(q.evaluations.root_finder, q.evaluations.line_search);
  const RunResult u = minimise(problem_of(quartic, 4, 2), dfp_only());
  EXPECT_GT(u.evaluations.line_search, 0);
  EXPECT_EQ(u.evaluations.root_finder, 0);
}

// An unwatched run (no trace, no observer) takes the line search in double;
// it may end on another float point, but refinement reaches the same point
// and certifies the same kind as the watched run, whose arithmetic is opt_dfp's.
TEST(Minimise, UnwatchedRunsCertifyWhatWatchedRunsCertify) {
  std::mt19937 rng(2323);
  for (int a : {2, 3}) {
    for (int n : {2, 4, 6}) {
      for (int i = 0; i < 20; ++i) {
        const auto pr = i % 2 ? bench::sum_of_squares(rng, a, n) : bench::bounded_below(rng, a, n);
        const Problem problem = bench::run_problem(pr);
        RunOptions watched;
        watched.eps = i < 10 ? 1e-4f : 0.05f;
        RunOptions unwatched = watched;
        watched.observer = [](const StepReport&) {};
        const RunResult w = minimise(problem, watched), u = minimise(problem, unwatched);
        ASSERT_TRUE(w.certified && u.certified);
        EXPECT_EQ(u.kind, w.kind) << a << " " << n << " " << i;
        double size = 1;
        for (int j = 0; j < a; ++j) size = std::fmax(size, std::fabs(w.refined_x[j]));
        for (int j = 0; j < a; ++j) EXPECT_NEAR(u.refined_x[j], w.refined_x[j], 1e-9 * size) << a << n << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Its own start, bound, sink and observer

// Hostile coefficients (magnitudes 1e-30 .. 1e30, zero entries, values at
// the negligible threshold, starts far out): an unwatched run's evaluations
// and line search in double end every run, on an ending that says what
// happened, and claim a minimum only where the float run's own tests passed
// on a finite gradient.
TEST(Minimise, UnwatchedRunsOfHostileCoefficientsEndAndSayHow) {
  std::mt19937 rng(2326);
  std::uniform_real_distribution<double> exponent(-30, 30), unit(-1, 1);
  for (int i = 0; i < 600; ++i) {
    const int a = 2 + i % 2, n = 1 + i % 6;
    Problem p;
    p.a = a;
    p.n = n;
    for (int k = 0; k < layout_length(n, a); ++k) {
      const int kind = int(rng() % 4);
      p.coef[k] = kind == 0 ? 0.0f : kind == 1 ? (unit(rng) < 0 ? -0.001f : 0.001f)
                                               : float(unit(rng) * std::pow(10.0, exponent(rng)));
    }
    RunOptions o;
    o.certify = i % 4 < 2;  // half of them with the work in double after the descent
    o.eps = i % 2 ? 0.05f : 1e-4f;
    for (int j = 0; j < a; ++j) o.start[j] = i % 3 == 0 ? float(unit(rng) * 1e6) : 0.0f;
    const RunResult r = minimise(p, o);
    EXPECT_NE(r.ending, DfpEnding::invalid_arguments) << i;
    EXPECT_NE(r.ending, DfpEnding::no_memory) << i;
    // The bound holds for each descent; steps count over the continuations.
    EXPECT_LE(r.steps, dfp_step_bound(a) * (1 + r.continuations)) << i;
    if (reached_minimum(r) && !r.certified) {
      for (int j = 0; j < a; ++j) EXPECT_TRUE(std::isfinite(r.g[j])) << i;
    }
    if (reached_minimum(r) && r.certified) {
      for (int j = 0; j < a; ++j) EXPECT_TRUE(std::isfinite(r.refined_x[j])) << i;
    }
  }
}

TEST(Minimise, FromAGivenStartLeavesASaddleAtTheOrigin) {
  // F = (x0^2 - 1)^2 + x1^2 = 1 - 2 x0^2 + x0^4 + x1^2: the origin is a saddle
  // (g = 0), the minima are (+-1, 0) with F = 0.
  float coef[15] = {};
  coef[monomial_index(2, 0, 0, 0)] = 1;
  coef[monomial_index(2, 2, 0, 0)] = -2;
  coef[monomial_index(2, 4, 0, 0)] = 1;
  coef[monomial_index(2, 0, 2, 0)] = 1;
  const Problem p = problem_of(coef, 4, 2);
  RunOptions o = dfp_only();
  o.eps = 1e-4f;
  const RunResult at_origin = minimise(p, o);
  EXPECT_EQ(at_origin.steps, 0);
  o.start = {0.5f, 0.3f};
  const RunResult r = minimise(p, o);
  EXPECT_GT(r.steps, 0);
  EXPECT_NEAR(r.x[0], 1, 1e-3);
  EXPECT_NEAR(r.x[1], 0, 1e-3);
  o.start = {-0.5f, 0.3f};
  EXPECT_NEAR(minimise(p, o).x[0], -1, 1e-3);
}

TEST(Minimise, StopsAtItsOwnStepBoundAndSaysSo) {
  // Rosenbrock (1 - x0)^2 + 10 (x1 - x0^2)^2 takes more than three steps.
  float coef[15] = {};
  coef[0] = 1;
  coef[monomial_index(2, 1, 0, 0)] = -2;
  coef[monomial_index(2, 2, 0, 0)] = 1;
  coef[monomial_index(2, 0, 2, 0)] = 10;
  coef[monomial_index(2, 2, 1, 0)] = -20;
  coef[monomial_index(2, 4, 0, 0)] = 10;
  std::string trace;
  RunOptions o = dfp_only();
  o.eps = 1e-6f;
  o.step_bound = 3;
  o.trace = {&append_to, &trace};
  const RunResult r = minimise(problem_of(coef, 4, 2), o);
  EXPECT_EQ(r.ending, DfpEnding::pass_bound);
  EXPECT_EQ(r.cycle, 0);
  EXPECT_EQ(r.steps, 3);
  const std::string tail = test::cp1251_of("\n\t Достигнут предел числа итераций 3\n");
  ASSERT_GE(trace.size(), tail.size());
  EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail);
  EXPECT_FALSE(reached_minimum(r));
}

TEST(Minimise, TraceGoesOnlyToItsSinkAndTheThreadWriterIsRestored) {
  test::TraceCapture thread_writer;
  std::string trace;
  RunOptions o = dfp_only();
  o.trace = {&append_to, &trace};
  minimise(problem_of(kBuiltin, 2, 3), o);
  EXPECT_EQ(thread_writer.bytes(), "");
  std::string classic;
  {
    ScopedTraceWriter to(&append_to, &classic);
    solve_builtin_problem();
  }
  EXPECT_EQ(trace, classic);
  // No sink: nothing anywhere, and the thread's writer is the capture again.
  minimise(problem_of(kBuiltin, 2, 3), dfp_only());
  EXPECT_EQ(thread_writer.bytes(), "");
  trace_writer()(trace_context(), "x", 1);
  EXPECT_EQ(thread_writer.bytes(), "x");
}

TEST(Minimise, ObserverSeesEveryStepAsTheTraceShowsIt) {
  struct Seen {
    long step;
    int k;
    float al, f0, f1;
    std::vector<float> x, s, H;
  };
  std::vector<Seen> seen;
  RunOptions o = dfp_only();
  o.observer = [&](const StepReport& r) {
    seen.push_back({r.step, r.k, r.al, r.f0, r.f1, {r.x, r.x + r.a}, {r.s, r.s + r.a},
                    {r.H, r.H + r.a * r.a}});
  };
  const RunResult r = minimise(problem_of(kBuiltin, 2, 3), o);
  ASSERT_EQ(static_cast<long>(seen.size()), r.steps);
  float x[3] = {0, 0, 0};
  float f = 28;  // F at the origin is the constant
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].step, long(i + 1));
    EXPECT_EQ(seen[i].k, int(i % 3) + 1) << "the cycle restarts after every third step";
    EXPECT_EQ(seen[i].f0, f);
    EXPECT_LT(seen[i].f1, seen[i].f0);
    // Each point is the last one moved by the step, rounded to float.
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(seen[i].x[j], float(double(x[j]) + seen[i].s[j])) << i << " " << j;
      x[j] = seen[i].x[j];
    }
    // H stays symmetric under the update, up to float rounding.
    EXPECT_NEAR(seen[i].H[1], seen[i].H[3], 1e-5);
    f = seen[i].f1;
  }
  for (int j = 0; j < 3; ++j) EXPECT_EQ(x[j], r.x[j]);
  EXPECT_EQ(f, r.f);
}

// ---------------------------------------------------------------------------
// Refusals and mends

TEST(Minimise, RefusesBadProblemsAndOptionsUpFrontWithoutTrace) {
  struct Case {
    const char* field;
    void (*spoil)(Problem&, RunOptions&);
  };
  const Case cases[] = {
      {"a", [](Problem& p, RunOptions&) { p.a = 4; }},
      {"n", [](Problem& p, RunOptions&) { p.n = 7; }},
      {"n", [](Problem& p, RunOptions&) { p.n = 0; }},
      {"start", [](Problem&, RunOptions& o) { o.start[1] = std::nanf(""); }},
      {"start", [](Problem&, RunOptions& o) { o.start[2] = INFINITY; }},
      {"eps", [](Problem&, RunOptions& o) { o.eps = 0; }},
      {"eps", [](Problem&, RunOptions& o) { o.eps = -1; }},
      {"eps", [](Problem&, RunOptions& o) { o.eps = INFINITY; }},
      {"eps", [](Problem&, RunOptions& o) { o.eps = std::nanf(""); }},
      {"step_bound", [](Problem&, RunOptions& o) { o.step_bound = -1; }},
      {"step_bound", [](Problem&, RunOptions& o) { o.step_bound = kMaxStepBound + 1; }},
      {"max_continuations", [](Problem&, RunOptions& o) { o.max_continuations = -1; }},
      {"max_continuations", [](Problem&, RunOptions& o) { o.max_continuations = kMaxContinuations + 1; }},
  };
  for (const Case& c : cases) {
    Problem p = problem_of(kBuiltin, 2, 3);
    std::string trace;
    RunOptions o;
    o.trace = {&append_to, &trace};
    c.spoil(p, o);
    const std::string message = check_run_options(p, o).message;
    EXPECT_EQ(message.rfind(c.field, 0), 0u) << message;
    const RunResult r = minimise(p, o);
    EXPECT_EQ(r.ending, DfpEnding::invalid_arguments) << c.field;
    EXPECT_EQ(trace, "") << c.field;
    EXPECT_FALSE(reached_minimum(r));
  }
  EXPECT_TRUE(check_run_options(problem_of(kBuiltin, 2, 3), RunOptions{}).ok());
}

TEST(Minimise, GradientThatIsNotFiniteEndsTheRunAsNonFinite) {
  // F = 2e38 x0^2 + (x1 - 1)^2: d/dx0 brings down 4e38, beyond the float
  // range, so the gradient at the origin is NaN (inf times 0). amax would
  // pass the NaN over and the direction test would end the run at (0, 0).
  const float coef[6] = {1, 0, -2, 2e38f, 0, 1};
  float xd[kPointDirectionSlots] = {};
  std::string trace;
  RunResult r;
  {
    ScopedTraceWriter to(&append_to, &trace);
    EXPECT_EQ(opt_dfp(xd, coef, 0.05f, 2, 2, &r), 0);
  }
  EXPECT_EQ(r.ending, DfpEnding::non_finite);
  EXPECT_EQ(r.steps, 0);
  EXPECT_FALSE(reached_minimum(r));
  EXPECT_EQ(trace.find(test::cp1251_of("Решение")), std::string::npos) << "no step was taken";
}

// ---------------------------------------------------------------------------
// The programs' standard output

int status_of(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Programs, OutputThatCannotBeWrittenIsAnErrorNotASuccess) {
  const std::string err = testing::TempDir() + "/run_test_err.txt";
  EXPECT_EQ(status_of(std::string(DFP_PROGRAM) + " > /dev/full 2> " + err), 3);
  std::FILE* f = std::fopen(err.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_NE(std::string(line).find("dfp: cannot write standard output"), std::string::npos) << line;
  EXPECT_EQ(status_of(std::string(DFP_SOLVE_PROGRAM) + " \"x0^2+x1^2\" > /dev/full 2>/dev/null"), 3);
  EXPECT_EQ(status_of(std::string(DFP_PROGRAM) + " > /dev/null"), 0);
}

}  // namespace
}  // namespace dfp

namespace dfp {
namespace {

// ---------------------------------------------------------------------------
// Certified runs: refinement in double, classification, stepping off

using test::Term;

double distance(const std::array<double, kMaxVariables>& x, std::initializer_list<double> want) {
  double d = 0;
  int j = 0;
  for (double w : want) d = std::fmax(d, std::fabs(x[j++] - w));
  return d;
}

TEST(CertifiedRun, MaximumIsSteppedOffAndFoundUnbounded) {
  // -(x0 - 1)^2 - (x1 - 1)^2: the closed form of degree 2 goes straight to
  // the maximum (1, 1); from there F falls without bound along every line.
  const Problem p = test::problem_of_terms(2, 2, {{-2, 0, 0, 0}, {2, 1, 0, 0}, {2, 0, 1, 0}, {-1, 2, 0, 0}, {-1, 0, 2, 0}});
  const RunResult r = minimise(p);
  EXPECT_TRUE(r.certified);
  EXPECT_TRUE(r.unbounded);
  EXPECT_FALSE(reached_minimum(r));
  double norm = 0;
  for (int j = 0; j < 2; ++j) norm += r.unbounded_direction[j] * r.unbounded_direction[j];
  EXPECT_NEAR(norm, 1, 1e-12) << "a unit direction";
}

TEST(CertifiedRun, SaddleIsSteppedOffAlongNegativeCurvature) {
  // x0^2 - x1^2 + x1: the stationary point (0, 0.5) is a saddle, F = 0.25,
  // and F falls without bound along x1.
  const Problem p = test::problem_of_terms(2, 2, {{1, 2, 0, 0}, {-1, 0, 2, 0}, {1, 0, 1, 0}});
  const RunResult r = minimise(p);
  EXPECT_TRUE(r.unbounded);
  EXPECT_NEAR(std::fabs(r.unbounded_direction[1]), 1, 1e-9);
  EXPECT_NEAR(r.unbounded_direction[0], 0, 1e-9);
  EXPECT_FALSE(reached_minimum(r));
}

TEST(CertifiedRun, SixHumpCamelFromItsSaddleAtTheOriginReachesAGlobalMinimum) {
  // (4 - 2.1 x0^2 + x0^4/3) x0^2 + x0 x1 + (-4 + 4 x1^2) x1^2: g(0) = 0 and
  // the origin is a saddle; the two global minima are +-(0.0898, -0.7126)
  // with F = -1.0316 (the literature's values).
  const Problem p =
      test::problem_of_terms(2, 6, {{4, 2, 0, 0}, {-2.1, 4, 0, 0}, {1.0 / 3, 6, 0, 0}, {1, 1, 1, 0}, {-4, 0, 2, 0}, {4, 0, 4, 0}});
  RunOptions o;
  const RunResult r = minimise(p, o);
  EXPECT_TRUE(reached_minimum(r));
  EXPECT_EQ(r.kind, PointKind::strict_minimum);
  EXPECT_GE(r.continuations, 1);
  const double s = r.refined_x[0] > 0 ? 1 : -1;
  EXPECT_NEAR(r.refined_x[0], s * 0.0898, 1e-4);
  EXPECT_NEAR(r.refined_x[1], -s * 0.7126, 1e-4);
  EXPECT_NEAR(r.refined_f, -1.0316, 1e-4);
}

TEST(CertifiedRun, TheOriginThatIsAMaximumOrASaddleIsLeft) {
  // -x0^2 - x1^2: unbounded. x0^6 + x1^6 - x0 x1 + x2^4: the origin is a
  // saddle; the minima are x0 = x1 = +-6^(-1/4) (6 t^5 = t), x2 = 0, where
  // the Hessian is singular along x2 (x2^4): a degenerate minimum.
  const RunResult down = minimise(test::problem_of_terms(2, 2, {{-1, 2, 0, 0}, {-1, 0, 2, 0}}));
  EXPECT_TRUE(down.unbounded);
  EXPECT_FALSE(reached_minimum(down));
  const RunResult r = minimise(test::problem_of_terms(3, 6, {{1, 6, 0, 0}, {1, 0, 6, 0}, {-1, 1, 1, 0}, {1, 0, 0, 4}}));
  EXPECT_TRUE(reached_minimum(r));
  EXPECT_EQ(r.kind, PointKind::degenerate_minimum);
  const double t = std::pow(6.0, -0.25);
  const double s = r.refined_x[0] > 0 ? 1 : -1;
  EXPECT_LT(distance(r.refined_x, {s * t, s * t, 0}), 1e-3) << "x2 converges slowly along x2^4";
}

TEST(CertifiedRun, DegeneratePointThatFallsOnlyOffItsAxesIsLeft) {
  // x0^4 + x1^4 + x2^4 - x0 x1 x2: at the origin g = 0 and H = 0, and F
  // rises along every axis but falls along (1, 1, 1): 3 t^4 - t^3. The minima
  // have |x_k| = 1/4 (4 t^3 = t^2 on the diagonal) and F = 3/256 - 1/64 = -1/256.
  const Problem p = test::problem_of_terms(3, 4, {{1, 4, 0, 0}, {1, 0, 4, 0}, {1, 0, 0, 4}, {-1, 1, 1, 1}});
  const RunResult r = minimise(p);
  EXPECT_TRUE(reached_minimum(r));
  EXPECT_EQ(r.kind, PointKind::strict_minimum);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(std::fabs(r.refined_x[j]), 0.25, 1e-12) << j;
  EXPECT_NEAR(r.refined_f, -1.0 / 256, 1e-15);
}

TEST(CertifiedRun, ShallowQuadraticEndingAtItsStartIsRefinedToItsMinimum) {
  // 0.26 ((x0-1)^2 + (x1-1)^2) - 0.48 (x0-1)(x1-1): eigenvalues 0.04 and 1,
  // minimum (1, 1), F = 0. With eps 0.05 the descent ends at the start.
  const Problem p = test::problem_of_terms(2, 2, {{0.26 * 2 - 0.48, 0, 0, 0}, {-0.52 + 0.48, 1, 0, 0}, {-0.52 + 0.48, 0, 1, 0},
                                      {0.26, 2, 0, 0}, {-0.48, 1, 1, 0}, {0.26, 0, 2, 0}});
  const RunResult r = minimise(p);
  EXPECT_TRUE(reached_minimum(r));
  EXPECT_EQ(r.kind, PointKind::strict_minimum);
  EXPECT_LT(distance(r.refined_x, {1, 1}), 1e-9);
  EXPECT_NEAR(r.eigenvalues[0], 0.04, 1e-12);
  EXPECT_NEAR(r.eigenvalues[1], 1.0, 1e-12);
}

TEST(CertifiedRun, RosenbrockIsRefinedToItsMinimumWithFNotBelowZero) {
  // (1 - x0)^2 + 100 (x1 - x0^2)^2: minimum (1, 1), F = 0.
  const Problem p = test::problem_of_terms(2, 4, {{1, 0, 0, 0}, {-2, 1, 0, 0}, {1, 2, 0, 0}, {100, 0, 2, 0}, {-200, 2, 1, 0},
                                      {100, 4, 0, 0}});
  for (float eps : {0.05f, 1e-6f}) {
    RunOptions o;
    o.eps = eps;
    const RunResult r = minimise(p, o);
    EXPECT_TRUE(reached_minimum(r)) << eps;
    EXPECT_LT(distance(r.refined_x, {1, 1}), 1e-9) << eps;
    EXPECT_GE(r.refined_f, 0) << eps;
  }
}

TEST(CertifiedRun, OverflowingFloatGradientIsRefinedInDouble) {
  // 2e38 x0^2 + (x1 - 1)^2: the float descent (a watched run's) ends
  // non-finite at the origin; in double the minimum (0, 1) is plain.
  const Problem p = test::problem_of_terms(2, 2, {{2e38, 2, 0, 0}, {1, 0, 0, 0}, {-2, 0, 1, 0}, {1, 0, 2, 0}});
  RunOptions watched;
  watched.observer = [](const StepReport&) {};
  const RunResult r = minimise(p, watched);
  EXPECT_EQ(r.ending, DfpEnding::non_finite);
  EXPECT_TRUE(reached_minimum(r));
  EXPECT_LT(distance(r.refined_x, {0, 1}), 1e-9);
  // An unwatched run evaluates in double, where nothing overflows.
  const RunResult u = minimise(p);
  EXPECT_EQ(u.ending, DfpEnding::direction_test);
  EXPECT_TRUE(reached_minimum(u));
  EXPECT_LT(distance(u.refined_x, {0, 1}), 1e-9);
}

TEST(CertifiedRun, ContinuationsAreBoundedAndTheObserverSeesEachOne) {
  const Problem camel =
      test::problem_of_terms(2, 6, {{4, 2, 0, 0}, {-2.1, 4, 0, 0}, {1.0 / 3, 6, 0, 0}, {1, 1, 1, 0}, {-4, 0, 2, 0}, {4, 0, 4, 0}});
  RunOptions o;
  o.max_continuations = 0;
  const RunResult none = minimise(camel, o);
  EXPECT_EQ(none.continuations, 0);
  EXPECT_EQ(none.kind, PointKind::saddle);
  EXPECT_FALSE(reached_minimum(none));
  int last_continuation = 0;
  std::vector<std::array<float, 2>> starts;
  o.max_continuations = 4;
  o.observer = [&](const StepReport& s) {
    if (starts.empty() || s.continuation != last_continuation) starts.push_back({s.start[0], s.start[1]});
    last_continuation = s.continuation;
  };
  const RunResult r = minimise(camel, o);
  EXPECT_EQ(last_continuation, r.continuations);
  // The first descent starts at the origin and takes no step (g = 0 there);
  // the continuation starts off it, along the line the saddle was left by.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0][0] != 0 || starts[0][1] != 0);
}

}  // namespace
}  // namespace dfp
