// The polynomial type: the expression parser and expander (against an
// evaluator written apart from it), numbers, the placing in a layout, lists
// of terms and coefficient vectors, the canonical text and the evaluation in
// double.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dfp/driver.h>
#include <dfp/objective.h>
#include <dfp/polynomial.h>
#include "objective/expression.h"
#include "bad_expressions.h"

namespace dfp {
namespace {

// ---------------------------------------------------------------------------
// An evaluator of the expression grammar written apart from the expander: it
// computes the value at a point straight from the text, in double, with
// strtod for the numbers and pow for the powers. Input is assumed valid.
class DirectEvaluator {
 public:
  DirectEvaluator(const std::string& text, const double* x) : text_(text), x_(x) {}
  double value() { return sum(); }

 private:
  void blanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  char peek() {
    blanks();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  double sum() {
    double v = product();
    for (char c = peek(); c == '+' || c == '-'; c = peek()) {
      ++pos_;
      const double w = product();
      v = c == '+' ? v + w : v - w;
    }
    return v;
  }
  double product() {
    double v = signed_power();
    for (char c = peek(); c == '*' || c == '/'; c = peek()) {
      ++pos_;
      const double w = signed_power();
      v = c == '*' ? v * w : v / w;
    }
    return v;
  }
  double signed_power() {
    double sign = 1;
    for (char c = peek(); c == '+' || c == '-'; c = peek()) {
      if (c == '-') sign = -sign;
      ++pos_;
    }
    return sign * power();
  }
  double power() {
    const double base = primary();
    if (peek() != '^') return base;
    ++pos_;
    blanks();
    char* end = nullptr;
    const long e = std::strtol(text_.c_str() + pos_, &end, 10);
    pos_ = static_cast<std::size_t>(end - text_.c_str());
    return std::pow(base, static_cast<double>(e));
  }
  double primary() {
    const char c = peek();
    if (c == '(') {
      ++pos_;
      const double v = sum();
      peek();
      ++pos_;  // ')'
      return v;
    }
    if (c == 'x') {
      const int k = text_[pos_ + 1] - '0';
      pos_ += 2;
      return x_[k];
    }
    char* end = nullptr;
    const double v = std::strtod(text_.c_str() + pos_, &end);
    pos_ = static_cast<std::size_t>(end - text_.c_str());
    return v;
  }

  const std::string& text_;
  const double* x_;
  std::size_t pos_ = 0;
};

double direct_value(const std::string& text, const float* x) {
  const double xd[3] = {x[0], x[1], x[2]};
  return DirectEvaluator(text, xd).value();
}


Polynomial parsed(const std::string& text, Shape shape = {}) {
  Polynomial p;
  const Status status = Polynomial::parse(text, p, shape);
  EXPECT_TRUE(status) << text << ": " << status.message;
  return p;
}

Problem problem_of_text(const std::string& text, int vars = 0, int degree = 0) {
  return problem_of(parsed(text, Shape{vars, degree}));
}

// ---------------------------------------------------------------------------
// Expansion against direct evaluation, through fmx1 on the expanded vector.

struct ExpansionCase {
  const char* text;
  int a;
  int n;
};

constexpr ExpansionCase kExpansionCases[] = {
    {"(x0-1)^2 + 10*(x1-x0^2)^2", 2, 4},
    {"28 - 6.5*x0 - 6*x1 - 5.5*x2 + x0^2 + x0*x2 + x1^2 + x2^2", 3, 2},
    {"(x0+x1+x2)^6", 3, 6},
    {"(x0 - 2*x1 + 0.5*x2)^3 * (x1 - x2)^2 - 4", 3, 5},
    {"-x0^2 + -(x1-3)^4", 2, 4},                     // '^' binds tighter than unary minus
    {"2*-x0*x1 - -x1^3 + --x0", 2, 3},
    {"3 - 4 - 5 + x0^2 - x1 - x1", 2, 2},            // minus is left-associative
    {"2*3^2*x0^2 + 2^3*x1", 2, 2},                   // '^' binds tighter than '*'
    {"x0*x1*x2 + (x0*x1 + x2)^2 * (1 - x0)", 3, 5},
    {"((x0 + 1)^2)^3 - x1^0 + 0^0", 2, 6},
    {"1.5e-1*x0^2 + .25*x1^2 + 3.*x0*x1 + 2E+1 - 1e-3*x1", 2, 2},
    {"(x0^2 + x1^2 - 1)^2 + (x0 - x1)^2", 2, 4},
    {"(x1 - x2)^3*(x0 + x2)^3", 3, 6},
    {"x1^6 + x0^6 - x0^3*x1^3 + (((((x0)))))", 2, 6},
    {"(x0^2+x1-11)^2 + (x0+x1^2-7)^2", 2, 4},
    {"(2*x0 - 3*x1 + x2 - 1)^4 * (x0 + x1)^2", 3, 6},
    {"\t(x0 -1) ^ 2\n+ ( x1 + 2 )^ 2 ", 2, 2},       // blanks between any tokens
    {"x0^6/6 + x1^2/2 - x0*x1/3", 2, 6},             // division by a constant
    {"(x0+1)/2*(x1-3)/-4 + x0^2/7/0.5", 2, 2},       // '/' binds like '*', left to right
    {"x2^4/(2*3) - (x0 - x2)^3/2^3 + 1/(1+2)", 3, 4},
};

void PrintTo(const ExpansionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ExpansionEqualsDirectEvaluation : public ::testing::TestWithParam<ExpansionCase> {};

TEST_P(ExpansionEqualsDirectEvaluation, AtRandomPointsOutsideTheNegligibleBand) {
  const ExpansionCase c = GetParam();
  const Problem p = problem_of_text(c.text);
  ASSERT_EQ(p.a, c.a);
  ASSERT_EQ(p.n, c.n);
  for (int i = layout_length(p.n, p.a); i < kMaxLayoutLength; ++i) EXPECT_EQ(p.coef[i], 0) << i;

  // |F - direct| is bounded by the float rounding of the terms: a small
  // multiple of the sum of |coefficient * monomial|, which fmx1 itself gives
  // on the absolute coefficients at the absolute point.
  std::array<float, kMaxLayoutLength> magnitudes{};
  for (int i = 0; i < kMaxLayoutLength; ++i) magnitudes[i] = std::fabs(p.coef[i]);
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> size(0.05f, 2.0f);
  std::bernoulli_distribution negative(0.5);
  for (int trial = 0; trial < 25; ++trial) {
    float x[kPointDirectionSlots] = {};
    float ax[kPointDirectionSlots] = {};
    for (int k = 0; k < 3; ++k) {
      ax[k] = size(random);
      x[k] = negative(random) ? -ax[k] : ax[k];
    }
    const double direct = direct_value(c.text, x);
    const float f = fmx1(p.coef.data(), x, p.n, p.a, 0);
    const float scale = fmx1(magnitudes.data(), ax, p.n, p.a, 0);
    EXPECT_NEAR(f, direct, 2e-5 * scale + 1e-30)
        << c.text << " at (" << x[0] << ", " << x[1] << ", " << x[2] << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExpansionEqualsDirectEvaluation, ::testing::ValuesIn(kExpansionCases));

// ---------------------------------------------------------------------------
// Expanded vectors worked out by hand.

TEST(ExpandPolynomial, BuiltinProblemGivesTheAdjustedBuiltinVector) {
  const Problem p = problem_of_text("28 - 6.5*x0 - 6*x1 - 5.5*x2 + x0^2 + x0*x2 + x1^2 + x2^2");
  const float expected[10] = {28, -6.5f, -6, -5.5f, 1, 0, 1, 1, 0, 1};
  ASSERT_EQ(p.a, 3);
  ASSERT_EQ(p.n, 2);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p.coef[i], expected[i]) << i;
}

TEST(ExpandPolynomial, RosenbrockMultipliedOut) {
  // (x0-1)^2 + 10 (x1-x0^2)^2 = 1 - 2 x0 + x0^2 + 10 x1^2 - 20 x0^2 x1 + 10 x0^4
  const Problem p = problem_of_text("(x0-1)^2 + 10*(x1-x0^2)^2");
  float expected[15] = {};
  expected[0] = 1;
  expected[monomial_index(2, 1, 0, 0)] = -2;
  expected[monomial_index(2, 2, 0, 0)] = 1;
  expected[monomial_index(2, 0, 2, 0)] = 10;
  expected[monomial_index(2, 2, 1, 0)] = -20;
  expected[monomial_index(2, 4, 0, 0)] = 10;
  for (int i = 0; i < 15; ++i) EXPECT_EQ(p.coef[i], expected[i]) << i;
}

TEST(ExpandPolynomial, SixthPowerOfASumHasTheMultinomialCoefficients) {
  const Problem p = problem_of_text("(x0+x1+x2)^6");
  double total = 0;
  for (int i = 0; i < kMaxLayoutLength; ++i) total += p.coef[i];
  EXPECT_EQ(total, 729);  // 3^6, the value at (1, 1, 1)
  EXPECT_EQ(p.coef[monomial_index(3, 2, 2, 2)], 90);  // 6!/(2! 2! 2!)
  EXPECT_EQ(p.coef[monomial_index(3, 3, 2, 1)], 60);  // 6!/(3! 2! 1!)
  EXPECT_EQ(p.coef[monomial_index(3, 0, 0, 6)], 1);
  EXPECT_EQ(p.coef[monomial_index(3, 5, 0, 1)], 6);
  for (int i = 0; i < layout_length(5, 3); ++i) EXPECT_EQ(p.coef[i], 0) << i;  // homogeneous
}

TEST(ExpandPolynomial, RecordsWhichVariablesTheTextNames) {
  Expansion e;
  ASSERT_TRUE(expand_expression("x0 + x2 - x2", e));
  EXPECT_TRUE(e.occurs[0]);
  EXPECT_FALSE(e.occurs[1]);
  EXPECT_TRUE(e.occurs[2]);
  EXPECT_EQ(e.x2_position, 5);
  EXPECT_EQ(e.coef[monomial_index(3, 0, 0, 1)], 0);  // cancelled
}

// ---------------------------------------------------------------------------
// Variables and degree of the problem.

struct DegreeCase {
  const char* text;
  int vars, degree;  // as given (0: chosen)
  int a, n;          // expected
};

constexpr DegreeCase kDegreeCases[] = {
    {"x0", 0, 0, 2, 2},                       // below 2: the run has degree 2
    {"7", 0, 0, 2, 2},
    {"x0^3 - x0^3 + x1^2", 0, 0, 2, 2},       // cancelled terms do not count
    {"x0^2 + x2", 0, 0, 3, 2},                // x2 named: three variables
    {"x0^2 + x2 - x2", 0, 0, 3, 2},           // named, even when it cancels
    {"x0^2 + x1^2", 3, 0, 3, 2},              // --vars 3 without x2
    {"x0^2 + x1^2", 0, 4, 2, 4},              // a declared higher degree
    {"x0^4*x1^2", 0, 6, 2, 6},
};

TEST(ProblemOfExpansion, ChoosesVariablesAndDegree) {
  for (const auto& c : kDegreeCases) {
    const Problem p = problem_of_text(c.text, c.vars, c.degree);
    EXPECT_EQ(p.a, c.a) << c.text;
    EXPECT_EQ(p.n, c.n) << c.text;
  }
}

TEST(ProblemOfExpansion, ThreeVariableRequestMovesCoefficientsToTheirThreeVariableIndices) {
  const Problem p = problem_of_text("x1^2 + 3*x0*x1", 3, 0);
  EXPECT_EQ(p.coef[7], 1);  // x1^2 in the three-variable layout
  EXPECT_EQ(p.coef[5], 3);  // x0*x1
  EXPECT_EQ(p.coef[4], 0);
}

struct ProblemErrorCase {
  const char* text;
  int vars, degree;
  const char* message;
  std::ptrdiff_t position;
};

constexpr ProblemErrorCase kProblemErrors[] = {
    {"x0^2 + x2", 2, 0, "x2 occurs, but the number of variables is 2 (x0 and x1)", 7},
    {"x0^4", 0, 3, "the declared degree 3 is below the degree 4 of the polynomial", -1},
    {"x0^2", 0, 7, "the degree must be from 1 to 6", -1},
    {"x0^2", 4, 0, "the number of variables must be 2 or 3", -1},
    {"1e39*x0^2", 0, 0, "the coefficient of x0^2 is 1e+39 after expansion, beyond the range of a float", -1},
    {"x0^2 - 1e-50*x1^3", 0, 0,
     "the coefficient of x1^3 is -1e-50 after expansion, too small for a float (it would become 0)", -1},
    {"(1e20*x0 + 1e20)^2", 0, 0,
     "the coefficient of the constant is 1e+40 after expansion, beyond the range of a float", -1},
};

TEST(ProblemOfExpansion, RejectsWhatTheFloatVectorCannotHold) {
  for (const auto& c : kProblemErrors) {
    Expansion e;
    ASSERT_TRUE(expand_expression(c.text, e)) << c.text;
    const Polynomial before = parsed("x0^3 + 5");
    Polynomial p = before;
    const Status error = Polynomial::parse(c.text, p, Shape{c.vars, c.degree});
    EXPECT_FALSE(error) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(error.position, c.position) << c.text;
    EXPECT_EQ(p, before) << c.text;  // out unchanged
  }
}

// ---------------------------------------------------------------------------
// Bad expressions: the message and the byte it points at.

TEST(ExpandPolynomial, RejectsBadExpressionsWithMessageAndPosition) {
  for (const auto& c : bad_expressions()) {
    Polynomial p;
    const Status error = Polynomial::parse(c.text, p);
    EXPECT_FALSE(error) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(error.position, c.position) << c.text;
  }
}

TEST(ExpandPolynomial, AcceptsTheLimitsThemselves) {
  const std::string deep =
      std::string(kMaxExpressionNesting, '(') + "x0 - 1" + std::string(kMaxExpressionNesting, ')') + "^6";
  const Problem p = problem_of_text(deep);
  EXPECT_EQ(p.n, 6);
  EXPECT_EQ(p.coef[0], 1);
  EXPECT_EQ(p.coef[monomial_index(2, 3, 0, 0)], -20);  // C(6,3) (-1)^3

  EXPECT_EQ(problem_of_text("2^64 * x0^2").coef[3], 18446744073709551616.0f);
  std::string longest = "x0^2";
  while (longest.size() + 5 <= kMaxExpressionBytes) longest += " + x1";
  longest.resize(kMaxExpressionBytes, ' ');
  EXPECT_EQ(problem_of_text(longest).coef[2], float((kMaxExpressionBytes - 4) / 5));
}

TEST(ExpandPolynomial, DivisionKeepsTheDoubleQuotientAsTheExactCoefficient) {
  // 1/3 and 0.1 have no float; the problem keeps the floats and the doubles
  // they were rounded from, at the indices of the two-variable layout.
  const Problem p = problem_of_text("x0^4/3 + x1/10 - (x0*x1)/(-8)");
  const int i4 = monomial_index(2, 4, 0, 0), i1 = monomial_index(2, 0, 1, 0), i11 = monomial_index(2, 1, 1, 0);
  EXPECT_EQ(p.exact[i4], 1.0 / 3);
  EXPECT_EQ(p.coef[i4], static_cast<float>(1.0 / 3));
  EXPECT_EQ(p.exact[i1], 0.1);
  EXPECT_EQ(p.coef[i1], 0.1f);
  EXPECT_EQ(p.exact[i11], 0.125);
  const Problem three = problem_of_text("x2/3 + x0^2", 3);
  EXPECT_EQ(three.exact[monomial_index(3, 0, 0, 1)], 1.0 / 3);
}

TEST(ExpandPolynomial, WorstCaseInputOfTheLongestLengthIsCheap) {
  // Each term multiplies full 84-entry polynomials; the whole text is bounded.
  std::string text;
  while (text.size() + 21 <= kMaxExpressionBytes) text += "(x0+x1+x2+1)^6*1e-3+";
  text += "0";
  Polynomial p;
  const Status error = Polynomial::parse(text, p);
  EXPECT_TRUE(error) << error.message;
}

// ---------------------------------------------------------------------------
// The quick reading of well-formed text against the descent.

// The terms of a reading, the coefficients as their bits.
struct ReadTerms {
  std::vector<int> entries;
  std::vector<std::uint64_t> bits;
  std::ptrdiff_t x2_position;
  bool operator==(const ReadTerms&) const = default;
};

ReadTerms terms_of(const ExpandedTerms& e) {
  ReadTerms r{{}, {}, e.x2_position};
  for (int i = 0; i < e.terms.count; ++i) {
    r.entries.push_back(e.terms.entry[i]);
    r.bits.push_back(std::bit_cast<std::uint64_t>(e.terms.coef[i]));
  }
  return r;
}

struct QuickCase {
  const char* text;
  int terms;  // how many the expansion has, by hand
};

// Each case is a path of the quick reader of its own: a monomial, a binomial
// or a two-by-two factor, a general product, a sum of one-term or of many-term
// operands, zeros from signs, cancellations and underflows, the number forms
// the quick reading of digits leaves to the full one.
constexpr QuickCase kQuickCases[] = {
    {"(x0 - 0.853)^2 + 0.949*(x1 - -2.489)^2 + 0.590*(x0 - 0.853)*(x1 - -2.489)", 6},
    {"(x0 - -1.017)^4 + 3.951*(x1 - x0^2/4 - 1.994)^2 + x0^2/2", 8},
    {"(x0 - 1.257)^2 + (x1 - -1.938)^2 + 1.608*(x2 - -1.863)^2 + -0.224*x0*x2", 8},
    {"-0", 0},
    {"-0*x0 + 0*x1 - 0", 0},
    {"x0 - x0", 0},
    {"(x0-1)*(x0+1) - x0^2", 1},                   // -1 left
    {"(x1 + x0)*(x1 - x0)", 2},                     // the middle entry cancels
    {"(x0 + x1)^2 * (x0 - x1)^2", 3},               // x0^4 - 2 x0^2 x1^2 + x1^4
    {"(x0+1)^2 - (x0^2 + 2*x0 + 1)", 0},
    {"1e-200*1e-200*x0 + x1", 1},                   // 1e-400 is 0 in double
    {"1e-200*x0*1e-200", 0},                        // the same, with no sum after it
    {"(1e-200*x0)*(1e-200*x1)", 0},
    {"x0^2*(1e-200*x1 + 1e-200)*1e-200", 0},
    {"(1e-200*x0 + 1)*(1e-200*x1 + 1)", 3},         // the x0*x1 product underflows
    {"(1e-160*x0 + 1e-160)^2", 3},                  // 1e-320, below normal but not 0
    {"(1e-170*x0 + 1e-170)^2", 0},                  // 1e-340: every product underflows
    {"(x0 + 1)^3 * (x1 - 1)^3", 16},
    {"x0*x1*x2*(x0 + x1 + x2)^3", 10},
    {"(x0+x1+x2+1)^5*(x2-3)", 74},                  // a binomial times 56 terms; 3 cancel
    {"(x0+x1+x2+1)^6 - (x0+x1+x2+2)^6", 56},        // 84 and 84 terms; degree 6 cancels
    {"x0^2/3 + x1/7 - 2/5", 3},
    {"2^10 + 0^0*x0 + (-0)^3*x1 + (-2)^3*x2", 3},
    {"- -x0 + +-+x1 - - - x2", 3},
    {" \tx0\n*\r( x1 +\t2 )  ", 2},
    {"1e5*x0 + .5*x1 + 5.*x2 + 12345678901234567890*x0^2 + 1e-310*1e10 + 0.1e-5", 5},
    {"x0 + x2 - x2", 1},
    {"x0^2*x1 - x1 + 1", 3},                        // later operands below the highest entry so far
    {"x0 - x0 + 2*x0 - 1", 2},                      // an entry cancelled, then reached again
    {"((((x0))))^2*((x1))", 1},
    {"x0^0 + x1^1 + (x0 + x1)^0", 2},
    {"-2^2*x0 - -x1^3 + -.5e1*-x2 + -(3) + -x0*x1", 5},  // a sign after the power, or into the number
    {"(x1 + x0^3) + (x0^2*x1 - x0 + 2)", 5},      // two operands, no entry shared
    {"(2*x0 + x1^2) - (x0 - 1)", 3},               // one shared, below another
    {"(x0^2 + x1 + 1) - (x1 + 3)", 2},             // one shared and cancelled, one shared
};

TEST(ExpandPolynomial, QuickReadingAgreesWithTheDescentBitForBit) {
  for (const auto& c : kQuickCases) {
    ExpandedTerms quick, descent;
    ASSERT_TRUE(expand_quickly(c.text, quick)) << c.text;
    ASSERT_TRUE(expand_by_descent(c.text, descent)) << c.text;
    EXPECT_EQ(terms_of(quick), terms_of(descent)) << c.text;
    EXPECT_EQ(quick.terms.count, c.terms) << c.text;
    for (int k = 0; k < kMaxVariables; ++k) EXPECT_EQ(quick.occurs[k], descent.occurs[k]) << c.text;
  }
}

TEST(ExpandPolynomial, QuickReadingDeclinesEveryFault) {
  std::vector<std::string> faults;
  for (const auto& c : bad_expressions()) faults.push_back(c.text);
  // Faults found only once values are formed, and a NUL inside the text.
  for (const char* text : {"1e300*x0*1e300", "(1e200*x0 + 1)^2 * 1e200", "x0/(x1 - x1 + 2)", "x0/(1 - 1)",
                           "(x0 + 1)^3 * (x1 + 1)^4", "x0^2^1"}) {
    faults.push_back(text);
  }
  faults.push_back(std::string("x0 +\0 1", 7));
  for (const auto& text : faults) {
    ExpandedTerms quick, descent;
    EXPECT_FALSE(expand_by_descent(text, descent)) << text;
    EXPECT_FALSE(expand_quickly(text, quick)) << text;
  }
}

TEST(ExpandPolynomial, QuickReadingStopsAtItsLengthAndTheDescentReadsOn) {
  // x0 + x0 + ... of exactly kQuickBytes bytes, then one blank more.
  std::string text = "x0";
  while (text.size() + 5 <= kQuickBytes) text += " + x0";
  text.resize(kQuickBytes, ' ');
  const double count = static_cast<double>((kQuickBytes - 2) / 5 + 1);
  ExpandedTerms at_limit, beyond;
  ASSERT_TRUE(expand_quickly(text, at_limit));
  ASSERT_EQ(at_limit.terms.count, 1);
  EXPECT_EQ(at_limit.terms.coef[0], count);
  text += ' ';
  EXPECT_FALSE(expand_quickly(text, beyond));
  ASSERT_TRUE(expand_terms(text, beyond));
  EXPECT_EQ(terms_of(beyond), terms_of(at_limit));
}

TEST(ExpandPolynomial, ReadingInPlaceGivesWhatReadingACopyGives) {
  // Text ending in its string's NUL: the quick cases, every fault (its message
  // and byte), a NUL inside the text, and texts either side of kQuickBytes.
  std::vector<std::string> texts;
  for (const auto& c : kQuickCases) texts.emplace_back(c.text);
  for (const auto& c : bad_expressions()) texts.push_back(c.text);
  texts.emplace_back("x0 +\0 1", 7);
  std::string longest = "x0";
  while (longest.size() + 3 <= kQuickBytes) longest += "+x1";
  longest.resize(kQuickBytes, ' ');
  texts.push_back(longest);
  texts.push_back(longest + " ");
  for (const auto& text : texts) {
    ExpandedTerms copied, in_place;
    const Status a = expand_terms(text, copied);
    const Status b = expand_terminated(text, in_place);
    ASSERT_EQ(a.ok(), b.ok()) << text;
    EXPECT_EQ(a.message, b.message) << text;
    EXPECT_EQ(a.position, b.position) << text;
    if (!a) continue;
    EXPECT_EQ(terms_of(copied), terms_of(in_place)) << text;
    for (int k = 0; k < kMaxVariables; ++k) EXPECT_EQ(copied.occurs[k], in_place.occurs[k]) << text;
    EXPECT_EQ(copied.x2_position, in_place.x2_position) << text;
  }
}

TEST(ExpandPolynomial, PlacingTextReadInPlaceChecksAsParseIntoDoes) {
  struct Case {
    const char* text;
    int vars;
    int degree;
  };
  constexpr Case kCases[] = {{"x0*x1 + x2", 0, 0}, {"x0*x1 + x2", 2, 0}, {"x0^3", 0, 2}, {"1e300*1e10*x0", 0, 0}};
  for (const auto& c : kCases) {
    const std::string text = c.text;
    std::array<double, kMaxLayoutLength> e1{}, e2{};
    std::array<float, kMaxLayoutLength> f1{}, f2{};
    int a1 = 0, n1 = 0, a2 = 0, n2 = 0;
    const Status s1 = parse_into(text, c.vars, c.degree, e1, f1, a1, n1);
    const Status s2 = parse_terminated(text, c.vars, c.degree, e2, f2, a2, n2);
    EXPECT_EQ(s1.message, s2.message) << text;
    EXPECT_EQ(s1.position, s2.position) << text;
    EXPECT_EQ(e1, e2) << text;
    EXPECT_EQ(f1, f2) << text;
    EXPECT_EQ(a1, a2) << text;
    EXPECT_EQ(n1, n2) << text;
  }
}

// ---------------------------------------------------------------------------
// Numbers.

TEST(ReadNumber, ReadsTheDecimalFormsAndStopsAfterThem) {
  struct Case {
    const char* text;
    double value;
    std::size_t end;
  };
  constexpr Case kCases[] = {{"12", 12, 2},     {"1.5*", 1.5, 3},   {"1.", 1, 2},
                             {".5", 0.5, 2},    {"2e-3", 2e-3, 4},  {"2E+3x", 2000, 4},
                             {"007", 7, 3},     {"0e999999", 0, 8}, {"3.25e2.5", 325, 6}};
  for (const auto& c : kCases) {
    std::size_t pos = 0;
    double v = -1;
    const Status error = read_number(c.text, pos, v);
    ASSERT_TRUE(error) << c.text << ": " << error.message;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(pos, c.end) << c.text;
  }
}

TEST(ReadNumber, GivesTheNearestDoubleOnBothSidesOfTheExactReading) {
  // The nearest doubles, worked out independently (correctly rounded decimal
  // conversion): short numbers are read by one operation on exact values,
  // longer ones or larger exponents otherwise; both must round correctly.
  struct Case {
    const char* text;
    double value;
  };
  constexpr Case kCases[] = {
      {"0.1", 0x1.999999999999ap-4},
      {"1.257", 0x1.41cac083126e9p+0},
      {"9007199254740993", 0x1.0000000000000p+53},  // 2^53 + 1: the tie goes to the even 2^53
      {"9007199254740995", 0x1.0000000000002p+53},  // 2^53 + 3: the tie goes to 2^53 + 4
      {"1e22", 0x1.0f0cf064dd592p+73},              // the largest power of ten that is exact
      {"1e23", 0x1.52d02c7e14af6p+76},              // 1e22 * 10 would round up instead
      {"1e-22", 0x1.e392010175ee6p-74},
      {"7e-23", 0x1.527fcd8105c07p-74},
      {"53457456.70045088269", 0x1.97d91859a85fep+25},  // 19 digits above 2^53: rounding them
      {"7192857673216.726342", 0x1.a2adee7f802e8p+42},  // to a double first would round twice
      {"1234567890123456789", 0x1.12210f47de981p+60},   // 19 digits
      {"12345678901234567890", 0x1.56a95319d63e1p+63},  // 20 digits
      {"0.000001234567890123456789", 0x1.4b66dc01ec6fbp-20},
      {"3.14159265358979323846", 0x1.921fb54442d18p+1},
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},  // below the normal doubles
  };
  for (const auto& c : kCases) {
    std::size_t pos = 0;
    double v = -1;
    const Status error = read_number(c.text, pos, v);
    ASSERT_TRUE(error) << c.text << ": " << error.message;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(pos, std::string_view(c.text).size()) << c.text;
  }
}

TEST(ReadNumber, RejectsAnExponentWithoutDigitsAndLeavesThePosition) {
  for (const char* text : {"1ex", "1e+", "2.5E-x"}) {
    std::size_t pos = 0;
    double v = -1;
    const Status error = read_number(text, pos, v);
    EXPECT_FALSE(error) << text;
    EXPECT_EQ(error.position, std::string_view(text).find_first_of("eE")) << text;
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(v, -1);
  }
}

TEST(ReadNumber, OutOfRangeIsToldTooLargeFromTooSmall) {
  const struct {
    const char* text;
    bool large;
  } kCases[] = {{"1e309", true},    {"0.0001e313", true}, {"100000e304", true},
                {"1e-400", false},  {"1000e-330", false}, {"0.00001e-320", false},
                {"1e99999999999999999999", true}, {"1e-99999999999999999999", false}};
  for (const auto& c : kCases) {
    std::size_t pos = 0;
    double v = 0;
    const Status error = read_number(c.text, pos, v);
    EXPECT_FALSE(error) << c.text;
    EXPECT_NE(error.message.find(c.large ? "not finite" : "too small"), std::string::npos)
        << c.text << ": " << error.message;
    EXPECT_EQ(pos, 0u);
  }
}


// ---------------------------------------------------------------------------
// Hints for what a user meant.

TEST(ExpandPolynomial, AFunctionNameFollowedByANameIsStillAVariable) {
  // "sin x1" is no call: the name is an unknown variable, as "y" is.
  Polynomial p;
  const Status error = Polynomial::parse("sin x1", p);
  EXPECT_EQ(error.message, "unknown variable 'sin' (the variables are x0, x1 and x2)");
  EXPECT_EQ(error.position, 0);
}

// ---------------------------------------------------------------------------
// Lists of terms.

TEST(FromTerms, SumsEqualMonomialsAndChoosesTheShapeAsAnExpressionDoes) {
  const Term terms[] = {{1.5, {1, 0, 0}}, {-2, {0, 2, 0}}, {0.25, {1, 0, 0}}, {7, {0, 0, 0}}};
  Polynomial p;
  ASSERT_TRUE(Polynomial::from_terms(terms, p));
  EXPECT_EQ(p, parsed("1.75*x0 - 2*x1^2 + 7"));
  EXPECT_EQ(p.variables(), 2);
  EXPECT_EQ(p.degree(), 2);

  const Term three[] = {{1, {0, 0, 1}}, {1, {3, 0, 0}}};
  ASSERT_TRUE(Polynomial::from_terms(three, p, Shape{0, 5}));
  EXPECT_EQ(p.variables(), 3);
  EXPECT_EQ(p.degree(), 5);
  EXPECT_EQ(p.coefficients()[static_cast<std::size_t>(monomial_index(3, 0, 0, 1))], 1);

  ASSERT_TRUE(Polynomial::from_terms({}, p));
  EXPECT_EQ(p, Polynomial{});  // no terms: the zero polynomial
}

TEST(FromTerms, RefusesTermsOutsideTheLayoutNamingThem) {
  const struct {
    std::vector<Term> terms;
    Shape shape;
    const char* message;
    std::ptrdiff_t position;
  } kCases[] = {
      {{{1, {2, 0, 0}}, {1, {4, 3, 0}}}, {}, "term 1, x0^4*x1^3, has the degree 7, above 6", 1},
      {{{1, {0, 7, 0}}}, {}, "term 0 has the exponent 7 of x1, above 6", 0},
      {{{1, {1, -1, 0}}}, {}, "term 0 has the negative exponent -1 of x1", 0},
      {{{1, {2, 0, 0}}, {3, {0, 1, 1}}}, {2, 0}, "term 1, x1*x2, names x2, but the number of variables is 2", 1},
      {{{1, {2, 0, 0}}, {3, {0, 3, 0}}}, {0, 2}, "term 1, x1^3, is above the declared degree 2", 1},
      {{{NAN, {2, 0, 0}}}, {}, "term 0, x0^2, is not finite", 0},
      {{{1e308, {2, 0, 0}}, {1e308, {2, 0, 0}}}, {}, "the coefficient of x0^2 overflows at term 1", 1},
      {{{1e39, {1, 1, 0}}}, {}, "the coefficient of x0*x1 is 1e+39, beyond the range of a float", -1},
      {{{1e-50, {0, 0, 0}}}, {}, "the coefficient of the constant is 1e-50, too small for a float (it would become 0)",
       -1},
      {std::vector<Term>(kMaxTerms + 1, Term{1, {1, 0, 0}}), {}, "more than 4096 terms", 4096},
  };
  for (const auto& c : kCases) {
    Polynomial p = parsed("x0^2 + 1");
    const Polynomial before = p;
    const Status error = Polynomial::from_terms(c.terms, p, c.shape);
    EXPECT_FALSE(error) << c.message;
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.position, c.position) << c.message;
    EXPECT_EQ(p, before) << c.message;
  }
  // The limit itself is accepted.
  Polynomial p;
  EXPECT_TRUE(Polynomial::from_terms(std::vector<Term>(kMaxTerms, Term{1, {1, 0, 0}}), p));
  EXPECT_EQ(p.coefficients()[1], 4096);
}

// ---------------------------------------------------------------------------
// Coefficient vectors.

TEST(FromLayout, KeepsTheDoublesAndTheirRounding) {
  const std::vector<double> coef = {0.1, 1.0 / 3, -2, 0, 1e-30, 5};
  Polynomial p;
  ASSERT_TRUE(Polynomial::from_layout(coef, 2, 2, p));
  ASSERT_EQ(p.coefficients().size(), 6u);
  for (std::size_t i = 0; i < coef.size(); ++i) {
    EXPECT_EQ(p.coefficients()[i], coef[i]) << i;
    EXPECT_EQ(p.rounded()[i], static_cast<float>(coef[i])) << i;
  }
  const Problem problem = problem_of(p);
  EXPECT_EQ(problem.a, 2);
  EXPECT_EQ(problem.n, 2);
  EXPECT_TRUE(problem.has_exact);
  EXPECT_EQ(problem.exact[1], 1.0 / 3);
  EXPECT_EQ(problem.coef[1], static_cast<float>(1.0 / 3));
  EXPECT_EQ(problem.coef[6], 0);  // beyond the layout
}

TEST(FromLayout, RefusesWhatTheFloatVectorCannotHoldByIndex) {
  const struct {
    std::vector<double> coef;
    int vars, degree;
    const char* message;
    std::ptrdiff_t position;
  } kCases[] = {
      {{1, 2, 3}, 2, 2, "the list has 3 coefficients; 2 variables of degree 2 need 6", -1},
      {{1, 2, 3, 4}, 4, 1, "the number of variables must be 2 or 3", -1},
      {{1, 2, 3}, 2, 0, "the degree must be from 1 to 6", -1},
      {{1, 2, INFINITY}, 2, 1, "coefficient 2 is not finite", 2},
      {{1, 1e39, 3}, 2, 1, "coefficient 1 is beyond the range of a float", 1},
      {{1e-50, 2, 3}, 2, 1, "coefficient 0 is too small for a float (it would become 0)", 0},
  };
  for (const auto& c : kCases) {
    Polynomial p;
    const Status error = Polynomial::from_layout(c.coef, c.vars, c.degree, p);
    EXPECT_FALSE(error) << c.message;
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.position, c.position) << c.message;
    EXPECT_EQ(p, Polynomial{}) << c.message;
  }
}

// ---------------------------------------------------------------------------
// Canonical text.

TEST(PolynomialText, WrittenByDescendingDegreeInTheFewestDigits) {
  const struct {
    const char* text;
    Shape shape;
    const char* canonical;
  } kCases[] = {
      {"1 + x0^2 - 2*x0*x1 + 0.1*x1", {}, "x0^2 - 2*x0*x1 + 0.1*x1 + 1"},
      {"-x1^2 + x0/3", {}, "-x1^2 + 0.3333333333333333*x0"},
      {"(x0 + x2)^2 - 1e-20", {}, "x0^2 + 2*x0*x2 + x2^2 - 1e-20"},
      {"1e30*x0^6 + 2^40", {}, "1e+30*x0^6 + 1099511627776"},
      {"x0 - x0", {}, "0"},
      {"x1", {3, 4}, "x1"},
  };
  for (const auto& c : kCases) EXPECT_EQ(parsed(c.text, c.shape).text(), c.canonical) << c.text;
  EXPECT_EQ(Polynomial{}.text(), "0");
}

// Random coefficients over the float range, many without a float of their own.
double random_coefficient(std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 5), exponent(-40, 37);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  switch (kind(random)) {
    case 0: return 0;
    case 1: return 1;
    case 2: return -1;
    case 3: return std::round(mantissa(random) * 100);
    default: return mantissa(random) * std::pow(10.0, exponent(random));
  }
}

