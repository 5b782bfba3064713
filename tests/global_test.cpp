// Global search: the region, the starts, the minima of classic functions,
// unbounded and unproven cases, bad options, and the renderings.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <dfp/global.h>
#include "support.h"

namespace dfp {
namespace {

using test::Term;

double value_at(const Problem& p, const std::array<double, 3>& x) {
  double f = 0;
  for (int d = 0; d <= p.n; ++d)
    for (int e0 = d; e0 >= 0; --e0)
      for (int e1 = d - e0; e1 >= 0; --e1) {
        const int e2 = d - e0 - e1;
        if (p.a == 2 && e2 != 0) continue;
        f += p.exact[monomial_index(p.a, e0, e1, e2)] * std::pow(x[0], e0) * std::pow(x[1], e1) *
             (p.a == 3 ? std::pow(x[2], e2) : 1.0);
      }
  return f;
}

// Himmelblau: (x0^2 + x1 - 11)^2 + (x0 + x1^2 - 7)^2, expanded by hand.
Problem himmelblau() {
  return test::problem_of_terms(2, 4, {{170, 0, 0, 0}, {-14, 1, 0, 0}, {-22, 0, 1, 0}, {-21, 2, 0, 0}, {-13, 0, 2, 0},
                           {2, 2, 1, 0}, {2, 1, 2, 0}, {1, 4, 0, 0}, {1, 0, 4, 0}});
}
// Six-hump camel: (4 - 2.1 x0^2 + x0^4 / 3) x0^2 + x0 x1 + (-4 + 4 x1^2) x1^2.
Problem six_hump_camel() {
  return test::problem_of_terms(2, 6, {{4, 2, 0, 0}, {-2.1, 4, 0, 0}, {1.0 / 3, 6, 0, 0}, {1, 1, 1, 0}, {-4, 0, 2, 0}, {4, 0, 4, 0}});
}
// Three-hump camel: 2 x0^2 - 1.05 x0^4 + x0^6 / 6 + x0 x1 + x1^2.
Problem three_hump_camel() {
  return test::problem_of_terms(2, 6, {{2, 2, 0, 0}, {-1.05, 4, 0, 0}, {1.0 / 6, 6, 0, 0}, {1, 1, 1, 0}, {1, 0, 2, 0}});
}
// Styblinski-Tang: sum over the variables of (x^4 - 16 x^2 + 5 x) / 2.
Problem styblinski_tang(int a) {
  Problem p = test::problem_of_terms(a, 4, {});
  for (int i = 0; i < a; ++i) {
    int e[3] = {0, 0, 0};
    e[i] = 4;
    p.exact[monomial_index(a, e[0], e[1], e[2])] += 0.5;
    e[i] = 2;
    p.exact[monomial_index(a, e[0], e[1], e[2])] -= 8;
    e[i] = 1;
    p.exact[monomial_index(a, e[0], e[1], e[2])] += 2.5;
  }
  for (int k = 0; k < kMaxLayoutLength; ++k) p.coef[k] = float(p.exact[k]);
  return p;
}

struct Known {
  std::array<double, 3> x;
  double f;
};

// Minima as published for these test functions (to the digits given there).
std::vector<Known> himmelblau_minima() {
  return {{{3.0, 2.0, 0}, 0},
          {{-2.805118, 3.131312, 0}, 0},
          {{-3.779310, -3.283186, 0}, 0},
          {{3.584428, -1.848126, 0}, 0}};
}
std::vector<Known> six_hump_minima() {
  return {{{0.0898, -0.7126, 0}, -1.0316}, {{-0.0898, 0.7126, 0}, -1.0316},
          {{-1.7036, 0.7961, 0}, -0.2155}, {{1.7036, -0.7961, 0}, -0.2155},
          {{1.6071, 0.5687, 0}, 2.1043},   {{-1.6071, -0.5687, 0}, 2.1043}};
}
std::vector<Known> three_hump_minima() {
  return {{{0, 0, 0}, 0}, {{1.7476, -0.8738, 0}, 0.2986}, {{-1.7476, 0.8738, 0}, 0.2986}};
}
// Each coordinate at a root of the derivative 4x^3 - 32x + 5 (the cubic's
// trigonometric solution): -2.903534 (F contribution -39.166166, as published)
// or 2.746803 (-25.029447).
std::vector<Known> styblinski_tang_minima(int a) {
  const double at[2] = {-2.903534, 2.746803}, f[2] = {-39.166166, -25.029447};
  std::vector<Known> out;
  for (int mask = 0; mask < (1 << a); ++mask) {
    Known k{{0, 0, 0}, 0};
    for (int i = 0; i < a; ++i) {
      k.x[i] = at[(mask >> i) & 1];
      k.f += f[(mask >> i) & 1];
    }
    out.push_back(k);
  }
  return out;
}

struct ClassicCase {
  const char* name;
  Problem problem;
  std::vector<Known> minima;
  double x_tolerance, f_tolerance;  // the published digits
  bool box = false;                 // the leading form vanishes somewhere: search the usual box
  std::array<double, 3> lo{}, hi{};
};

class ClassicFunctions : public ::testing::TestWithParam<int> {};

std::vector<ClassicCase> classic_cases() {
  return {{"Himmelblau", himmelblau(), himmelblau_minima(), 1e-5, 1e-9},
          {"six-hump camel", six_hump_camel(), six_hump_minima(), 1e-4, 1e-4, true, {-3, -2, 0}, {3, 2, 0}},
          {"three-hump camel", three_hump_camel(), three_hump_minima(), 1e-4, 1e-4, true, {-5, -5, 0}, {5, 5, 0}},
          {"Styblinski-Tang 2", styblinski_tang(2), styblinski_tang_minima(2), 1e-5, 1e-4},
          {"Styblinski-Tang 3", styblinski_tang(3), styblinski_tang_minima(3), 1e-5, 1e-4}};
}

TEST_P(ClassicFunctions, FindsEveryPublishedMinimumAndNoOther) {
  const ClassicCase c = classic_cases()[GetParam()];
  SCOPED_TRACE(c.name);
  // No box given: where x0^6 alone leads (the camels) no ball is proven, but
  // every variable's top power is a positive pure term, so a box is.
  const GlobalResult r = global_search(c.problem);
  ASSERT_EQ(r.status, GlobalStatus::minima) << r.message;
  EXPECT_EQ(global_exit_status(r), 0);
  if (c.box) {
    EXPECT_EQ(r.region.kind, RegionKind::box);
  }
  EXPECT_NE(r.region.kind, RegionKind::none);
  EXPECT_FALSE(r.region.box_given);
  // The caller's box gives the same minima.
  GlobalOptions options;
  options.has_box = c.box;
  options.box_lo = c.lo;
  options.box_hi = c.hi;
  EXPECT_EQ(global_search(c.problem, options).minima.size(), c.minima.size());
  ASSERT_EQ(r.minima.size(), c.minima.size()) << global_text(r);
  double lowest = c.minima[0].f;
  for (const Known& k : c.minima) {
    lowest = std::min(lowest, k.f);
    bool found = false;
    for (const GlobalMinimum& m : r.minima) {
      double d = 0;
      for (int j = 0; j < c.problem.a; ++j) d = std::max(d, std::fabs(m.x[j] - k.x[j]));
      if (d > c.x_tolerance) continue;
      found = true;
      EXPECT_NEAR(m.f, k.f, c.f_tolerance);
      EXPECT_GT(m.eigenvalues[0], 0);
      EXPECT_GE(m.hits, 1);
      // Inside the proven ball (in balanced units, z = x / unit) when there is one.
      double norm = 0;
      for (int j = 0; j < c.problem.a; ++j) norm += std::pow(m.x[j] / r.region.unit[j], 2);
      if (r.region.leading_positive) {
        EXPECT_LE(std::sqrt(norm), r.region.radius);
      }
    }
    EXPECT_TRUE(found) << "minimum at " << k.x[0] << ", " << k.x[1] << "\n" << global_text(r);
  }
  EXPECT_NEAR(r.minima[0].f, lowest, c.f_tolerance);
  int hits = 0;
  for (const GlobalMinimum& m : r.minima) hits += m.hits;
  EXPECT_EQ(hits, r.tally.minimum);
  EXPECT_EQ(r.tally.minimum + r.tally.elsewhere + r.tally.not_certified, r.starts);
}
INSTANTIATE_TEST_SUITE_P(Global, ClassicFunctions, ::testing::Range(0, 5));

// Styblinski-Tang: the Hessian is diagonal, 6 x^2 - 16 per coordinate.
TEST(GlobalSearch, EigenvaluesAreTheHessiansAtTheMinimum) {
  const GlobalResult r = global_search(styblinski_tang(2));
  ASSERT_EQ(r.minima.size(), 4u);
  for (const GlobalMinimum& m : r.minima) {
    double expected[2] = {6 * m.x[0] * m.x[0] - 16, 6 * m.x[1] * m.x[1] - 16};
    if (expected[0] > expected[1]) std::swap(expected[0], expected[1]);
    EXPECT_NEAR(m.eigenvalues[0], expected[0], 1e-9);
    EXPECT_NEAR(m.eigenvalues[1], expected[1], 1e-9);
  }
}

// Himmelblau in x / s: the same four minima at s times the points, F the
// same; the region and the merge tolerance scale with the problem.
TEST(GlobalSearch, ScaledVariablesGiveScaledMinima) {
  for (double scale : {1e-3, 1e3}) {
    SCOPED_TRACE(scale);
    Problem p = himmelblau();
    for (int d = 0; d <= 4; ++d)
      for (int e0 = d; e0 >= 0; --e0) {
        const int k = monomial_index(2, e0, d - e0, 0);
        p.exact[k] /= std::pow(scale, d);
        p.coef[k] = float(p.exact[k]);
      }
    const GlobalResult r = global_search(p);
    ASSERT_EQ(r.minima.size(), 4u) << global_text(r);
    for (const Known& k : himmelblau_minima()) {
      bool found = false;
      for (const GlobalMinimum& m : r.minima)
        found = found || (std::fabs(m.x[0] / scale - k.x[0]) < 1e-5 && std::fabs(m.x[1] / scale - k.x[1]) < 1e-5);
      EXPECT_TRUE(found) << k.x[0] << ", " << k.x[1];
    }
  }
}

// sum_i w_i y_i^2 (y_i^2 - c_i^2)^2 with y_i = x_i / s_i, times k: each
// factor vanishes with its derivative at y_i = 0 and y_i = +-c_i, where its
// second derivative is 2 w c^4 and 8 w c^4, so the 27 points
// x_i in {0, -s_i c_i, s_i c_i} are strict minima, and the only ones (between
// them y_i^2 = c_i^2 / 3 gives maxima of each factor).
struct TripleWells {
  std::array<double, 3> s;  // the variables' units
  double k;                 // F's
};
constexpr double kWellHalfWidth[3] = {1, 1.5, 2};
constexpr double kWellWeight[3] = {1, 0.7, 1.3};

Problem triple_wells(const TripleWells& u) {
  Problem p = test::problem_of_terms(3, 6, {});
  for (int i = 0; i < 3; ++i) {
    const double c2 = kWellHalfWidth[i] * kWellHalfWidth[i], w = u.k * kWellWeight[i];
    for (auto [d, coefficient] : {std::pair{6, 1.0}, {4, -2 * c2}, {2, c2 * c2}}) {
      int e[3] = {0, 0, 0};
      e[i] = d;
      p.exact[monomial_index(3, e[0], e[1], e[2])] += w * coefficient / std::pow(u.s[i], d);
    }
  }
  for (int k = 0; k < kMaxLayoutLength; ++k) p.coef[k] = float(p.exact[k]);
  return p;
}

TEST(GlobalSearch, FindsEveryWellInAnyUnits) {
  constexpr TripleWells kUnits[] = {{{1, 1, 1}, 1}, {{1e-3, 1, 1e3}, 1e-6}, {{1e3, 1e-2, 0.5}, 1e6}, {{1, 1e-3, 1e-3}, 1}};
  for (const TripleWells& u : kUnits) {
    SCOPED_TRACE(testing::Message() << "units " << u.s[0] << ", " << u.s[1] << ", " << u.s[2] << ", F " << u.k);
    const GlobalResult r = global_search(triple_wells(u));
    ASSERT_EQ(r.status, GlobalStatus::minima);
    EXPECT_EQ(r.minima.size(), 27u) << global_text(r);
    for (int m = 0; m < 27; ++m) {
      std::array<double, 3> x{};
      for (int i = 0, q = m; i < 3; ++i, q /= 3) x[i] = (q % 3 - 1) * kWellHalfWidth[i] * u.s[i];
      const GlobalMinimum* hit = nullptr;
      for (const GlobalMinimum& g : r.minima) {
        bool near = true;
        for (int i = 0; i < 3; ++i) near = near && std::fabs(g.x[i] - x[i]) <= 1e-6 * u.s[i];
        if (near) hit = &g;
      }
      ASSERT_NE(hit, nullptr) << x[0] << ", " << x[1] << ", " << x[2] << "\n" << global_text(r);
      EXPECT_EQ(hit->kind, PointKind::strict_minimum);
    }
  }
}

// (x0^2 - 1)^2 + (x1^2 - 1)^2 + e (x0^6 + x1^6): the tiny leading form makes
// the proven box ten thousand times wider than the wells (and the units
// fitted to the coefficients as wide), which stay four minima at
// x0^2 = x1^2 = t, the root of t - 1 + 1.5 e t^2 = 0 near 1.
TEST(GlobalSearch, WellsCloseTogetherInAWideRegionStayApart) {
  constexpr double e = 1e-18;
  const Problem p = test::problem_of_terms(
      2, 6, {{2, 0, 0, 0}, {-2, 2, 0, 0}, {-2, 0, 2, 0}, {1, 4, 0, 0}, {1, 0, 4, 0}, {e, 6, 0, 0}, {e, 0, 6, 0}});
  const double root = std::sqrt(2 / (1 + std::sqrt(1 + 6 * e)));
  const GlobalResult r = global_search(p);
  ASSERT_EQ(r.status, GlobalStatus::minima);
  ASSERT_EQ(r.region.kind, RegionKind::box);
  EXPECT_GT(r.region.hi[0], 1e4);
  ASSERT_EQ(r.minima.size(), 4u) << global_text(r);
  for (const GlobalMinimum& m : r.minima) {
    EXPECT_NEAR(std::fabs(m.x[0]), root, 1e-9);
    EXPECT_NEAR(std::fabs(m.x[1]), root, 1e-9);
    EXPECT_EQ(m.kind, PointKind::strict_minimum);
  }
}

TEST(GlobalSearch, RunsAsManyStartsAsAsked) {
  GlobalOptions one;
  one.starts = 1;
  const GlobalResult r = global_search(himmelblau(), one);
  EXPECT_EQ(r.starts, 1);
  EXPECT_EQ(r.tally.minimum, 1);
  ASSERT_EQ(r.minima.size(), 1u);
  EXPECT_EQ(r.minima[0].hits, 1);
  EXPECT_EQ(global_search(styblinski_tang(3)).starts, default_starts(3, 4));
}

TEST(GlobalSearch, AnswerDoesNotDependOnTheThreads) {
  for (const Problem& p : {himmelblau(), styblinski_tang(3)}) {
    GlobalOptions one, eight;
    one.jobs = 1;
    eight.jobs = 8;
    const GlobalResult r1 = global_search(p, one), r8 = global_search(p, eight);
    EXPECT_EQ(global_json(r1), global_json(r8));
    EXPECT_EQ(global_text(r1), global_text(r8));
  }
}

// ---------------------------------------------------------------------------
// The region

struct RegionCase {
  const char* name;
  Problem problem;
  double m;       // the leading form's minimum on the circle, by hand
  double radius;  // from the bound of global.h, by hand
  double radial;  // the largest radial bound over the sphere, by hand (R_in / margin)
};

TEST(LeadingFormRegion, RadiusFromTheBound) {
  const RegionCase cases[] = {
      // (x0^2 + x1^2)^2 - 2 x0^2 - 2 x1^2: m = 1, B2 = 4, G = max 4r^2 - r^4 = 4,
      // R^4 = 4 R^2 + 4: R^2 = 2 + 2 sqrt 2. Radially 4 r^3 = 4 r in every
      // direction: r = 1, the circle of minima.
      {"ring", test::problem_of_terms(2, 4, {{1, 4, 0, 0}, {2, 2, 2, 0}, {1, 0, 4, 0}, {-2, 2, 0, 0}, {-2, 0, 2, 0}}), 1,
       std::sqrt(2 + 2 * std::sqrt(2.0)), 1},
      // x0^4 + x1^4 + x0 x1: m = 1/2 at x0 = x1; |u0 u1| <= 1/2, so B2 = 1/2;
      // G = max (r^2 - r^4) / 2 = 1/8; R^4 = R^2 + 1/4: R^2 = (1 + sqrt 2) / 2.
      // Radially 4 F4(u) r^3 = 2 |u0 u1| r, widest at u0 = u1: r^2 = 1/2.
      {"quartic", test::problem_of_terms(2, 4, {{1, 4, 0, 0}, {1, 0, 4, 0}, {1, 1, 1, 0}}), 0.5,
       std::sqrt((1 + std::sqrt(2.0)) / 2), std::sqrt(0.5)},
      // x0^2 + x1^2 + x2^2 + 3 x0: m = 1, B1 = 3, G = max 3r - r^2 = 9/4,
      // R^2 = 3 R + 9/4: R = (3 + sqrt 18) / 2. Radially 2 r = 3 |u0|: r = 3/2.
      {"shifted sphere", test::problem_of_terms(3, 2, {{1, 2, 0, 0}, {1, 0, 2, 0}, {1, 0, 0, 2}, {3, 1, 0, 0}}), 1,
       (3 + std::sqrt(18.0)) / 2, 1.5},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GlobalRegion g = leading_form_region(c.problem.exact.data(), c.problem.n, c.problem.a);
    ASSERT_EQ(g.kind, RegionKind::ball);
    EXPECT_TRUE(g.leading_positive);
    // m is a proven lower bound, within kFormGap of the least value.
    EXPECT_LE(g.leading_minimum, c.m);
    EXPECT_GE(g.leading_minimum, c.m * (1 - 2 * kFormGap));
    EXPECT_NEAR(g.radius, c.radius, 1e-8 * c.radius);
    EXPECT_NEAR(g.search_radius, std::min(c.radius, kSearchRadiusMargin * c.radial), 1e-6 * c.radius);
  }
}

// Outside the ball F exceeds F(0) and the gradient points outward (x . g > 0),
// on seeded random polynomials with a positive leading form.
TEST(LeadingFormRegion, OutsideTheBallFIsAboveItsValueAtTheOrigin) {
  std::mt19937 rng(20261222);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int a : {2, 3})
    for (int n : {2, 4, 6}) {
      Problem p = test::problem_of_terms(a, n, {});
      for (int k = 0; k < layout_length(n, a); ++k) p.exact[k] = 3 * u(rng);
      for (int i = 0; i < a; ++i) {  // + sum x_i^n keeps the leading form positive
        int e[3] = {0, 0, 0};
        e[i] = n;
        p.exact[monomial_index(a, e[0], e[1], e[2])] += 4;
      }
      const GlobalRegion g = leading_form_region(p.exact.data(), n, a);
      if (!g.leading_positive) continue;
      ASSERT_EQ(g.kind, RegionKind::ball);
      const double f0 = p.exact[0];
      for (int s = 0; s < 2000; ++s) {
        std::array<double, 3> x{0, 0, 0};
        double r = 0;
        for (int j = 0; j < a; ++j) {
          x[j] = u(rng);
          r += x[j] * x[j];
        }
        const double scale = g.radius * (1 + 1e-9 + 0.01 * (s % 50)) / std::sqrt(r);
        for (int j = 0; j < a; ++j) x[j] *= scale;
        EXPECT_GT(value_at(p, x), f0) << "a " << a << " n " << n;
        EXPECT_GE(value_at(p, x), g.lower_bound);
      }
    }
}

TEST(LeadingFormRegion, NoBallForBadInput) {
  const Problem p = himmelblau();
  EXPECT_EQ(leading_form_region(nullptr, 4, 2).kind, RegionKind::none);
  EXPECT_EQ(leading_form_region(p.exact.data(), 7, 2).kind, RegionKind::none);
  std::array<double, kMaxLayoutLength> c = p.exact;
  c[3] = std::nan("");
  EXPECT_EQ(leading_form_region(c.data(), 4, 2).kind, RegionKind::none);
}

// ---------------------------------------------------------------------------
// Unbounded, unproven, invalid

struct UnboundedCase {
  const char* name;
  Problem problem;
  std::array<double, 3> direction;  // where the leading form is lowest on the sphere, by hand
};

TEST(GlobalSearch, LeadingFormNegativeSomewhereIsUnboundedAtOnce) {
  const UnboundedCase cases[] = {
      {"x0^4 - x1^4 + x0", test::problem_of_terms(2, 4, {{1, 4, 0, 0}, {-1, 0, 4, 0}, {1, 1, 0, 0}}), {0, 1, 0}},
      {"x0^3 + x1^2", test::problem_of_terms(2, 3, {{1, 3, 0, 0}, {1, 0, 2, 0}}), {-1, 0, 0}},
      {"x0 + 2 x2 on three variables", test::problem_of_terms(3, 2, {{1, 1, 0, 0}, {2, 0, 0, 1}}),
       {-1 / std::sqrt(5.0), 0, -2 / std::sqrt(5.0)}},
  };
  for (const UnboundedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GlobalResult r = global_search(c.problem);
    ASSERT_EQ(r.status, GlobalStatus::unbounded);
    EXPECT_TRUE(r.unbounded_from_leading_form);
    EXPECT_EQ(global_exit_status(r), 1);
    EXPECT_EQ(r.tally.minimum + r.tally.elsewhere, 0);  // no run was needed
    // The direction up to sign where the form is even.
    double same = 0, opposite = 0;
    for (int j = 0; j < c.problem.a; ++j) {
      same = std::max(same, std::fabs(r.direction[j] - c.direction[j]));
      opposite = std::max(opposite, std::fabs(r.direction[j] + c.direction[j]));
    }
    EXPECT_LT(c.problem.n % 2 ? same : std::min(same, opposite), 1e-6) << global_text(r);
    EXPECT_NE(global_text(r).find("unbounded below"), std::string::npos);
  }
}

// x0^4 + x1^3 in a box: the leading form x0^4 vanishes at (0, 1), so no
// ball; the first run already finds F falling along -x1, and the later
// starts are not run, whatever the threads.
TEST(GlobalSearch, RunThatFindsFUnboundedEndsTheSearch) {
  const Problem p = test::problem_of_terms(2, 4, {{1, 4, 0, 0}, {1, 0, 3, 0}});
  GlobalOptions options;
  options.has_box = true;
  options.box_lo = {-1, -1, 0};
  options.box_hi = {1, 1, 0};
  const GlobalResult r = global_search(p, options);
  ASSERT_EQ(r.status, GlobalStatus::unbounded) << global_text(r);
  EXPECT_FALSE(r.unbounded_from_leading_form);
  EXPECT_EQ(global_exit_status(r), 1);
  EXPECT_NEAR(r.direction[0], 0, 1e-9);
  EXPECT_NEAR(r.direction[1], -1, 1e-9);
  EXPECT_GE(r.tally.unbounded, 1);
  EXPECT_EQ(r.tally.minimum + r.tally.elsewhere + r.tally.not_certified + r.tally.unbounded + r.tally.skipped, r.starts);
  options.jobs = 1;
  EXPECT_EQ(global_json(global_search(p, options)), global_json(r));
  options.jobs = 8;
  EXPECT_EQ(global_json(global_search(p, options)), global_json(r));
}

// (x0^2 - 1)^2 + x1^2: the leading form x0^4 vanishes at (0, 1), so no ball;
// but x . grad F = 4 x0^4 - 4 x0^2 + 2 x1^2 = Q0 + Q1 with min Q0 = -1, so a
// stationary point has 4 x0^4 <= 4 x0^2 (|x0| <= 1, Cauchy) and 2 x1^2 <= 1:
// the proven box [-1, 1] x [-sqrt(1/2), sqrt(1/2)] (x0 = +-1 on its edge).
TEST(GlobalSearch, LeadingFormVanishingGetsAProvenBox) {
  const Problem p = test::problem_of_terms(2, 4, {{1, 0, 0, 0}, {-2, 2, 0, 0}, {1, 4, 0, 0}, {1, 0, 2, 0}});
  const GlobalResult proven = global_search(p);
  ASSERT_EQ(proven.status, GlobalStatus::minima) << proven.message;
  EXPECT_EQ(proven.region.kind, RegionKind::box);
  EXPECT_TRUE(proven.region.box_proven);
  EXPECT_FALSE(proven.region.leading_positive);
  EXPECT_NEAR(proven.region.hi[0], 1, 1e-12);
  EXPECT_NEAR(proven.region.hi[1], std::sqrt(0.5), 1e-12);
  EXPECT_EQ(proven.minima.size(), 2u);

  GlobalOptions boxed;
  boxed.has_box = true;
  boxed.box_lo = {-3, -3, 0};
  boxed.box_hi = {3, 3, 0};
  const GlobalResult r = global_search(p, boxed);
  ASSERT_EQ(r.status, GlobalStatus::minima) << r.message;
  EXPECT_EQ(r.region.kind, RegionKind::box);
  ASSERT_EQ(r.minima.size(), 2u) << global_text(r);
  EXPECT_NEAR(r.minima[0].x[0], -1, 1e-9);
  EXPECT_NEAR(r.minima[1].x[0], 1, 1e-9);
  for (const GlobalMinimum& m : r.minima) {
    EXPECT_NEAR(m.x[1], 0, 1e-9);
    EXPECT_NEAR(m.f, 0, 1e-12);
    EXPECT_NEAR(m.eigenvalues[0], 2, 1e-9);  // Hessian diag(8, 2) at (+-1, 0)
    EXPECT_NEAR(m.eigenvalues[1], 8, 1e-9);
  }
}

// No ball: where the leading form vanishes on the sphere, where the ball is
// too wide for float runs, where F is constant.
TEST(GlobalSearch, RegionNotProvenSaysWhy) {
  struct Case {
    const char* name;
    Problem problem;
    const char* reason;
  };
  const Case cases[] = {
      // x0^2 x1^2 leads (zero on the axes) and outgrows the pure squares.
      {"x0^2 x1^2 + x0^2 + x1^2", test::problem_of_terms(2, 4, {{1, 2, 2, 0}, {1, 2, 0, 0}, {1, 0, 2, 0}}),
       "not positive on the unit sphere"},
      // m = 1e-300 / 4 at x0 = x1 and B1 = 1: m R^6 > R needs R^5 > 4e300, R > 1e60.
      {"x0^2 + x1^2 + x0 + 1e-300 (x0^6 + x1^6)",
       test::problem_of_terms(2, 6, {{1, 2, 0, 0}, {1, 0, 2, 0}, {1, 1, 0, 0}, {1e-300, 6, 0, 0}, {1e-300, 0, 6, 0}}),
       "beyond 1e30"},
      {"5", test::problem_of_terms(2, 2, {{5, 0, 0, 0}}), "F is constant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GlobalResult r = global_search(c.problem);
    EXPECT_EQ(r.status, GlobalStatus::region_not_proven);
    EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("give a box"), std::string::npos) << r.message;
    EXPECT_EQ(r.tally.minimum + r.tally.elsewhere + r.tally.not_certified, 0);
  }
}

// (x0^2 + x1^2 - 1)^2: a circle of minima, F = 0 on it, the origin a maximum.
// Every run ends somewhere on the circle; the answer marks them as one level.
TEST(GlobalSearch, CircleOfMinimaIsOneAnswer) {
  const Problem ring =
      test::problem_of_terms(2, 4, {{1, 0, 0, 0}, {-2, 2, 0, 0}, {-2, 0, 2, 0}, {1, 4, 0, 0}, {2, 2, 2, 0}, {1, 0, 4, 0}});
  const GlobalResult r = global_search(ring);
  ASSERT_EQ(r.status, GlobalStatus::minima);
  ASSERT_EQ(r.minima.size(), 1u) << global_text(r);  // one answer for the circle
  const GlobalMinimum& m = r.minima[0];
  EXPECT_EQ(m.kind, PointKind::degenerate_minimum);
  EXPECT_FALSE(m.isolated);
  EXPECT_EQ(m.hits, r.tally.minimum);
  EXPECT_GE(m.points.size(), 2u);
  for (const auto& x : m.points) EXPECT_NEAR(std::hypot(x[0], x[1]), 1, 1e-6);
  EXPECT_NEAR(m.f, 0, 1e-12);
  EXPECT_NE(global_text(r).find("not isolated"), std::string::npos);
  // An isolated degenerate minimum is not marked: x0^4 + x1^4 at the origin.
  const GlobalResult single = global_search(test::problem_of_terms(2, 4, {{1, 4, 0, 0}, {1, 0, 4, 0}}));
  ASSERT_EQ(single.minima.size(), 1u);
  EXPECT_FALSE(single.minima[0].shared_level);
  EXPECT_EQ(single.shared_level, 0);
}

// Coefficients at the ends of the double range: the search ends, with an
// answer its renderings can show, whatever it finds.
TEST(GlobalSearch, ExtremeCoefficientsEndCleanly) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  const double magnitudes[] = {1e-300, 1e-30, 1e30, 1e300};
  for (int a : {2, 3})
    for (double lead : magnitudes)
      for (double rest : magnitudes) {
        Problem p = test::problem_of_terms(a, 4, {});
        for (int k = 0; k < layout_length(4, a); ++k) p.exact[k] = rest * u(rng);
        for (int i = 0; i < a; ++i) {
          int e[3] = {0, 0, 0};
          e[i] = 4;
          p.exact[monomial_index(a, e[0], e[1], e[2])] = lead;
        }
        for (int k = 0; k < kMaxLayoutLength; ++k) p.coef[k] = float(p.exact[k]);
        GlobalOptions options;
        options.starts = 8;
        options.has_box = lead < 1 && rest > 1;  // also through the box
        options.box_lo = {-1, -1, -1};
        options.box_hi = {1, 1, 1};
        const GlobalResult r = global_search(p, options);
        bool overflow = false;  // a coefficient beyond the float range: the runs cannot take it
        for (int k = 0; k < layout_length(4, a); ++k) overflow = overflow || !std::isfinite(p.coef[k]);
        EXPECT_EQ(r.status == GlobalStatus::invalid_arguments, overflow) << r.message;
        EXPECT_FALSE(global_text(r).empty());
        const auto j = nlohmann::json::parse(global_json(r));
        EXPECT_EQ(j["exit_status"].get<int>(), global_exit_status(r));
        for (const GlobalMinimum& m : r.minima) EXPECT_TRUE(std::isfinite(m.f));
      }
}

