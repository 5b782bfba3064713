// Tests of the univariate root finder: horner, hornerd, nwtn, pmul, svpi, gorn.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <dfp/platform.h>
#include <dfp/roots.h>
#include "support.h"

namespace dfp {
namespace {

using test::cp1251_of;
using test::TraceCapture;
using Complex = std::complex<double>;

const std::string kRootsHeader = cp1251_of("\n\tКорни полинома степени ");
const std::string kTableHeader = cp1251_of("\n\tКоэффициенты разложения полинома-массив T\n");
constexpr float kSentinel = 777.0f;

// p(x) of a descending polynomial in long double, independent of horner.
long double value_at(const std::vector<float>& a, long double x) {
  long double s = 0;
  for (float c : a) s = s * x + c;
  return s;
}

// True when x is a real root of a to within eps * max(1, |x|): p(x) = 0 or p
// changes sign on that interval, judged in long double.
bool is_real_root(const std::vector<float>& a, float x, float eps = 1e-4f) {
  if (!std::isfinite(x)) return false;
  const long double px = value_at(a, x);
  if (px == 0) return true;
  const long double delta = eps * std::max(1.0L, std::fabs(static_cast<long double>(x)));
  return value_at(a, x - delta) * px <= 0 || value_at(a, x + delta) * px <= 0;
}

// Descending coefficients, in double, of the monic polynomial with the given roots.
std::vector<Complex> product_of_roots(const std::vector<Complex>& roots) {
  std::vector<Complex> c{1.0};
  for (Complex r : roots) {
    std::vector<Complex> next(c.size() + 1, 0.0);
    for (std::size_t i = 0; i < c.size(); ++i) {
      next[i] += c[i];
      next[i + 1] -= c[i] * r;
    }
    c = next;
  }
  return c;
}

// The same in float, for roots chosen so that every coefficient is a float exactly.
std::vector<float> from_roots(const std::vector<Complex>& roots) {
  std::vector<float> out;
  for (Complex v : product_of_roots(roots)) {
    EXPECT_EQ(double(float(v.real())), v.real()) << "coefficient not exact in float";
    out.push_back(float(v.real()));
  }
  return out;
}

// Each expected root matched one to one by a listed root within tol * max(1, |r|).
void expect_roots(const float* roots, std::vector<Complex> expected, double tol) {
  for (std::size_t j = 0; j < expected.size(); ++j) {
    const Complex z(roots[2 * j], roots[2 * j + 1]);
    auto nearest = std::min_element(expected.begin(), expected.end(),
                                    [&](Complex a, Complex b) { return std::abs(z - a) < std::abs(z - b); });
    ASSERT_NE(nearest, expected.end());
    EXPECT_LE(std::abs(z - *nearest), tol * std::max(1.0, std::abs(*nearest)))
        << "root " << j << " = (" << z.real() << ", " << z.imag() << ")";
    expected.erase(nearest);
  }
}

// ---------------------------------------------------------------------------
// horner, hornerd

struct HornerCase {
  std::vector<float> a;
  float x;
  float value;
  float slope;
};

TEST(Horner, ValueAndDerivativeByHand) {
  const HornerCase cases[] = {
      {{2, -3, 1}, 0.5f, 0.0f, -1.0f},  // 2x^2 - 3x + 1 and 4x - 3
      {{7}, 3.0f, 7.0f, 0.0f},          // degree 0: the coefficient, slope 0
      {{4, 9}, 2.0f, 17.0f, 4.0f},      // degree 1: slope is the leading coefficient
      {{1, 0, 0, -8}, 2.0f, 0.0f, 12.0f},
      {{-1, 2, 0, 0, 5}, -1.0f, 2.0f, 10.0f},  // -x^4 + 2x^3 + 5; -4x^3 + 6x^2
  };
  for (const HornerCase& c : cases) {
    const int m = static_cast<int>(c.a.size()) - 1;
    EXPECT_EQ(horner(c.a.data(), &c.x, m), c.value) << "m = " << m;
    EXPECT_EQ(hornerd(c.a.data(), &c.x, m), c.slope) << "m = " << m;
  }
}

TEST(Horner, RoundsEveryStepToFloat) {
  // x^2 + 2^-24 x - 1 at 1: the first step 1 + 2^-24 rounds to 1 in float
  // (a tie, to even), so the value is 0, not the 2^-24 of exact arithmetic.
  const float a[] = {1.0f, std::ldexp(1.0f, -24), -1.0f};
  const float x = 1.0f;
  EXPECT_EQ(horner(a, &x, 2), 0.0f);
}

// ---------------------------------------------------------------------------
// nwtn

class Nwtn : public test::WorkMemoryTest {};

TEST_F(Nwtn, RootAtTheStartPrintsOneLine) {
  const float a[] = {1.0f, -0.5f};  // x - 0.5: the first quotient is 0
  TraceCapture capture;
  EXPECT_EQ(nwtn(a, 1e-4f, 1), 0.5f);
  EXPECT_EQ(capture.bytes(), "\n\tx=     0.5\n");
}

TEST_F(Nwtn, ToleranceOfOneMakesNoStep) {
  const float a[] = {1.0f, -1.2f};  // root 1.2, within 1 of the start 0.5
  TraceCapture capture;
  EXPECT_EQ(nwtn(a, 1.0f, 1), 0.5f);
  EXPECT_EQ(capture.bytes(), "\n\tx=     0.5\n");
}

TEST_F(Nwtn, ToleranceOfOneStillGivesARoot) {
  // 0.5 is not within 1 of the root 5: the check sends it to the fallback.
  const std::vector<float> a = {1.0f, -5.0f};
  TraceCapture capture;
  const float x = nwtn(a.data(), 1.0f, 1);
  EXPECT_NEAR(x, 5.0f, 1e-6f);
  char line[32];
  std::snprintf(line, sizeof line, "\n\tx=%8.3g\n", double(x));
  EXPECT_EQ(capture.bytes(), line);
}

TEST_F(Nwtn, AlwaysReturnsARealRootOfOddDegree) {
  const std::vector<std::vector<float>> cases = {
      // Plain Newton from 0.5 falls into a cycle on these cubics.
      {1, -2, -0.75f, -1},
      {1, 2, 0.5f, 0.25f},
      {1, 0, -2, -2},
      {1, -2, -1.75f, -2},
      {1, 2.5f, -1.5f, 2.25f},
      {1, 8.32406521f, -7.3366828f, 2.40938973f},  // cycles, then damped steps
      // (x - 0.5)^3 + 1: p'(0.5) = 0 and p(0.5) = 1, no Newton step exists.
      {1, -1.5f, 0.75f, 0.875f},
      // (x - 0.5)^2 (x + 1): p(0.5) = p'(0.5) = 0, 0/0 must not be formed.
      {1, 0, -0.75f, 0.25f},
      {1e-6f, 1, -3, 2},           // a root near -1e6
      {1, 0, 0, 1e30f},            // root -1e10
      {1, 0, 0, 0, 0, -1e10f},     // root 100
      {1, 0, 0, 0, 0, 0, 0, 1e-30f},
      {3, -1, 4, -1, 5, -9, 2, 6},
  };
  for (const auto& a : cases) {
    TraceCapture capture;
    const float x = nwtn(a.data(), 1e-4f, static_cast<int>(a.size()) - 1);
    EXPECT_TRUE(is_real_root(a, x)) << "x = " << x << " for a[1] = " << a[1];
    char line[32];
    std::snprintf(line, sizeof line, "\n\tx=%8.3g\n", double(x));
    EXPECT_EQ(capture.bytes(), line);
  }
}

TEST_F(Nwtn, RandomCubicsAndQuinticsGiveRoots) {
  std::mt19937 g(17);
  std::uniform_real_distribution<float> coef(-10.0f, 10.0f);
  ScopedTraceWriter silence(nullptr, nullptr);
  int failures = 0;
  for (int t = 0; t < 4000; ++t) {
    const int m = t % 2 == 0 ? 3 : 5;
    std::vector<float> a = {1.0f};
    for (int i = 1; i <= m; ++i) a.push_back(coef(g));
    if (!is_real_root(a, nwtn(a.data(), 1e-4f, m))) ++failures;
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(Nwtn, EvenDegreeGivesAFiniteValue) {
  ScopedTraceWriter silence(nullptr, nullptr);
  const std::vector<float> no_root = {1, 0, 1};  // x^2 + 1
  EXPECT_TRUE(std::isfinite(nwtn(no_root.data(), 1e-4f, 2)));
  const std::vector<float> two_roots = {1, 0, -4};
  EXPECT_NEAR(std::fabs(nwtn(two_roots.data(), 1e-4f, 2)), 2.0f, 1e-4f);
}

// ---------------------------------------------------------------------------
// pmul

TEST(Pmul, MultipliesTheTwoFactorsOfTheQuartic) {
  float a[] = {2, -3, 1};
  float b[] = {12, -7, 1};
  float c[5];
  EXPECT_EQ(pmul(c, a, b, 3, 3), 5);
  const float expected[] = {24, -50, 35, -10, 1};  // (x-1)(x-2)(x-3)(x-4), ascending
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c[i], expected[i]) << i;
}

TEST(Pmul, LongerSecondOperandExchangesTheOperands) {
  float a[4] = {1, 1, kSentinel, kSentinel};  // room for the four values
  float b[4] = {1, 2, 3, 4};
  float c[5];
  EXPECT_EQ(pmul(c, a, b, 2, 4), 5);
  const float product[] = {1, 3, 5, 7, 4};  // (1 + x)(1 + 2x + 3x^2 + 4x^3)
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c[i], product[i]) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], float(i + 1)) << "a now holds b";
  EXPECT_EQ(b[0], 1.0f);
  EXPECT_EQ(b[1], 1.0f);
}

