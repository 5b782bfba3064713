// The shortest round-trip text of a float or a double, byte for byte as
// std::to_chars(first, last, value) writes it, from fmt's Dragonbox digits.
// Internal to the solve library: the JSON writer includes it so that a
// number's layout is compiled into the writer's loops; write_shortest
// (solve.h) is the same code behind a call.
//
// libstdc++'s to_chars (Ryu) is half the cost of a batch's JSON line; fmt's
// Dragonbox finds the same shortest digits in about a third of the
// instructions, and the layout is to_chars's own: fixed or scientific,
// whichever is shorter, fixed on a tie, a two-digit exponent at least. The
// one case left to to_chars is a fixed whole number with trailing zeros
// (1200000), which to_chars may print as the exact integer of the binary
// value rather than the shortest digits padded. The page's build has no fmt
// (DFP_NO_FMT) and calls to_chars for all of it. A number is written in two
// phases, its digits found (prepare) and then laid out (emit), so that a
// list's writer can find two numbers' digits before laying out either.
#ifndef DFP_SOLVE_SHORTEST_NUMBER_H
#define DFP_SOLVE_SHORTEST_NUMBER_H

#ifndef DFP_NO_FMT
// Dragonbox's pieces (fmt::detail::dragonbox) are defined in the header only
// when fmt is taken header-only, as the solve library takes it.
#ifndef FMT_HEADER_ONLY
#error "the shortest numbers need fmt header-only (fmt::fmt-header-only)"
#endif
#include <fmt/format.h>
#endif

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "solve.h"