TEST(GlobalSearch, BadOptionsNameTheField) {
  struct Case {
    const char* field;
    void (*change)(Problem&, GlobalOptions&);
  };
  const Case cases[] = {
      {"starts", [](Problem&, GlobalOptions& o) { o.starts = -1; }},
      {"starts", [](Problem&, GlobalOptions& o) { o.starts = kMaxStarts + 1; }},
      {"jobs", [](Problem&, GlobalOptions& o) { o.jobs = kMaxJobs + 1; }},
      {"eps", [](Problem&, GlobalOptions& o) { o.eps = 0; }},
      {"box", [](Problem&, GlobalOptions& o) { o.has_box = true; o.box_lo = {1, 0, 0}; o.box_hi = {1, 1, 0}; }},
      {"box", [](Problem&, GlobalOptions& o) { o.has_box = true; o.box_lo = {0, 0, 0}; o.box_hi = {1, std::nan(""), 0}; }},
      {"box", [](Problem&, GlobalOptions& o) { o.has_box = true; o.box_lo = {-2e30, 0, 0}; o.box_hi = {1, 1, 0}; }},
      {"coef", [](Problem& p, GlobalOptions&) { p.coef[2] = INFINITY; }},
      {"exact", [](Problem& p, GlobalOptions&) { p.exact[2] = std::nan(""); }},
      {"a (the number", [](Problem& p, GlobalOptions&) { p.a = 4; }},
      {"n (the degree", [](Problem& p, GlobalOptions&) { p.n = 0; }},
  };
  for (const Case& c : cases) {
    Problem p = himmelblau();
    GlobalOptions o;
    c.change(p, o);
    const GlobalResult r = global_search(p, o);
    EXPECT_EQ(r.status, GlobalStatus::invalid_arguments) << c.field;
    EXPECT_EQ(r.message.rfind(c.field, 0), 0u) << r.message;
    EXPECT_EQ(global_exit_status(r), 2);
    EXPECT_EQ(nlohmann::json::parse(global_json(r))["status"], "invalid arguments");
  }
}

