// Bad expressions with the message and the byte the parser points at: the
// parser's suite checks them in process, dfp-solve's as printed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <dfp/polynomial.h>

namespace dfp {

// Pairs malformed expressions with the complaint and place expected for them, in a table built
// once and handed out by const reference, so callers share the same rows and cannot alter them.
// Rows stand alone, and their order carries no meaning. Several differ by one detail to pin down
// which rule answers: "x0^7" breaks the degree limit of 6, while "2^65" has no variable and breaks
// the separate exponent limit of 64.
struct BadExpression {
  // A std::string rather than a C string, because one row contains a zero byte. That row passes
  // its length, 7; without it the text would stop at the zero and become "x0 +", which has a row
  // and a different message of its own.
  std::string text;
  // Limits are spelled out here as digits, so changing a constant such as kMaxExpressionNesting
  // means editing these words too.
  std::string message;
  // Zero-based and counted in bytes, or -1 where the whole text is empty or blank. A degree error
  // points at the operator: in "(x0*x1*x2)^3" the degree is 3 * 3 = 9 and '^' is byte 10. Text
  // that ends too early gives its own length, as 4 for "x0 +".
  std::ptrdiff_t position;
};

// Being inline, it can be included by several test sources and still share one table.
inline const std::vector<BadExpression>& bad_expressions() {
  // Filled on the first call. The last two rows go one past a limit, so their position is the
  // first excess byte. The final row is all blanks yet expects the length message, so length must
  // be checked before emptiness.
  static const std::vector<BadExpression> cases = {
      {"", "empty expression", -1},
      {" \t\n", "empty expression", -1},
      {"x0 + y", "unknown variable 'y' (the variables are x0, x1 and x2)", 5},
      {"X0^2", "unknown variable 'X0' (the variables are x0, x1 and x2)", 0},
      {"x01", "unknown variable 'x01' (the variables are x0, x1 and x2)", 0},
      {"x0 + x3", "more than three variables: 'x3' (the variables are x0, x1 and x2)", 5},
      {"x10*x0", "more than three variables: 'x10' (the variables are x0, x1 and x2)", 0},
      {"x0^7", "the degree of this power is 7, above 6", 2},
      {"(x0+x1)^4 * x1^3", "the degree of this product is 7, above 6", 10},
      {"(x0*x1*x2)^3", "the degree of this power is 9, above 6", 10},
      {"x0^-1", "the exponent must be a non-negative integer written in digits", 3},
      {"x0^2.5", "the exponent must be a non-negative integer written in digits", 3},
      {"x0^1e1", "the exponent must be a non-negative integer written in digits", 3},
      {"x0^(2)", "the exponent must be a non-negative integer written in digits", 3},
      {"x0^x1", "the exponent must be a non-negative integer written in digits", 3},
      {"2^65", "the exponent is too large: at most 64", 2},
      {"x0^99999999999999999999", "the exponent is too large: at most 64", 3},
      {"x0^", "the expression ends where an exponent is expected", 3},
      {"x0^2^3", "a chain of '^' is ambiguous: use parentheses, as in (x0^2)^3", 4},
      {"1e400*x0", "number '1e400' is not finite: it is beyond the range of a double", 0},
      {"x0 + 0.000001e-330", "number '0.000001e-330' is too small: it rounds to zero", 5},
      {"inf*x0", "'inf' is not a finite number", 0},
      {"x0 + NaN", "'NaN' is not a finite number", 5},
      {"1e*x0", "malformed number: no digits in the exponent after 'e'", 1},
      {"x0 + .", "malformed number: no digits", 5},
      {"(x0 + 1", "this '(' is not closed", 0},
      {"((x0) + 1", "this '(' is not closed", 0},
      {"x0 + 1)", "')' has no matching '('", 6},
      {"()", "expected an operand before ')'", 1},
      {"x0 x1", "missing operator: expected +, -, *, / or ^ here", 3},
      {"2x0", "missing operator: write '2*x0' for a product", 1},
      {"x0^2 + 3 x1", "missing operator: write '3*x1' for a product", 9},
      {"1.5(x0 + 1)", "missing operator: write '1.5*(...)' for a product", 3},
      {"x0 + 3 4", "missing operator: expected +, -, *, / or ^ here", 7},
      {"sin(x1)", "unknown function 'sin': only polynomials in x0, x1 and x2 are accepted, with + - * / ^", 0},
      {"x0 + exp (x1)", "unknown function 'exp': only polynomials in x0, x1 and x2 are accepted, with + - * / ^", 5},
      {"(x0 x1)", "missing operator: expected +, -, *, / or ^ here", 4},
      {"x0^2 ; x1", "unexpected character ';'", 5},
      {"x0 + \xc3\xa9", "unexpected character '\xc3\xa9'", 5},
      {std::string("x0 +\0 1", 7), "unexpected byte 0x00", 4},
      {"x0 + \xff", "unexpected byte 0xff", 5},
      {"x0/x1", "division by an expression that contains a variable: only a constant may divide", 3},
      {"x0 / (x1 - x1 + 2)", "division by an expression that contains a variable: only a constant may divide", 5},
      {"x0/(2-2)", "division by zero", 3},
      {"x0 / 0", "division by zero", 5},
      {"x0/", "the expression ends where an operand is expected", 3},
      {"x0//2", "expected an operand before '/'", 3},
      {"(1e300*x0)/1e-300", "the coefficients overflow here: they are not finite", 10},
      {"x0**2", "'**' is not an operator: write ^ for a power", 2},
      {"x0 +", "the expression ends where an operand is expected", 4},
      {"-", "the expression ends where an operand is expected", 1},
      {"* x0", "expected an operand before '*'", 0},
      {"(1e300*x0)^2", "the coefficients overflow here: they are not finite", 10},
      {"1e308*x0 + 1e308*x0", "the coefficients overflow here: they are not finite", 9},
      {std::string(kMaxExpressionNesting + 1, '(') + "x0" + std::string(kMaxExpressionNesting + 1, ')'),
       "parentheses nested deeper than 64 levels", kMaxExpressionNesting},
      {std::string(kMaxExpressionBytes + 1, ' '), "expression longer than 16384 bytes", 16384},
  };
  // The static vector outlives the call, so the reference stays valid afterwards.
  return cases;
}

}  // namespace dfp
