// first_sign_change: the nearest root on the positive side, in double.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include <dfp/roots.h>

namespace dfp {

namespace {

// Safeguarded Newton steps per root: halving alone pins a double in about
// 2100 steps from the widest bracket; the bound only matters for pathological
// input.
constexpr int kRootSteps = 200;
// A Newton step below this many roundings of t has settled the root.
constexpr double kSettled = 4 * DBL_EPSILON;
// How far beyond the scale of the smallest roots the first search reaches,
// and how much farther each further search.
constexpr double kReachFactor = 4;

template <int M>
double value_at(const double* c, double t) {
  double v = c[M];
#pragma GCC unroll 8
  for (int i = M - 1; i >= 0; --i) v = v * t + c[i];
  return v;
}

int sign_of(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The sign of the polynomial just to the right of t: that of its value, or
// of the first derivative there that is not zero (Taylor's coefficients at t,
// by repeated synthetic division).
template <int M>
int sign_right_of(const double* c, double t) {
  double b[M + 1];
#pragma GCC unroll 8
  for (int i = 0; i <= M; ++i) b[i] = c[i];
#pragma GCC unroll 8
  for (int k = 0; k <= M; ++k) {
#pragma GCC unroll 8
    for (int i = M - 1; i >= k; --i) b[i] += t * b[i + 1];
    if (b[k] != 0) return sign_of(b[k]);
  }
  return 0;
}

// Far more than the roundings of Horner's scheme of degree below
// kMaxSignChangeDegree (at most 8 roundings of the sum of the magnitudes of
// its terms, under 1e-15 of it) and of the Bernstein coefficients below (under
// 2e-15 of the same sum). kUnderflowMargin times the sum of the powers of the
// bound lies far above what underflows can add to either (each at most 2^-1075,
// grown by the powers of t it is multiplied by later). The powers themselves
// must not underflow (kLeastPower), nor the sums come near overflow.
constexpr double kBernsteinMargin = 1e-12;
constexpr double kUnderflowMargin = 1e-300;
constexpr double kLeastPower = 1e-290;
constexpr double kLargestSum = 1e300;

// The weights C(k, i) / C(N, i) that turn the coefficients of p(R u) in powers
// of u into its Bernstein coefficients on u in [0, 1].
template <int N>
struct BernsteinWeights {
  double w[N + 1][N + 1] = {};
  constexpr BernsteinWeights() {
    double binomial[N + 1][N + 1] = {};
    for (int k = 0; k <= N; ++k) {
      binomial[k][0] = 1;
      for (int i = 1; i <= k; ++i) binomial[k][i] = binomial[k - 1][i - 1] + (i < k ? binomial[k - 1][i] : 0);
    }
    for (int k = 0; k <= N; ++k)
      for (int i = 0; i <= k; ++i) w[k][i] = binomial[k][i] / binomial[N][i];
  }
};

// True when Horner's scheme in double (value_at<N>) gives p = c[0] + ... +
// c[N] t^N the sign of c[0], never 0 nor the other sign, at every t in [0,
// bound]. Shown by the Bernstein coefficients of p on [0, bound], whose least
// bounds p there: all of them of c[0]'s sign by more than the roundings of
// Horner's scheme and of their own forming, measured on the sum of the
// magnitudes of the terms at t = bound. False when that cannot be shown.
template <int N>
bool keeps_sign(const double* c, double bound) {
  static constexpr BernsteinWeights<N> kWeights{};
  if (!(c[0] != 0) || !(bound > 0)) return false;
  double term[N + 1], power = 1, sum = 0, powers = 0;
#pragma GCC unroll 8
  for (int i = 0; i <= N; ++i) {
    term[i] = c[i] * power;
    sum += std::fabs(term[i]);
    powers += power;
    power *= bound;
  }
  // power is bound^(N + 1): above kLeastPower, no power below it underflowed.
  if (!(sum < kLargestSum) || !(powers < kLargestSum) || !(power > kLeastPower)) return false;
  const double sign = c[0] > 0 ? 1.0 : -1.0;
  const double margin = kBernsteinMargin * sum + kUnderflowMargin * powers;
#pragma GCC unroll 8
  for (int k = 0; k <= N; ++k) {
    double b = 0;
#pragma GCC unroll 8
    for (int i = 0; i <= k; ++i) b += kWeights.w[k][i] * term[i];
    if (!(sign * b > margin)) return false;
  }
  return true;
}

// The root in (lo, hi), where the polynomial is monotone and s_lo is its sign
// just right of lo (the opposite sign at hi): Newton's method inside a
// shrinking bracket, halving it whenever Newton would leave it, until a step
// no longer moves t by more than a few roundings.
template <int M>
double bracketed(const double* c, double lo, double hi, int s_lo) {
  double t = 0.5 * lo + 0.5 * hi;
  for (int step = 0; step < kRootSteps; ++step) {
    double v = c[M], dv = 0;
#pragma GCC unroll 8
    for (int i = M - 1; i >= 0; --i) {
      dv = dv * t + v;
      v = v * t + c[i];
    }
    if (v == 0) return t;
    if (sign_of(v) == s_lo) lo = t;
    else hi = t;
    double next = t - v / dv;
    if (!(next > lo && next < hi)) next = 0.5 * lo + 0.5 * hi;
    if (!(std::fabs(next - t) > kSettled * std::fabs(t)) || next <= lo || next >= hi) return next;
    t = next;
  }
  return t;
}

// The t in (0, bound) where the polynomial of degree M changes sign, one at a
// time in ascending order (next). Between consecutive stationary points,
// found the same way one degree lower, the polynomial is monotone. Each
// stationary point is found only when the search reaches its interval, so a
// near root costs none of the far stationary points.
template <int M>
class SignChanges {
 public:
  SignChanges(const double* c, double bound) : bound_(bound), slope_(slope_of(c).c, bound) {
#pragma GCC unroll 8
    for (int i = 0; i <= M; ++i) c_[i] = c[i];
    s_lo_ = sign_right_of<M>(c_, 0);
  }

  // The next sign change into *root; false when there is none.
  bool next(double* root) {
    // A slope whose computed sign cannot change over (0, bound) gives its
    // search no sign change to find: the interval is one monotone piece.
    if constexpr (M >= 3) {
      if (!slope_checked_) {
        slope_checked_ = true;
        slope_keeps_sign_ = keeps_sign<M - 1>(slope_.coefficients(), bound_);
      }
    }
    while (!ended_) {
      double hi = bound_;
      if (slope_keeps_sign_ || !slope_.next(&hi)) {
        hi = bound_;
        ended_ = true;
      }
      const int s_hi = sign_of(value_at<M>(c_, hi));
      const bool crossed = s_lo_ != 0 && s_hi == -s_lo_;
      if (crossed) *root = bracketed<M>(c_, lo_, hi, s_lo_);
      if (s_hi != 0) s_lo_ = s_hi;
      lo_ = hi;
      if (crossed) return true;
    }
    return false;
  }

 private:
  struct Slope {
    double c[M];
  };
  static Slope slope_of(const double* c) {
    Slope s;
#pragma GCC unroll 8
    for (int i = 0; i < M; ++i) s.c[i] = (i + 1) * c[i + 1];
    return s;
  }

  double c_[M + 1];
  double bound_;
  SignChanges<M - 1> slope_;  // the stationary points
  double lo_ = 0;
  int s_lo_ = 0;
  bool ended_ = false;
  bool slope_checked_ = false;
  bool slope_keeps_sign_ = false;  // no stationary point in (0, bound) to find

 public:
  const double* coefficients() const { return c_; }
};

// Degree 1: the one root, when it lies in (0, bound).
template <>
class SignChanges<1> {
 public:
  SignChanges(const double* c, double bound) : c0_(c[0]), c1_(c[1]), bound_(bound) {}

  bool next(double* root) {
    if (ended_) return false;
    ended_ = true;
    const double t = -c0_ / c1_;
    if (!(t > 0 && t < bound_)) return false;
    *root = t;
    return true;
  }

 private:
  double c0_, c1_, bound_;
  bool ended_ = false;
};

// The base-2 logarithm of a positive double from its bits, the mantissa
// taken as linear: low by less than kLinearLog2Error, never high.
constexpr double kLinearLog2Error = 0.0861;
// Far more than the roundings of the brackets below and the error of pow.
constexpr double kLog2Margin = 1e-9;
constexpr int kMantissaBits = 52;
constexpr int kExponentBias = 1023;
constexpr std::uint64_t kExponentAll = 0x7ff;  // infinity or not-a-number

// The lesser of two values neither of which is a NaN: std::fmin's value.
double least(double u, double v) { return v < u ? v : u; }
// The greater, std::fmax's value.
double greatest(double u, double v) { return v > u ? v : u; }

// min over k with c[k] != 0 of |c0 / ck|^(1/k), the value std::fmin gives of
// the std::pow values. pow is called only for the k whose value may be the
// least: the logarithms, bracketed from the bits, exclude the others (an
// excluded value lies above the bracket of another, so its pow value lies
// above that one's, and the least of positive values does not depend on
// which greater ones are taken). A base that is not a normal double (zero or
// infinite: c0 / ck underflowed or overflowed) takes every pow. pow(v, 1) is
// v itself (glibc's pow is within 0.52 ulp, and the compiler folds it so).
// requires: c[0] != 0, c[M] != 0, finite coefficients.
template <int M>
double smallest_root_scale(const double* c) {
  double base[M + 1] = {}, low[M + 1] = {};
  double least_high = HUGE_VAL;
  bool normal = true;
#pragma GCC unroll 8
  for (int k = 1; k <= M; ++k) {
    if (c[k] == 0) continue;
    base[k] = std::fabs(c[0] / c[k]);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(base[k]);
    const std::uint64_t exponent = bits >> kMantissaBits;
    normal = normal && exponent != 0 && exponent != kExponentAll;
    const double mantissa = double(bits & ((std::uint64_t(1) << kMantissaBits) - 1)) * 0x1p-52;
    const double l = (double(exponent) - kExponentBias) + mantissa;
    const double inverse = 1.0 / k;
    low[k] = l * inverse;
    least_high = least(least_high, (l + kLinearLog2Error) * inverse);
  }
  double scale = HUGE_VAL;
#pragma GCC unroll 8
  for (int k = 1; k <= M; ++k)
    if (c[k] != 0 && (!normal || low[k] <= least_high + kLog2Margin))
      scale = least(scale, k == 1 ? base[k] : std::pow(base[k], 1.0 / k));
  return scale;
}

template <int M>
double first_sign_change_of(const double* c) {
  // Cauchy's bound on every root, kept finite. The largest |c_i| / |c_M| is
  // the largest |c_i| over |c_M|: rounding keeps the order of the quotients.
  double largest = 0;
  for (int i = 0; i < M; ++i) largest = greatest(largest, std::fabs(c[i]));
  double bound = largest / std::fabs(c[M]);
  bound = std::isfinite(bound + 1) ? bound + 1 : std::numeric_limits<double>::max();
  // Search (0, reach) first, reach a few times the scale min |c0 / ck|^(1/k)
  // of the smallest roots, and widen it only when no root lies there: the
  // far roots of every derivative, each pinned from a wide bracket, are then
  // formed only when the nearest root is far.
  double reach = bound;
  if (c[0] != 0) {
    const double scale = smallest_root_scale<M>(c);
    // A scale that underflows to 0 would never widen.
    if (kReachFactor * scale < bound && kReachFactor * scale > 0) reach = kReachFactor * scale;
  }
  for (;;) {
    double root = 0;
    if (SignChanges<M>(c, reach).next(&root)) return root;
    if (!(reach < bound)) return 0;
    reach = least(bound, kReachFactor * reach);
  }
}

}  // namespace

double first_sign_change(const double* c, int m) {
  if (c == nullptr || m < 1 || m > kMaxSignChangeDegree || c[m] == 0) return 0;
  for (int i = 0; i <= m; ++i)
    if (!std::isfinite(c[i])) return 0;
  static_assert(kMaxSignChangeDegree == 5, "one case for every degree");
  switch (m) {
    case 1: return first_sign_change_of<1>(c);
    case 2: return first_sign_change_of<2>(c);
    case 3: return first_sign_change_of<3>(c);
    case 4: return first_sign_change_of<4>(c);
    default: return first_sign_change_of<5>(c);
  }
}

}  // namespace dfp
