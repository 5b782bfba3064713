// One real root of a descending polynomial: Newton's method, checked, with
// bisection on a sign change as the fallback.
#include <cfloat>
#include <cmath>

#include <dfp/platform.h>
#include <dfp/roots.h>

#include "platform/trace.h"
#include "horner_steps.h"

namespace dfp {

namespace {

constexpr int kPlainPasses = 30;  // passes of the plain Newton step
constexpr int kMaxPasses = 100;   // passes before the fallback takes over
constexpr int kPolishSteps = 3;   // plain Newton steps after damped passes
constexpr int kMaxHalvings = 400; // enough to reach float resolution from FLT_MAX

// -1, 0 or +1; a not-a-number has no sign and gives 2.
int sign_of(float v) {
  if (std::isnan(v)) return 2;
  return (v > 0.0f) - (v < 0.0f);
}

// True when p changes sign (or vanishes) within delta = eps * max(1, |x|) of
// x, so that a root of p lies within that distance of x.
bool is_root(const float* a, float x, float eps, int m) {
  if (!std::isfinite(x)) return false;
  const float fx = detail::horner_value(a, x, m);
  const int sx = sign_of(fx);
  if (sx == 0) return true;
  if (sx == 2) return false;
  const double delta = double(eps) * std::fmax(1.0, std::fabs(double(x)));
  float left = float(double(x) - delta);
  float right = float(double(x) + delta);
  if (!(left < x)) left = std::nextafter(x, -FLT_MAX);
  if (!(right > x)) right = std::nextafter(x, FLT_MAX);
  for (const float y : {left, right}) {
    const int s = sign_of(detail::horner_value(a, y, m));
    if (s != 2 && s != sx) return true;
  }
  return false;
}

// A root of p by bisection of [-B, B], B = 2 (1 + max |a_i / a_0|), at whose
// ends p has the signs of a_0 (-x)^m and a_0 x^m. For odd m these differ and
// the bisection runs down to adjacent floats; otherwise fallback is returned.
float bisect(const float* a, int m, float fallback) {
  double ratio = 0.0;
  for (int i = 1; i <= m; ++i) ratio = std::fmax(ratio, std::fabs(double(a[i]) / a[0]));
  const float bound = float(std::fmin(2.0 * (1.0 + ratio), double(FLT_MAX)));
  float lo = -bound;
  float hi = bound;
  float flo = detail::horner_value(a, lo, m);
  float fhi = detail::horner_value(a, hi, m);
  const int slo = sign_of(flo);
  const int shi = sign_of(fhi);
  if (slo == 0) return lo;
  if (shi == 0) return hi;
  if (slo == 2 || shi == 2 || slo == shi) return fallback;

  for (int i = 0; i < kMaxHalvings; ++i) {
    const float mid = float(0.5 * (double(lo) + hi));
    if (!(mid > lo && mid < hi)) break;  // lo and hi are adjacent floats
    const float fmid = detail::horner_value(a, mid, m);
    const int s = sign_of(fmid);
    if (s == 0) return mid;
    if (s == slo) {
      lo = mid;
      flo = fmid;
    } else {
      hi = mid;
      fhi = fmid;
    }
  }
  return std::fabs(flo) <= std::fabs(fhi) ? lo : hi;
}

}  // namespace

float nwtn(const float* a, float eps, int m) {
  float x = 0.5f;
  float h = 1.0f;
  float dx = 1.0f;
  float f0 = detail::horner_value(a, x, m);
  float best = x;  // the visited point of least |p|, for even m without a root
  float fbest = std::fabs(f0);

  int passes = 0;
  while (std::fabs(double(h) * dx) > eps) {
    if (f0 == 0.0f || passes == kMaxPasses) break;
    const float d = detail::horner_derivative(a, x, m);
    if (d == 0.0f) break;  // no Newton step from a stationary point
    dx = float(double(f0) / d);
    const float next = float(double(x) - double(h) * dx);
    if (!std::isfinite(dx) || !std::isfinite(next)) break;
    x = next;
    const float f1 = detail::horner_value(a, x, m);
    ++passes;
    // Plain Newton steps first; after that a pass that does not lower |p|
    // halves the step, which breaks the cycles Newton's method can fall into.
    if (passes > kPlainPasses && !(std::fabs(f1) < std::fabs(f0))) h = h / 2.0f;
    f0 = f1;
    if (std::fabs(f0) < fbest) {
      best = x;
      fbest = std::fabs(f0);
    }
  }

  // A damped step leaves x up to the tolerance away from the root; plain
  // Newton steps, each kept only while it lowers |p|, restore full accuracy.
  if (h < 1.0f) {
    for (int i = 0; i < kPolishSteps && f0 != 0.0f; ++i) {
      const float d = detail::horner_derivative(a, x, m);
      if (d == 0.0f) break;
      const float next = float(double(x) - double(f0) / d);
      if (!std::isfinite(next)) break;
      const float f1 = detail::horner_value(a, next, m);
      if (!(std::fabs(f1) < std::fabs(f0))) break;
      x = next;
      f0 = f1;
    }
  }
  if (!is_root(a, x, eps, m)) x = bisect(a, m, best);
  trace("\n\tx=%8.3g\n", double(x));
  return x;
}

}  // namespace dfp