TEST(Pmul, LongerFirstOperandIsLeftInPlace) {
  float a[] = {1, 2, 3, 4};
  float b[] = {1, 1};
  float c[5];
  EXPECT_EQ(pmul(c, a, b, 4, 2), 5);
  const float product[] = {1, 3, 5, 7, 4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c[i], product[i]) << i;
  EXPECT_EQ(a[3], 4.0f);
  EXPECT_EQ(b[1], 1.0f);
}

TEST(Pmul, SumsInTheStatedOrder) {
  // Terms 1, 2^-24, 2^-24 summed in that order stay at 1 (each addition is a
  // tie rounded to even); summed the other way they give 1 + 2^-23.
  const float u = std::ldexp(1.0f, -12);  // u * u = 2^-24
  const float tiny = std::ldexp(1.0f, -24);
  const float above_one = 1.0f + std::ldexp(1.0f, -23);
  {
    // c[2] of the first range: i = 0, 1, 2 ascending: a0 b2 = 1 first.
    float a[] = {1, u, tiny};
    float b[] = {1, u, 1};
    float c[5];
    pmul(c, a, b, 3, 3);
    EXPECT_EQ(c[2], 1.0f);
  }
  {
    // c[4] of the last range: i = 3, 2, 1 descending: a3 b1 and a2 b2 (both
    // 2^-24) first, then a1 b3 = 1.
    float a[] = {0, 1, u, u};
    float b[] = {0, u, u, 1};
    float c[7];
    pmul(c, a, b, 4, 4);
    EXPECT_EQ(c[4], above_one);
  }
}

