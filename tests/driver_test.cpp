// The DFP iteration, its trace, amax and the program's entry.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <dfp/driver.h>
#include <dfp/objective.h>
#include "support.h"

namespace dfp {
namespace {

using test::cp1251_of;
using test::TraceCapture;

// F = 28 - 6.5 x0 - 6 x1 - 5.5 x2 + x0^2 + x0 x2 + x1^2 + x2^2, the built-in
// problem after its adjustments: minimum 6.75 at (2.5, 3, 1.5), Hessian
// rows (2, 0, 1), (0, 2, 0), (1, 0, 2).
constexpr float kBuiltin[10] = {28, -6.5f, -6, -5.5f, 1, 0, 1, 1, 0, 1};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct IterationLine {
  unsigned k;
  double al, dlt;
};

std::vector<IterationLine> iteration_lines(const std::string& trace) {
  static const std::regex line(cp1251_of("\n\n\tРешение на ([0-9]+)-ой итерации - al=([^;]+); dlt=([^\n]+)\n"));
  std::vector<IterationLine> out;
  for (std::sregex_iterator it(trace.begin(), trace.end(), line), end; it != end; ++it)
    out.push_back({unsigned(std::stoul((*it)[1])), std::stod((*it)[2]), std::stod((*it)[3])});
  return out;
}

// The rows of every direction matrix printed, as numbers.
std::vector<std::vector<double>> printed_matrices(const std::string& trace, int a) {
  const std::string heading = cp1251_of("Матрица направления - H(3,3) \n");
  std::vector<std::vector<double>> out;
  for (std::size_t at = trace.find(heading); at != std::string::npos; at = trace.find(heading, at + 1)) {
    std::istringstream rows(trace.substr(at + heading.size()));
    std::vector<double> h(a * a);
    for (double& v : h) rows >> v;
    out.push_back(h);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The built-in run

class BuiltinRun : public test::WorkMemoryTest {};

TEST_F(BuiltinRun, ReachesTheMinimumInThreeStepsAndReturnsOne) {
  TraceCapture out;
  float coef[16] = {28, -6.5f, -6, -5.5f, 1, 0, 1, 1, 0, 1};
  float xd[kPointDirectionSlots] = {7, 7, 7};  // the run starts at the origin whatever is stored
  RunResult summary;
  EXPECT_EQ(opt_dfp(xd, coef, 0.05f, 2, 3, &summary), 1);
  EXPECT_EQ(summary.ending, DfpEnding::direction_test);
  EXPECT_EQ(summary.steps, 3);
  EXPECT_NEAR(xd[0], 2.5, 1e-5);
  EXPECT_NEAR(xd[1], 3.0, 1e-5);
  EXPECT_NEAR(xd[2], 1.5, 1e-5);
  EXPECT_NEAR(summary.f, 6.75, 1e-5);

  const std::vector<IterationLine> lines = iteration_lines(out.bytes());
  ASSERT_EQ(lines.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(lines[i].k, i + 1);
  // Along d = g = (-6.5, -6, -5.5): P(s) = 108.5 s + 144.25 s^2 from the origin.
  EXPECT_NEAR(lines[0].al, 108.5 / 288.5, 5e-4);
  EXPECT_EQ(lines[0].dlt, 1);
  EXPECT_EQ(lines[1].dlt, 1);  // every coordinate changed by all of itself

  // After the third update H is the inverse Hessian.
  const auto matrices = printed_matrices(out.bytes(), 3);
  ASSERT_EQ(matrices.size(), 3u);
  const double inverse[9] = {2.0 / 3, 0, -1.0 / 3, 0, 0.5, 0, -1.0 / 3, 0, 2.0 / 3};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(matrices[2][i], inverse[i], 1e-3) << i;
}

TEST_F(BuiltinRun, TraceIsTheRecordedOneByteForByte) {
  TraceCapture out;
  EXPECT_EQ(solve_builtin_problem(), 1);
  EXPECT_EQ(out.bytes(), cp1251_of(read_file(DFP_GOLDEN_DIR "/builtin_trace.txt")));
}

TEST_F(BuiltinRun, OpeningListsTheProblemAndTheGradientAtTheOrigin) {
  TraceCapture out;
  solve_builtin_problem();
  const std::string opening = cp1251_of(
      "\n\t     Метод Д Ф П \n"
      "\n\t    Коэффициенты функции F(a,x)=     28+\n"
      "   -6.5x(0)+     -6x(1)+   -5.5x(2)+\n"
      "      1      0      1      1      0      1\n"
      "\n\t    Градиент f(x) =     -6.5        -6      -5.5 \n");
  EXPECT_EQ(out.bytes().substr(0, opening.size()), opening);
}

TEST(Program, WritesTheTraceAndExitsWithZero) {
  FILE* p = popen(DFP_PROGRAM_PATH, "r");
  ASSERT_NE(p, nullptr);
  std::string bytes;
  char buf[4096];
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) bytes.append(buf, got);
  const int status = pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(bytes, cp1251_of(read_file(DFP_GOLDEN_DIR "/builtin_trace.txt")));
}

// ---------------------------------------------------------------------------
// Listing

struct ListingCase {
  const char* name;
  int n, a;
  const char* lines;  // the lines after the constant, through the last block
};

TEST(Listing, OneLinePerDegreeBlock) {
  const ListingCase cases[] = {
      {"n = 1", 1, 3, "      1x(0)+      2x(1)+      3x(2)+\n"},
      {"a = 2, n = 3", 3, 2, "      1x(0)+      2x(1)+\n      3      4      5\n      6      7      8      9\n"},
      {"a = 3, n = 3", 3, 3,
       "      1x(0)+      2x(1)+      3x(2)+\n      4      5      6      7      8      9\n"
       "     10     11     12     13     14     15     16     17     18     19\n"},
  };
  for (const ListingCase& c : cases) {
    std::vector<float> coef(layout_length(c.n, c.a));
    for (std::size_t i = 0; i < coef.size(); ++i) coef[i] = float(i);
    float xd[kPointDirectionSlots] = {};
    TraceCapture out;
    opt_dfp(xd, coef.data(), 1.0f, c.n, c.a);  // eps >= 1: listing and gradient only
    const std::string want = cp1251_of("\n\t     Метод Д Ф П \n\n\t    Коэффициенты функции F(a,x)=      0+\n") + c.lines;
    EXPECT_EQ(out.bytes().substr(0, want.size()), want) << c.name;
    const std::string gradient = cp1251_of("\n\t    Градиент f(x) =");
    EXPECT_EQ(out.bytes().substr(want.size(), gradient.size()), gradient) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Loop tests

TEST(Loop, ToleranceOfOneOrMoreStopsAfterTheListing) {
  float xd[kPointDirectionSlots] = {};
  TraceCapture out;
  EXPECT_EQ(opt_dfp(xd, kBuiltin, 1.0f, 2, 3), 1);
  EXPECT_TRUE(iteration_lines(out.bytes()).empty());
  EXPECT_EQ(out.bytes().find(cp1251_of("Матрица")), std::string::npos);
}

TEST(Loop, DirectionTestIsStrict) {
  // a = 2, F = 0.05 x0 + x0^2 + x1^2: at the origin d = g = (0.05, 0), equal to eps.
  const float coef[6] = {1, 0.05f, 0, 1, 0, 1};
  float xd[kPointDirectionSlots] = {};
  TraceCapture out;
  RunResult summary;
  EXPECT_EQ(opt_dfp(xd, coef, 0.05f, 2, 2, &summary), 1);
  EXPECT_EQ(summary.ending, DfpEnding::direction_test);
  EXPECT_EQ(summary.steps, 0);
  EXPECT_TRUE(iteration_lines(out.bytes()).empty());
}

struct ClampCase {
  const char* name;
  float x0_square;  // F = x0 + c x0^2 + x1^2: al = 1 / (2c) along d = (1, 0)
  double al_printed;
  float x0_after;
};

TEST(Loop, StepIsClampedOnlyBeyondOne) {
  const ClampCase cases[] = {
      {"al = 2.5 is applied as 1", 0.2f, 1.0, -1.0f},
      {"al = -3 is applied as +1", -1.0f / 6, 1.0, -1.0f},
      {"al = -0.5 moves by +0.5 d", -1.0f, -0.5, 0.5f},
  };
  for (const ClampCase& c : cases) {
    const float coef[6] = {0, 1, 0, c.x0_square, 0, 1};
    float xd[kPointDirectionSlots] = {};
    TraceCapture out;
    opt_dfp(xd, coef, 0.05f, 2, 2);
    const auto lines = iteration_lines(out.bytes());
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_NEAR(lines[0].al, c.al_printed, 1e-6) << c.name;
    // The first point line: x0, x1, then s0, s1.
    const std::string point = out.bytes().substr(out.bytes().find(" ", out.bytes().find("dlt=")));
    std::istringstream fields(point.substr(point.find('\n') + 1));
    double x0, x1, s0, s1;
    fields >> x0 >> x1 >> s0 >> s1;
    EXPECT_NEAR(x0, c.x0_after, 1e-6) << c.name;
    EXPECT_EQ(x1, 0) << c.name;
    EXPECT_NEAR(s0, c.x0_after, 1e-6) << c.name;
    EXPECT_EQ(s1, 0) << c.name;
  }
}

TEST(Loop, TwoVariablesRestartEverySecondStepAndPrintTwoByTwo) {
  // (x0 - 1)^4 + (x0 - 2 x1)^2: a quartic that takes more than two steps.
  // 1 - 4x0 + 6x0^2 - 4x0^3 + x0^4 + x0^2 - 4 x0 x1 + 4 x1^2
  float coef[15] = {};
  coef[0] = 1;
  coef[1] = -4;
  coef[monomial_index(2, 2, 0, 0)] = 7;
  coef[monomial_index(2, 1, 1, 0)] = -4;
  coef[monomial_index(2, 0, 2, 0)] = 4;
  coef[monomial_index(2, 3, 0, 0)] = -4;
  coef[monomial_index(2, 4, 0, 0)] = 1;
  float xd[kPointDirectionSlots] = {};
  TraceCapture out;
  RunResult summary;
  const int result = opt_dfp(xd, coef, 1e-4f, 4, 2, &summary);
  const auto lines = iteration_lines(out.bytes());
  ASSERT_GE(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].k, i % 2 + 1) << i;
  EXPECT_EQ(result, int(lines.size() % 2 + 1));  // the counter, not a total
  EXPECT_EQ(long(lines.size()), summary.steps);
  // Each matrix is two rows of two "%8.3g  " fields under the H(3,3) heading.
  const std::string heading = cp1251_of("Матрица направления - H(3,3) \n");
  const std::size_t at = out.bytes().find(heading) + heading.size();
  const std::string rows = out.bytes().substr(at, 43);
  EXPECT_EQ(rows[20], '\n');
  EXPECT_EQ(rows[41], '\n');
  EXPECT_EQ(rows[42], '\n') << "the next line of the trace follows the second row";
  EXPECT_NEAR(xd[0], 1.0, 0.05);
  EXPECT_NEAR(xd[1], 0.5, 0.05);
}

// ---------------------------------------------------------------------------
// Mended behaviour

TEST(Loop, EndsAtThePassBound) {
  // The minimiser (-0.4313, 0.00036) has x1 within 0.001 of zero, where the
  // powers of x1 vanish: the iteration cycles about it and only the bound ends it.
  const float coef[6] = {0.1f, 0.44f, -0.035f, 0.51f, -0.08f, 0.68f};
  float xd[kPointDirectionSlots] = {};
  TraceCapture out;
  RunResult summary;
  EXPECT_EQ(opt_dfp(xd, coef, 1e-6f, 2, 2, &summary), 0);
  EXPECT_EQ(summary.ending, DfpEnding::pass_bound);
  EXPECT_EQ(summary.steps, dfp_step_bound(2));
  EXPECT_EQ(long(iteration_lines(out.bytes()).size()), dfp_step_bound(2));
  const std::string message = cp1251_of("\n\t Достигнут предел числа итераций 200\n");
  ASSERT_GE(out.bytes().size(), message.size());
  EXPECT_EQ(out.bytes().substr(out.bytes().size() - message.size()), message);
  EXPECT_NEAR(xd[0], -0.4313, 1e-3);
}

TEST(Loop, NoStepFromAnUpdatedMatrixRestartsFromTheGradient) {
  // Bounded-below quartics and sextics on which an updated H pointed the line
  // search at a side without a stationary point. With H reset the gradient
  // has a descent side, so each run still ends where the gradient is small.
  struct Problem {
    int n;
    std::vector<float> coef;
  };
  const Problem problems[] = {
      {4, {0.39224124f, -1.46647036f, -0.537290871f, 1.48021412f, 0.331539989f, 1.10909522f, -0.131045684f,
           0.428037882f, -0.120606497f, 0.494437963f, 0.0694216341f, -0.142542765f, 0.332864434f,
           -0.214129418f, 0.303340167f}},
      {4, {0.0307718776f, -0.133660093f, -0.245439127f, 0.56641084f, -0.0832496881f, 0.691478729f,
           -0.213923112f, 0.422031373f, -0.623749077f, 0.416310012f, 0.294401407f, -0.509813309f,
           0.84773618f, -0.608727276f, 0.346044481f}},
      {6, {0.508224189f, 0.7336393f, -1.07337153f, 0.443915933f, 0.208322212f, 1.54448318f, 0.241692513f,
           0.341408461f, -0.154868558f, -0.253651202f, 0.506201982f, -0.131457821f, -0.371011049f,
           -0.316859901f, -0.177637145f, 0.311617613f, -0.44192642f, -0.16051434f, -0.261481404f,
           0.248465955f, 0.189150214f, 0.0747315213f, -0.128529653f, 0.0176577494f, -0.115087472f,
           0.173184261f, 0.0600563549f, 0.0944067836f}},
  };
  long restarts = 0;
  for (const Problem& p : problems) {
    float xd[kPointDirectionSlots] = {};
    TraceCapture out;
    RunResult summary;
    const int result = opt_dfp(xd, p.coef.data(), 1e-4f, p.n, 2, &summary);
    EXPECT_GE(result, 1);
    EXPECT_LE(result, 2);
    restarts += summary.restarts;
    for (int i = 0; i < 2; ++i) EXPECT_LT(std::fabs(fmx1(p.coef.data(), xd, p.n, 2, i + 1)), 0.01) << i;
  }
  EXPECT_GT(restarts, 0) << "no run of the table exercised the restart";
}

TEST(Loop, NoStationaryPointAlongTheGradientIsReportedAsNoStep) {
  // F = x0 + x1 (declared n = 2): the line polynomial is linear, so the step is
  // 0, the point stays at the origin and the progress test ends the run.
  const float coef[6] = {0, 1, 1, 0, 0, 0};
  float xd[kPointDirectionSlots] = {};
  TraceCapture out;
  RunResult summary;
  EXPECT_EQ(opt_dfp(xd, coef, 0.05f, 2, 2, &summary), 2);  // the counter, as for any completed run
  EXPECT_EQ(summary.ending, DfpEnding::no_step);
  EXPECT_EQ(summary.steps, 1);
  EXPECT_EQ(xd[0], 0.0f);
  ASSERT_EQ(iteration_lines(out.bytes()).size(), 1u);
  EXPECT_EQ(iteration_lines(out.bytes())[0].al, 0.0);
}

TEST(Loop, ZeroStepAtTheMinimumIsNotReportedAsNoStep) {
  // Sum of squares (F >= 0), minimum 0 at about (1.55262, -0.587775): near it
  // the slope along the gradient is lost to rounding and the step is 0.
  const float coef[15] = {3.38622117f, -2.3750124f, 0.959182382f, -0.0880621299f, 0.87788856f,
                          2.15260577f,  0.0359777063f, 0.28089118f, 0.0225049835f, 0.00126009341f,
                          0.188580483f, -0.118758187f, 0.127853736f, 0.276114523f, 0.0819854587f};
  float xd[kPointDirectionSlots] = {};
  TraceCapture out;
  RunResult summary;
  opt_dfp(xd, coef, 1e-4f, 4, 2, &summary);
  EXPECT_NE(summary.ending, DfpEnding::no_step);
  EXPECT_NEAR(xd[0], 1.55262, 1e-3);
  EXPECT_NEAR(xd[1], -0.587775, 1e-3);
}

TEST(Loop, NonFiniteStepEndsTheRunWithZero) {
  // A gradient of 1e38 overflows the line polynomial: the step is not finite.
  const float coef[6] = {0, 1e38f, 0, 1, 0, 1};
  float xd[kPointDirectionSlots] = {};
  TraceCapture out;
  RunResult summary;
  EXPECT_EQ(opt_dfp(xd, coef, 0.05f, 2, 2, &summary), 0);
  EXPECT_EQ(summary.ending, DfpEnding::non_finite);
  EXPECT_EQ(summary.steps, 1);
  EXPECT_EQ(iteration_lines(out.bytes()).size(), 1u);
  EXPECT_EQ(printed_matrices(out.bytes(), 2).size(), 1u);
}

TEST(Loop, InvalidArgumentsAreRefusedSilently) {
  float xd[kPointDirectionSlots] = {};
  TraceCapture out;
  EXPECT_EQ(opt_dfp(xd, kBuiltin, 0.05f, 2, 4), -2);
  EXPECT_EQ(opt_dfp(xd, kBuiltin, 0.05f, 7, 3), -2);
  EXPECT_EQ(opt_dfp(xd, kBuiltin, 0.0f, 2, 3), -2);
  EXPECT_EQ(opt_dfp(xd, kBuiltin, std::nanf(""), 2, 3), -2);
  EXPECT_EQ(opt_dfp(nullptr, kBuiltin, 0.05f, 2, 3), -2);
  EXPECT_EQ(out.bytes(), "");
}

// ---------------------------------------------------------------------------
// Work memory

class DriverMemory : public test::WorkMemoryTest {};

TEST_F(DriverMemory, AnyOfTheEightArraysFailingGivesTheMessageAndMinusOne) {
  for (std::size_t k = 1; k <= 8; ++k) {
    float xd[kPointDirectionSlots] = {4, 4, 4};
    TraceCapture out;
    fail_allocation(k);
    EXPECT_EQ(opt_dfp(xd, kBuiltin, 0.05f, 2, 3), -1) << k;
    EXPECT_EQ(out.bytes(), "\n\t no memory for q, h, g, f, e, d, c or b in opt_dfp\n") << k;
    EXPECT_EQ(xd[0], 4.0f) << "the point is left untouched";
  }
}

TEST_F(DriverMemory, UnwatchedRunCountsTheEightArraysAndEndsWithoutAnyOfThem) {
  // A run nobody watches keeps its arrays on its own stack, yet counts
  // opt_dfp's eight allocations: making any of them fail ends it as before.
  Problem p;
  p.a = 3;
  p.n = 2;
  for (int i = 0; i < 10; ++i) p.coef[i] = kBuiltin[i];
  RunOptions o;
  o.certify = false;
  const RunResult normal = minimise(p, o);
  ASSERT_TRUE(reached_minimum(normal));
  EXPECT_EQ(test::allocations_of([&] { minimise(p, o); }), 8u);
  for (std::size_t k = 1; k <= 8; ++k) {
    fail_allocation(k);
    const RunResult r = minimise(p, o);
    EXPECT_EQ(r.ending, DfpEnding::no_memory) << k;
    EXPECT_EQ(r.steps, 0) << k;
    EXPECT_FALSE(reached_minimum(r)) << k;
  }
  fail_allocation(9);  // past the run's allocations: nothing changes
  const RunResult r = minimise(p, o);
  EXPECT_EQ(r.ending, normal.ending);
  EXPECT_EQ(r.steps, normal.steps);
  EXPECT_EQ(r.x, normal.x);
}

// ---------------------------------------------------------------------------
// amax

TEST(Amax, LargestMagnitudePassingOverNan) {
  const float v[] = {-3, 2};
  EXPECT_EQ(amax(v, 2), 3.0f);
  EXPECT_EQ(amax(v, 0), 0.0f);
  EXPECT_EQ(amax(v, -1), 0.0f);
  const float zeros[] = {0.0f, -0.0f};
  EXPECT_EQ(amax(zeros, 2), 0.0f);
  const float with_nan[] = {std::nanf(""), -1.5f, std::nanf("")};
  EXPECT_EQ(amax(with_nan, 3), 1.5f);
}

TEST(EndingPolicy, OnlyTheLoopsOwnTestsOnAFiniteGradientReachAMinimum) {
  const float nan = std::nanf("");
  const struct {
    DfpEnding ending;
    long steps;
    float g0;
    bool reached;
  } cases[] = {{DfpEnding::direction_test, 0, 0, true},      {DfpEnding::progress_test, 3, 0, true},
               {DfpEnding::progress_test, 0, 0, false},      // eps >= 1: nothing was tested
               {DfpEnding::direction_test, 2, nan, false},   {DfpEnding::progress_test, 2, INFINITY, false},
               {DfpEnding::no_step, 4, 0, false},            {DfpEnding::pass_bound, 300, 0, false},
               {DfpEnding::non_finite, 1, 0, false},         {DfpEnding::no_memory, 0, 0, false},
               {DfpEnding::invalid_arguments, 0, 0, false}};
  for (const auto& c : cases) {
    RunResult r;
    r.a = 3;
    r.ending = c.ending;
    r.steps = c.steps;
    r.g = {c.g0, 0, 0};
    EXPECT_EQ(reached_minimum(r), c.reached) << ending_name(c.ending) << " after " << c.steps;
  }
}

}  // namespace
}  // namespace dfp
