// Text pieces of the picture: numbers in fixed, locale-free forms and XML text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dfp::plot_detail {

// A pixel coordinate with two decimals ("12.5" as "12.50"); -0.00 prints as 0.00.
// requires: |v| < 1e12 (pixel values are clipped to the picture first);
//           dst has room for kPixelChars characters.
// returns:  the end of the characters written.
constexpr std::size_t kPixelChars = 24;
char* write_pixel(char* dst, double v);
void append_pixel(std::string& out, double v);

// The shortest text that reads back as exactly v ("0.1", "1e+300"); "nan", "inf", "-inf".
void append_exact(std::string& out, double v);

// v rounded to `digits` significant digits (1..17), in its shortest form.
void append_significant(std::string& out, double v, int digits);

// A number for people: 6 significant digits, trailing zeros dropped.
std::string readable(double v);

// The fewest significant digits (at most 6) that read back as v to 12 digits:
// a rounded level 0.30000000000000004 shows as "0.3".
std::string short_label(double v);

// Text made safe for XML character data and attribute values: & < > " ' escaped,
// invalid UTF-8 and control characters replaced by U+FFFD, cut after max_chars
// characters with an ellipsis appended.
std::string xml_text(std::string_view bytes, std::size_t max_chars);

}  // namespace dfp::plot_detail
