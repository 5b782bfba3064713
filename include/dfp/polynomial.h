// A polynomial objective as a caller writes it: parsed from an expression,
// made from a list of terms or from a coefficient vector of the layout
// (objective.h), and printed back as canonical text. It knows its number of
// variables a and its degree n, holds its coefficients in double and their
// rounding to float (what the DFP iteration works with), and evaluates F, its
// gradient and its Hessian in double. A Problem of the run API is made from it
// (driver.h: problem_of).
//
// A value of this type is immutable once made, owns nothing outside itself and
// may be read from any number of threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <dfp/objective.h>
#include <dfp/status.h>

namespace dfp {

// Limits that keep every input cheap; the README states them.
constexpr std::size_t kMaxExpressionBytes = 16384;  // bytes of an expression
constexpr int kMaxExpressionNesting = 64;           // parentheses open at one time
constexpr int kMaxWrittenExponent = 64;             // largest exponent written after '^'
constexpr std::size_t kMaxTerms = 4096;             // terms of a term list

// One term: coef * x0^e[0] * x1^e[1] * x2^e[2].
struct Term {
  double coef = 0;
  std::array<int, kMaxVariables> e{};
};

// The layout a polynomial is placed in. 0 in either field: taken from the
// polynomial (vars 3 when x2 occurs, else 2; degree the highest degree with a
// non-zero coefficient, at least 2).
struct Shape {
  int vars = 0;    // 0, 2 or 3
  int degree = 0;  // 0 or 1..kMaxDegree, not below the polynomial's degree
};

class Polynomial {
 public:
  // The zero polynomial in two variables of degree 2.
  Polynomial() = default;

  // Parses an expression in x0, x1, x2: decimal numbers ("12", "1.5", ".5",
  // "1e-3"), + - * / ^, unary minus and plus, parentheses, blanks between
  // tokens. '^' takes a non-negative integer of at most kMaxWrittenExponent
  // and binds tighter than unary minus (-x0^2 is -(x0^2)); '/' divides by a
  // non-zero constant. Products and powers of sums are multiplied out in
  // double, then each coefficient is rounded once to float.
  // requires: nothing; any bytes are accepted.
  // returns:  ok with out set; otherwise a failure with the byte position of
  //           the fault in text (out unchanged): an empty or over-long text,
  //           nesting deeper than kMaxExpressionNesting, an unknown name (a
  //           function such as sin is named as one), an implicit product
  //           ("3x1"), a bad number or exponent, a degree above kMaxDegree or
  //           above shape.degree, x2 with shape.vars = 2, a division by a
  //           variable or by zero, a coefficient not finite in double or
  //           float or that rounds to zero as a float.
  static Status parse(std::string_view text, Polynomial& out, Shape shape = {});

  // The sum of the terms (equal exponents add up).
  // returns:  ok with out set; otherwise a failure naming the first bad term
  //           by its index (also its position) and monomial (a negative
  //           exponent, a variable beyond the shape, a degree above it, a
  //           coefficient that is not finite), or naming the monomial whose
  //           summed coefficient is not finite or rounds to zero as a float,
  //           or more than kMaxTerms terms. Nothing is dropped silently.
  static Status from_terms(std::span<const Term> terms, Polynomial& out, Shape shape = {});

  // The polynomial of a coefficient vector of the layout of (vars, degree)
  // in double (objective.h's order).
  // returns:  ok with out set; a failure when vars or degree is outside the
  //           layouts, coef.size() != layout_length(degree, vars), or an
  //           entry is not finite or rounds to zero as a float (its index the
  //           failure's position).
  static Status from_layout(std::span<const double> coef, int vars, int degree, Polynomial& out);

  int variables() const noexcept { return a_; }
  int degree() const noexcept { return n_; }

  // The coefficients in the layout's order, layout_length(degree(), variables())
  // entries: as written (double) and as the float iteration sees them.
  std::span<const double> coefficients() const noexcept;
  std::span<const float> rounded() const noexcept;

  // The non-zero terms in the layout's order.
  std::vector<Term> terms() const;

  // Canonical text: terms by descending degree, the layout's order within a
  // degree, coefficients in the fewest digits that read back to the same
  // double (a coefficient 1 left out), "0" for the zero polynomial.
  // parse(text(), out, Shape{variables(), degree()}) gives *this again, every
  // coefficient bit for bit.
  std::string text() const;

  // F, its gradient (a entries) and its Hessian (a*a, row-major) at x[0..a-1],
  // in double from the double coefficients.
  double value(const double* x) const noexcept;
  void gradient(const double* x, double* g) const noexcept;
  void hessian(const double* x, double* h) const noexcept;

  // -F in the same layout (for maximising).
  Polynomial negated() const;

  friend bool operator==(const Polynomial&, const Polynomial&) = default;

 private:
  int a_ = 2;
  int n_ = 2;
  std::array<double, kMaxLayoutLength> exact_{};
  std::array<float, kMaxLayoutLength> coef_{};
};

}  // namespace dfp
