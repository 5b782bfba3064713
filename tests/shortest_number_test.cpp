// write_shortest against the standard library's std::to_chars, the bytes it
// must reproduce: every exponent of both types by a sweep of bit patterns,
// seeded random bits, short decimals as users write them, and the values
// where the layout or the digits change (powers of ten and their
// neighbours, the fixed/scientific boundaries, subnormals, zeros, extremes).
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "solve.h"

namespace dfp {
namespace {

// The first value (if any) whose text differs, with both texts.
template <typename T>
std::string first_difference(T v, long& checked) {
  char expected[64], got[kShortestRoom + 8];
  const char* end = std::to_chars(expected, expected + sizeof expected, v).ptr;
  const char* ours = write_shortest(got, v);
  ++checked;
  const std::string_view a(expected, static_cast<std::size_t>(end - expected));
  const std::string_view b(got, static_cast<std::size_t>(ours - got));
  if (a == b) return {};
  return std::string(a) + " written as " + std::string(b);
}

template <typename T>
void expect_same(T v, long& checked, long& failures) {
  if (!std::isfinite(v)) return;
  const std::string d = first_difference(v, checked);
  if (!d.empty() && ++failures <= 10) ADD_FAILURE() << d;
}

// Powers of ten over the type's range and their two neighbours; the
// boundaries of the fixed form (1e-5, 1e-4, 1e5, 1e6 ...) are among them.
template <typename T>
void edges(long& checked, long& failures) {
  using limits = std::numeric_limits<T>;
  const T specials[] = {T(0), -T(0), limits::min(), limits::denorm_min(), limits::max(), limits::lowest(),
                        std::nextafter(limits::min(), T(0)), std::nextafter(limits::denorm_min(), T(1)),
                        T(99999), T(99999.5), T(100000), T(100001), T(123456), T(1200000), T(1.5e7), T(0.1),
                        T(0.001), T(0.0001), T(1.234e-5), T(1e-7), T(16777216), T(16777217), T(9007199254740993.0)};
  for (const T v : specials) {
    expect_same(v, checked, failures);
    expect_same(-v, checked, failures);
  }
  for (int e = limits::min_exponent10 - 20; e <= limits::max_exponent10; ++e) {
    const T p = static_cast<T>(std::pow(10.0L, e));
    for (const T v : {p, std::nextafter(p, T(0)), std::nextafter(p, limits::infinity()), T(p * T(1.5)), T(p * T(7))}) {
      expect_same(v, checked, failures);
    }
  }
}

TEST(ShortestNumber, FloatsAsToChars) {
  long checked = 0, failures = 0;
  edges<float>(checked, failures);
  // Every 509th bit pattern: each exponent, both signs, subnormals.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 509) {
    expect_same(std::bit_cast<float>(static_cast<std::uint32_t>(bits)), checked, failures);
  }
  std::mt19937 rng(20261224);
  std::uniform_real_distribution<double> unit(-1000, 1000);
  for (int i = 0; i < 1000000; ++i) {
    expect_same(std::bit_cast<float>(static_cast<std::uint32_t>(rng())), checked, failures);
    // Decimals of a few digits, as batch inputs and their expansions give.
    expect_same(static_cast<float>(std::round(unit(rng) * 1000) / 1000), checked, failures);
  }
  EXPECT_EQ(failures, 0) << "of " << checked;
  EXPECT_GT(checked, 10000000);
}

TEST(ShortestNumber, DoublesAsToChars) {
  long checked = 0, failures = 0;
  edges<double>(checked, failures);
  std::mt19937_64 rng(20261224);
  std::uniform_real_distribution<double> unit(-1000, 1000);
  // Every exponent by its top 12 bits, random digits below them.
  for (std::uint64_t top = 0; top < 4096; ++top) {
    for (int i = 0; i < 200; ++i) {
      expect_same(std::bit_cast<double>(top << 52 | (rng() >> 12)), checked, failures);
    }
  }
  // Each form at its longest, where a piece of it reaches furthest: a
  // whole number of 17 digits, 17 digits around the point, "0." with three
  // zeros before 17 digits and with none, one digit or 17 in scientific.
  for (const double v : {12345678901234568.0, 1234567890123456.8, 1.2345678901234568, 0.12345678901234568,
                         0.00012345678901234568, 0.00099999999999999989, 0.00012, 9.9999999999999995e-05,
                         1.2345678901234568e-05, 1e-05, 3e+22, 1.7976931348623157e+308}) {
    expect_same(v, checked, failures);
    expect_same(-v, checked, failures);
  }
  for (int i = 0; i < 1000000; ++i) {
    expect_same(std::bit_cast<double>(rng()), checked, failures);
    expect_same(std::round(unit(rng) * 1000) / 1000, checked, failures);
    expect_same(unit(rng), checked, failures);
  }
  EXPECT_EQ(failures, 0) << "of " << checked;
  EXPECT_GT(checked, 3000000);
}

}  // namespace
}  // namespace dfp
