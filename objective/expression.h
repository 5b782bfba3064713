// The text side of the polynomial type: numbers, the quoting of values in
// messages and the expansion of an expression. Not installed: the library's
// own sources and dfp-solve use it; callers go through <dfp/polynomial.h>.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <dfp/objective.h>
#include <dfp/status.h>

namespace dfp {

// Bytes of a value quoted in a message before it is cut.
constexpr std::size_t kShownBytes = 40;

// The value quoted for a message: 'value', cut after kShownBytes bytes with
// "..." before the closing quote.
std::string shown(std::string_view value);

// Reads an unsigned decimal number at text[pos]: digits with an optional
// fraction (at least one digit in all: "12", "1.5", "1.", ".5") and an
// optional exponent ("e-3", "E+12").
// requires: pos <= text.size().
// ensures:  on success pos is just past the number and value holds it.
// returns:  ok; a failure (pos unchanged) when no number starts there (kind
//           no_number), when an exponent has no digits, or when the value is
//           not a finite double or rounds to zero from a non-zero mantissa.
Status read_number(std::string_view text, std::size_t& pos, double& value);

// The quick part of read_number: a number of at most 19 digits whose decimal
// exponent (the written one less the digits after the point) is within
// +-22, the common case, read exactly by one multiplication or division.
// requires: pos <= text.size().
// returns:  true with pos just past the number and value the double
//           read_number gives for it; false, nothing changed, for every other
//           text, which read_number then reads or rejects.
bool read_exact_number(std::string_view text, std::size_t& pos, double& value);

// A polynomial in x0, x1, x2 of total degree at most kMaxDegree, coefficients
// in double, at the indices of the three-variable layout.
struct Expansion {
  std::array<double, kMaxLayoutLength> coef{};
  bool occurs[kMaxVariables] = {false, false, false};  // which of x0, x1, x2 the text names
  std::ptrdiff_t x2_position = -1;                     // first x2 in the text, -1 for none
  int degree_bound = kMaxDegree;                       // no coefficient of a higher degree is non-zero
};

// Expands an expression (the grammar of Polynomial::parse) by recursive
// descent, multiplying products and powers of sums out in double.
// requires: nothing; any bytes are accepted.
// ensures:  on success out holds the expanded polynomial; every coefficient is
//           finite.
// returns:  ok; a failure with the byte position of the fault otherwise.
Status expand_expression(std::string_view text, Expansion& out);

// Places an expansion in a layout: vars 0 (3 when x2 occurs, else 2), 2 or 3;
// degree 0 (the polynomial's, at least 2) or 1..kMaxDegree, not below the
// polynomial's. Each coefficient is rounded once from double to float.
// origin names where the values came from in messages (" after expansion").
// returns:  ok with exact, coef, a and n set (every entry of the arrays); a
//           failure, none of them changed, when x2 occurs and vars is 2, the shape
//           is outside the values above, or a coefficient is not finite as a
//           float or rounds to zero from a non-zero value.
Status place_expansion(const Expansion& expansion, int vars, int degree, std::string_view origin,
                       std::array<double, kMaxLayoutLength>& exact, std::array<float, kMaxLayoutLength>& coef,
                       int& a, int& n);

// Polynomial::parse and Polynomial::from_layout into arrays of the caller's
// (a run's problem, say), so that nothing is made and copied on the way: the
// same checks, messages, positions and values.
// returns:  ok with every entry of exact and coef, a and n set; a failure
//           with exact, coef, a and n unchanged (parse_into), or partly
//           written (place_layout, whose caller then discards them).
Status parse_into(std::string_view text, int vars, int degree, std::array<double, kMaxLayoutLength>& exact,
                  std::array<float, kMaxLayoutLength>& coef, int& a, int& n);
Status place_layout(std::span<const double> values, int vars, int degree, std::array<double, kMaxLayoutLength>& exact,
                    std::array<float, kMaxLayoutLength>& coef, int& a, int& n);

// The one check of a layout's shape: vars 2 or 3, degree 1..kMaxDegree; with
// allow_unset, 0 stands for "not given" in either.
Status check_shape(int vars, int degree, bool allow_unset);

// "x0^2*x1", "x2", or "the constant" for the empty monomial.
std::string monomial_name(const std::array<int, kMaxVariables>& e);

}  // namespace dfp