TEST(PolynomialText, ReadsBackToTheSameDoublesBitForBit) {
  std::mt19937 random(20261224);
  for (int trial = 0; trial < 2000; ++trial) {
    const int a = 2 + trial % 2;
    const int n = 1 + (trial / 2) % kMaxDegree;
    std::vector<double> coef(static_cast<std::size_t>(layout_length(n, a)));
    for (double& c : coef) {
      do c = random_coefficient(random);
      while (c != 0 && (static_cast<float>(c) == 0 || !std::isfinite(static_cast<float>(c))));
    }
    Polynomial p;
    ASSERT_TRUE(Polynomial::from_layout(coef, a, n, p));
    const std::string text = p.text();
    Polynomial back;
    const Status status = Polynomial::parse(text, back, Shape{a, n});
    ASSERT_TRUE(status) << text << ": " << status.message;
    for (std::size_t i = 0; i < coef.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(back.coefficients()[i] + 0.0),
                std::bit_cast<std::uint64_t>(coef[i] + 0.0))
          << text << " entry " << i;
    }
    ASSERT_EQ(back, p) << text;
  }
}

// ---------------------------------------------------------------------------
// Evaluation in double, against derivatives worked out by hand.

TEST(PolynomialValue, ValueGradientAndHessianOfTwoVariables) {
  // F = x0^2 x1 + 3 x1^2 - 2 x0 + 5 at (2, -1): F = -4 + 3 - 4 + 5 = 0,
  // g = (2 x0 x1 - 2, x0^2 + 6 x1) = (-6, -2), H = [[2 x1, 2 x0], [2 x0, 6]].
  const Polynomial p = parsed("x0^2*x1 + 3*x1^2 - 2*x0 + 5");
  const double x[2] = {2, -1};
  EXPECT_EQ(p.value(x), 0);
  double g[2], h[4];
  p.gradient(x, g);
  p.hessian(x, h);
  EXPECT_EQ(g[0], -6);
  EXPECT_EQ(g[1], -2);
  const double want[4] = {-2, 4, 4, 6};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h[i], want[i]) << i;
}

