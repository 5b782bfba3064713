// Number formatting goes through std::to_chars, which ignores the locale.
#include "plot_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace dfp::plot_detail {

namespace {

// "00" "01" ... "99": two digits a step.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int k = 0; k < 100; ++k) {
    t[std::size_t(2 * k)] = char('0' + k / 10);
    t[std::size_t(2 * k + 1)] = char('0' + k % 10);
  }
  return t;
}();

void put_pair(char* dst, unsigned k) {
  dst[0] = kDigitPairs[2 * k];
  dst[1] = kDigitPairs[2 * k + 1];
}

}  // namespace

char* write_pixel(char* dst, double v) {
  // Hundredths as an integer: faster than to_chars and exactly two decimals.
  const double scaled = v * 100.0;
  long long h = static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);  // half away from zero
  if (h < 0) {
    *dst++ = '-';
    h = -h;
  }
  if (h < 1000000) {  // below 10000 pixels, as nearly every coordinate is: 32-bit steps
    const auto u = unsigned(h);
    const unsigned w = u / 100, c = u % 100;
    if (w >= 1000) {
      put_pair(dst, w / 100);
      put_pair(dst + 2, w % 100);
      dst += 4;
    } else if (w >= 100) {
      *dst = char('0' + w / 100);
      put_pair(dst + 1, w % 100);
      dst += 3;
    } else if (w >= 10) {
      put_pair(dst, w);
      dst += 2;
    } else {
      *dst++ = char('0' + w);
    }
    *dst = '.';
    put_pair(dst + 1, c);
    return dst + 3;
  }
  auto whole = static_cast<unsigned long long>(h) / 100;
  const auto cents = unsigned(static_cast<unsigned long long>(h) % 100);
  int digits = 1;
  for (unsigned long long t = 10; digits < 19 && whole >= t; t *= 10) ++digits;
  // The whole part from the right, two digits a step.
  char* p = dst + digits;
  while (whole >= 100) {
    p -= 2;
    put_pair(p, unsigned(whole % 100));
    whole /= 100;
  }
  if (whole >= 10)
    put_pair(p - 2, unsigned(whole));
  else
    p[-1] = char('0' + whole);
  dst += digits;
  *dst++ = '.';
  put_pair(dst, cents);
  return dst + 2;
}

void append_pixel(std::string& out, double v) {
  char buf[kPixelChars];
  out.append(buf, write_pixel(buf, v));
}

void append_exact(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_significant(std::string& out, double v, int digits) {
  if (!std::isfinite(v)) {
    append_exact(out, v);
    return;
  }
  if (digits < 1) digits = 1;
  if (digits > 17) digits = 17;
  if (v == 0) v = 0;  // no "-0"
  // Rounded to `digits` first, then written in the shortest form that reads
  // back as the rounded value: 20 as "20", not "2e+01".
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits - 1);
  double rounded = v;
  std::from_chars(buf, r.ptr, rounded);
  if (rounded == 0) rounded = 0;
  r = std::to_chars(buf, buf + sizeof buf, rounded);
  out.append(buf, r.ptr);
}

std::string readable(double v) {
  std::string s;
  append_significant(s, v, 6);
  return s;
}

std::string short_label(double v) {
  std::string s;
  for (int digits = 1; digits <= 6; ++digits) {
    s.clear();
    append_significant(s, v, digits);
    double back = 0;
    std::from_chars(s.data(), s.data() + s.size(), back);
    if (std::fabs(back - v) <= 1e-12 * std::fabs(v)) break;
  }
  return s;
}

namespace {

// Length of the valid UTF-8 sequence at s[i] (no overlongs, no surrogates,
// at most U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8_length(std::string_view s, std::size_t i, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto bits = [&](std::size_t k) { return char32_t(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    c = (char32_t(b0 & 0x1F) << 6) | bits(1);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    c = (char32_t(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    c = (char32_t(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    if (c < 0x10000 || c > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// Characters XML 1.0 allows besides the multi-byte ranges checked above.
bool xml_char(char32_t c) {
  if (c < 0x20) return c == '\t';  // newlines would not show in one text line
  if (c >= 0x7F && c <= 0x9F) return false;
  return c != 0xFFFE && c != 0xFFFF;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

}  // namespace

std::string xml_text(std::string_view bytes, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0, i = 0;
  while (i < bytes.size()) {
    if (chars == max_chars) {
      out += kEllipsis;
      break;
    }
    char32_t c = 0;
    const std::size_t len = utf8_length(bytes, i, c);
    ++chars;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (!xml_char(c)) {
      out += kReplacement;
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else {
      out.append(bytes.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace dfp::plot_detail