// ---------------------------------------------------------------------------
// svpi

class Svpi : public test::WorkMemoryTest {};

struct SvpiCase {
  std::vector<float> factors;
  int k;
  int count;
  int print;
  int length;
  std::vector<float> product;
  std::string listing;
};

TEST_F(Svpi, MultipliesAndListsSixToALine) {
  const SvpiCase cases[] = {
      // (2 - 3x + x^2)(12 - 7x + x^2): five values, each followed by a space.
      {{2, -3, 1, 12, -7, 1}, 3, 2, 1, 5, {24, -50, 35, -10, 1},
       "     24     -50      35     -10       1 "},
      // One factor: listed unchanged.
      {{2, -3, 1, 12, -7, 1}, 3, 1, 1, 3, {2, -3, 1}, "      2      -3       1 "},
      // No factor count: factor 0 alone is still the product.
      {{5, 6, 7}, 3, 0, 1, 3, {5, 6, 7}, "      5       6       7 "},
      // Print flags other than 1 print nothing.
      {{2, -3, 1, 12, -7, 1}, 3, 2, 0, 5, {24, -50, 35, -10, 1}, ""},
      {{2, -3, 1, 12, -7, 1}, 3, 2, 2, 5, {24, -50, 35, -10, 1}, ""},
      // (1 + x)^6 as three factors: seven binomial coefficients, a newline
      // after the sixth and a space after the seventh.
      {{1, 2, 1, 1, 2, 1, 1, 2, 1}, 3, 3, 1, 7, {1, 6, 15, 20, 15, 6, 1},
       "      1       6      15      20      15       6\n      1 "},
      // (1 + x)^11 as eleven linear factors: twelve values, two full lines.
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 2, 11, 1, 12,
       {1, 11, 55, 165, 330, 462, 462, 330, 165, 55, 11, 1},
       "      1      11      55     165     330     462\n"
       "    462     330     165      55      11       1\n"},
  };
  for (const SvpiCase& c : cases) {
    float product[20];
    std::fill(std::begin(product), std::end(product), kSentinel);
    TraceCapture capture;
    EXPECT_EQ(svpi(product, c.factors.data(), c.k, c.count, c.print), c.length);
    for (int i = 0; i < c.length; ++i) EXPECT_EQ(product[i], c.product[i]) << i;
    EXPECT_EQ(product[c.length], kSentinel);
    EXPECT_EQ(capture.bytes(), c.listing);
  }
}

TEST_F(Svpi, NoMemoryLeavesTheProductAndPrintsOnlyTheMessage) {
  const float factors[] = {2, -3, 1, 12, -7, 1};
  ASSERT_EQ(test::allocations_of([&] {
              float product[5];
              ScopedTraceWriter silence(nullptr, nullptr);
              svpi(product, factors, 3, 2, 1);
            }),
            2u);
  for (std::size_t k = 1; k <= 2; ++k) {
    float product[5];
    std::fill(std::begin(product), std::end(product), kSentinel);
    TraceCapture capture;
    fail_allocation(k);
    EXPECT_EQ(svpi(product, factors, 3, 2, 1), -1) << "allocation " << k;
    EXPECT_EQ(capture.bytes(), "\n\tno memory for c, d in svpi\n");
    for (float v : product) EXPECT_EQ(v, kSentinel);
  }
}

// ---------------------------------------------------------------------------
// gorn

class Gorn : public test::WorkMemoryTest {
 protected:
  // Runs gorn on poly with sentinels around the root list and T.
  int run(const std::vector<float>& poly) {
    m_ = static_cast<int>(poly.size()) - 1;
    roots_.fill(kSentinel);
    T_.fill(kSentinel);
    const std::vector<float> input = poly;
    const int result = gorn(poly.data(), roots_.data(), T_.data(), m_);
    EXPECT_EQ(poly, input) << "the input is only read";
    for (std::size_t i = 2 * m_; i < roots_.size(); ++i) EXPECT_EQ(roots_[i], kSentinel) << "roots[" << i << "]";
    for (std::size_t i = table_size(); i < T_.size(); ++i) EXPECT_EQ(T_[i], kSentinel) << "T[" << i << "]";
    return result;
  }
  std::size_t table_size() const { return 3 * static_cast<std::size_t>((m_ + 1) / 2); }
  bool all_finite() const {
    for (int i = 0; i < 2 * m_; ++i)
      if (!std::isfinite(roots_[i])) return false;
    for (std::size_t i = 0; i < table_size(); ++i)
      if (!std::isfinite(T_[i])) return false;
    return true;
  }
  // Factor k of T as (q, p).
  std::pair<float, float> factor(int k) const { return {T_[3 * k], T_[3 * k + 1]}; }

