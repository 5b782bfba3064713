// The shortest round-trip text of a float or a double, byte for byte as
// std::to_chars(first, last, value) writes it, from fmt's Dragonbox digits.
//
// libstdc++'s to_chars (Ryu) is half the cost of a batch's JSON line; fmt's
// Dragonbox finds the same shortest digits in about a third of the
// instructions, and the layout is to_chars's own: fixed or scientific,
// whichever is shorter, fixed on a tie, a two-digit exponent at least. The
// one case left to to_chars is a fixed whole number with trailing zeros
// (1200000), which to_chars may print as the exact integer of the binary
// value rather than the shortest digits padded. The page's build has no fmt
// (DFP_NO_FMT) and calls to_chars for all of it.
#ifndef DFP_NO_FMT
#include <fmt/format.h>
#endif

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "solve.h"

namespace dfp {

namespace {

#ifndef DFP_NO_FMT
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kPowers[] = {1ull,
                                     10ull,
                                     100ull,
                                     1000ull,
                                     10000ull,
                                     100000ull,
                                     1000000ull,
                                     10000000ull,
                                     100000000ull,
                                     1000000000ull,
                                     10000000000ull,
                                     100000000000ull,
                                     1000000000000ull,
                                     10000000000000ull,
                                     100000000000000ull,
                                     1000000000000000ull,
                                     10000000000000000ull,
                                     100000000000000000ull,
                                     1000000000000000000ull};

constexpr int kMaxDigits = 17;  // of a double's shortest form; a float's have 9

// The digits of v > 0: log10 from the bit width (1233 / 4096 is just above
// log10(2)), one step up where v reaches the next power.
int digit_count(std::uint64_t v) {
  const int guess = (std::bit_width(v) * 1233) >> 12;
  return guess + (v >= kPowers[guess]);
}

// Eight digits of v < 10^8, leading zeros included, as the bytes of a
// little-endian word, the first digit lowest: the halves v / 10^4 and
// v % 10^4 in two 32-bit lanes, each split into its hundreds and the rest in
// 16-bit lanes (x * 10486 >> 20 is x / 100 for x < 10^4), each of those into
// its tens and units in bytes (x * 103 >> 10 is x / 10 for x < 100).
inline std::uint64_t eight_digits(std::uint32_t v) {
  const std::uint64_t x = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
  const std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Full;
  const std::uint64_t pairs = hundreds | ((x - 100 * hundreds) << 16);
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
  return (tens | ((pairs - 10 * tens) << 8)) + 0x3030303030303030ull;
}

inline void put8(char* p, std::uint32_t v) {
  const std::uint64_t digits = eight_digits(v);
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(p, &digits, 8);
}

// The text of a shortest form: its digits are the last k of digits[0..17),
// and as much as kCopy bytes past them may be copied with them, so every
// piece is moved in a copy of a fixed size.
constexpr std::size_t kCopy = 24;
struct Digits {
  char digits[kMaxDigits + kCopy] = {};
  void set(std::uint64_t v) {  // v < 10^17
    digits[0] = static_cast<char>('0' + v / 10000000000000000ull);
    v %= 10000000000000000ull;
    put8(digits + 1, static_cast<std::uint32_t>(v / 100000000));
    put8(digits + 9, static_cast<std::uint32_t>(v % 100000000));
  }
  void set(std::uint32_t v) {  // v < 10^9
    digits[kMaxDigits - 9] = static_cast<char>('0' + v / 100000000);
    put8(digits + kMaxDigits - 8, v % 100000000);
  }
};

template <typename T>
char* write(char* p, T v) {
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  if (v == 0) {
    *p = '0';
    return p + 1;
  }
  const auto decimal = fmt::detail::dragonbox::to_decimal(v);
  const int e = decimal.exponent;  // v is significand * 10^e
  const int k = digit_count(decimal.significand);
  const int point = e + k - 1;  // the scientific exponent
  // Where fixed is no longer than scientific (to_chars's rule; any exponent
  // of three digits is far outside both ranges).
  const bool fixed = k == 1 ? (e >= -3 && e <= 4) : (e >= -(k + 3) && e <= 5);
  if (fixed && e > 0) return std::to_chars(p, p + kShortestRoom, v).ptr;
  Digits d;
  d.set(decimal.significand);  // 32 bits for a float, 64 for a double
  const char* digits = d.digits + kMaxDigits - k;
  if (fixed) {
    if (e == 0) {  // 1234
      std::memcpy(p, digits, kCopy);
      return p + k;
    }
    if (point >= 0) {  // 12.34
      std::memcpy(p, digits, kCopy);
      p[point + 1] = '.';
      std::memcpy(p + point + 2, digits + point + 1, kMaxDigits - 1);
      return p + k + 1;
    }
    // 0.001234: at most three zeros after the point (point >= -4), all
    // written and the digits over the ones not wanted.
    const int zeros = -point - 1;
    std::memcpy(p, "0.000", 5);
    std::memcpy(p + 2 + zeros, digits, kCopy);
    return p + 2 + zeros + k;
  }
  // 1.234e-07
  p[0] = digits[0];
  p[1] = '.';
  std::memcpy(p + 2, digits + 1, kMaxDigits - 1);
  char* q = k > 1 ? p + k + 1 : p + 1;
  *q++ = 'e';
  *q++ = point < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(point < 0 ? -point : point);
  if (magnitude >= 100) {
    *q++ = static_cast<char>('0' + magnitude / 100);
    std::memcpy(q, kPairs + 2 * (magnitude % 100), 2);
  } else {
    std::memcpy(q, kPairs + 2 * magnitude, 2);
  }
  return q + 2;
}
#endif

}  // namespace

namespace {

template <class T>
char* shortest_of(char* first, T v) {
#ifndef DFP_NO_FMT
  return write(first, v);
#else
  return std::to_chars(first, first + kShortestRoom, v).ptr;
#endif
}

}  // namespace

char* write_shortest(char* first, float v) { return shortest_of(first, v); }

char* write_shortest(char* first, double v) { return shortest_of(first, v); }

}  // namespace dfp
