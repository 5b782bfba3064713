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

bool is_digit(std::string_view text, std::size_t k) {
  return k < text.size() && text[k] >= '0' && text[k] <= '9';
}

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

// Digits that always fit in a 64-bit integer.
constexpr std::size_t kExactDigits = 19;
// A written exponent is read up to this size; any larger one leaves the
// quick path of exact_value for std::from_chars.
constexpr long kExponentClamp = 1000000;
// Integers up to 2^53 are doubles exactly.
constexpr std::uint64_t kExactInteger = std::uint64_t{1} << 53;
// The powers of ten that are doubles exactly: 10^22 = 2^22 * 5^22 with 5^22 < 2^53.
constexpr int kExactPowers = 22;
constexpr double kPowersOfTen[kExactPowers + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// mantissa * 10^exponent when mantissa and 10^|exponent| are both doubles
// exactly: then one multiplication or division, which rounds correctly, gives
// the nearest double, the value std::from_chars gives. false for the others.
bool exact_value(std::uint64_t mantissa, long exponent, double& value) {
  if (mantissa > kExactInteger || exponent < -kExactPowers || exponent > kExactPowers) return false;
  const auto m = static_cast<double>(mantissa);
  value = exponent >= 0 ? m * kPowersOfTen[exponent] : m / kPowersOfTen[-exponent];
  return true;
}

}  // namespace

std::string shown(std::string_view value) {
  if (value.size() <= kShownBytes) return "'" + std::string(value) + "'";
  return "'" + std::string(value.substr(0, kShownBytes)) + "...'";
}

bool read_exact_number(std::string_view text, std::size_t& pos, double& value) {
  std::size_t k = pos;
  // The digits as one integer; it holds them all when there are at most
  // kExactDigits (and wraps harmlessly when there are more).
  std::uint64_t mantissa = 0;
  const auto take_digits = [&] {
    const std::size_t first = k;
    for (; k < text.size(); ++k) {
      const auto d = static_cast<unsigned char>(text[k] - '0');
      if (d > 9) break;
      mantissa = mantissa * 10 + d;
    }
    return k - first;
  };
  std::size_t digits = take_digits();
  std::size_t fraction_digits = 0;  // digits after the point
  if (k < text.size() && text[k] == '.') {
    ++k;
    fraction_digits = take_digits();
    digits += fraction_digits;
  }
  if (digits == 0 || digits > kExactDigits) return false;
  long exponent = 0;  // the written exponent, clamped
  if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
    std::size_t e = k + 1;
    bool negative = false;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) negative = text[e++] == '-';
    if (!is_digit(text, e)) return false;
    for (; is_digit(text, e); ++e) {
      if (exponent < kExponentClamp) exponent = exponent * 10 + (text[e] - '0');
    }
    if (negative) exponent = -exponent;
    k = e;
  }
  if (!exact_value(mantissa, exponent - static_cast<long>(fraction_digits), value)) return false;
  pos = k;
  return true;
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