  int m_ = 0;
  std::array<float, 48> roots_{};
  std::array<float, 36> T_{};
};

// The listing of T: header, then 3 ceil(m/2) fields "%9.5g" each followed by
// a space, or a newline after every sixth field and after the last one.
// Returns the position after the listing.
std::size_t expect_table_layout(const std::string& trace, int m, const float* T) {
  const std::size_t at = trace.find(kTableHeader);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return trace.size();
  std::size_t pos = at + kTableHeader.size();
  const int count = 3 * ((m + 1) / 2);
  for (int i = 0; i < count; ++i) {
    char field[32];
    const std::size_t width = static_cast<std::size_t>(std::snprintf(field, sizeof field, "%9.5g", double(T[i])));
    EXPECT_EQ(trace.substr(pos, width), field) << "field " << i;
    const char separator = (i % 6 == 5 || i == count - 1) ? '\n' : ' ';
    EXPECT_EQ(trace.substr(pos + width, 1), std::string(1, separator)) << "after field " << i;
    pos += width + 1;
  }
  return pos;
}

struct TraceCase {
  std::vector<float> poly;
  int result;
  std::vector<float> T;
  std::vector<float> roots;
  std::string trace;
};

TEST_F(Gorn, ExactCasesTraceByteForByte) {
  const float sqrt2 = float(std::sqrt(2.0));
  const TraceCase cases[] = {
      // (x + 1)^2: no search; d = 0, a double root -1.
      {{1, 2, 1}, 1, {1, 2, 1}, {-1, 0, -1, 0},
       kRootsHeader + "2\n       1       2       1\n" + kTableHeader +
           "        1         2         1\n"
           "      1       2       1 "},
      // x^2 (x^2 + 2x + 3): starting values p = q = 0; one step with zero
      // corrections finds x^2.
      {{1, 2, 3, 0, 0}, 1, {0, 0, 1, 3, 2, 1}, {0, 0, 0, 0, -1, sqrt2, -1, -sqrt2},
       kRootsHeader + "4\n       1       2       3       0       0\n" + kTableHeader +
           "        0         0         1         3         2         1\n"
           "      0       0       3       2       1 "},
      // (x - 0.5) x^2 (x^2 + 2x + 3): the Newton root 0.5 is exact, nine T
      // entries with a newline after the sixth and the ninth.
      {{1, 1.5f, 2, -1.5f, 0, 0}, 1, {0, 0, 1, 3, 2, 1, -0.5f, 1, 0},
       {0, 0, 0, 0, -1, sqrt2, -1, -sqrt2, 0.5f, 0},
       kRootsHeader + "5\n       1     1.5       2    -1.5       0       0\n" + "\n\tx=     0.5\n" +
           kTableHeader +
           "        0         0         1         3         2         1\n"
           "     -0.5         1         0\n"
           "      0       0       3       2       1 "},
      // Not monic: 2 (x^2 - 3x + 2), normalised before the listing.
      {{2, -6, 4}, 1, {2, -3, 1}, {1, 0, 2, 0},
       kRootsHeader + "2\n       1      -3       2\n" + kTableHeader +
           "        2        -3         1\n"
           "      2      -3       1 "},
  };
  for (const TraceCase& c : cases) {
    TraceCapture capture;
    EXPECT_EQ(run(c.poly), c.result);
    for (std::size_t i = 0; i < c.T.size(); ++i) EXPECT_EQ(T_[i], c.T[i]) << "T[" << i << "]";
    for (std::size_t i = 0; i < c.roots.size(); ++i) EXPECT_EQ(roots_[i], c.roots[i]) << "roots[" << i << "]";
    EXPECT_EQ(capture.bytes(), c.trace);
  }
}

TEST_F(Gorn, FactorsFourDistinctRealRoots) {
  TraceCapture capture;
  EXPECT_EQ(run({1, -10, 35, -50, 24}), 1);  // (x-1)(x-2)(x-3)(x-4)
  // Starting from the last three coefficients the search finds x^2 - 3x + 2.
  EXPECT_NEAR(T_[0], 2, 1e-5);
  EXPECT_NEAR(T_[1], -3, 1e-5);
  EXPECT_EQ(T_[2], 1);
  EXPECT_NEAR(T_[3], 12, 1e-4);
  EXPECT_NEAR(T_[4], -7, 1e-5);
  EXPECT_EQ(T_[5], 1);
  const float roots[] = {1, 2, 3, 4};  // u - v before u + v, factor by factor
  for (int j = 0; j < 4; ++j) {
    EXPECT_NEAR(roots_[2 * j], roots[j], 1e-5) << j;
    EXPECT_EQ(roots_[2 * j + 1], 0.0f) << j;
  }
  expect_table_layout(capture.bytes(), 4, T_.data());
  const std::string product = "     24     -50      35     -10       1 ";
  EXPECT_EQ(capture.bytes().substr(capture.bytes().size() - product.size()), product);
}

