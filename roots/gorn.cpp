// All roots of a real polynomial: Bairstow's method for the quadratic factors,
// after Newton's method has taken out one real root when the degree is odd.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>

#include <dfp/platform.h>
#include <dfp/roots.h>

#include "platform/work_memory.h"
#include "platform/trace.h"

namespace dfp {

namespace {

constexpr auto kRootsOfDegree = cp1251(u8"\n\tКорни полинома степени %u\n");
constexpr auto kFactorTable = cp1251(u8"\n\tКоэффициенты разложения полинома-массив T\n");

constexpr float kTolerance = 1e-5f;   // convergence test and choice of start
constexpr float kNewtonTolerance = 0.0001f;
constexpr int kStepsPerRun = 50;      // steps before the polynomial is reversed
constexpr int kStepsPerAttempt = 2 * kStepsPerRun;  // a run each way

// Rounds to float like every stored value, but holds a value beyond the float
// range at the largest float of its sign instead of letting it become infinite.
float fit(double v) {
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return float(v);
}

// fit for a value that is not a NaN, with one test: a value beyond the float
// range rounds to the largest float or to infinity, and only the infinity
// needs replacing.
float fit_number(double v) {
  const float f = float(v);
  if (std::fabs(f) > FLT_MAX) [[unlikely]]
    return f > 0.0f ? FLT_MAX : -FLT_MAX;
  return f;
}

// fit, or fit_number where no NaN can arise.
template <bool nan_free>
float fit_to(double v) {
  if constexpr (nan_free) return fit_number(v);
  else return fit(v);
}

// 1/q and p/q of a factor stored in the caller's orientation. A zero q (a root
// at infinity for the caller) gives the largest float instead.
void invert(float q, float p, float* inv_q, float* p_over_q) {
  if (q == 0.0f) {
    *inv_q = FLT_MAX;
    *p_over_q = p == 0.0f ? 0.0f : std::copysign(FLT_MAX, p);
    return;
  }
  *inv_q = fit(1.0 / q);
  *p_over_q = fit(double(p) / q);
}

// b_0..b_n of the division of the monic w_0..w_n by x^2 + p x + q.
// nan_free: w holds no NaN, so none arises.
template <bool nan_free>
inline void divide(const float* w, int n, float p, float q, float* b) {
  b[0] = 1.0f;
  b[1] = fit_to<nan_free>(double(w[1]) - p);
  for (int i = 2; i <= n; ++i)
    b[i] = fit_to<nan_free>((double(w[i]) - double(p) * b[i - 1]) - double(q) * b[i - 2]);
}

// Trial factor x^2 + p x + q, p = -2 r cos(t), q = r^2, whose roots r e^(+-it)
// lie on the circle |x| = r where the product of the roots of w puts them,
// r = |w_n|^(1/n) (trailing zero coefficients, zero roots, are passed over).
// Of the angles t = (k + 1/2) pi / 8, k = 0..7, the one where |w(r e^(it))|
// is least is taken first (rank 0), the next least at rank 1, and so on, so
// that the trial factor starts near roots and a repeated call moves it on.
// The values |w(r e^(it))| only rank the angles; they are formed in double.
void circle_start(const float* w, int n, int rank, float* p, float* q) {
  int j = n;
  while (j > 0 && w[j] == 0.0f) --j;
  const double r = j > 0 ? std::pow(std::fabs(double(w[j])), 1.0 / j) : 1.0;

  constexpr int kAngles = 8;
  constexpr double kPi = 3.14159265358979323846;
  double size[kAngles];
  for (int k = 0; k < kAngles; ++k) {
    const std::complex<double> z = std::polar(r, (k + 0.5) * kPi / kAngles);
    std::complex<double> v = double(w[0]);
    for (int i = 1; i <= n; ++i) v = v * z + double(w[i]);
    size[k] = std::abs(v);
  }
  int order[kAngles];
  for (int k = 0; k < kAngles; ++k) order[k] = k;
  std::stable_sort(order, order + kAngles, [&](int a, int b) { return size[a] < size[b]; });

  const double t = (order[rank % kAngles] + 0.5) * kPi / kAngles;
  *p = fit(-2.0 * r * std::cos(t));
  *q = fit(r * r);
}

// Replaces w_0..w_n by its reversal made monic, w_i = old w_(n-i) / old w_n,
// using copy (which then holds the new polynomial). Returns false, changing
// nothing, when w_n = 0 (a zero root would go to infinity) or a coefficient
// would leave the float range.
bool reverse(float* w, float* copy, int n) {
  const double last = copy[n];
  if (last == 0.0) return false;
  for (int i = 0; i <= n; ++i)
    if (std::fabs(double(copy[n - i]) / last) > FLT_MAX) return false;
  for (int i = 0; i <= n; ++i) w[i] = float(double(copy[n - i]) / last);
  for (int i = 0; i <= n; ++i) copy[i] = w[i];
  return true;
}

// Divides the monic w_0..w_m by x - r, leaving the quotient in w_0..w_(m-1);
// the remainder is not formed. Forward division, w'_i = r w'_(i-1) + w_i,
// multiplies the rounding errors by |r| at every step, so it is accurate for
// the coefficients that belong to roots larger than r and spoils the others;
// backward division from the constant term, w'_(m-1) = -w_m / r,
// w'_(i-1) = (w'_i - w_i) / r, divides them by |r| and is accurate where
// forward is not. Each coefficient is taken from the division whose running
// error bound is smaller (forward on a tie, and always when r = 0), so that
// for r the smallest root the division is forward throughout. forward and
// bound are scratch arrays of m floats.
void divide_out_root(float* w, int m, float r, float* forward, float* bound) {
  const double ar = std::fabs(double(r));
  forward[0] = w[0];
  double e = 0.0;  // running error bound of forward[i], in units of rounding
  for (int i = 1; i <= m - 1; ++i) {
    forward[i] = fit(double(r) * forward[i - 1] + w[i]);
    e = ar * e + std::fabs(double(w[i])) + ar * std::fabs(double(forward[i - 1]));
    bound[i] = fit(e);
  }
  if (r == 0.0f) {
    for (int i = 1; i <= m - 1; ++i) w[i] = forward[i];
    return;
  }
  // Downwards: back is the backward value of coefficient i, eb its bound.
  // Adding +0 turns a -0 into +0, as the forward division gives a zero.
  float back = fit(-double(w[m]) / r + 0.0);
  double eb = std::fabs(double(w[m])) / ar;
  for (int i = m - 1; i >= 1; --i) {
    const float below = fit((double(back) - w[i]) / r + 0.0);
    const double eb_below = (eb + std::fabs(double(back)) + std::fabs(double(w[i]))) / ar;
    w[i] = eb < bound[i] ? back : forward[i];
    back = below;
    eb = eb_below;
  }
}

struct Search {
  float p = 0.0f;
  float q = 0.0f;
  bool at_bound = false;  // ended by the step bound, not by convergence
};

// One factor search on the monic w_0..w_n (n >= 4). On return w_0..w_(n-2)
// holds the quotient, b_0..b_n the last division and *orientation the
// orientation it is held in. A positive N is the degree n known at compile
// time: the sequences b and c of a step then live in local arrays the
// compiler keeps in registers, and b is stored once at the end.
template <int N>
Search factor_search(float* w, float* c_work, float* copy, float* b_out, int n_given, int* orientation) {
  constexpr bool fixed = N > 0;
  const int n = fixed ? N : n_given;
  float b_local[fixed ? N + 1 : 1];
  float c_local[fixed ? N : 1];
  float* const b = fixed ? b_local : b_out;
  float* const c = fixed ? c_local : c_work;
  Search s;
  if (std::fabs(w[n - 2]) > kTolerance) {
    s.p = fit_to<fixed>(double(w[n - 1]) / w[n - 2]);
    s.q = fit_to<fixed>(double(w[n]) / w[n - 2]);
  } else {
    s.p = fit_to<fixed>(double(w[1]) / w[0]);
    s.q = fit_to<fixed>(double(w[2]) / w[0]);
  }
  for (int i = 0; i <= n; ++i) copy[i] = w[i];

  int rank = 0;       // of the next circle start
  bool restarted = false;
  int run = 0;        // steps since the start or the last reversal
  int attempt = 0;    // steps since the start or the restart
  for (;;) {
    const float p_before = s.p;
    const float q_before = s.q;
    divide<fixed>(w, n, s.p, s.q, b);
    c[0] = 1.0f;
    c[1] = fit_to<fixed>(double(b[1]) - s.p);
    for (int i = 2; i <= n - 1; ++i) {
      const double t = i <= n - 2 ? double(b[i]) : 0.0;
      c[i] = fit_to<fixed>((t - double(s.p) * c[i - 1]) - double(s.q) * c[i - 2]);
    }
    const float D = fit_to<fixed>(double(c[n - 2]) * c[n - 2] - double(c[n - 1]) * c[n - 3]);
    bool converged;
    const bool corrected = D != 0.0f;
    if (corrected) {
      const float dp = fit_to<fixed>((double(b[n - 1]) * c[n - 2] - double(b[n]) * c[n - 3]) / D);
      const float dq = fit_to<fixed>((double(b[n]) * c[n - 2] - double(b[n - 1]) * c[n - 1]) / D);
      s.p = fit_to<fixed>(double(s.p) + dp);
      s.q = fit_to<fixed>(double(s.q) + dq);
      converged = std::fabs(dp) <= kTolerance && std::fabs(dq) <= kTolerance;
    } else if (b[n - 1] == 0.0f && b[n] == 0.0f) {
      converged = true;  // singular, but the trial factor divides exactly
    } else {
      // Singular step: no correction can be formed, so move the trial factor
      // to a new point of the root circle.
      circle_start(w, n, rank++, &s.p, &s.q);
      converged = false;
    }
    ++run;
    ++attempt;
    if (converged) break;

    if (attempt == kStepsPerAttempt && restarted) {
      // The bound: keep p and q in the orientation they were found in, with
      // the quotient of that factor.
      s.at_bound = true;
      divide<fixed>(w, n, s.p, s.q, b);
      break;
    }
    bool moved_on = false;  // reversed or restarted
    if (run == kStepsPerRun) {
      if (reverse(w, copy, n)) *orientation = -*orientation;
      run = 0;
      moved_on = true;
    }
    if (attempt == kStepsPerAttempt) {
      // Two runs, one each way, and back in the starting orientation: try
      // once more from the root circle.
      restarted = true;
      attempt = 0;
      circle_start(w, n, rank++, &s.p, &s.q);
      moved_on = true;
    }
    // A correction that left p and q as they were, bit for bit, repeats
    // itself: w is the same, so every step until the next reversal or restart
    // forms the same b, c and correction. Those steps are counted, not taken;
    // the step that reaches the reversal or restart is taken.
    if (corrected && !moved_on && std::bit_cast<std::uint32_t>(s.p) == std::bit_cast<std::uint32_t>(p_before) &&
        std::bit_cast<std::uint32_t>(s.q) == std::bit_cast<std::uint32_t>(q_before)) {
      const int repeats = std::min(kStepsPerRun - 1 - run, kStepsPerAttempt - 1 - attempt);
      run += repeats;
      attempt += repeats;
    }
  }

  for (int i = 0; i <= n - 2; ++i) w[i] = b[i];
  if constexpr (fixed)
    for (int i = 0; i <= n; ++i) b_out[i] = b[i];
  return s;
}

// The degree of every search of a working polynomial of degree 4 or 5, the
// degrees the line search gives, has its own loops.
constexpr int kFixedSearchDegree = 4;

bool has_nan(const float* w, int n) {
  bool nan = false;
  for (int i = 0; i <= n; ++i) nan = nan || std::isnan(w[i]);
  return nan;
}

// Every value a search stores is held in the float range, so a search meets
// a NaN only when w holds one. Without one every operation is commutative bit
// for bit and the fixed loops give the same floats whatever order the
// compiler puts the operands in; with one, the sign of the NaN passed on
// depends on that order, so the loops the trace was made with are kept.
Search factor_search(float* w, float* c, float* copy, float* b, int n, int* orientation) {
  if (n == kFixedSearchDegree && !has_nan(w, n))
    return factor_search<kFixedSearchDegree>(w, c, copy, b, n, orientation);
  return factor_search<0>(w, c, copy, b, n, orientation);
}

// Stores the factor x^2 + p x + q of the working polynomial in triple t, in
// the caller's orientation.
void store_factor(float* t, float p, float q, int orientation) {
  if (orientation > 0) {
    t[0] = q;
    t[1] = p;
  } else {
    invert(q, p, &t[0], &t[1]);
  }
  t[2] = 1.0f;
}

}  // namespace

int gorn(const float* poly, float* roots, float* T, int m) {
  WorkArray<float> w(m + 1);     // the working polynomial
  WorkArray<float> c(m + 1);     // the sequence c of a step
  WorkArray<float> copy(m + 1);  // the working polynomial, for the reversal
  if (!w || !c || !copy) {
    trace("\n no memory for  e or f in gorn\n");
    return -1;
  }

  for (int i = 0; i <= m; ++i) w[i] = fit(double(poly[i]) / poly[0]);
  trace(kRootsOfDegree.c_str(), static_cast<unsigned>(m));
  for (int i = 0; i <= m; ++i) trace("%8.3g", double(w[i]));
  trace("\n");

  const int h = m / 2;
  int n = m;
  int orientation = 1;
  bool at_bound = false;

  if (m % 2 != 0) {
    const float r = nwtn(w.data(), kNewtonTolerance, m);
    divide_out_root(w.data(), m, r, c.data(), copy.data());
    n = m - 1;
    T[3 * h] = -r;
    T[3 * h + 1] = 1.0f;
    T[3 * h + 2] = 0.0f;
    roots[2 * (m - 1)] = r;
    roots[2 * (m - 1) + 1] = 0.0f;
  }

  // b lives in roots[0..n]: the roots go there only after the searches, and
  // the Newton root lies beyond, at roots[2m-2].
  if (n > 2) {
    for (int k = 0; k <= h - 2; ++k) {
      const Search s = factor_search(w.data(), c.data(), copy.data(), roots, n - 2 * k, &orientation);
      store_factor(&T[3 * k], s.p, s.q, orientation);
      at_bound = at_bound || s.at_bound;
    }
  }
  store_factor(&T[3 * (h - 1)], w[1], w[2], orientation);

  const int listed = 3 * ((m + 1) / 2);
  trace("%s", kFactorTable.c_str());
  for (int i = 0; i < listed; ++i)
    trace("%9.5g%c", double(T[i]), (i % 6 == 5 || i == listed - 1) ? '\n' : ' ');

  for (int k = 0; k < h; ++k) {
    const float q = T[3 * k];
    const float p = T[3 * k + 1];
    const float u = fit(-double(p) / 2.0);
    const double dd = double(u) * u - q;
    // d is stored as a float; when it lies beyond the float range its square
    // root is taken from the double value instead.
    const bool in_range = std::fabs(dd) <= FLT_MAX;
    const float d = in_range ? float(dd) : 0.0f;
    const bool real = in_range ? d >= 0.0f : dd > 0.0;
    const float v = in_range ? float(std::sqrt(std::fabs(double(d)))) : fit(std::sqrt(std::fabs(dd)));
    if (real) {
      roots[4 * k] = fit(double(u) - v);
      roots[4 * k + 1] = 0.0f;
      roots[4 * k + 2] = fit(double(u) + v);
      roots[4 * k + 3] = 0.0f;
    } else {
      roots[4 * k] = u;
      roots[4 * k + 1] = v;
      roots[4 * k + 2] = u;
      roots[4 * k + 3] = -v;
    }
  }

  svpi(w.data(), T, 3, h, 1);
  return at_bound ? 0 : orientation;
}

}  // namespace dfp
