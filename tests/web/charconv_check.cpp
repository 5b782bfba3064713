// The page's number conversions against the host's: built natively it writes
// values with the host's std::to_chars and std::from_chars results; built to
// WebAssembly (where web/libcxx_compat.h stands in for the missing ones) it
// reads those lines, converts again and reports every difference. The JSON
// and the pictures the page shows are only dfp-solve's, digit for digit, if
// these agree.
//
// Usage: charconv_check generate COUNT SEED > lines
//        charconv_check check < lines      (exit 1 on any difference)
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

namespace {

template <typename T>
std::string shortest(T v) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string scientific(double v, int precision) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, precision).ptr);
}

// What from_chars makes of a text: the bits of the double, "range" or "invalid",
// and how many characters it read.
std::string parsed(const std::string& text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  const long used = end - text.data();
  if (ec == std::errc::result_out_of_range) return "range " + std::to_string(used);
  if (ec != std::errc()) return "invalid";
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return std::to_string(bits) + " " + std::to_string(used);
}

float float_of(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
double double_of(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void emit_float(std::uint32_t bits) {
  const float f = float_of(bits);
  if (std::isfinite(f)) std::printf("f %u %s\n", bits, shortest(f).c_str());
}
void emit_double(std::uint64_t bits) {
  const double d = double_of(bits);
  if (!std::isfinite(d)) return;
  std::printf("d %llu %s\n", static_cast<unsigned long long>(bits), shortest(d).c_str());
}

int generate(long count, unsigned seed) {
  std::mt19937_64 random(seed);
  // Hand-picked: zeros, powers of two (the uneven rounding intervals), whole
  // numbers either side of the notation switch, the extremes.
  for (int e = -149; e <= 127; ++e) emit_float(std::bit_cast<std::uint32_t>(std::ldexp(1.0f, e)));
  for (int e = -1074; e <= 1023; ++e) emit_double(std::bit_cast<std::uint64_t>(std::ldexp(1.0, e)));
  for (double v : {0.0, -0.0, 1.0, 10.0, 1e15, 1e16, 1e17, 1e20, 1e21, 1e22, 123456789012345680.0, 0.1, 0.3,
                   1e-5, 1e-4, 1.5e-7, 2.5, 5e-324, std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::min()}) {
    emit_double(std::bit_cast<std::uint64_t>(v));
    emit_float(std::bit_cast<std::uint32_t>(static_cast<float>(v)));
  }
  for (long k = 0; k < count; ++k) {
    const std::uint64_t r = random();
    emit_float(static_cast<std::uint32_t>(r));
    emit_double(r);
    // Values of the size the minimiser's answers have, as floats and doubles.
    std::uniform_real_distribution<double> exponent(-8, 8);
    const double v = std::pow(10.0, exponent(random)) * (r & 1 ? -1 : 1);
    emit_double(std::bit_cast<std::uint64_t>(v));
    emit_float(std::bit_cast<std::uint32_t>(static_cast<float>(v)));
    // A coefficient typed in decimal, as the float it is stored in.
    emit_float(std::bit_cast<std::uint32_t>(static_cast<float>(std::round(v * 1000) / 1000)));
    const int precision = static_cast<int>(r % 17);
    std::printf("s %llu %d %s\n", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)), precision,
                scientific(v, precision).c_str());
    // Texts to read: a number's digits cut short, and with a far exponent.
    std::string text = shortest(v).substr(0, 1 + r % 12);
    if (r % 5 == 0) text += "e" + std::to_string(static_cast<long>(r % 700) - 350);
    if (text.back() == '-' || text.back() == 'e') text += "1";
    std::printf("p %s %s\n", text.c_str(), parsed(text).c_str());
  }
  return 0;
}

int check() {
  long lines = 0, differences = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    ++lines;
    std::istringstream in(line);
    std::string kind, want, got;
    in >> kind;
    if (kind == "f") {
      std::uint32_t bits;
      in >> bits >> want;
      got = shortest(float_of(bits));
    } else if (kind == "d") {
      unsigned long long bits;
      in >> bits >> want;
      got = shortest(double_of(bits));
    } else if (kind == "s") {
      unsigned long long bits;
      int precision;
      in >> bits >> precision >> want;
      got = scientific(double_of(bits), precision);
    } else if (kind == "p") {
      std::string text;
      in >> text;
      std::getline(in, want);
      want.erase(0, want.find_first_not_of(' '));
      got = parsed(text);
    } else {
      std::fprintf(stderr, "charconv_check: bad line %ld: %s\n", lines, line.c_str());
      return 2;
    }
    if (got != want && ++differences <= 20)
      std::fprintf(stderr, "differs: %s -> %s\n", line.c_str(), got.c_str());
  }
  std::printf("charconv_check: %ld lines, %ld differences\n", lines, differences);
  return differences == 0 && lines > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "generate") return generate(std::atol(argv[2]), std::atoi(argv[3]));
  if (argc == 2 && std::string(argv[1]) == "check") return check();
  std::fprintf(stderr, "usage: charconv_check generate COUNT SEED | charconv_check check\n");
  return 2;
}