TEST_F(Gorn, OddDegreeTakesTheNewtonRootFirst) {
  TraceCapture capture;
  EXPECT_EQ(run({1, -0.2f, 1, -0.2f}), 1);  // (x - 0.2)(x^2 + 1)
  EXPECT_NEAR(T_[0], 1, 1e-6);
  EXPECT_NEAR(T_[1], 0, 1e-6);
  EXPECT_EQ(T_[2], 1);
  EXPECT_NEAR(T_[3], -0.2f, 1e-6);
  EXPECT_EQ(T_[4], 1);
  EXPECT_EQ(T_[5], 0);
  // (0, 1), (0, -1), then the Newton root with imaginary part exactly 0.
  EXPECT_NEAR(roots_[0], 0, 1e-6);
  EXPECT_NEAR(roots_[1], 1, 1e-6);
  EXPECT_NEAR(roots_[2], 0, 1e-6);
  EXPECT_NEAR(roots_[3], -1, 1e-6);
  EXPECT_EQ(roots_[4], -T_[3]);
  EXPECT_EQ(roots_[5], 0.0f);
  const std::string start = kRootsHeader + "3\n       1    -0.2       1    -0.2\n" + "\n\tx=     0.2\n" + kTableHeader;
  EXPECT_EQ(capture.bytes().substr(0, start.size()), start);
  const std::size_t end = expect_table_layout(capture.bytes(), 3, T_.data());
  // Only the quadratic is in the product: three values, each followed by a
  // space, close to 1, 0, 1.
  const std::string tail = capture.bytes().substr(end);
  float v[3];
  int used = 0;
  ASSERT_EQ(std::sscanf(tail.c_str(), "%f %f %f %n", &v[0], &v[1], &v[2], &used), 3) << tail;
  EXPECT_EQ(static_cast<std::size_t>(used), tail.size());
  EXPECT_EQ(tail.back(), ' ');
  EXPECT_EQ(tail.find('\n'), std::string::npos);
  EXPECT_NEAR(v[0], 1, 1e-6);
  EXPECT_NEAR(v[1], 0, 1e-6);
  EXPECT_NEAR(v[2], 1, 1e-6);
}

TEST_F(Gorn, ListsALongTableSixToALine) {
  // (x - 0.5)(x^2 + 1)(x^2 + 4)(x^2 + 9)(x^2 + 16): fifteen T entries.
  TraceCapture capture;
  const std::vector<float> poly = from_roots({0.5, {0, 1}, {0, -1}, {0, 2}, {0, -2}, {0, 3}, {0, -3}, {0, 4}, {0, -4}});
  EXPECT_EQ(run(poly), 1);
  expect_table_layout(capture.bytes(), 9, T_.data());
  expect_roots(roots_.data(), {0.5, {0, 1}, {0, -1}, {0, 2}, {0, -2}, {0, 3}, {0, -3}, {0, 4}, {0, -4}}, 1e-5);
}

TEST_F(Gorn, SmallMiddleCoefficientStartsFromTheFirstThree) {
  // x^4 - 15x + 14 = (x^2 - 3x + 2)(x^2 + 3x + 7): w_2 = 0, so the last
  // three coefficients would give p = -15 / 0.
  ScopedTraceWriter silence(nullptr, nullptr);
  EXPECT_NE(run({1, 0, 0, -15, 14}), 0);
  EXPECT_TRUE(all_finite());
  const double s = std::sqrt(7 - 2.25);
  expect_roots(roots_.data(), {1, 2, {-1.5, s}, {-1.5, -s}}, 1e-5);
}

TEST_F(Gorn, StallingSearchesEndWithTheTrueFactors) {
  struct Case {
    std::vector<float> poly;
    float p1, p2;  // the factors x^2 + p x + 1, in either order
  };
  const float sqrt2 = float(std::sqrt(2.0));
  const Case cases[] = {
      {{1, 0, 1, 0, 1}, 1, -1},          // from p = 0 the search keeps p at 0
      {{1, 0, 0, 0, 1}, sqrt2, -sqrt2},  // D = 0 at the first step
  };
  for (const Case& c : cases) {
    ScopedTraceWriter silence(nullptr, nullptr);
    EXPECT_EQ(run(c.poly), 1) << "ended by convergence, not by the bound";
    ASSERT_TRUE(all_finite());
    const auto [q0, p0] = factor(0);
    const auto [q1, p1] = factor(1);
    EXPECT_NEAR(q0, 1, 1e-5);
    EXPECT_NEAR(q1, 1, 1e-5);
    EXPECT_NEAR(std::min(p0, p1), std::min(c.p1, c.p2), 1e-5);
    EXPECT_NEAR(std::max(p0, p1), std::max(c.p1, c.p2), 1e-5);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(std::hypot(roots_[2 * j], roots_[2 * j + 1]), 1, 1e-5);
  }
}

