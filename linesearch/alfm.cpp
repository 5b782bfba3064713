// alfm: the step of the exact line search.
#include <cmath>
#include <limits>

#include <dfp/linesearch.h>
#include <dfp/platform.h>
#include <dfp/roots.h>

#include "platform/work_memory.h"
#include "platform/trace.h"

namespace dfp {

namespace {
constexpr auto kNoMemory = cp1251(u8"\n\t no memory for e or h in alfm\n");
constexpr double kImaginaryBound = 1e-5;
}  // namespace

float alfm(const float* coef, const float* x, int n, int a) { return alfm(coef, x, n, a, nullptr); }

float alfm(const float* coef, const float* x, int n, int a, long* factorisations) {
  if (!layout_supported(n, a)) return 0.0f;
  WorkArray<float> e(kLineArray);   // leading-entry part of P; then the roots
  WorkArray<float> h(kLineArray);   // sub-block part of P; then monic P'
  WorkArray<float> dp(kLineArray);  // P' ascending; then T; then the candidates
  if (!e || !h || !dp) {
    trace("%s", kNoMemory.c_str());
    return -1.0f;
  }

  alxm(e.data(), coef, x, n, a);
  alyzm(h.data(), coef, x, n, a);
  for (int i = 0; i < n; ++i) dp[i] = float(double(i + 1) * (double(e[i + 1]) + double(h[i + 1])));

  // The derivative at its true degree: a zero leading coefficient would be a
  // division by zero below.
  int m = n - 1;
  while (m > 0 && dp[m] == 0.0f) --m;
  if (m == 0) return 0.0f;  // constant derivative: no stationary point
  if (m == 1) return float(double(dp[0]) / dp[1]);

  for (int i = 0; i <= m; ++i) h[i] = float(double(dp[m - i]) / dp[m]);
  // gorn writes no roots when it cannot obtain its work memory, and its
  // result cannot tell that apart; NaN pairs never qualify.
  for (int i = 0; i < 2 * m; ++i) e[i] = std::numeric_limits<float>::quiet_NaN();
  gorn(h.data(), e.data(), dp.data(), m);
  if (factorisations) ++*factorisations;

  for (int i = 0; i < 2 * m; ++i) dp[i] = 0.0f;
  int candidates = 0;
  for (int i = 0; i < m; ++i) {
    if (std::fabs(double(e[2 * i + 1])) < kImaginaryBound && e[2 * i] < 0.0f) dp[candidates++] = -e[2 * i];
  }
  float al = 0.0f;
  if (candidates > 0) {
    al = dp[0];
    for (int j = 1; j < candidates; ++j) {
      if (dp[j] < al) al = dp[j];
    }
  }
  return al;
}

}  // namespace dfp
