// What emscripten 3.1.6's libc++ 14 lacks of C++20 and the sources use:
// std::bit_cast, a std::jthread that joins (no stop token), and the floating-point std::to_chars and std::from_chars.
// Forced into every source of the page's build by web/emscripten.cmake, only
// when the library has no floating-point to_chars. The conversions give the bytes the host's library gives: the shortest digits that read
// back to the same value (the correctly rounded ones for each length), fixed
// or scientific notation, whichever is shorter, fixed on a tie.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// The shortest text that reads back to v (single: as a float) from the
// JavaScript engine's own conversion, or an empty text where the C library
// must decide (web/libcxx_compat.cpp): far cheaper than trying lengths
// through the C library's printf and strtod.
extern "C" void dfp_compat_shortest_text(double v, int single, char* out, int size);

namespace dfp_compat {

// The longest text either form below can take for a double: "-" and 17 digits
// with a point, or up to 324 zeros of a fixed fraction.
constexpr std::size_t kMaxFixed = 400;

template <typename T>
T parse_back(const char* text) {
  if constexpr (sizeof(T) == sizeof(float)) return std::strtof(text, nullptr);
  else return std::strtod(text, nullptr);
}

// A float at a power of two: the floats below it are twice as close as those
// above, so the correctly rounded digits of a length may not read back while
// their neighbour above does. The shortest text that reads back: of each
// length the correctly rounded digits (the closest), else their neighbour
// above, else below.
template <typename T>
void boundary_text(T v, int max_digits, char* sci, std::size_t size) {
  for (int digits = 1; digits <= max_digits; ++digits) {
    std::snprintf(sci, size, "%.*e", digits - 1, static_cast<double>(v));
    const bool negative = sci[0] == '-';
    long long n = 0;
    const char* p = sci + (negative ? 1 : 0);
    for (; *p != 'e'; ++p)
      if (*p != '.') n = 10 * n + (*p - '0');
    const int exponent = std::atoi(p + 1) - (digits - 1);
    for (const long long candidate : {n, n + 1, n - 1}) {
      if (candidate <= 0) continue;
      const std::string text = (negative ? "-" : "") + std::to_string(candidate) + "e" + std::to_string(exponent);
      if (parse_back<T>(text.c_str()) == v) {
        std::snprintf(sci, size, "%s", text.c_str());
        return;
      }
    }
    if (digits == max_digits) return;  // sci holds the correctly rounded digits
  }
}

// The shortest round-trip text of a finite v into [first, last).
template <typename T>
std::to_chars_result shortest(char* first, char* last, T v, int max_digits) {
  char sci[40];
  bool power_of_two = false;
  if constexpr (sizeof(T) == sizeof(float)) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    power_of_two = v != 0 && (bits & 0x7FFFFFu) == 0;
  }
  if (power_of_two) boundary_text(v, max_digits, sci, sizeof sci);
  else dfp_compat_shortest_text(static_cast<double>(v), sizeof(T) == sizeof(float), sci, sizeof sci);
  if (sci[0] == '\0') {
    // The C library's correctly rounded digits, ever more until they read back.
    for (int digits = 1;; ++digits) {
      std::snprintf(sci, sizeof sci, "%.*e", digits - 1, static_cast<double>(v));
      if (digits >= max_digits || parse_back<T>(sci) == v) break;
    }
  }
  // sci is [-]digits[.digits][e(+|-)digits]: its sign, its significant
  // digits and the decimal exponent of the first of them.
  const bool negative = std::signbit(v);  // -0 too, which JavaScript writes as 0
  const char* p = sci + (sci[0] == '-' ? 1 : 0);
  std::string mantissa;
  int point = -1;
  for (; *p != '\0' && *p != 'e'; ++p) {
    if (*p == '.') point = static_cast<int>(mantissa.size());
    else mantissa += *p;
  }
  if (point < 0) point = static_cast<int>(mantissa.size());
  int exponent = point - 1 + (*p == 'e' ? std::atoi(p + 1) : 0);
  std::size_t lead = 0;
  while (lead + 1 < mantissa.size() && mantissa[lead] == '0') ++lead;
  if (mantissa[lead] != '0') exponent -= static_cast<int>(lead);
  else exponent = 0;  // zero
  mantissa.erase(0, lead);
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  std::string scientific = mantissa.substr(0, 1);
  if (mantissa.size() > 1) scientific += "." + mantissa.substr(1);
  char tail[8];
  std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  scientific += tail;
  std::string fixed;
  const int length = static_cast<int>(mantissa.size());
  if (exponent >= 0) {
    // A whole number wider than its digits: of the texts of that width, the
    // value's own digits are the closest.
    if (length <= exponent + 1) {
      char whole[kMaxFixed];
      std::snprintf(whole, sizeof whole, "%.0f", std::fabs(static_cast<double>(v)));
      fixed = whole;
    } else fixed = mantissa.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
                 mantissa.substr(static_cast<std::size_t>(exponent + 1));
  } else {
    fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + mantissa;
  }
  std::string text = (negative ? "-" : "") + (fixed.size() <= scientific.size() ? fixed : scientific);
  if (text.size() > static_cast<std::size_t>(last - first)) return {last, std::errc::value_too_large};
  std::memcpy(first, text.data(), text.size());
  return {first + text.size(), std::errc()};
}