TEST_F(Gorn, ExactFactorAtASingularStepEndsTheSearch) {
  // x^4 and x^6: D = 0 at p = q = 0, but x^2 divides exactly.
  ScopedTraceWriter silence(nullptr, nullptr);
  for (int m : {4, 6}) {
    std::vector<float> poly(m + 1, 0.0f);
    poly[0] = 1;
    EXPECT_EQ(run(poly), 1);
    for (int i = 0; i < 2 * m; ++i) EXPECT_EQ(roots_[i], 0.0f) << i;
    for (int k = 0; k < m / 2; ++k) {
      EXPECT_EQ(T_[3 * k], 0.0f);
      EXPECT_EQ(T_[3 * k + 1], 0.0f);
    }
  }
}

TEST_F(Gorn, ReversedSearchStoresFactorsInverted) {
  ScopedTraceWriter silence(nullptr, nullptr);
  // (x - 0.25)(x + 2.375)(x^2 + 1.25x + 0.53125): the search reverses once.
  const std::vector<Complex> quartic = {0.25, -2.375, {-0.625, 0.375}, {-0.625, -0.375}};
  EXPECT_EQ(run(from_roots(quartic)), -1);
  expect_roots(roots_.data(), quartic, 1e-5);
  EXPECT_NEAR(T_[0], 0.53125, 1e-5);
  EXPECT_NEAR(T_[1], 1.25, 1e-5);
  // A sextic reversed in its first search: the later factor and the last
  // quadratic are stored inverted too.
  const std::vector<Complex> sextic = {-0.75, -2.5, {1.625, 0.125}, {1.625, -0.125}, 2, 1.125};
  EXPECT_EQ(run(from_roots(sextic)), -1);
  expect_roots(roots_.data(), sextic, 1e-4);
}

TEST_F(Gorn, ZeroRootIsNotReversedToInfinity) {
  // x (x - 1.75)(x^2 + 5.75x + 8.40625): the first search wanders; w_n = 0
  // forbids the reversal, and the restart finds the factors.
  ScopedTraceWriter silence(nullptr, nullptr);
  const std::vector<Complex> roots = {0, 1.75, {-2.875, 0.375}, {-2.875, -0.375}};
  EXPECT_EQ(run(from_roots(roots)), 1);
  ASSERT_TRUE(all_finite());
  expect_roots(roots_.data(), roots, 1e-5);
}

TEST_F(Gorn, SearchAtItsBoundReturnsZero) {
  // (x - 0.5)(x + 1.75)(x^2 - 4.25x + 4.53125): the start pairs a real root
  // with one of the complex pair, and no start of the search converges.
  ScopedTraceWriter silence(nullptr, nullptr);
  EXPECT_EQ(run(from_roots({0.5, -1.75, {2.125, 0.125}, {2.125, -0.125}})), 0);
  ASSERT_TRUE(all_finite());
  // The listed roots are still those of the factors in T.
  for (int k = 0; k < 2; ++k) {
    const auto [q, p] = factor(k);
    for (int j = 2 * k; j <= 2 * k + 1; ++j) {
      const Complex z(roots_[2 * j], roots_[2 * j + 1]);
      EXPECT_LE(std::abs(z * z + double(p) * z + double(q)), 1e-4 * std::max(1.0, std::norm(z)));
    }
  }
}

TEST_F(Gorn, LargeNewtonRootLeavesTheSmallRootsIntact) {
  // (x - 50)(x^2 + 0.02x + 0.0002)(x^2 - 0.01x + 0.0001): dividing out the
  // root 50 forward would multiply the rounding errors by 50 at every step.
  ScopedTraceWriter silence(nullptr, nullptr);
  const std::vector<Complex> roots = {50, {-0.01, 0.01}, {-0.01, -0.01}, {0.005, 0.00866}, {0.005, -0.00866}};
  std::vector<float> poly;
  for (Complex v : product_of_roots(roots)) poly.push_back(float(v.real()));
  EXPECT_NE(run(poly), 0);
  EXPECT_NEAR(roots_[8], 50, 1e-3);
  expect_roots(roots_.data(), roots, 1e-4);
}

TEST_F(Gorn, NewtonRootAfterDampedStepsIsPolished) {
  // (x + 7)(x^2 - 3.5x + 7.0625): Newton from 0.5 cycles, the damped steps
  // stop 8e-5 short of -7, and an unpolished root would shift the complex
  // pair by as much.
  ScopedTraceWriter silence(nullptr, nullptr);
  const std::vector<Complex> roots = {-7, {1.75, 2}, {1.75, -2}};
  EXPECT_EQ(run(from_roots(roots)), 1);
  expect_roots(roots_.data(), roots, 1e-6);
}