TEST(PolynomialValue, ValueGradientAndHessianOfThreeVariables) {
  // F = x0 x1 x2 + x2^3 - x0^4 at (1, 2, 3): F = 6 + 27 - 1 = 32,
  // g = (x1 x2 - 4 x0^3, x0 x2, x0 x1 + 3 x2^2) = (2, 3, 29),
  // H = [[-12 x0^2, x2, x1], [x2, 0, x0], [x1, x0, 6 x2]].
  const Polynomial p = parsed("x0*x1*x2 + x2^3 - x0^4");
  const double x[3] = {1, 2, 3};
  EXPECT_EQ(p.value(x), 32);
  double g[3], h[9];
  p.gradient(x, g);
  p.hessian(x, h);
  const double want_g[3] = {2, 3, 29};
  const double want_h[9] = {-12, 3, 2, 3, 0, 1, 2, 1, 18};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g[i], want_g[i]) << i;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(h[i], want_h[i]) << i;
}

TEST(PolynomialValue, NegatedIsMinusFAndMinimisedLikeItsProblem) {
  const Polynomial p = parsed("(x0-1)^2 + 2*(x1+2)^2 + x0*x1/3");
  const Polynomial m = p.negated();
  const double x[2] = {0.5, -1.25};
  EXPECT_EQ(m.value(x), -p.value(x));
  EXPECT_EQ(m.negated(), p);
  RunOptions options;
  options.start = {0.5f, 0.5f, 0};
  const RunResult by_polynomial = minimise(p, options);
  const RunResult by_problem = minimise(problem_of(p), options);
  EXPECT_TRUE(reached_minimum(by_polynomial));
  EXPECT_EQ(by_polynomial.x, by_problem.x);
  EXPECT_EQ(by_polynomial.refined_x, by_problem.refined_x);
}

}  // namespace
}  // namespace dfp