// ---------------------------------------------------------------------------
// Starts

// The Halton sequence in bases 2 and 3 from index 1: (1/2, 1/3), (1/4, 2/3), (3/4, 1/9).
TEST(Starts, BoxStartsAreTheHaltonSequence) {
  const auto s = box_starts(2, {0, 0, 0}, {1, 1, 0}, 3);
  ASSERT_EQ(s.size(), 3u);
  const double expected[3][2] = {{0.5, 1.0 / 3}, {0.25, 2.0 / 3}, {0.75, 1.0 / 9}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_DOUBLE_EQ(s[i][j], expected[i][j]);
  const auto shifted = box_starts(3, {-1, 2, 10}, {1, 4, 20}, 1);  // base 5 for x2: 1/5
  EXPECT_DOUBLE_EQ(shifted[0][0], 0);
  EXPECT_DOUBLE_EQ(shifted[0][1], 2 + 2.0 / 3);
  EXPECT_DOUBLE_EQ(shifted[0][2], 12);
}

// Every ball start lies in the ball, and they fill it: each octant gets close
// to its share (1/8) of 4000 points.
TEST(Starts, BallStartsFillTheBall) {
  const double radius = 2.5;
  const auto s = ball_starts(3, radius, 4000);
  ASSERT_EQ(s.size(), 4000u);
  int octant[8] = {};
  int inner = 0;
  for (const auto& x : s) {
    const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    EXPECT_LE(r, radius);
    if (r <= radius / 2) ++inner;
    ++octant[(x[0] > 0) + 2 * (x[1] > 0) + 4 * (x[2] > 0)];
  }
  for (int o : octant) EXPECT_NEAR(o, 500, 25);
  EXPECT_NEAR(inner, 500, 25);  // the inner ball holds 1/8 of the volume
  EXPECT_TRUE(ball_starts(2, 1, 0).empty());
}

// ---------------------------------------------------------------------------
// The renderings

TEST(Renderings, JsonCarriesTheResultExactly) {
  const GlobalResult r = global_search(himmelblau());
  ASSERT_EQ(r.status, GlobalStatus::minima);
  const auto j = nlohmann::json::parse(global_json(r));
  EXPECT_EQ(j["status"], "minima");
  EXPECT_EQ(j["exit_status"], 0);
  EXPECT_EQ(j["global_candidate"], 0);
  // The per-coordinate box is the smaller region here; the ball is still given.
  EXPECT_EQ(j["region"]["kind"], "box");
  EXPECT_EQ(j["region"]["given"], false);
  EXPECT_EQ(j["complete"], false);
  EXPECT_EQ(j["region"]["radius"].get<double>(), r.region.radius);
  ASSERT_EQ(j["minima"].size(), r.minima.size());
  for (std::size_t i = 0; i < r.minima.size(); ++i) {
    const auto& m = j["minima"][i];
    EXPECT_EQ(m["f"].get<double>(), r.minima[i].f);  // shortest round trip: bit for bit
    EXPECT_EQ(m["x"][0].get<double>(), r.minima[i].x[0]);
    EXPECT_EQ(m["x"][1].get<double>(), r.minima[i].x[1]);
    EXPECT_EQ(m["x"].size(), 2u);
    EXPECT_EQ(m["eigenvalues"][1].get<double>(), r.minima[i].eigenvalues[1]);
    EXPECT_EQ(m["starts"].get<int>(), r.minima[i].hits);
  }
}

TEST(Renderings, TextNamesTheGlobalCandidateFirst) {
  GlobalOptions options;
  options.has_box = true;
  options.box_lo = {-5, -5, 0};
  options.box_hi = {5, 5, 0};
  const GlobalResult r = global_search(three_hump_camel(), options);
  const std::string t = global_text(r);
  EXPECT_NE(t.find("3 minima found from 384 starts, lowest first"), std::string::npos) << t;
  const auto first = t.find("  1. F = ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(t.find("global candidate", first), std::string::npos);
  EXPECT_EQ(t.find("global candidate", t.find("  2. F = ")), std::string::npos);
}

}  // namespace
}  // namespace dfp
