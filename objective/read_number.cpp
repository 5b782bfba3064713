// Decimal numbers of expressions, coefficient lists and option values, and
// the quoting of values in messages.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "expression.h"

namespace dfp {

namespace {

using exact_number::is_digit;

// True when a number that from_chars found out of range is too large (rather
// than too small): the decimal exponent of its first significant digit is
// positive. The exponent is clamped, so a long run of digits cannot overflow it.
bool beyond_the_top(std::string_view token) {
  constexpr long kClamp = 1000000;
  long integer_digits = 0;  // digits before the point
  long first = -1;          // place of the first non-zero digit among all digits
  long count = 0;
  bool fraction = false;
  std::size_t k = 0;
  for (; k < token.size() && token[k] != 'e' && token[k] != 'E'; ++k) {
    if (token[k] == '.') {
      fraction = true;
      continue;
    }
    if (!fraction) ++integer_digits;
    if (first < 0 && token[k] != '0') first = count;
    if (count < kClamp) ++count;
  }
  if (first < 0) return false;  // zero is never out of range
  long exponent = 0;
  bool negative = false;
  if (k < token.size()) {
    ++k;
    if (k < token.size() && (token[k] == '+' || token[k] == '-')) negative = token[k++] == '-';
    for (; k < token.size(); ++k) {
      if (exponent < kClamp) exponent = exponent * 10 + (token[k] - '0');
    }
  }
  const long place = std::min(integer_digits, kClamp) - 1 - first;
  return place + (negative ? -exponent : exponent) > 0;
}

}  // namespace

std::string shown(std::string_view value) {
  if (value.size() <= kShownBytes) return "'" + std::string(value) + "'";
  return "'" + std::string(value.substr(0, kShownBytes)) + "...'";
}

Status read_number(std::string_view text, std::size_t& pos, double& value) {
  if (read_exact_number(text, pos, value)) return {};
  const std::size_t start = pos;
  std::size_t k = pos;
  std::size_t digits = 0;
  while (is_digit(text, k)) ++k, ++digits;
  if (k < text.size() && text[k] == '.') {
    ++k;
    while (is_digit(text, k)) ++k, ++digits;
  }
  if (digits == 0) {
    // A lone point is a number without digits; anything else is no number at all.
    if (k > start) return failure("malformed number: no digits", static_cast<std::ptrdiff_t>(start));
    return failure("expected a number", static_cast<std::ptrdiff_t>(start), StatusKind::no_number);
  }
  if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
    std::size_t e = k + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    if (!is_digit(text, e)) {
      return failure("malformed number: no digits in the exponent after '" + std::string(1, text[k]) + "'",
                     static_cast<std::ptrdiff_t>(k));
    }
    while (is_digit(text, e)) ++e;
    k = e;
  }
  const std::string_view token = text.substr(start, k - start);
  double v = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v,
                                         std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    return failure(beyond_the_top(token)
                       ? "number " + shown(token) + " is not finite: it is beyond the range of a double"
                       : "number " + shown(token) + " is too small: it rounds to zero",
                   static_cast<std::ptrdiff_t>(start));
  }
  if (ec != std::errc() || end != token.data() + token.size()) {
    return failure("malformed number " + shown(token), static_cast<std::ptrdiff_t>(start));
  }
  value = v;
  pos = k;
  return {};
}

}  // namespace dfp