inline std::to_chars_result special(char* first, char* last, double v) {
  const char* text = std::isnan(v) ? (std::signbit(v) ? "-nan" : "nan") : (v < 0 ? "-inf" : "inf");
  const std::size_t size = std::strlen(text);
  if (size > static_cast<std::size_t>(last - first)) return {last, std::errc::value_too_large};
  std::memcpy(first, text, size);
  return {first + size, std::errc()};
}

}  // namespace dfp_compat

namespace std {

#if !defined(__cpp_lib_bit_cast)
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From));
  return __builtin_bit_cast(To, from);
}
#endif

#if !defined(__cpp_lib_jthread)
class jthread {
 public:
  jthread() noexcept = default;
  template <class F, class... Args>
  explicit jthread(F&& f, Args&&... args) : thread_(std::forward<F>(f), std::forward<Args>(args)...) {}
  jthread(jthread&&) noexcept = default;
  jthread& operator=(jthread&& other) noexcept {
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(other.thread_);
    return *this;
  }
  ~jthread() {
    if (thread_.joinable()) thread_.join();
  }
  bool joinable() const noexcept { return thread_.joinable(); }
  void join() { thread_.join(); }

 private:
  thread thread_;
};
#endif

inline to_chars_result to_chars(char* first, char* last, double v) {
  if (!std::isfinite(v)) return dfp_compat::special(first, last, v);
  return dfp_compat::shortest<double>(first, last, v, 17);
}

inline to_chars_result to_chars(char* first, char* last, float v) {
  if (!std::isfinite(v)) return dfp_compat::special(first, last, v);
  return dfp_compat::shortest<float>(first, last, v, 9);
}

// printf's %.*e: the scientific form with precision digits after the point.
inline to_chars_result to_chars(char* first, char* last, double v, chars_format format, int precision) {
  if (format != chars_format::scientific) return {last, errc::invalid_argument};
  if (!std::isfinite(v)) return dfp_compat::special(first, last, v);
  char text[dfp_compat::kMaxFixed];
  const int size = std::snprintf(text, sizeof text, "%.*e", precision, v);
  if (size < 0 || static_cast<std::size_t>(size) > static_cast<std::size_t>(last - first))
    return {last, errc::value_too_large};
  std::memcpy(first, text, static_cast<std::size_t>(size));
  return {first + size, errc()};
}

// A decimal number: [-]digits[.digits][(e|E)[+|-]digits], at least one
// digit in the mantissa; no blanks, '+', hexadecimal, inf or nan. Out of
// range when it rounds to infinity, or to zero from a non-zero mantissa;
// then value is left alone.
inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
  const char* p = first;
  if (p < last && *p == '-') ++p;
  bool nonzero = false;
  int digits = 0;
  for (; p < last && *p >= '0' && *p <= '9'; ++p, ++digits) nonzero = nonzero || *p != '0';
  if (p < last && *p == '.')
    for (++p; p < last && *p >= '0' && *p <= '9'; ++p, ++digits) nonzero = nonzero || *p != '0';
  if (digits == 0) return {first, errc::invalid_argument};
  if (p < last && (*p == 'e' || *p == 'E')) {
    const char* e = p + 1;
    if (e < last && (*e == '+' || *e == '-')) ++e;
    if (e < last && *e >= '0' && *e <= '9') {
      while (e < last && *e >= '0' && *e <= '9') ++e;
      p = e;
    }
  }
  const std::string text(first, p);
  const double v = std::strtod(text.c_str(), nullptr);
  if (std::isinf(v) || (v == 0 && nonzero)) return {p, errc::result_out_of_range};
  value = v;
  return {p, errc()};
}

}  // namespace std
