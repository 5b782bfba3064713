// alxm: the line polynomial of the leading entries of every degree block.
#include <dfp/linesearch.h>
#include <dfp/platform.h>

#include "platform/work_memory.h"
#include "platform/trace.h"

namespace dfp {

namespace {
constexpr auto kNoMemory = cp1251(u8"\n\t no memory for b, nk, lq in alxm\n");
constexpr auto kTrace = cp1251(u8"\n\tp/p alxm: d[%u]=");
}  // namespace

int alxm(float* r, const float* coef, const float* x, int n, int a) {
  if (!layout_supported(n, a)) return -1;
  WorkArray<float> b(static_cast<std::size_t>(n) + 2);
  WorkArray<int> nk(kDegreeTableSize);
  WorkArray<int> lq(kDegreeTableSize);
  if (!b || !nk || !lq) {
    trace("%s", kNoMemory.c_str());
    return -1;
  }
  degree_tables(n, a, nk.data(), lq.data());

  int count = 0;
  if (zero_line(x, a)) {
    r[0] = 0.0f;
  } else {
    const float x0 = x[0];
    const float d0 = x[kDirectionOffset];
    for (int i = 0; i <= n; ++i) r[i] = 0.0f;
    // r = (x0 + d0*s) * r + (s1 + s2*s), from the highest degree down;
    // after the pass for degree D, r has degree M = n - D + 1.
    for (int D = n; D >= 1; --D) {
      const int M = n - D + 1;
      const int base = lq[D - 1];
      float s1 = 0.0f;
      float s2 = 0.0f;
      for (int t = 0; t < a; ++t) {
        s1 = float(double(coef[base + t]) * x[t] + s1);
        s2 = float(double(coef[base + t]) * x[t + kDirectionOffset] + s2);
      }
      b[0] = float(double(x0) * r[0] + s1);
      b[1] = float((double(d0) * r[0] + double(x0) * r[1]) + s2);
      for (int i = 2; i <= M; ++i) b[i] = float(double(x0) * r[i] + double(d0) * r[i - 1]);
      for (int i = 0; i <= M; ++i) r[i] = b[i];
    }
    count = n;
  }

  trace(kTrace.c_str(), static_cast<unsigned>(count));
  for (int i = 0; i <= count; ++i) trace("%8.3g ", double(r[i]));
  return count;
}

}  // namespace dfp