TEST_F(Gorn, ExtremeCoefficientsGiveFiniteRoots) {
  ScopedTraceWriter silence(nullptr, nullptr);
  {
    // x^2 + 1e20 x + 1: u^2 - q = 2.5e39 is beyond the float range; the
    // roots are -1e20 and -1e-20 (their product is 1).
    EXPECT_EQ(run({1, 1e20f, 1}), 1);
    ASSERT_TRUE(all_finite());
    EXPECT_NEAR(roots_[0], -1e20f, 1e14f);
    EXPECT_LE(std::fabs(roots_[2]), 1e-3f);
  }
  {
    // 1e-30 x^2 + 1e30 x + 1: the root -1e60 lies beyond the float range and
    // is held at the largest float; the other root is -1e-30.
    EXPECT_EQ(run({1e-30f, 1e30f, 1}), 1);
    ASSERT_TRUE(all_finite());
    EXPECT_EQ(roots_[0], -FLT_MAX);
    EXPECT_LE(std::fabs(roots_[2]), 1e-3f);
  }
  {
    // x^4 + 1e-30: four roots of modulus 1e-7.5.
    run({1, 0, 0, 0, 1e-30f});
    ASSERT_TRUE(all_finite());
    for (int j = 0; j < 4; ++j) EXPECT_LE(std::hypot(roots_[2 * j], roots_[2 * j + 1]), 1e-3f);
  }
}

TEST_F(Gorn, FiniteInputGivesFiniteResults) {
  std::mt19937 g(11);
  std::uniform_real_distribution<double> exponent(-30, 30);
  std::uniform_int_distribution<int> degree(2, 10);
  std::bernoulli_distribution zero(0.15);
  std::bernoulli_distribution negative(0.5);
  ScopedTraceWriter silence(nullptr, nullptr);
  int nonfinite = 0;
  for (int t = 0; t < 3000; ++t) {
    const int m = degree(g);
    std::vector<float> poly(m + 1);
    for (int i = 0; i <= m; ++i) {
      const float v = float(std::pow(10.0, t % 3 == 0 ? exponent(g) / 10 : exponent(g)));
      poly[i] = (i > 0 && zero(g)) ? 0.0f : (negative(g) ? -v : v);
    }
    const int result = run(poly);
    EXPECT_TRUE(result == -1 || result == 0 || result == 1);
    if (!all_finite()) ++nonfinite;
  }
  EXPECT_EQ(nonfinite, 0);
}

TEST_F(Gorn, NoMemoryLeavesRootsAndTableUntouched) {
  const std::vector<float> poly = {1, -10, 35, -50, 24};
  ASSERT_EQ(test::allocations_of([&] {
              ScopedTraceWriter silence(nullptr, nullptr);
              run(poly);
            }),
            5u);  // three of its own, two of svpi
  for (std::size_t k = 1; k <= 3; ++k) {
    roots_.fill(kSentinel);
    T_.fill(kSentinel);
    TraceCapture capture;
    fail_allocation(k);
    EXPECT_EQ(gorn(poly.data(), roots_.data(), T_.data(), 4), -1) << "allocation " << k;
    EXPECT_EQ(capture.bytes(), "\n no memory for  e or f in gorn\n");
    for (float v : roots_) EXPECT_EQ(v, kSentinel);
    for (float v : T_) EXPECT_EQ(v, kSentinel);
  }
}

TEST_F(Gorn, NoMemoryInSvpiLosesOnlyTheProductListing) {
  for (std::size_t k = 4; k <= 5; ++k) {
    TraceCapture capture;
    fail_allocation(k);
    EXPECT_EQ(run({1, 2, 1}), 1) << "allocation " << k;
    EXPECT_EQ(capture.bytes(), kRootsHeader + "2\n       1       2       1\n" + kTableHeader +
                                   "        1         2         1\n" + "\n\tno memory for c, d in svpi\n");
    EXPECT_EQ(T_[0], 1.0f);
    EXPECT_EQ(T_[1], 2.0f);
    EXPECT_EQ(roots_[0], -1.0f);
    EXPECT_EQ(roots_[2], -1.0f);
  }
}

}  // namespace
}  // namespace dfp