namespace dfp::shortest {

#ifndef DFP_NO_FMT
inline constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr std::uint64_t kPowers[] = {1ull,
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

// Dragonbox's shortest digits of a float v > 0, exactly as fmt's to_decimal
// finds them and from the same pieces of fmt in the same order, but without
// its branch between the larger divisor and the smaller, which a batch's
// numbers take either way about as often: both candidates are formed and one
// is chosen by masks, then fmt's removal of trailing zeros is applied (the
// smaller divisor's digits have none). The ties and endpoints fmt settles by
// a further test are rare and are left to its to_decimal whole, as are
// subnormals and powers of two (their interval is shorter below).
inline fmt::detail::dragonbox::decimal_fp<float> float_decimal(float v) {
  namespace db = fmt::detail::dragonbox;
  using info = db::float_info<float>;
  using cache_accessor = db::cache_accessor<float>;
  constexpr int kBits = std::numeric_limits<float>::digits - 1;  // stored significand bits
  constexpr int kBias = std::numeric_limits<float>::max_exponent - 1 + kBits;
  const auto bits = std::bit_cast<std::uint32_t>(v);
  const std::uint32_t significand = bits & ((1u << kBits) - 1);
  const int biased = static_cast<int>(bits >> kBits);  // v > 0: no sign bit
  if (biased == 0 || significand == 0) [[unlikely]] return db::to_decimal(v);
  const int exponent = biased - kBias;
  const bool include_endpoints = significand % 2 == 0;
  const std::uint32_t two_fc = (significand | (1u << kBits)) << 1;
  const int minus_k = db::floor_log10_pow2(exponent) - info::kappa;
  const auto cache = cache_accessor::get_cached_power(-minus_k);
  const int beta = exponent + db::floor_log2_pow10(-minus_k);
  const std::uint32_t deltai = cache_accessor::compute_delta(cache, beta);
  const auto z_mul = cache_accessor::compute_mul((two_fc | 1) << beta, cache);
  const std::uint32_t big = db::divide_by_10_to_kappa_plus_1(z_mul.result);
  const auto r = static_cast<std::uint32_t>(z_mul.result - info::big_divisor * big);
  if ((r == deltai) | ((r == 0) & z_mul.is_integer & !include_endpoints)) [[unlikely]] return db::to_decimal(v);
  const std::uint32_t small = 0u - static_cast<std::uint32_t>(r > deltai);  // all ones: the larger divisor fails
  // The smaller divisor's correction, formed from deltai itself when it is
  // not used, so that its argument stays in range.
  std::uint32_t dist = deltai + (small & (r - deltai)) - (deltai / 2) + (info::small_divisor / 2);
  const bool approx_y_parity = ((dist ^ (info::small_divisor / 2)) & 1) != 0;
  const bool divisible = db::check_divisibility_and_divide_by_pow10<info::kappa>(dist);
  std::uint32_t digits = big * 10 + dist;
  const auto y_mul = cache_accessor::compute_mul_parity(two_fc, cache, beta);
  digits -= divisible & ((y_mul.parity != approx_y_parity) | (y_mul.is_integer & (digits % 2 != 0)));
  db::decimal_fp<float> decimal;
  decimal.significand = big + (small & (digits - big));
  decimal.exponent = minus_k + info::kappa + 1 + static_cast<int>(small);  // small is 0 or -1
  decimal.exponent += db::remove_trailing_zeros(decimal.significand);
  return decimal;
}

// The digits of v > 0: log10 from the bit width (1233 / 4096 is just above
// log10(2)), one step up where v reaches the next power.
inline int digit_count(std::uint64_t v) {
  const int guess = (std::bit_width(v) * 1233) >> 12;
  return guess + (v >= kPowers[guess]);
}

inline constexpr std::uint64_t kZeroBytes = 0x3030303030303030ull;

// Eight digits of v < 10^8, leading zeros included, as the bytes of a
// little-endian word, the first digit lowest: the halves v / 10^4 and
// v % 10^4 in two 32-bit lanes, each split into its hundreds and the rest in
// 16-bit lanes (x * 10486 >> 20 is x / 100 for x < 10^4), each of those into
// its tens and units in bytes (x * 103 >> 10 is x / 10 for x < 100). Each
// split is one multiply-add: (x << s) + q * (1 - (d << s)) holds q in the low
// lane and x - d * q in the high one, no lane borrowing from the next.
inline std::uint64_t eight_digits(std::uint32_t v) {
  const std::uint64_t q = v / 10000;
  const std::uint64_t x = (static_cast<std::uint64_t>(v) << 32) + q * (1 - (10000ull << 32));
  const std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Full;
  const std::uint64_t pairs = (x << 16) + hundreds * (1 - (100ull << 16));
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
  return (pairs << 8) + tens * (1 - (10ull << 8)) + kZeroBytes;
}

inline void put8(char* p, std::uint32_t v) {
  const std::uint64_t digits = eight_digits(v);
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(p, &digits, 8);
}

// The layouts are chosen by arithmetic rather than by branches: the values of
// a batch's answers change layout from one number to the next, and a branch
// the processor guesses wrong costs more than the whole layout.
//
// A float's digits stay in a register, its 16 padded bytes one 128-bit
// integer, and each piece is one shift and one store: a piece read back from
// a buffer of several stores would wait for them to reach the cache.
using Bytes16 = unsigned __int128;

inline void store16(char* p, Bytes16 bytes) { std::memcpy(p, &bytes, 16); }

// The significand's digits, zero-padded on the left to 16 bytes.
// The ninth digit from the right, 0 to 9, is a byte of its own.
inline Bytes16 padded_digits(std::uint32_t v) {  // v < 10^9
  const std::uint32_t first = v / 100000000;
  return (kZeroBytes + (std::uint64_t{first} << 56)) | (static_cast<Bytes16>(eight_digits(v - first * 100000000)) << 64);
}

// The bytes of digits from byte `from` on (0..15, zeros past the end; 16 is
// taken as 0, for a piece that lands past the text).
inline Bytes16 bytes_from(Bytes16 digits, int from) { return digits >> (8 * (from & 15)); }

// A double's digits as 17, left-aligned (zeros after them): the first a
// byte of its own, the next 16 two 8-byte words, all in registers. So the
// first digit and the whole part are stored where they belong unshifted, and
// only the digits after the point are one shift of the 128-bit rest. (Padded
// on the left in a buffer and read back at an offset, each piece would span
// several recent stores and wait for them to reach the cache.)
struct LeftDouble {
  static constexpr int kDigits = 17;
  char first;
  std::uint64_t middle, last;  // digits 2-9 and 10-17
  LeftDouble(std::uint64_t v, int k) {  // v < 10^k, k <= 17 its digits
    v *= kPowers[kDigits - k];
    const std::uint64_t lead = v / 10000000000000000ull;
    first = static_cast<char>('0' + lead);
    v -= lead * 10000000000000000ull;
    middle = eight_digits(static_cast<std::uint32_t>(v / 100000000));
    last = eight_digits(static_cast<std::uint32_t>(v % 100000000));
  }
  // The digits from digit `from` on (1..17; 17 is taken as 1, for a piece
  // that lands past the text).
  Bytes16 from(int from) const { return (static_cast<Bytes16>(last) << 64 | middle) >> (8 * ((from - 1) & 15)); }
  // Stores the 17 digits at p.
  void store(char* p) const {
    p[0] = first;
    std::memcpy(p + 1, &middle, 8);
    std::memcpy(p + 9, &last, 8);
  }
};

// Where a fixed double below 1 puts the piece after the point that it does
// not use: past its text (at most "0." and 20 digits) and, after a sign,
// inside the room.
inline constexpr int kUnusedPiece = 24;
static_assert(1 + kUnusedPiece + 16 <= static_cast<int>(kShortestRoom));

// A number's shortest digits, found before any of its text is written: the
// writer of a list finds those of two numbers before it lays out either, so
// that the processor works on both chains at once.
template <typename T>
struct Prepared {
  T magnitude;
  fmt::detail::dragonbox::decimal_fp<T> decimal;  // significand 0 for a zero
  bool negative;
};

template <typename T>
[[gnu::always_inline]] inline Prepared<T> prepare(T v) {
  Prepared<T> prepared{std::fabs(v), {}, std::signbit(v)};
  if (prepared.magnitude == 0) {
    prepared.decimal = {0, 0};
  } else if constexpr (sizeof(T) == 4) {
    prepared.decimal = float_decimal(prepared.magnitude);
  } else {
    prepared.decimal = fmt::detail::dragonbox::to_decimal(prepared.magnitude);
  }
  return prepared;
}

// Writes the prepared number at p; returns the end of its text.
template <typename T>
[[gnu::always_inline]] inline char* emit(char* p, const Prepared<T>& prepared) {
  *p = '-';
  p += prepared.negative;
  const auto& decimal = prepared.decimal;
  if (decimal.significand == 0) {
    *p = '0';
    return p + 1;
  }
  const T v = prepared.magnitude;
  const int e = decimal.exponent;  // v is significand * 10^e
  const int k = digit_count(decimal.significand);
  const int point = e + k - 1;  // the scientific exponent
  // Where fixed is no longer than scientific (to_chars's rule; any exponent
  // of three digits is far outside both ranges).
  // e in [-(k + 3), 5], or [-3, 4] for a single digit, by arithmetic.
  const int single = k == 1;
  const bool fixed = (e >= single - (k + 3)) & (e <= 5 - single);
  if (fixed && e > 0) return std::to_chars(p, p + kShortestRoom, v).ptr;
  const int fraction = -e;  // digits after the point when fixed: 0..k+3
  // 1234, 12.34 or 0.001234: the whole part (one digit at least, a 0 when
  // there is none) from the padding, then the point and the fraction's
  // digits, the last of the padded text; a whole number has none, and its
  // point falls past its text.
  const int whole = std::max(k - fraction, 1);
  if constexpr (sizeof(T) == 4) {
    const Bytes16 d = padded_digits(decimal.significand);
    if (fixed) {
      store16(p, bytes_from(d, 16 - fraction - whole));
      p[whole] = '.';
      store16(p + whole + 1, bytes_from(d, 16 - fraction));  // past a whole number's text
      return p + whole + (fraction > 0) + fraction;
    }
    // 1.234e-07, or 1e-07 for a single digit
    const Bytes16 digits = bytes_from(d, 16 - k);
    p[0] = static_cast<char>(digits);
    p[1] = '.';
    store16(p + 2, digits >> 8);
  } else {
    // One layout for the three forms: 12.34 (the digits, the point after the
    // whole part, the fraction's digits after it), 0.001234 ("0." and up to
    // three zeros, the digits after them) and 1.234e-07 (as 12.34 with a
    // whole part of one digit).
    const LeftDouble d(decimal.significand, k);
    // The offsets by masks: a branch here is guessed wrong as often as the
    // layout changes.
    const int below_one = -static_cast<int>(fixed & (fraction >= k));  // all ones or 0
    std::memcpy(p, "0.000000", 8);
    d.store(p + (below_one & (2 + fraction - k)));
    const int point_at = fixed ? whole : 1;
    p[point_at] = '.';
    store16(p + ((below_one & kUnusedPiece) | (~below_one & (point_at + 1))), d.from(point_at));
    if (fixed) return p + whole + (fraction > 0) + fraction;
  }
  char* q = p + 1 + (k > 1) * k;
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

template <typename T>
[[gnu::flatten]] inline char* write(char* p, T v) {
  return emit(p, prepare(v));
}
#endif

// Writes v as write_shortest does (solve.h).
template <typename T>
inline char* write_shortest(char* first, T v) {
#ifndef DFP_NO_FMT
  return write(first, v);
#else
  return std::to_chars(first, first + kShortestRoom, v).ptr;
#endif
}

}  // namespace dfp::shortest

#endif  // DFP_SOLVE_SHORTEST_NUMBER_H
