// F and its gradient in double-double: Dekker's products and fused
// multiply-adds give the same bits, and both agree with quad precision.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "certify/internal.h"

namespace dfp {
namespace {

using certify_detail::accurate_value_by;
using certify_detail::DoubleDouble;
using certify_detail::ProductErrors;

// Random coefficients over many binades with both signs, and a point that is
// either ordinary, near cancellation, or so large that monomials pass 2^996
// (where Dekker's splitting scales its argument).
struct Case {
  ExactPolynomial p;
  double x[kMaxVariables];
};

Case random_case(std::mt19937& rng, int a, int n, int kind) {
  Case c;
  c.p.a = a;
  c.p.n = n;
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> binade(-20, 20);
  for (int k = 0; k < layout_length(n, a); ++k) c.p.c[k] = std::ldexp(u(rng), binade(rng));
  for (int i = 0; i < kMaxVariables; ++i) c.x[i] = 0;
  for (int i = 0; i < a; ++i) c.x[i] = kind == 0 ? 3 * u(rng) : kind == 1 ? 1 + std::ldexp(u(rng), -30) : 0;
  if (kind == 2) {  // x0 = 2^170: x0^6 = 2^1020; the coefficients small enough that F stays finite
    c.x[0] = std::ldexp(1.0 + std::ldexp(u(rng), -10), 170);
    for (int i = 1; i < a; ++i) c.x[i] = std::ldexp(u(rng), 150);
    for (int k = 0; k < layout_length(n, a); ++k) c.p.c[k] = std::ldexp(c.p.c[k], -900);
  }
  return c;
}

struct Evaluation {
  DoubleDouble f;
  double g[kMaxVariables] = {};
  double scale = 0;
};

Evaluation evaluate(ProductErrors how, const Case& c) {
  Evaluation e;
  e.f = accurate_value_by(how, c.p, c.x, e.g, &e.scale);
  return e;
}

constexpr int kCasesPerLayout = 200;

TEST(AccurateValue, FusedProductsGiveTheSplitProductsBits) {
  if (!certify_detail::fused_products_available()) GTEST_SKIP() << "no fused multiply-add here";
  std::mt19937 rng(20261224);
  for (int a = 2; a <= 3; ++a)
    for (int n = 1; n <= kMaxDegree; ++n)
      for (int t = 0; t < kCasesPerLayout; ++t) {
        const Case c = random_case(rng, a, n, t % 3);
        const Evaluation split = evaluate(ProductErrors::split, c), fused = evaluate(ProductErrors::fused, c);
        SCOPED_TRACE(testing::Message() << "a " << a << " n " << n << " case " << t);
        EXPECT_EQ(split.f.hi, fused.f.hi);
        EXPECT_EQ(split.f.lo, fused.f.lo);
        EXPECT_EQ(split.scale, fused.scale);
        for (int i = 0; i < a; ++i) EXPECT_EQ(split.g[i], fused.g[i]);
      }
}

#if defined(__SIZEOF_FLOAT128__)
// F and g from the monomials in quad precision (113 bits): a reference
// independent of either product.
// scale: the sums of the gradient terms' magnitudes.
void quad_reference(const Case& c, __float128& f, __float128 (&g)[kMaxVariables], double (&scale)[kMaxVariables]) {
  f = 0;
  for (auto& v : g) v = 0;
  for (auto& v : scale) v = 0;
  for (int k = 0; k < layout_length(c.p.n, c.p.a); ++k) {
    const Monomial& m = layout_monomial(c.p.a, k);
    __float128 value = c.p.c[k];
    for (int i = 0; i < c.p.a; ++i)
      for (int j = 0; j < m.e[i]; ++j) value *= c.x[i];
    f += value;
    for (int i = 0; i < c.p.a; ++i) {
      if (m.e[i] == 0) continue;
      __float128 d = __float128(c.p.c[k]) * m.e[i];
      for (int q = 0; q < c.p.a; ++q)
        for (int j = 0; j < m.e[q] - (q == i ? 1 : 0); ++j) d *= c.x[q];
      g[i] += d;
      scale[i] += std::fabs(double(d));
    }
  }
}

TEST(AccurateValue, AgreesWithQuadPrecision) {
  std::mt19937 rng(7);
  for (ProductErrors how : {ProductErrors::split, ProductErrors::fused}) {
    if (how == ProductErrors::fused && !certify_detail::fused_products_available()) continue;
    for (int a = 2; a <= 3; ++a)
      for (int n = 1; n <= kMaxDegree; ++n)
        for (int t = 0; t < kCasesPerLayout; ++t) {
          const Case c = random_case(rng, a, n, t % 3);
          const Evaluation e = evaluate(how, c);
          __float128 f, g[kMaxVariables];
          double g_scale[kMaxVariables];
          quad_reference(c, f, g, g_scale);
          SCOPED_TRACE(testing::Message() << "a " << a << " n " << n << " case " << t);
          // About 106 bits of the scale: 2^-100 of it leaves room for the
          // few roundings of the sums.
          const double slack = std::ldexp(e.scale, -100);
          EXPECT_LE(std::fabs(double((__float128(e.f.hi) + e.f.lo) - f)), slack);
          // g is rounded to double at the end: within an ulp, besides the
          // same slack of its own terms.
          for (int i = 0; i < a; ++i) {
            const double reference = double(g[i]);
            EXPECT_LE(std::fabs(double(__float128(e.g[i]) - g[i])),
                      std::fabs(reference) * kDoubleEpsilon + std::ldexp(g_scale[i], -100));
          }
        }
  }
}
#endif

}  // namespace
}  // namespace dfp
