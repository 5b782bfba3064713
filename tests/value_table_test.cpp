// F, g, H and their scales formed from the table of a polynomial's terms
// give exact_values' bits: every sum takes the same products in the same
// order, so the two must agree to the last bit wherever the table is used,
// and exactly wherever it is not (small layouts, far points).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "certify/internal.h"

namespace dfp {
namespace {

using certify_detail::exact_values_with;
using certify_detail::fill_value_table;
using certify_detail::LaneWidth;
using certify_detail::ValueTable;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void expect_same_bits(const PointValues& want, const PointValues& got, int a, const char* what) {
  EXPECT_EQ(bits(want.f), bits(got.f)) << what;
  EXPECT_EQ(bits(want.f_scale), bits(got.f_scale)) << what;
  EXPECT_EQ(bits(want.third_scale), bits(got.third_scale)) << what;
  for (int i = 0; i < a; ++i) {
    EXPECT_EQ(bits(want.g[std::size_t(i)]), bits(got.g[std::size_t(i)])) << what << " g" << i;
    EXPECT_EQ(bits(want.g_scale[std::size_t(i)]), bits(got.g_scale[std::size_t(i)])) << what << " g scale " << i;
  }
  for (int i = 0; i < a * a; ++i) {
    EXPECT_EQ(bits(want.h[std::size_t(i)]), bits(got.h[std::size_t(i)])) << what << " h" << i;
    EXPECT_EQ(bits(want.h_scale[std::size_t(i)]), bits(got.h_scale[std::size_t(i)])) << what << " h scale " << i;
  }
}

TEST(ValueTable, GivesExactValuesBitsOnEveryLayout) {
  // Coefficients over many binades with both signs, a third of them zero or
  // -0 (terms exact_values skips); points ordinary, near cancellation, with
  // a zero coordinate, with monomials near overflow, and past the table's
  // reach or not a number (both evaluated the plain way).
  std::mt19937 rng(2026);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> binade(-30, 30), pick(0, 5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int a : {2, 3})
    for (int n = 1; n <= kMaxDegree; ++n)
      for (int rep = 0; rep < 40; ++rep) {
        ExactPolynomial p;
        p.a = a;
        p.n = n;
        for (int k = 0; k < layout_length(n, a); ++k) {
          const int kind = pick(rng);
          p.c[std::size_t(k)] = kind == 0 ? 0.0 : kind == 1 ? -0.0 : std::ldexp(u(rng), binade(rng));
        }
        ValueTable table;
        fill_value_table(p, table);
        double x[kMaxVariables] = {};
        const int where = rep % 6;
        for (int i = 0; i < a; ++i) {
          x[i] = where == 0   ? 4 * u(rng)
                 : where == 1 ? 1 + std::ldexp(u(rng), -40)
                 : where == 2 ? (i == 0 ? 0.0 : u(rng))
                 : where == 3 ? std::ldexp(u(rng), 150)  // x^6 near 2^900
                 : where == 4 ? std::ldexp(1.0, 200)      // past the table's reach
                              : (i == 1 ? nan : u(rng));
        }
        const PointValues want = exact_values(p, x);
        const std::string what = "a " + std::to_string(a) + " n " + std::to_string(n) + " rep " + std::to_string(rep);
        expect_same_bits(want, exact_values_with(table, p, x), a, what.c_str());
        // The path a processor without AVX2 takes, whatever this one has.
        expect_same_bits(want, exact_values_with(table, p, x, LaneWidth::two), a, (what + " two lanes").c_str());
      }
}

TEST(ValueTable, AnUnfilledTableIsThePlainEvaluation) {
  // A table never filled (len 0) stands for none at all.
  ExactPolynomial p;
  p.a = 3;
  p.n = 6;
  for (int k = 0; k < layout_length(6, 3); ++k) p.c[std::size_t(k)] = 1.0 / (k + 1);
  const ValueTable none;
  const double x[kMaxVariables] = {0.5, -1.25, 2};
  expect_same_bits(exact_values(p, x), exact_values_with(none, p, x), 3, "unfilled");
}

}  // namespace
}  // namespace dfp
