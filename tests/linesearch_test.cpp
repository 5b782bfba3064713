// Tests of the exact line search: alxk, pmulx, alxm, alyzm and alfm.
#include <dfp/linesearch.h>

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <dfp/objective.h>
#include <dfp/platform.h>
#include <dfp/roots.h>
#include "support.h"

namespace dfp {
namespace {

using test::cp1251_of;
using test::TraceCapture;

using LineSearch = test::WorkMemoryTest;

constexpr float kSentinel = 12345.0f;

// A point-direction vector: the point in slots 0..a-1, the direction in 3..3+a-1.
std::array<float, 12> line_of(std::initializer_list<float> point, std::initializer_list<float> direction) {
  std::array<float, 12> xd{};
  int t = 0;
  for (float v : point) xd[t++] = v;
  t = 3;
  for (float v : direction) xd[t++] = v;
  return xd;
}

// A coefficient vector of the layout with the given (index, value) entries.
std::vector<float> coefficients(int n, int a, const std::vector<std::pair<int, float>>& entries) {
  std::vector<float> coef(static_cast<std::size_t>(layout_length(n, a)), 0.0f);
  for (const auto& [index, value] : entries) coef[static_cast<std::size_t>(index)] = value;
  return coef;
}

std::array<float, 20> sentinels() {
  std::array<float, 20> r;
  r.fill(kSentinel);
  return r;
}

// The built-in problem: F = 28 - 6.5 x0 - 6 x1 - 5.5 x2 + x0^2 + x0 x2 + x1^2 + x2^2,
// at the origin with the first direction d = H g = (-6.5, -6, -5.5).
const std::vector<float> kBuiltIn = {28, -6.5f, -6, -5.5f, 1, 0, 1, 1, 0, 1};
const std::array<float, 12> kBuiltInLine = line_of({0, 0, 0}, {-6.5f, -6, -5.5f});

// %8.3g shows 108.5 as "108" and 66.25 as "66.2": three significant digits, the
// exact tie going to the even digit.
const std::string kBuiltInAlxmLine = "\n\tp/p alxm: d[2]=       0      108       78 ";
const std::string kBuiltInAlyzmLine = cp1251_of("\n\tp/p alyzm: Вектор d[2]=       0        0     66.2 ");

// ---------------------------------------------------------------------------
// alxk

struct PowerCase {
  float u, v;
  int k;
  int degree;
  std::vector<float> expected;  // r[0..], the entries after them keep the sentinel
};

TEST_F(LineSearch, AlxkBuildsThePowerOfAPair) {
  const float threshold = 0.001f;  // the float nearest 0.001 is above the band
  const PowerCase cases[] = {
      {1, 1, 3, 3, {1, 3, 3, 1, 0}},
      {2, 0, 3, 3, {8, 0, 0, 0, 0}},
      {-1, 2, 2, 2, {1, -4, 4, 0}},
      {0, 1, 4, 4, {0, 0, 0, 0, 1, 0}},
      {1, 0, 0, 0, {1}},
      {threshold, 0, 2, 2, {float(double(threshold) * threshold), 0, 0, 0}},
      // A negligible pair is the zero polynomial, r[k + 1] untouched.
      {0.0005f, 0.0005f, 2, 0, {0, 0, 0}},
      {-0.001f * 0.5f, 0.001f * 0.5f, 1, 0, {0, 0}},
      // The empty product is 1 whatever the pair.
      {0, 0, 0, 0, {1}},
      {0.0005f, -0.0005f, 0, 0, {1}},
  };
  for (const auto& c : cases) {
    auto r = sentinels();
    const float pair[3] = {c.u, c.v, kSentinel};
    TraceCapture capture;
    EXPECT_EQ(alxk(r.data(), pair, c.k), c.degree) << c.u << ", " << c.v << " ^ " << c.k;
    EXPECT_EQ(capture.bytes(), "");
    for (std::size_t i = 0; i < r.size(); ++i) {
      const float want = i < c.expected.size() ? c.expected[i] : kSentinel;
      EXPECT_EQ(r[i], want) << "entry " << i << " of (" << c.u << " + " << c.v << " s)^" << c.k;
    }
  }
}

TEST_F(LineSearch, AlxkRefusesANegativeExponent) {
  auto r = sentinels();
  const float pair[2] = {1, 1};
  TraceCapture capture;
  EXPECT_EQ(test::allocations_of([&] { EXPECT_EQ(alxk(r.data(), pair, -1), -1); }), 0u);
  EXPECT_EQ(capture.bytes(), "");
  EXPECT_EQ(r, sentinels());
}

TEST_F(LineSearch, AlxkWithoutWorkMemoryLeavesTheResult) {
  auto r = sentinels();
  const float pair[2] = {1, 1};
  TraceCapture capture;
  fail_allocation(1);
  EXPECT_EQ(alxk(r.data(), pair, 3), -1);
  EXPECT_EQ(capture.bytes(), "\n\t no memory for b in alxk\n");
  EXPECT_EQ(r, sentinels());
}

// ---------------------------------------------------------------------------
// The ladder of powers

// Row j of the ladder against the binomial expansion of (u + v s)^j, exact in
// float for these small integers, and the zero polynomial for a negligible pair.
TEST_F(LineSearch, LadderRowsAreThePowersOfThePair) {
  struct Case {
    float u, v;
  };
  constexpr Case kCases[] = {{1, 2}, {-3, 1}, {0, -1}, {2, 0}, {0.0005f, -0.0005f}};
  for (const Case& c : kCases) {
    PowerLadder ladder;
    alxk_ladder(&ladder, c.u, c.v, kMaxDegree);
    const bool zero = negligible(c.u) && negligible(c.v);
    for (int j = 0; j <= kMaxDegree; ++j) {
      EXPECT_EQ(ladder.degree[j], zero ? 0 : j);
      double binomial = 1;  // C(j, i)
      for (int i = 0; i < kPowerRow; ++i) {
        const double want = i > j || (zero && j > 0) ? 0.0 : binomial * std::pow(c.u, j - i) * std::pow(c.v, i);
        EXPECT_EQ(ladder.row[j][i], float(want)) << "(" << c.u << " + " << c.v << " s)^" << j << ", entry " << i;
        binomial = binomial * (j - i) / (i + 1);
      }
    }
  }
}

// What alxk writes into a cleared array, for pairs whose powers round.
TEST_F(LineSearch, LadderRowsMatchAlxkBitForBit) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (int i = 0; i < 2000; ++i) {
    const float pair[2] = {u(rng) * (i % 3 == 0 ? 0.0004f : 1.0f), u(rng)};
    PowerLadder ladder;
    alxk_ladder(&ladder, pair[0], pair[1], kMaxDegree);
    for (int k = 0; k <= kMaxDegree; ++k) {
      std::array<float, kPowerRow + 1> r{};
      const int degree = alxk(r.data(), pair, k);
      EXPECT_EQ(degree, ladder.degree[k]);
      for (int t = 0; t <= k + 1; ++t) ASSERT_EQ(r[t], ladder.row[k][t]) << pair[0] << ", " << pair[1] << " ^ " << k;
    }
  }
}

// alxk's work array, once per call, with its message when it cannot be had.
TEST_F(LineSearch, PowerFromTheLadderObtainsAlxksWorkMemory) {
  PowerLadder ladder;
  alxk_ladder(&ladder, 1, 1, 3);
  auto r = sentinels();
  TraceCapture capture;
  EXPECT_EQ(test::allocations_of([&] { EXPECT_EQ(alxk_from_ladder(r.data(), ladder, 3), 3); }), 1u);
  const float cube[] = {1, 3, 3, 1, 0};
  for (int t = 0; t < 5; ++t) EXPECT_EQ(r[t], cube[t]);
  EXPECT_EQ(r[5], kSentinel) << "written past k + 1";
  EXPECT_EQ(test::allocations_of([&] { EXPECT_EQ(alxk_from_ladder(nullptr, ladder, 2), 2); }), 1u);
  EXPECT_EQ(capture.bytes(), "");

  r = sentinels();
  fail_allocation(1);
  EXPECT_EQ(alxk_from_ladder(r.data(), ladder, 3), -1);
  EXPECT_EQ(capture.bytes(), "\n\t no memory for b in alxk\n");
  EXPECT_EQ(r, sentinels());
  fail_allocation(0);
  EXPECT_EQ(test::allocations_of([&] { EXPECT_EQ(alxk_from_ladder(r.data(), ladder, -1), -1); }), 0u);
}

// ---------------------------------------------------------------------------
// pmulx

TEST_F(LineSearch, PmulxExchangesAShorterFirstFactor) {
  float P[6] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
  float X[3] = {1, 2, kSentinel};  // room for the three values of Y
  float Y[3] = {3, 4, 5};
  pmulx(P, X, Y, 2, 3);
  // (1 + 2s)(3 + 4s + 5s^2) = 3 + 10s + 13s^2 + 10s^3
  EXPECT_EQ(std::vector<float>(P, P + 5), (std::vector<float>{3, 10, 13, 10, kSentinel}));
  EXPECT_EQ(std::vector<float>(X, X + 3), (std::vector<float>{3, 4, 5}));
  EXPECT_EQ(std::vector<float>(Y, Y + 3), (std::vector<float>{1, 2, 5}));
}

TEST_F(LineSearch, PmulxKeepsALongerFirstFactor) {
  float P[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
  float X[3] = {3, 4, 5};
  float Y[2] = {1, 2};
  pmulx(P, X, Y, 3, 2);
  EXPECT_EQ(std::vector<float>(P, P + 5), (std::vector<float>{3, 10, 13, 10, kSentinel}));
  EXPECT_EQ(std::vector<float>(X, X + 3), (std::vector<float>{3, 4, 5}));
  EXPECT_EQ(std::vector<float>(Y, Y + 2), (std::vector<float>{1, 2}));

  float one[1] = {kSentinel};
  float p[1] = {-2};
  float q[1] = {3.5f};
  pmulx(one, p, q, 1, 1);
  EXPECT_EQ(one[0], -7.0f);
}

TEST_F(LineSearch, PmulxSumsAscendingBelowTheLongerLengthAndDescendingAbove) {
  // Each sum has the terms 1, 2^-24, 2^-24 in some order: taken 1 first, each
  // small term is lost to the tie-to-even rounding (1); taken last, the small
  // terms first make 2^-23 and survive (1 + 2^-23).
  const float tiny = std::ldexp(1.0f, -12);  // tiny * tiny = 2^-24
  {
    // P[2] (ascending, i = 0, 1, 2): 1*1, then tiny*tiny, then tiny*tiny.
    float P[7];
    float X[4] = {1, tiny, tiny, 0};
    float Y[4] = {tiny, tiny, 1, 0};
    pmulx(P, X, Y, 4, 4);
    EXPECT_EQ(P[2], 1.0f);
  }
  {
    // P[4] (descending, i = 3, 2, 1): tiny*tiny, tiny*tiny, then 1*1.
    float P[7];
    float X[4] = {0, 1, tiny, tiny};
    float Y[4] = {0, tiny, tiny, 1};
    pmulx(P, X, Y, 4, 4);
    EXPECT_EQ(P[4], 1.0f + std::ldexp(1.0f, -23));
  }
}

// ---------------------------------------------------------------------------
// alxm and alyzm on hand-made lines

struct BuilderCase {
  const char* what;
  int n, a;
  std::vector<std::pair<int, float>> entries;
  std::array<float, 12> line;
  int alxm_degree;
  std::vector<float> alxm_result;  // r[0..]; later entries keep the sentinel
  int alyzm_degree;
  std::vector<float> alyzm_added;  // h[0..] from zeros; later entries stay 0
};

TEST_F(LineSearch, BuildersFormTheTwoPartsOfHandMadeLines) {
  const BuilderCase cases[] = {
      {"x1*x2 along (0,1,2)+(0,3,1)s: (1+3s)(2+s)", 2, 3, {{8, 1}}, line_of({0, 1, 2}, {0, 3, 1}),
       2, {0, 0, 0}, 2, {2, 7, 3}},
      {"x0*x1^2 along (1,1)+(1,2)s: (1+s)(1+2s)^2", 3, 2, {{8, 1}}, line_of({1, 1}, {1, 2}),
       3, {0, 0, 0, 0}, 3, {1, 5, 8, 4}},
      {"x0^2 along (1,0,0)+(1,0,0)s: only leading entries", 2, 3, {{4, 1}}, line_of({1, 0, 0}, {1, 0, 0}),
       2, {1, 2, 1}, 0, {1}},
      {"n = 1: no sub-block", 1, 3, {{1, 2}, {2, -1}, {3, 4}}, line_of({1, 2, 3}, {0.5f, 1, -1}),
       1, {12, -4}, 0, {1}},
      {"x1 = d1 = 0: only the x2^2 entry counts", 2, 3, {{7, 1}, {8, 1}, {9, 1}}, line_of({0, 0, 2}, {0, 0, 1}),
       2, {0, 0, 0}, 2, {4, 4, 1}},
      // Sub-block x0*x1^2 with x1 = 0.02, d1 = 0: 1 * 0.02^2 = 0.0004 is within
      // the band, so it adds nothing although x0 = 1000 + 1000s is large ...
      {"negligible sub-block", 3, 2, {{8, 1}}, line_of({1000, 0.02f}, {1000, 0}),
       3, {0, 0, 0, 0}, 0, {1}},
      // ... and 3 * 0.0004 = 0.0012 is outside it: 1.2 (1 + s) after rounding.
      {"sub-block just outside the band", 3, 2, {{8, 3}}, line_of({1000, 0.02f}, {1000, 0}),
       3, {0, 0, 0, 0}, 3,
       {float(double(float(double(float(double(0.02f) * 0.02f)) * 3)) * 1000),
        float(double(float(double(float(double(0.02f) * 0.02f)) * 3)) * 1000), 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto coef = coefficients(c.n, c.a, c.entries);
    auto r = sentinels();
    std::array<float, 20> h{};
    TraceCapture capture;
    EXPECT_EQ(alxm(r.data(), coef.data(), c.line.data(), c.n, c.a), c.alxm_degree);
    EXPECT_EQ(alyzm(h.data(), coef.data(), c.line.data(), c.n, c.a), c.alyzm_degree);
    for (std::size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i], i < c.alxm_result.size() ? c.alxm_result[i] : kSentinel) << "alxm entry " << i;
      EXPECT_EQ(h[i], i < c.alyzm_added.size() ? c.alyzm_added[i] : 0.0f) << "alyzm entry " << i;
    }
  }
}

TEST_F(LineSearch, BuildersAddIntoAndPrintTheirResultArrays) {
  // alyzm adds into what the caller hands it and lists its result array; alxm
  // overwrites r[0..n] and lists it.
  const auto coef = coefficients(2, 3, {{8, 1}});
  const auto line = line_of({0, 1, 2}, {0, 3, 1});
  std::array<float, 20> h{};
  h[0] = 10, h[1] = 20, h[2] = 30, h[3] = 40;
  auto r = sentinels();
  TraceCapture capture;
  EXPECT_EQ(alxm(r.data(), coef.data(), line.data(), 2, 3), 2);
  EXPECT_EQ(alyzm(h.data(), coef.data(), line.data(), 2, 3), 2);
  EXPECT_EQ((std::vector<float>(h.begin(), h.begin() + 4)), (std::vector<float>{12, 27, 33, 40}));
  EXPECT_EQ(capture.bytes(), "\n\tp/p alxm: d[2]=       0        0        0 " +
                                 cp1251_of("\n\tp/p alyzm: Вектор d[2]=") + "      12       27       33 ");
}

TEST_F(LineSearch, ZeroLineIsNotReadFromTheCoefficients) {
  // Every pair within the band: the builders return the zero polynomial and
  // never touch the (here absent) coefficient vector.
  const auto line = line_of({0.0005f, -0.0009f, 0}, {0, 0.001f * 0.9f, -0.0005f});
  for (int a : {2, 3}) {
    for (int n = 1; n <= 6; ++n) {
      auto r = sentinels();
      auto h = sentinels();
      TraceCapture capture;
      EXPECT_EQ(alxm(r.data(), nullptr, line.data(), n, a), 0);
      EXPECT_EQ(alyzm(h.data(), nullptr, line.data(), n, a), 0);
      EXPECT_EQ(capture.bytes(), "\n\tp/p alxm: d[0]=       0 " + cp1251_of("\n\tp/p alyzm: Вектор d[0]=") +
                                     "       0 ");
      EXPECT_EQ(r[0], 0.0f);
      EXPECT_EQ(h[0], 0.0f);
      EXPECT_EQ(r[1], kSentinel);
      EXPECT_EQ(h[1], kSentinel);
    }
  }
}

TEST_F(LineSearch, CoordinateAtTheFloatNearestTheThresholdIsNotNegligible) {
  const auto coef = coefficients(1, 2, {{1, 1}});
  auto r = sentinels();
  TraceCapture capture;
  const auto at = line_of({0.001f, 0}, {0, 0});
  EXPECT_EQ(alxm(r.data(), coef.data(), at.data(), 1, 2), 1);
  EXPECT_EQ(r[0], 0.001f);
  const auto inside = line_of({0.0005f, 0}, {0, 0});
  EXPECT_EQ(alxm(r.data(), coef.data(), inside.data(), 1, 2), 0);
  EXPECT_EQ(r[0], 0.0f);
}

TEST_F(LineSearch, BuildersRefuseUnsupportedLayouts) {
  const struct {
    int n, a;
  } layouts[] = {{0, 3}, {7, 3}, {-1, 2}, {2, 1}, {2, 4}, {3, 0}};
  for (const auto& l : layouts) {
    auto r = sentinels();
    auto h = sentinels();
    TraceCapture capture;
    const auto allocations = test::allocations_of([&] {
      EXPECT_EQ(alxm(r.data(), nullptr, nullptr, l.n, l.a), -1);
      EXPECT_EQ(alyzm(h.data(), nullptr, nullptr, l.n, l.a), -1);
      EXPECT_EQ(alfm(nullptr, nullptr, l.n, l.a), 0.0f);
    });
    EXPECT_EQ(allocations, 0u) << "n = " << l.n << ", a = " << l.a;
    EXPECT_EQ(capture.bytes(), "");
    EXPECT_EQ(r, sentinels());
    EXPECT_EQ(h, sentinels());
  }
}

// ---------------------------------------------------------------------------
// The identity that defines the builders: entries 1..n of alxm + alyzm are the
// coefficients of F(x + s d) - F(x).

struct Expansion {
  std::vector<double> exact;      // coefficient of s^i
  std::vector<double> magnitude;  // the same sum with every term taken by its size
};

// Multiplies p by (u + v s)^e, in double.
void multiply_power(std::vector<double>& p, double u, double v, int e) {
  for (int k = 0; k < e; ++k) {
    std::vector<double> next(p.size() + 1, 0.0);
    for (std::size_t i = 0; i < p.size(); ++i) {
      next[i] += u * p[i];
      next[i + 1] += v * p[i];
    }
    p = next;
  }
}

// F(x + s d) - F(x) without its constant term, monomial by monomial of the
// layout's table.
Expansion expand(const std::vector<float>& coef, const std::array<float, 12>& xd, int n, int a) {
  Expansion out{std::vector<double>(n + 1, 0.0), std::vector<double>(n + 1, 0.0)};
  for (int k = 1; k < layout_length(n, a); ++k) {
    const Monomial& m = layout_monomial(a, k);
    const double c = coef[static_cast<std::size_t>(k)];
    std::vector<double> p{c}, q{std::fabs(c)};
    for (int t = 0; t < a; ++t) {
      multiply_power(p, xd[t], xd[t + 3], m.e[static_cast<std::size_t>(t)]);
      multiply_power(q, std::fabs(xd[t]), std::fabs(xd[t + 3]), m.e[static_cast<std::size_t>(t)]);
    }
    for (int i = 1; i <= m.degree; ++i) {
      out.exact[i] += p[i];
      out.magnitude[i] += q[i];
    }
  }
  return out;
}

// A value of magnitude in [low, high] with a random sign.
float signed_value(std::mt19937& rng, float low, float high) {
  std::uniform_real_distribution<float> size(low, high);
  const float v = size(rng);
  return rng() % 2 ? v : -v;
}

TEST_F(LineSearch, BuildersSumToTheLinePolynomial) {
  std::mt19937 rng(20240611u);
  ScopedTraceWriter silence(nullptr, nullptr);
  for (int a : {2, 3}) {
    for (int n = 1; n <= 6; ++n) {
      for (int trial = 0; trial < 25; ++trial) {
        // Coordinates, directions and coefficients well outside the 0.001
        // band, so that no negligible-value rule applies.
        std::vector<float> coef(static_cast<std::size_t>(layout_length(n, a)));
        for (float& c : coef) c = signed_value(rng, 0.25f, 2.0f);
        std::array<float, 12> xd{};
        for (int t = 0; t < a; ++t) {
          xd[t] = signed_value(rng, 0.5f, 1.5f);
          xd[t + 3] = signed_value(rng, 0.5f, 1.5f);
        }
        std::array<float, 20> e{}, h{};
        ASSERT_EQ(alxm(e.data(), coef.data(), xd.data(), n, a), n);
        ASSERT_EQ(alyzm(h.data(), coef.data(), xd.data(), n, a), n >= 2 ? n : 0);
        const Expansion want = expand(coef, xd, n, a);
        for (int i = 1; i <= n; ++i) {
          const double got = double(e[i]) + double(h[i]);
          EXPECT_NEAR(got, want.exact[i], 8 * FLT_EPSILON * want.magnitude[i])
              << "a = " << a << ", n = " << n << ", trial " << trial << ", s^" << i;
        }
        for (int i = n + 1; i < 20; ++i) EXPECT_EQ(e[i] + h[i], 0.0f);

        // The same polynomial against the objective itself, at steps where the
        // point stays outside the band (so the guarded power is the power).
        const double f0 = fmx1(coef.data(), xd.data(), n, a, 0);
        for (const float s : {-1.25f, -0.5f, 0.75f, 1.5f}) {
          std::array<float, 12> y{};
          bool clear = true;
          for (int t = 0; t < a; ++t) {
            y[t] = float(double(xd[t]) + double(s) * xd[t + 3]);
            clear = clear && std::fabs(y[t]) > 0.01f;
          }
          if (!clear) continue;
          double p = 0, size = 0;
          for (int i = n; i >= 1; --i) {
            p = (p + double(e[i]) + double(h[i])) * s;
            size = (size + want.magnitude[i]) * std::fabs(s);
          }
          double fsize = 0;  // the size of F's terms at x and at y
          for (const float c : coef) fsize += std::fabs(c);
          double reach = 1;
          for (int t = 0; t < a; ++t) reach = std::max({reach, std::fabs(double(xd[t])), std::fabs(double(y[t]))});
          fsize *= std::pow(reach, n);
          const double f1 = fmx1(coef.data(), y.data(), n, a, 0);
          EXPECT_NEAR(f1 - f0, p, 8 * FLT_EPSILON * (size + fsize))
              << "a = " << a << ", n = " << n << ", trial " << trial << ", s = " << s;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The built-in problem's first step

TEST_F(LineSearch, BuiltInProblemFirstStep) {
  std::array<float, 20> e{}, h{};
  TraceCapture capture;
  EXPECT_EQ(alxm(e.data(), kBuiltIn.data(), kBuiltInLine.data(), 2, 3), 2);
  EXPECT_EQ(capture.bytes(), kBuiltInAlxmLine);
  capture.clear();
  EXPECT_EQ(alyzm(h.data(), kBuiltIn.data(), kBuiltInLine.data(), 2, 3), 2);
  EXPECT_EQ(capture.bytes(), kBuiltInAlyzmLine);
  // Leading entries: x0 + x1 + x2 terms give 6.5^2 + 6^2 + 5.5^2 = 108.5,
  // x0^2 + x0 x2 give 6.5^2 + 6.5*5.5 = 78; sub-blocks: 6^2 + 5.5^2 = 66.25.
  EXPECT_EQ((std::vector<float>(e.begin(), e.begin() + 4)), (std::vector<float>{0, 108.5f, 78, 0}));
  EXPECT_EQ((std::vector<float>(h.begin(), h.begin() + 4)), (std::vector<float>{0, 0, 66.25f, 0}));

  capture.clear();
  // P' = 108.5 + 2 (78 + 66.25) s = 108.5 + 288.5 s.
  EXPECT_EQ(alfm(kBuiltIn.data(), kBuiltInLine.data(), 2, 3), float(108.5 / 288.5));
  EXPECT_EQ(capture.bytes(), kBuiltInAlxmLine + kBuiltInAlyzmLine);
}

// ---------------------------------------------------------------------------
// alfm: step selection

// Along x0 from the origin in a = 2 every monomial but the pure powers of x0
// vanishes, so P(s) is c1 s + c2 s^2 + ... with c_D the coefficient of x0^D.
std::vector<float> along_x0(int n, std::initializer_list<float> c) {
  std::vector<float> coef(static_cast<std::size_t>(layout_length(n, 2)), 0.0f);
  int D = 1;
  for (float v : c) coef[static_cast<std::size_t>(monomial_index(2, D++, 0, 0))] = v;
  return coef;
}
const std::array<float, 12> kAlongX0 = line_of({0, 0}, {1, 0});

float silent_alfm(const std::vector<float>& coef, const std::array<float, 12>& line, int n, int a) {
  ScopedTraceWriter silence(nullptr, nullptr);
  return alfm(coef.data(), line.data(), n, a);
}

TEST_F(LineSearch, DegreeTwoStepIsReturnedWhateverItsSign) {
  // P = c1 s + c2 s^2: al = c1 / (2 c2).
  EXPECT_EQ(silent_alfm(along_x0(2, {1, 0.25f}), kAlongX0, 2, 2), 2.0f);
  EXPECT_EQ(silent_alfm(along_x0(2, {-1, 0.25f}), kAlongX0, 2, 2), -2.0f);
  EXPECT_EQ(silent_alfm(along_x0(2, {-3, 2}), kAlongX0, 2, 2), -0.75f);
}

TEST_F(LineSearch, StepIsTheNearestStationaryPointOnTheSideOfMinusD) {
  const float third = 1.0f / 3.0f;  // 3 * third rounds to 1, so P' is monic
  const struct {
    const char* what;
    int n;
    std::vector<float> coef;
    float al;
  } cases[] = {
      // P' = -s^3 + 7s + 6 = -(s + 1)(s + 2)(s - 3): candidates 1 and 2.
      {"roots -1, -2, 3", 4, along_x0(4, {6, 3.5f, 0, -0.25f}), 1.0f},
      // P' = -(s - 1)(s - 2)(s - 3): no real root below 0.
      {"roots 1, 2, 3", 4, along_x0(4, {6, -5.5f, 2, -0.25f}), 0.0f},
      // P' = 1 + s^2: complex roots only.
      {"roots +-i", 3, along_x0(3, {1, 0, third}), 0.0f},
      // P' = s (s + 1): the root 0 is no candidate.
      {"roots 0, -1", 3, along_x0(3, {0, 0.5f, third}), 1.0f},
      // P' = (s + 0.5)(s + 4)(s^2 + 1) with leading coefficient 5 * 0.2.
      {"roots -0.5, -4, +-i", 5, along_x0(5, {2, 2.25f, 1, 1.125f, 0.2f}), 0.5f},
      // P' = (s + 3)(s + 0.5)(s + 4)(s^2 + 1), leading coefficient 6 * (1/6).
      {"roots -0.5, -3, -4, +-i", 6, along_x0(6, {6, 7.75f, 4.5f, 4.125f, 1.5f, 1.0f / 6.0f}), 0.5f},
      // P' = s^4 + s^2 + 1 = (s^2 - s + 1)(s^2 + s + 1): no real root.
      {"roots of s^4 + s^2 + 1", 5, along_x0(5, {1, 0, third, 0, 0.2f}), 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(silent_alfm(c.coef, kAlongX0, c.n, 2), c.al, 1e-5) << c.what;
  }
}

TEST_F(LineSearch, GornReceivesTheMonicDerivativeInDescendingOrder) {
  TraceCapture capture;
  alfm(along_x0(4, {6, 3.5f, 0, -0.25f}).data(), kAlongX0.data(), 4, 2);
  // -s^3 + 0 s^2 + 7 s + 6 divided by -1: 1, -0, -7, -6.
  EXPECT_NE(capture.bytes().find(cp1251_of("\n\tКорни полинома степени 3\n") + "       1      -0      -7      -6\n"),
            std::string::npos)
      << capture.bytes();
}

// The m = 2 derivative q + 2^-19 s + s^2 has the roots -2^-20 +- i sqrt(q - 2^-40).
// Walks q from about 1e-10 until gorn gives the imaginary part wanted.
float constant_term_for_imaginary_part(float wanted) {
  ScopedTraceWriter silence(nullptr, nullptr);
  float q = float(1e-10 + std::ldexp(1.0, -40));
  for (int step = 0; step < 4000; ++step) {
    const float poly[3] = {1, std::ldexp(1.0f, -19), q};
    float roots[4] = {}, T[3] = {};
    gorn(poly, roots, T, 2);
    if (roots[1] == wanted || roots[1] == -wanted) return q;
    q = std::nextafter(q, roots[1] < wanted && roots[1] > -wanted ? 1.0f : 0.0f);
  }
  return std::numeric_limits<float>::quiet_NaN();
}

TEST_F(LineSearch, RootQualifiesOnlyWithImaginaryPartBelowTheDouble1eMinus5) {
  const float third = 1.0f / 3.0f;
  const float nearest = 1e-5f;  // 9.99999975e-6, just below the double 1e-5
  ASSERT_LT(double(nearest), 1e-5);
  const float below = constant_term_for_imaginary_part(nearest);
  const float above = constant_term_for_imaginary_part(std::nextafter(nearest, 1.0f));
  ASSERT_FALSE(std::isnan(below));
  ASSERT_FALSE(std::isnan(above));
  // P = q s + 2^-20 s^2 + s^3 / 3; both roots have the real part -2^-20.
  EXPECT_EQ(silent_alfm(along_x0(3, {below, std::ldexp(1.0f, -20), third}), kAlongX0, 3, 2), std::ldexp(1.0f, -20));
  EXPECT_EQ(silent_alfm(along_x0(3, {above, std::ldexp(1.0f, -20), third}), kAlongX0, 3, 2), 0.0f);
}

// ---------------------------------------------------------------------------
// alfm: the mended cases

TEST_F(LineSearch, ZeroLeadingCoefficientsOfTheDerivativeAreDropped) {
  // The built-in problem declared with n = 3, its degree-3 block all zero.
  std::vector<float> cubic(20, 0.0f);
  std::copy(kBuiltIn.begin(), kBuiltIn.end(), cubic.begin());
  {
    TraceCapture capture;
    EXPECT_EQ(alfm(cubic.data(), kBuiltInLine.data(), 3, 3), float(108.5 / 288.5));
    EXPECT_EQ(capture.bytes(),
              "\n\tp/p alxm: d[3]=       0      108       78        0 " +
                  kBuiltInAlyzmLine);  // the zero block 3 has no contributing sub-block
  }
  // n = 6 with the true degree 4: the roots -1, -2, 3 of the cubic derivative.
  auto sextic = along_x0(6, {6, 3.5f, 0, -0.25f});
  EXPECT_NEAR(silent_alfm(sextic, kAlongX0, 6, 2), 1.0f, 1e-5);

  // A linear objective: P' is the constant P'0, no stationary point.
  EXPECT_EQ(silent_alfm(along_x0(2, {3}), kAlongX0, 2, 2), 0.0f);
  EXPECT_EQ(silent_alfm(along_x0(5, {3}), kAlongX0, 5, 2), 0.0f);
  // A constant objective: P' = 0.
  EXPECT_EQ(silent_alfm(along_x0(4, {}), kAlongX0, 4, 2), 0.0f);
  // A zero line.
  EXPECT_EQ(silent_alfm(kBuiltIn, line_of({0, 0, 0}, {0, 0, 0}), 2, 3), 0.0f);
}

TEST_F(LineSearch, DegreeOneHasNoStep) {
  const auto coef = coefficients(1, 3, {{0, 5}, {1, 2}, {2, -1}, {3, 4}});
  const auto line = line_of({1, 2, 3}, {0.5f, 1, -1});
  TraceCapture capture;
  EXPECT_EQ(alfm(coef.data(), line.data(), 1, 3), 0.0f);
  // P = (2 x0 - x1 + 4 x2) along the line: 12 - 4s; alyzm has no sub-block.
  EXPECT_EQ(capture.bytes(), "\n\tp/p alxm: d[1]=      12       -4 " + cp1251_of("\n\tp/p alyzm: Вектор d[0]=") +
                                 "       1 ");
}

TEST_F(LineSearch, StepIsZeroWhenGornHasNoWorkMemory) {
  // Stale pairs in e would read (0, 6), (3.5, 0), (-0.25, 0): the last would
  // qualify and give the step 0.25.
  const auto coef = along_x0(4, {6, 3.5f, 0, -0.25f});
  const auto before_gorn = 3 + test::allocations_of([&] {
                             std::array<float, 20> r{};
                             ScopedTraceWriter silence(nullptr, nullptr);
                             alxm(r.data(), coef.data(), kAlongX0.data(), 4, 2);
                             alyzm(r.data(), coef.data(), kAlongX0.data(), 4, 2);
                           });
  TraceCapture capture;
  fail_allocation(before_gorn + 1);
  EXPECT_EQ(alfm(coef.data(), kAlongX0.data(), 4, 2), 0.0f);
  const std::string message = "\n no memory for  e or f in gorn\n";
  ASSERT_GE(capture.bytes().size(), message.size());
  EXPECT_EQ(capture.bytes().substr(capture.bytes().size() - message.size()), message);
}

// ---------------------------------------------------------------------------
// Work memory through the seam

TEST_F(LineSearch, AlxmWithoutWorkMemoryLeavesTheResult) {
  const auto count = test::allocations_of([] {
    std::array<float, 20> r{};
    ScopedTraceWriter silence(nullptr, nullptr);
    alxm(r.data(), kBuiltIn.data(), kBuiltInLine.data(), 2, 3);
  });
  ASSERT_EQ(count, 3u);  // b, nk, lq
  const auto outstanding = blocks_outstanding();
  for (std::size_t k = 1; k <= count; ++k) {
    auto r = sentinels();
    TraceCapture capture;
    fail_allocation(k);
    EXPECT_EQ(alxm(r.data(), kBuiltIn.data(), kBuiltInLine.data(), 2, 3), -1) << "allocation " << k;
    EXPECT_EQ(capture.bytes(), "\n\t no memory for b, nk, lq in alxm\n");
    EXPECT_EQ(r, sentinels());
    EXPECT_EQ(blocks_outstanding(), outstanding);
  }
}

TEST_F(LineSearch, AlyzmWithoutWorkMemoryLeavesTheResult) {
  const auto outstanding = blocks_outstanding();
  for (std::size_t k = 1; k <= 7; ++k) {  // sub-block, term, power, product, pair, nk, lq
    auto h = sentinels();
    TraceCapture capture;
    fail_allocation(k);
    EXPECT_EQ(alyzm(h.data(), kBuiltIn.data(), kBuiltInLine.data(), 2, 3), -1) << "allocation " << k;
    EXPECT_EQ(capture.bytes(), "\n\t no memory for b, d  in fmx1\n");
    EXPECT_EQ(h, sentinels());
    EXPECT_EQ(blocks_outstanding(), outstanding);
  }
}

TEST_F(LineSearch, AlyzmGoesOnWhenAPowerHasNoWorkMemory) {
  // The built-in sub-block x1^2, x1 x2, x2^2 calls alxk for (x1)^2, then (x1)^1
  // and (x2)^1, then (x2)^2: allocations 8, 9, 10 and 11. A failed power is the
  // zero polynomial, so its entry drops out and nothing stale takes its place.
  const struct {
    std::size_t allocation;
    float s2;  // coefficient of s^2; 66.25 = 36 + 30.25 when nothing fails
  } cases[] = {{8, 30.25f}, {11, 36}};
  for (const auto& c : cases) {
    std::array<float, 20> h{};
    TraceCapture capture;
    fail_allocation(c.allocation);
    EXPECT_EQ(alyzm(h.data(), kBuiltIn.data(), kBuiltInLine.data(), 2, 3), 2);
    EXPECT_EQ((std::vector<float>(h.begin(), h.begin() + 3)), (std::vector<float>{0, 0, c.s2}))
        << "allocation " << c.allocation;
    EXPECT_EQ(capture.bytes().find("\n\t no memory for b in alxk\n"), 0u);
  }
}

TEST_F(LineSearch, AlfmWithoutWorkMemory) {
  const auto outstanding = blocks_outstanding();
  for (std::size_t k = 1; k <= 3; ++k) {  // e, h, derivative
    TraceCapture capture;
    fail_allocation(k);
    EXPECT_EQ(alfm(kBuiltIn.data(), kBuiltInLine.data(), 2, 3), -1.0f) << "allocation " << k;
    EXPECT_EQ(capture.bytes(), "\n\t no memory for e or h in alfm\n");
    EXPECT_EQ(blocks_outstanding(), outstanding);
  }
}

TEST_F(LineSearch, AlfmGoesOnWithoutAPartOfTheLinePolynomial) {
  {
    // alxm fails: P = 66.25 s^2 alone, P' = 0 + 132.5 s.
    TraceCapture capture;
    fail_allocation(4);
    EXPECT_EQ(alfm(kBuiltIn.data(), kBuiltInLine.data(), 2, 3), 0.0f);
    EXPECT_EQ(capture.bytes(), "\n\t no memory for b, nk, lq in alxm\n" + kBuiltInAlyzmLine);
  }
  {
    // alyzm fails: P = 108.5 s + 78 s^2, P' = 108.5 + 156 s.
    TraceCapture capture;
    fail_allocation(7);
    EXPECT_EQ(alfm(kBuiltIn.data(), kBuiltInLine.data(), 2, 3), float(108.5 / 156.0));
    EXPECT_EQ(capture.bytes(), kBuiltInAlxmLine + "\n\t no memory for b, d  in fmx1\n");
  }
}

}  // namespace
}  // namespace dfp

namespace dfp {
namespace {

// ---------------------------------------------------------------------------
// line_step: the step in double

TEST(LineStep, BuiltInProblemHasTheClosedFormStep) {
  const TraceCapture silent;  // alfm prints its builders' lines
  // At the origin along d = g the quadratic's closed form gives
  // al = (g.g) / (2 d^T Q d) = 108.5 / 288.5 by hand.
  EXPECT_NEAR(line_step(kBuiltIn.data(), kBuiltInLine.data(), 2, 3), 108.5 / 288.5, 1e-7);
  EXPECT_EQ(line_step(kBuiltIn.data(), kBuiltInLine.data(), 2, 3), alfm(kBuiltIn.data(), kBuiltInLine.data(), 2, 3));
}

TEST(LineStep, StepsOfLinesWithKnownPolynomials) {
  struct Case {
    const char* what;
    int n, a;
    std::vector<std::pair<int, float>> entries;
    std::array<float, 12> line;
    float want;
  };
  // Indices: a = 2: x0^4 is 10, x1^4 is 14, x0^2 3, x0 1; a = 3: x2^4 is 34.
  const Case cases[] = {
      // 2 (1 + s)^4 - 2 along d = (1, 1) from (1, 1): P' = 8 (1 + s)^3 crosses
      // only at s = -1, on the side of -d: al = 1.
      {"quartic bowl", 4, 2, {{10, 1}, {14, 1}}, line_of({1, 1}, {1, 1}), 1},
      // x0^4 - 2 x0^2 (stationary at x0 = 0, +-1) from x0 = 0.5: along d = -1
      // the point moves to 0.5 + al, down to the minimum at 1: al = 0.5.
      {"double well, nearest minimum", 4, 2, {{10, 1}, {3, -2}}, line_of({0.5f, 0}, {-1, 0}), 0.5f},
      // Along d = 1 the side of -d rises to the maximum at 0; like alfm the
      // step is the nearest stationary point on that side, whatever its kind.
      {"double well, uphill", 4, 2, {{10, 1}, {3, -2}}, line_of({0.5f, 0}, {1, 0}), 0.5f},
      // Linear F: P' constant, no step.
      {"linear", 2, 2, {{1, 2}}, line_of({0, 0}, {1, 0}), 0},
      // x2^4 in three variables from x2 = 2 along d2 = 1: al = 2.
      {"third variable", 4, 3, {{34, 1}}, line_of({0, 0, 2}, {0, 0, 1}), 2},
      // -x0^4: falls without bound on the side of -d: no stationary point there.
      {"no minimum on the descent side", 4, 2, {{10, -1}}, line_of({1, 0}, {-1, 0}), 0},
      // Odd degrees. x0^3 - 3 x0 (stationary at +-1) from the origin along
      // d = (-1, 0): down to the minimum at x0 = 1, al = 1.
      {"cubic", 3, 2, {{monomial_index(2, 3, 0, 0), 1}, {monomial_index(2, 1, 0, 0), -3}}, line_of({0, 0}, {-1, 0}), 1},
      // x2^5 - 5 x2 (stationary at +-1) in three variables, the same way.
      {"quintic in the third variable", 5, 3, {{monomial_index(3, 0, 0, 5), 1}, {monomial_index(3, 0, 0, 1), -5}},
       line_of({0, 0, 0}, {0, 0, -1}), 1},
  };
  for (const Case& c : cases) {
    const std::vector<float> coef = coefficients(c.n, c.a, c.entries);
    // The pure quartics' P' has a triple root, pinned to about the cube root
    // of the rounding.
    EXPECT_NEAR(line_step(coef.data(), c.line.data(), c.n, c.a), c.want, 2e-5 * std::fmax(1, c.want)) << c.what;
  }
  // An unsupported layout takes no step.
  EXPECT_EQ(line_step(kBuiltIn.data(), kBuiltInLine.data(), 7, 3), 0.0f);
}

// F(x - t d) in long double, for float coefficients of the layout (n, a) and
// xd holding x, then d from entry 3: an independent value along the line.
long double value_back_along(const std::vector<float>& coef, const std::array<float, 12>& xd, int n, int a,
                             long double t) {
  long double v = 0;
  for (int m = 0; m < layout_length(n, a); ++m) {
    const Monomial& e = layout_monomial(a, m);
    long double term = coef[static_cast<std::size_t>(m)];
    for (int k = 0; k < a; ++k)
      for (int j = 0; j < e.e[k]; ++j) term *= (long double)xd[k] - t * xd[k + 3];
    v += term;
  }
  return v;
}

TEST(LineStep, ReachesTheNearestStationaryPointOnSeededLines) {
  // Along random lines through random polynomials of degree 4 and 6, the step
  // is a stationary point of F(x - al d), and F falls all the way there from
  // al = 0 (sampled densely, in long double): the nearest one, not any.
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(-1, 1);
  int checked = 0;
  for (int i = 0; i < 300; ++i) {
    const int a = 2 + i % 2, n = i % 4 < 2 ? 4 : 6;
    std::vector<float> coef(static_cast<std::size_t>(layout_length(n, a)));
    // Bounded along every line: the top block is x0^n + x1^n (+ x2^n), n even.
    for (int m = 0; m < layout_length(n, a); ++m) {
      const Monomial& e = layout_monomial(a, m);
      const bool pure = e.e[0] == n || e.e[1] == n || e.e[2] == n;
      coef[static_cast<std::size_t>(m)] = e.degree < n ? u(rng) : pure ? 1.0f : 0.0f;
    }
    std::array<float, 12> xd{};
    for (int k = 0; k < a; ++k) {
      xd[k] = u(rng);
      xd[k + 3] = u(rng);
    }
    const auto F = [&](long double al) { return value_back_along(coef, xd, n, a, al); };
    const float al = line_step(coef.data(), xd.data(), n, a);
    const long double h = 1e-4L;
    const long double f0 = F(0), f1 = F(h);
    if (!(f1 < f0)) {
      continue;  // -d is no descent direction here: another rule applies
    }
    ++checked;
    ASSERT_GT(al, 0) << i;
    constexpr int kSamples = 400;
    long double previous = f0;
    for (int s = 1; s <= kSamples; ++s) {
      const long double v = F(al * (long double)s / kSamples);
      EXPECT_LE(v, previous + 1e-6L * (1 + std::fabs(f0))) << i << " sample " << s;
      previous = v;
    }
    // Beyond the step F rises again (a minimum along the line).
    EXPECT_GE(F(al * 1.01L), F(al) - 1e-6L * (1 + std::fabs(f0))) << i;
  }
  EXPECT_GT(checked, 100);
}

TEST(LineStep, EveryLayoutStepsToTheNearestMinimumAlongTheLine) {
  // Each layout has its own loops, so each is checked: random coefficients
  // of every degree 1..6 in 2 and 3 variables, and in every third case a top
  // block of zeros (the derivative then has a lower true degree). Where -d is
  // a descent direction, F(x - t d), in long double, falls from t = 0 to the
  // step and rises on both sides of it; a step of 0 means it falls for every
  // t > 0 (sampled far out), and so does a negative step, which a linear
  // derivative gives when its root lies on the other side.
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int a = 2; a <= 3; ++a)
    for (int n = 1; n <= kMaxDegree; ++n) {
      int stepped = 0, checked = 0;
      for (int i = 0; i < 40; ++i) {
        const bool flat_top = i % 3 == 2;
        std::vector<float> coef(static_cast<std::size_t>(layout_length(n, a)));
        for (int m = 0; m < layout_length(n, a); ++m)
          coef[static_cast<std::size_t>(m)] = flat_top && layout_monomial(a, m).degree == n ? 0.0f : u(rng);
        std::array<float, 12> xd{};
        for (int k = 0; k < a; ++k) {
          xd[k] = u(rng);
          xd[k + 3] = u(rng);
        }
        const auto F = [&](long double t) { return value_back_along(coef, xd, n, a, t); };
        const long double f0 = F(0);
        if (!(F(1e-4L) < f0)) continue;  // -d is no descent direction here
        ++checked;
        const float al = line_step(coef.data(), xd.data(), n, a);
        const long double tolerance = 1e-6L * (1 + std::fabs(f0));
        constexpr int kSamples = 400;
        constexpr long double kFarOut = 100;
        const long double reach = al > 0 ? al : kFarOut;
        long double previous = f0;
        for (int s = 1; s <= kSamples; ++s) {
          const long double v = F(reach * s / kSamples);
          ASSERT_LE(v, previous + tolerance) << a << "," << n << " case " << i << " sample " << s;
          previous = v;
        }
        if (al > 0) {
          ++stepped;
          EXPECT_GE(F(al * 1.01L), F(al) - tolerance) << a << "," << n << " case " << i;
          EXPECT_GE(F(al * 0.99L), F(al) - tolerance) << a << "," << n << " case " << i;
        }
      }
      EXPECT_GT(checked, 10) << a << "," << n;
      // A linear F has no step; every higher degree has some.
      if (n == 1) EXPECT_EQ(stepped, 0) << a;
      else EXPECT_GT(stepped, 0) << a << "," << n;
    }
}

}  // namespace
}  // namespace dfp
