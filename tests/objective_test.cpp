// Coefficient layout, fmx1 and grad.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <dfp/objective.h>
#include "support.h"

namespace dfp {
namespace {

using test::TraceCapture;

// ---------------------------------------------------------------------------
// Layout

TEST(DegreeTables, MatchTheMonomialCounts) {
  for (int a : {2, 3}) {
    int nk[kDegreeTableSize] = {}, lq[kDegreeTableSize] = {};
    degree_tables(6, a, nk, lq);
    int total = 0;
    for (int i = 0; i <= 6; ++i) {
      const int exactly = a == 2 ? i + 1 : (i + 1) * (i + 2) / 2;  // monomials of degree i
      total += exactly;
      EXPECT_EQ(nk[i], exactly) << "a=" << a << " i=" << i;
      EXPECT_EQ(lq[i], total) << "a=" << a << " i=" << i;
      EXPECT_EQ(layout_length(i == 0 ? 1 : i, a), i == 0 ? lq[1] : lq[i]);
    }
  }
}

TEST(DegreeTables, LeaveEntriesAboveTheDegreeAlone) {
  int nk[kDegreeTableSize] = {-7, -7, -7, -7, -7, -7, -7}, lq[kDegreeTableSize] = {-7, -7, -7, -7, -7, -7, -7};
  degree_tables(2, 3, nk, lq);
  EXPECT_EQ(lq[2], 10);
  EXPECT_EQ(nk[3], -7);
  EXPECT_EQ(lq[3], -7);
}

TEST(MonomialIndex, PlacesMonomialsInGradedLexicographicOrder) {
  EXPECT_EQ(monomial_index(3, 1, 1, 1), 14);  // x0 x1 x2
  EXPECT_EQ(monomial_index(3, 6, 0, 0), 56);
  EXPECT_EQ(monomial_index(3, 0, 0, 6), 83);
  EXPECT_EQ(monomial_index(2, 6, 0, 0), 21);
  EXPECT_EQ(monomial_index(2, 0, 6, 0), 27);
  // Degree-2 entries: x0^2, x0x1, x0x2, x1^2, x1x2, x2^2 at 4..9 (a = 3), 3..5 (a = 2).
  const int e3[6][3] = {{2, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 1, 1}, {0, 0, 2}};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(monomial_index(3, e3[i][0], e3[i][1], e3[i][2]), 4 + i);
  for (int e1 = 0; e1 <= 2; ++e1) EXPECT_EQ(monomial_index(2, 2 - e1, e1, 0), 3 + e1);
}

TEST(LayoutSupported, CoversTwoAndThreeVariablesUpToDegreeSix) {
  EXPECT_TRUE(layout_supported(1, 2));
  EXPECT_TRUE(layout_supported(6, 3));
  EXPECT_FALSE(layout_supported(0, 3));
  EXPECT_FALSE(layout_supported(7, 2));
  EXPECT_FALSE(layout_supported(2, 1));
  EXPECT_FALSE(layout_supported(2, 4));
  EXPECT_EQ(layout_length(7, 3), 0);
}

TEST(GuardedPower, TreatsNegligibleCoordinatesAsZeroExceptForTheEmptyProduct) {
  EXPECT_EQ(guarded_power(2.0f, 3), 8.0f);
  EXPECT_EQ(guarded_power(-0.0005f, 0), 1.0f);
  EXPECT_EQ(guarded_power(0.0f, 0), 1.0f);
  EXPECT_EQ(guarded_power(-0.0005f, 1), 0.0f);
  EXPECT_EQ(guarded_power(0.001f, 1), 0.001f);  // the float nearest 0.001 lies above the threshold
  EXPECT_EQ(guarded_power(-0.00099f, 2), 0.0f);
}

// ---------------------------------------------------------------------------
// fmx1 against an independent evaluation in double

struct Monomial {
  int e[3];
};

// Monomials in storage order, enumerated from the ordering rule alone.
std::vector<Monomial> monomials(int n, int a) {
  std::vector<Monomial> out{{{0, 0, 0}}};
  for (int d = 1; d <= n; ++d)
    for (int e0 = d; e0 >= 0; --e0)
      for (int e1 = d - e0; e1 >= 0; --e1) {
        if (a == 2 && e1 != d - e0) continue;
        out.push_back({{e0, e1, d - e0 - e1}});
      }
  return out;
}

double falling(int e, int o) {
  double f = 1;
  for (int i = 0; i < o; ++i) f *= e - i;
  return f;
}

struct Exact {
  double value, scale;  // the derivative and the sum of its terms' magnitudes
};

Exact exact_derivative(const std::vector<float>& coef, const std::vector<Monomial>& mono,
                       const float* x, int a, const Monomial& order) {
  Exact r{0, 0};
  for (std::size_t i = 0; i < mono.size(); ++i) {
    double term = coef[i];
    for (int v = 0; v < a; ++v) {
      const int e = mono[i].e[v], o = order.e[v];
      if (e < o) {
        term = 0;
        break;
      }
      term *= falling(e, o) * std::pow(double(x[v]), e - o);
    }
    r.value += term;
    r.scale += std::fabs(term);
  }
  return r;
}

TEST(Fmx1, AgreesWithExactDerivativesForEveryLayoutAndSelector) {
  std::mt19937 rng(20261222);
  std::uniform_real_distribution<float> coefficient(-3.0f, 3.0f);
  std::uniform_real_distribution<float> coordinate(0.05f, 1.8f);
  std::bernoulli_distribution negative(0.5);
  for (int a : {2, 3}) {
    // A selector differentiates by the variables of the monomial at its index.
    const std::vector<Monomial> orders = monomials(2, a);
    for (int n = 1; n <= 6; ++n) {
      const std::vector<Monomial> mono = monomials(n, a);
      ASSERT_EQ(int(mono.size()), layout_length(n, a));
      for (std::size_t i = 0; i < mono.size(); ++i)
        ASSERT_EQ(monomial_index(a, mono[i].e[0], mono[i].e[1], mono[i].e[2]), int(i));
      for (int trial = 0; trial < 25; ++trial) {
        // Exactly lq[n] coefficients, so a read past the vector is caught.
        std::vector<float> coef(mono.size());
        for (float& c : coef) c = coefficient(rng);
        float x[12] = {};
        for (int v = 0; v < a; ++v) x[v] = negative(rng) ? -coordinate(rng) : coordinate(rng);
        for (int sel = 0; sel < int(orders.size()); ++sel) {
          const Exact want = exact_derivative(coef, mono, x, a, orders[sel]);
          const float got = fmx1(coef.data(), x, n, a, sel);
          EXPECT_NEAR(got, want.value, 2e-6 * (want.scale + 1))
              << "a=" << a << " n=" << n << " sel=" << sel << " trial=" << trial;
        }
      }
    }
  }
}

TEST(ObjectiveAt, IsFmx1WithoutWorkMemory) {
  const float coef[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const float x[12] = {1.5f, -2.0f};
  fail_allocation(1);
  EXPECT_EQ(objective_at(coef, x, 3, 2), -22.375f);
  EXPECT_EQ(allocations_attempted(), 0u);
  fail_allocation(0);
  EXPECT_EQ(objective_at(coef, x, 3, 2), fmx1(coef, x, 3, 2, 0));
  EXPECT_TRUE(std::isnan(objective_at(coef, x, 3, 4)));
}

TEST(Fmx1, NeverReadsSlotTwoForTwoVariables) {
  const float coef[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  float x[12] = {1.5f, -2.0f, std::nanf("")};
  EXPECT_FLOAT_EQ(fmx1(coef, x, 3, 2, 0), -22.375f);
}

// a = 2, n = 3, coefficients 1..10 at (1.5, -2): F and its derivatives by hand,
// e.g. F = 1 + 3 - 6 + 9 - 15 + 24 + 23.625 - 36 + 54 - 80.
TEST(Fmx1, TwoVariableCubicByHand) {
  const float coef[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const float x[12] = {1.5f, -2.0f};
  const float want[6] = {-22.375f, 39.25f, 70.5f, 39.0f, -7.0f, -81.0f};
  for (int sel = 0; sel < 6; ++sel) EXPECT_FLOAT_EQ(fmx1(coef, x, 3, 2, sel), want[sel]) << sel;
}

// F = 28 - 6.5 x0 - 6 x1 - 5.5 x2 + x0^2 + x0 x2 + x1^2 + x2^2.
constexpr float kBuiltin[10] = {28, -6.5f, -6, -5.5f, 1, 0, 1, 1, 0, 1};

struct PointCase {
  const char* name;
  float x[3];
  float f;
  float g[3];
};

// Exact polynomial values, also where a coordinate lies within 0.001 of zero:
// such a coordinate makes its own powers vanish, never the empty product.
constexpr PointCase kBuiltinPoints[] = {
    {"origin", {0, 0, 0}, 28, {-6.5f, -6, -5.5f}},
    {"ones", {1, 1, 1}, 14, {-3.5f, -4, -2.5f}},
    {"minimum", {2.5f, 3, 1.5f}, 6.75f, {0, 0, 0}},
    {"x1 zero", {1, 0, 1}, 19, {-3.5f, -6, -2.5f}},
    {"x2 zero", {1, 1, 0}, 17.5f, {-4.5f, -4, -4.5f}},
    {"x0 negligible", {0.0005f, 1, 1}, 18.49675f, {-5.499f, -4, -3.4995f}},
    {"x0 at the threshold", {0.001f, 1, 1}, 18.4945f, {-5.498f, -4, -3.499f}},
};

TEST(Fmx1, BuiltinProblemAtTheEdgePoints) {
  for (const PointCase& c : kBuiltinPoints) {
    float x[12] = {c.x[0], c.x[1], c.x[2]};
    EXPECT_NEAR(fmx1(kBuiltin, x, 2, 3, 0), c.f, 2e-5) << c.name;
    float g[3];
    TraceCapture quiet;
    grad(g, kBuiltin, x, 2, 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[i], c.g[i], 2e-6) << c.name << " g" << i;
  }
}

TEST(Fmx1, LinearPolynomialHasZeroSecondDerivatives) {
  for (int a : {2, 3}) {
    std::vector<float> coef(layout_length(1, a));  // exactly the vector, nothing past it
    for (std::size_t i = 0; i < coef.size(); ++i) coef[i] = float(i + 2);
    const float x[12] = {0.7f, -1.3f, 2.1f};
    for (int sel = 1; sel <= a; ++sel) EXPECT_EQ(fmx1(coef.data(), x, 1, a, sel), coef[sel]);
    const int last = a == 3 ? 9 : 5;
    for (int sel = a + 1; sel <= last; ++sel) EXPECT_EQ(fmx1(coef.data(), x, 1, a, sel), 0.0f) << sel;
  }
}

class Fmx1Refusal : public test::WorkMemoryTest {};

TEST_F(Fmx1Refusal, UnsupportedArgumentsGiveNanWithoutWork) {
  const float coef[84] = {1};
  const float x[12] = {1, 1, 1};
  struct Bad {
    int n, a, sel;
  };
  const Bad cases[] = {{2, 3, -1}, {2, 3, 10}, {2, 2, 6}, {0, 3, 0}, {7, 3, 0}, {2, 1, 0}, {2, 4, 0}};
  for (const Bad& b : cases) {
    TraceCapture out;
    const std::size_t made = test::allocations_of([&] { EXPECT_TRUE(std::isnan(fmx1(coef, x, b.n, b.a, b.sel))); });
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(out.bytes(), "");
  }
  float g[3] = {5, 5, 5};
  TraceCapture out;
  grad(g, coef, x, 2, 4);
  EXPECT_EQ(out.bytes(), "");
  EXPECT_EQ(g[0], 5.0f);
}

// ---------------------------------------------------------------------------
// Trace and work memory

TEST(Grad, PrintsTheGradientLine) {
  float x[12] = {};
  float g[3];
  TraceCapture out;
  grad(g, kBuiltin, x, 2, 3);
  EXPECT_EQ(out.bytes(), test::cp1251_of("\n\t    Градиент f(x) =     -6.5        -6      -5.5 \n"));
}

class Fmx1Memory : public test::WorkMemoryTest {};

TEST_F(Fmx1Memory, EachFailedArrayGivesTheMessageAndZero) {
  const float x[12] = {1, 1, 1};
  const std::size_t arrays = test::allocations_of([&] { fmx1(kBuiltin, x, 2, 3, 0); });
  ASSERT_EQ(arrays, 3u);  // nk, lq and the scaled coefficients
  for (std::size_t k = 1; k <= arrays; ++k) {
    TraceCapture out;
    fail_allocation(k);
    EXPECT_EQ(fmx1(kBuiltin, x, 2, 3, 0), 0.0f);
    EXPECT_EQ(out.bytes(), "\n\t no memory for b, d  in fmx1\n");
  }
}

TEST_F(Fmx1Memory, GradPrintsTheFailureAheadOfItsLine) {
  const float x[12] = {1, 1, 1};
  float g[3];
  TraceCapture out;
  fail_allocation(4);  // the second component's first array
  grad(g, kBuiltin, x, 2, 3);
  EXPECT_EQ(g[0], -3.5f);
  EXPECT_EQ(g[1], 0.0f);
  EXPECT_EQ(g[2], -2.5f);
  EXPECT_EQ(out.bytes(), "\n\t no memory for b, d  in fmx1\n" +
                             test::cp1251_of("\n\t    Градиент f(x) =     -3.5         0      -2.5 \n"));
}

}  // namespace
}  // namespace dfp

namespace dfp {
namespace {

// ---------------------------------------------------------------------------
// value_and_gradient: F and g in double

TEST(ValueAndGradient, HandValuesOfTheBuiltInProblemAndACubicInThree) {
  // The built-in F = 28 - 6.5 x0 - 6 x1 - 5.5 x2 + x0^2 + x0 x2 + x1^2 + x2^2
  // at (1, 2, 3): F = 28 - 6.5 - 12 - 16.5 + 1 + 3 + 4 + 9 = 10;
  // g = (-6.5 + 2 + 3, -6 + 4, -5.5 + 1 + 6) = (-1.5, -2, 1.5).
  const float builtin[10] = {28, -6.5f, -6, -5.5f, 1, 0, 1, 1, 0, 1};
  const float x[3] = {1, 2, 3};
  double g[3] = {};
  EXPECT_EQ(value_and_gradient(builtin, x, 2, 3, g), 10);
  EXPECT_EQ(g[0], -1.5);
  EXPECT_EQ(g[1], -2);
  EXPECT_EQ(g[2], 1.5);
  // x0 x1 x2 - x2^3 at (2, -1, 0.5): F = -1 - 0.125; g = (x1 x2, x0 x2, x0 x1 - 3 x2^2)
  // = (-0.5, 1, -2.75).
  std::vector<float> cubic(static_cast<std::size_t>(layout_length(3, 3)), 0.0f);
  cubic[static_cast<std::size_t>(monomial_index(3, 1, 1, 1))] = 1;
  cubic[static_cast<std::size_t>(monomial_index(3, 0, 0, 3))] = -1;
  const float y[3] = {2, -1, 0.5f};
  EXPECT_EQ(value_and_gradient(cubic.data(), y, 3, 3, g), -1.125);
  EXPECT_EQ(g[0], -0.5);
  EXPECT_EQ(g[1], 1);
  EXPECT_EQ(g[2], -2.75);
  // Without g only F; an unsupported layout is NaN and leaves g alone.
  EXPECT_EQ(value_and_gradient(cubic.data(), y, 3, 3, nullptr), -1.125);
  g[0] = 7;
  EXPECT_TRUE(std::isnan(value_and_gradient(cubic.data(), y, 7, 3, g)));
  EXPECT_EQ(g[0], 7);
}

TEST(ValueAndGradient, AgreesWithFmx1WhereNoCoordinateIsNegligible) {
  // Seeded polynomials of every layout at points whose coordinates are all
  // beyond the negligible threshold: fmx1's float sums and the double Horner
  // schemes agree to float rounding of the magnitudes summed.
  std::mt19937 rng(19);
  std::uniform_real_distribution<float> u(-1, 1);
  const TraceCapture silent;  // grad prints
  for (int i = 0; i < 120; ++i) {
    const int a = 2 + i % 2, n = 1 + i % 6;
    std::vector<float> coef(static_cast<std::size_t>(layout_length(n, a)));
    for (float& c : coef) c = u(rng);
    float x[3] = {};
    double scale_x = 0;
    for (int k = 0; k < a; ++k) {
      x[k] = (u(rng) < 0 ? -1.0f : 1.0f) * (0.05f + std::fabs(u(rng)));  // |x| >= 0.05
      scale_x = std::fmax(scale_x, std::fabs(x[k]));
    }
    double g[3] = {};
    const double f = value_and_gradient(coef.data(), x, n, a, g);
    const double tolerance = 1e-5 * coef.size() * std::pow(std::fmax(1.0, scale_x), n);
    EXPECT_NEAR(f, fmx1(coef.data(), x, n, a, 0), tolerance) << i;
    float fg[3] = {};
    grad(fg, coef.data(), x, n, a);
    for (int k = 0; k < a; ++k) EXPECT_NEAR(g[k], fg[k], n * tolerance) << i << " " << k;
  }
}

}  // namespace
}  // namespace dfp
