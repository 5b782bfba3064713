// Degree tables of the coefficient layout, and the guarded power.
#include <dfp/objective.h>

namespace dfp {

void degree_tables(int n, int a, int* nk, int* lq) {
  lq[0] = 1;
  nk[0] = 1;
  for (int i = 1; i <= n; ++i) {
    nk[i] = a == 3 ? nk[i - 1] + i + 1 : i + 1;
    lq[i] = lq[i - 1] + nk[i];
  }
}

namespace {

// The guarded power is float(std::pow(double(t), e)). For e = 1..6 the same
// float comes from products in double whenever they can be shown to round to
// it, and std::pow is called only when they cannot:
//
//  - t is not negligible, so 0.001 < |t| <= FLT_MAX or t is infinite; X = t^e
//    then lies in (1e-18, 1.6e230), far inside the normal doubles, and no
//    product below underflows or overflows.
//  - t^2 is exact (a float has 24 significant bits, a double 53); t^3 = t^2*t
//    and t^4 = t^2*t^2 take one rounding, t^5 = t^4*t and t^6 = t^4*t^2 two.
//    Each rounding has relative error at most u = 2^-53, so the product A
//    satisfies |A - X| <= ((1+u)^2 - 1)|X| < 2^-51.9 |X|.
//  - std::pow is assumed only to satisfy |P - X| <= 2^-50 |X|, four ulps or
//    more; glibc documents 1 ulp for pow and is correctly rounded in practice.
//  - lo = A*(1 - 2^-46) and hi = A*(1 + 2^-46), each rounded once, bracket
//    both X and P: the bracket is at least 2^-46 - 2^-53 wide relative to A,
//    far more than the 2^-50 + 2^-51.9 that X and P can lie from A.
//  - Rounding to the nearest float is monotone, so float(lo) == float(hi)
//    forces float(A) == float(X) == float(P). That covers signs (a product
//    and its rounding are symmetric in the sign), exact halfway cases (a
//    halfway X lies strictly inside the bracket, so the ends differ and pow
//    decides), the float overflow boundary (FLT_MAX at one end, inf at the
//    other) and infinite t (both ends infinite, as is pow(+-inf, e)).
//  When the ends differ, which happens for about one value in 2^21, pow is
//  called as before.
constexpr double kBracketLow = 1.0 - 0x1p-46;
constexpr double kBracketHigh = 1.0 + 0x1p-46;

// t^e by products in double, for 1 <= e <= 6.
struct Products {
  double p[kDegreeTableSize];
  explicit Products(double x) {
    p[0] = 1.0;
    p[1] = x;
    p[2] = x * x;
    p[3] = p[2] * x;
    p[4] = p[2] * p[2];
    p[5] = p[4] * x;
    p[6] = p[4] * p[2];
  }
};

float rounded_power(float t, int e, double product) {
  const float low = static_cast<float>(product * kBracketLow);
  const float high = static_cast<float>(product * kBracketHigh);
  if (low == high) return low;
  return static_cast<float>(std::pow(static_cast<double>(t), e));
}

}  // namespace

float guarded_power(float t, int e) {
  if (e == 0) return 1.0f;
  if (negligible(t)) return 0.0f;
  if (e < 0 || e > kMaxDegree) return static_cast<float>(std::pow(static_cast<double>(t), e));
  const Products products(static_cast<double>(t));
  return rounded_power(t, e, products.p[e]);
}

void guarded_powers(float t, int n, float* out) {
  out[0] = 1.0f;
  if (negligible(t)) {
    for (int e = 1; e <= n; ++e) out[e] = 0.0f;
    return;
  }
  const Products products(static_cast<double>(t));
  for (int e = 1; e <= n; ++e) out[e] = rounded_power(t, e, products.p[e]);
}

}  // namespace dfp
