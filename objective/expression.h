// The text side of the polynomial type: numbers, the quoting of values in
// messages and the expansion of an expression. Not installed: the library's
// own sources and dfp-solve use it; callers go through <dfp/polynomial.h>.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

namespace exact_number {

// Digits that always fit in a 64-bit integer.
constexpr std::size_t kExactDigits = 19;
// A written exponent is read up to this size; any larger one leaves the
// quick path for std::from_chars.
constexpr long kExponentClamp = 1000000;
// Integers up to 2^53 are doubles exactly.
constexpr std::uint64_t kExactInteger = std::uint64_t{1} << 53;
// The powers of ten that are doubles exactly: 10^22 = 2^22 * 5^22 with 5^22 < 2^53.
constexpr int kExactPowers = 22;
inline constexpr double kPowersOfTen[kExactPowers + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool is_digit(std::string_view text, std::size_t k) {
  return k < text.size() && text[k] >= '0' && text[k] <= '9';
}

// read_exact_number's reading from at. Bounded, every byte is tested against
// end; unbounded, the text must end in a byte that is no digit, point, sign
// or 'e' (a NUL), which stops every loop as any other byte does.
template <bool kBounded>
inline bool read_exact(const char*& at, const char* end, double& value) {
  const auto has = [end](const char* k) { return !kBounded || k < end; };
  const auto digit_at = [&](const char* k) { return has(k) && static_cast<unsigned char>(*k - '0') <= 9; };
  const char* k = at;
  // The digits as one integer; it holds them all when there are at most
  // kExactDigits (and wraps harmlessly when there are more).
  std::uint64_t mantissa = 0;
  const auto take_digits = [&] {
    const char* first = k;
    for (; digit_at(k); ++k) mantissa = mantissa * 10 + static_cast<unsigned char>(*k - '0');
    return static_cast<std::size_t>(k - first);
  };
  std::size_t digits = take_digits();
  std::size_t fraction_digits = 0;  // digits after the point
  if (has(k) && *k == '.') {
    ++k;
    fraction_digits = take_digits();
    digits += fraction_digits;
  }
  if (digits == 0 || digits > kExactDigits) return false;
  long exponent = 0;  // the written exponent, clamped
  if (has(k) && (*k == 'e' || *k == 'E')) {
    const char* e = k + 1;
    bool negative = false;
    if (has(e) && (*e == '+' || *e == '-')) negative = *e++ == '-';
    if (!digit_at(e)) return false;
    for (; digit_at(e); ++e) {
      if (exponent < kExponentClamp) exponent = exponent * 10 + (*e - '0');
    }
    if (negative) exponent = -exponent;
    k = e;
  }
  exponent -= static_cast<long>(fraction_digits);
  if (mantissa > kExactInteger || exponent < -kExactPowers || exponent > kExactPowers) return false;
  const auto m = static_cast<double>(mantissa);
  value = exponent >= 0 ? m * kPowersOfTen[exponent] : m / kPowersOfTen[-exponent];
  at = k;
  return true;
}

}  // namespace exact_number

// The quick part of read_number: a number of at most 19 digits whose decimal
// exponent (the written one less the digits after the point) is within
// +-22, the common case, read exactly by one multiplication or division:
// mantissa and 10^|exponent| are then both doubles exactly, and one
// correctly rounded operation gives the nearest double, the value
// std::from_chars gives. Inline, as the expression reader calls it for every
// number it meets.
// requires: pos <= text.size().
// returns:  true with pos just past the number and value the double
//           read_number gives for it; false, nothing changed, for every other
//           text, which read_number then reads or rejects.
inline bool read_exact_number(std::string_view text, std::size_t& pos, double& value) {
  const char* at = text.data() + pos;
  if (!exact_number::read_exact<true>(at, text.data() + text.size(), value)) return false;
  pos = static_cast<std::size_t>(at - text.data());
  return true;
}

// The same for text that ends in a NUL, read with no test for the end.
// requires: a NUL (or another byte that is no digit, point, sign or 'e')
//           after the text. returns: as read_exact_number, at for pos.
inline bool read_exact_number(const char*& at, double& value) {
  return exact_number::read_exact<false>(at, nullptr, value);
}

// A polynomial in x0, x1, x2 of total degree at most kMaxDegree, coefficients
// in double, at the indices of the three-variable layout.
struct Expansion {
  std::array<double, kMaxLayoutLength> coef{};
  bool occurs[kMaxVariables] = {false, false, false};  // which of x0, x1, x2 the text names
  std::ptrdiff_t x2_position = -1;                     // first x2 in the text, -1 for none
  int degree_bound = kMaxDegree;                       // no coefficient of a higher degree is non-zero
};

// Entries of the three-variable layout up to degree d, d = 0 included (a
// constant has one; layout_length starts at degree 1).
inline constexpr int kEntriesUpTo[kMaxDegree + 1] = {1, 4, 10, 20, 35, 56, 84};

// A polynomial in x0, x1, x2 of total degree at most kMaxDegree by its
// non-zero coefficients (in double), in increasing order of their entries in
// the three-variable layout: entry[i] holds coef[i], for i below count.
struct TermList {
  int count = 0;
  std::uint8_t entry[kMaxLayoutLength];  // set up to count, left as they are beyond
  double coef[kMaxLayoutLength];
};

// An expression expanded: its terms and the variables its text names.
struct ExpandedTerms {
  TermList terms;
  bool occurs[kMaxVariables] = {false, false, false};  // which of x0, x1, x2 the text names
  std::ptrdiff_t x2_position = -1;                     // first x2 in the text, -1 for none
};

// Expands an expression (the grammar of Polynomial::parse): well-formed text
// by expand_quickly, anything else by expand_by_descent, which then reports
// the fault.
// requires: nothing; any bytes are accepted.
// ensures:  on success out holds the expanded polynomial; every coefficient is
//           finite.
// returns:  ok; a failure with the byte position of the fault otherwise.
Status expand_terms(std::string_view text, ExpandedTerms& out);

// Bytes of the longest text expand_quickly reads (it reads a copy); a longer
// one is left to the descent.
constexpr std::size_t kQuickBytes = 1024;

// expand_terms for text followed by a NUL (the text of a std::string, say),
// which the quick reader then reads where it lies, with no copy.
// requires: text.data()[text.size()] == '\0'.
Status expand_terminated(std::string_view text, ExpandedTerms& out);

// The reading of well-formed text in one pass with no bookkeeping for
// messages. It declines whatever expand_by_descent would reject, and
// anything it is unsure of, so that the one reader of faults reports them.
// returns:  true with out set as expand_by_descent sets it (the same
//           coefficients, bit for bit); false, out unspecified, when it declines.
bool expand_quickly(std::string_view text, ExpandedTerms& out);

// Expansion by recursive descent, with the message and position of every
// fault: the reference reading of the grammar.
// returns:  ok with out set; a failure with the byte position of the fault.
Status expand_by_descent(std::string_view text, ExpandedTerms& out);

// expand_terms into the dense form of the layout, for callers that want it.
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

// place_expansion for a list of terms: the same checks, messages and values,
// visiting only the terms there are.
Status place_terms(const ExpandedTerms& expansion, int vars, int degree, std::string_view origin,
                   std::array<double, kMaxLayoutLength>& exact, std::array<float, kMaxLayoutLength>& coef, int& a,
                   int& n);

// Polynomial::parse and Polynomial::from_layout into arrays of the caller's
// (a run's problem, say), so that nothing is made and copied on the way: the
// same checks, messages, positions and values.
// returns:  ok with every entry of exact and coef, a and n set; a failure
//           with exact, coef, a and n unchanged (parse_into), or partly
//           written (place_layout, whose caller then discards them).
Status parse_into(std::string_view text, int vars, int degree, std::array<double, kMaxLayoutLength>& exact,
                  std::array<float, kMaxLayoutLength>& coef, int& a, int& n);
// parse_into for text followed by a NUL, read where it lies (expand_terminated).
// requires: text.data()[text.size()] == '\0'.
Status parse_terminated(std::string_view text, int vars, int degree, std::array<double, kMaxLayoutLength>& exact,
                        std::array<float, kMaxLayoutLength>& coef, int& a, int& n);
Status place_layout(std::span<const double> values, int vars, int degree, std::array<double, kMaxLayoutLength>& exact,
                    std::array<float, kMaxLayoutLength>& coef, int& a, int& n);

// The one check of a layout's shape: vars 2 or 3, degree 1..kMaxDegree; with
// allow_unset, 0 stands for "not given" in either.
Status check_shape(int vars, int degree, bool allow_unset);

// The tests check_shape makes, inline for callers that build its failure
// only when there is one.
inline bool vars_fit(int vars, bool allow_unset) { return vars == 2 || vars == 3 || (allow_unset && vars == 0); }
inline bool degree_fits(int degree, bool allow_unset) {
  return (degree >= 1 && degree <= kMaxDegree) || (allow_unset && degree == 0);
}
inline bool shape_fits(int vars, int degree, bool allow_unset) {
  return vars_fit(vars, allow_unset) && degree_fits(degree, allow_unset);
}

// "x0^2*x1", "x2", or "the constant" for the empty monomial.
std::string monomial_name(const std::array<int, kMaxVariables>& e);

}  // namespace dfp