namespace dfp {
namespace {

// ---------------------------------------------------------------------------
// first_sign_change

// Ascending coefficients of the product of (t - r) over the roots.
std::vector<double> from_roots(const std::vector<double>& roots, double leading = 1) {
  std::vector<double> c = {leading};
  for (double r : roots) {
    std::vector<double> next(c.size() + 1, 0.0);
    for (std::size_t i = 0; i < c.size(); ++i) {
      next[i + 1] += c[i];
      next[i] -= r * c[i];
    }
    c = next;
  }
  return c;
}

TEST(FirstSignChange, TheNearestPositiveCrossingOfPolynomialsWithKnownRoots) {
  struct Case {
    const char* what;
    std::vector<double> roots;
    double leading;
    double want;  // 0: none
  };
  const Case cases[] = {
      {"linear", {2.5}, -3, 2.5},
      {"negative linear root", {-2}, 1, 0},
      {"three positive roots", {3, 1, 2}, 1, 1},
      {"one negative, one positive", {-1, 2}, 1, 2},
      {"double root passed over", {1, 1, 3}, 2, 3},
      {"double root alone: no crossing", {1, 1}, 1, 0},
      // A triple root is pinned only to about the cube root of the rounding.
      {"triple root crosses", {1, 1, 1}, -1, 1},
      {"root at the origin does not count", {0, 2}, 1, 2},
      {"all negative", {-1, -2, -0.5}, 1, 0},
      {"degree five", {0.5, 1.5, 2, -1, -3}, 0.25, 0.5},
      {"widely spread", {1e6, 1e-6}, 1, 1e-6},
      {"a cluster beyond a far root", {40, 41, 42, -5, -6}, 1, 40},
      // Tiny negative roots make the scale of the smallest roots 0.002: the
      // search must widen far beyond it to the one positive root.
      {"far beyond the small roots' scale", {1000, -0.001, -0.002}, 1, 1000},
      // The crossing lies past intervals between stationary points that hold
      // none: each is searched first.
      {"past a negative and a double root", {-2, 1, 1, 3}, -1, 3},
  };
  for (const Case& c : cases) {
    const std::vector<double> p = from_roots(c.roots, c.leading);
    const double got = first_sign_change(p.data(), int(p.size()) - 1);
    if (c.want == 0) {
      EXPECT_EQ(got, 0) << c.what;
    } else {
      const bool triple = c.roots.size() == 3 && c.roots[0] == c.roots[2];
      EXPECT_NEAR(got, c.want, (triple ? 1e-5 : 1e-12) * c.want) << c.what;
    }
  }
}

TEST(FirstSignChange, ComplexPairsAndRequirementsThatFail) {
  // (t^2 + 1)(t - 4): the complex pair is no crossing.
  const double pair[] = {-4, 1, -4, 1};
  EXPECT_NEAR(first_sign_change(pair, 3), 4, 1e-12);
  // (t - 1)^2 ((t - 3)^2 + 1/4) (t - 6): it touches 0 at 1 and dips towards
  // it near 3; the crossing at 6 lies beyond four stationary points.
  const std::vector<double> touching = from_roots(std::vector<double>{1, 1, 6});
  std::vector<double> dip(6, 0.0);
  const double quadratic[] = {9.25, -6, 1};
  for (std::size_t i = 0; i < touching.size(); ++i)
    for (std::size_t j = 0; j < 3; ++j) dip[i + j] += touching[i] * quadratic[j];
  EXPECT_NEAR(first_sign_change(dip.data(), 5), 6, 1e-12);
  // t^2 + 1 alone never crosses.
  const double none[] = {1, 0, 1};
  EXPECT_EQ(first_sign_change(none, 2), 0);
  // c0 / c1 underflows to 0: the search still widens to the root near 1e10.
  const double tiny[] = {1e-320, 1e10, -1};
  EXPECT_NEAR(first_sign_change(tiny, 2), 1e10, 1);
  const double lead_zero[] = {1, -1, 0};
  EXPECT_EQ(first_sign_change(lead_zero, 2), 0);
  const double c[] = {1, -1};
  EXPECT_EQ(first_sign_change(c, 0), 0);
  EXPECT_EQ(first_sign_change(nullptr, 1), 0);
  const double six[7] = {1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(first_sign_change(six, kMaxSignChangeDegree + 1), 0);
  const double nan[] = {std::nan(""), 1};
  EXPECT_EQ(first_sign_change(nan, 1), 0);
  const double inf[] = {1, -HUGE_VAL, 1};
  EXPECT_EQ(first_sign_change(inf, 2), 0);
}

TEST(FirstSignChange, SlopesThatKeepTheirSignAndSlopesThatNearlyTouchZero) {
  struct Case {
    const char* what;
    double c[6];
    int m;
    double want, tolerance;
  };
  const Case cases[] = {
      // t^5 + t^3 + t - 3: its slope 5t^4 + 3t^2 + 1 has no positive root,
      // and the one crossing is t = 1.
      {"increasing quintic", {-3, 1, 0, 1, 0, 1}, 5, 1, 1e-15},
      // The same with the sign of every coefficient turned.
      {"decreasing quintic", {3, -1, 0, -1, 0, -1}, 5, 1, 1e-15},
      // (t - 1)^3 + 1e-6 (t - 1): the slope 3 (t - 1)^2 + 1e-6 stays positive
      // but comes within 1e-6 of 0 at t = 1, where the root is; near it F's
      // roundings (about 1e-16 of terms near 8) move the root by about 1e-10.
      {"slope nearly touching zero", {-1 - 1e-6, 3 + 1e-6, -3, 1}, 3, 1, 1e-9},
      // The slope 4t^3 + 2 of t^4 + 2t - 3 keeps its sign on the positive side;
      // the crossing at t = 1 is the only one there.
      {"quartic with a monotone positive side", {-3, 2, 0, 0, 1}, 4, 1, 1e-15},
  };
  for (const Case& c : cases) EXPECT_NEAR(first_sign_change(c.c, c.m), c.want, c.tolerance) << c.what;
}

TEST(FirstSignChange, SeededPolynomialsAgainstDenseSampling) {
  // Random quintics with real roots on both sides: the answer is the least
  // positive root of odd multiplicity, known from the construction.
  std::mt19937 rng(2312);
  std::uniform_real_distribution<double> u(-4, 4);
  for (int i = 0; i < 200; ++i) {
    std::vector<double> roots;
    for (int k = 0; k < 5; ++k) roots.push_back(u(rng));
    double want = 0;
    for (double r : roots)
      if (r > 0 && (want == 0 || r < want)) want = r;
    const std::vector<double> p = from_roots(roots, u(rng) < 0 ? -1.5 : 0.75);
    EXPECT_NEAR(first_sign_change(p.data(), 5), want, 1e-7 * std::max(1.0, want)) << i;
  }
}

}  // namespace
}  // namespace dfp
