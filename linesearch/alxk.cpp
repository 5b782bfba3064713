// alxk: one power (u + v*s)^k of a coordinate along the line.
#include <dfp/linesearch.h>
#include <dfp/platform.h>

namespace dfp {

namespace {
constexpr auto kNoMemory = cp1251(u8"\n\t no memory for b in alxk\n");
}  // namespace

int alxk(float* r, const float* pair, int k) {
  if (k < 0) return -1;
  WorkArray<float> b(static_cast<std::size_t>(k) + 2);
  if (!b) {
    trace("%s", kNoMemory.c_str());
    return -1;
  }

  // The empty product is 1 for every pair, negligible or not.
  if (k == 0) {
    r[0] = 1.0f;
    return 0;
  }

  const float u = pair[0];
  const float v = pair[1];
  if (negligible(u) && negligible(v)) {
    for (int i = 0; i <= k; ++i) r[i] = 0.0f;
    return 0;
  }

  r[0] = 1.0f;
  for (int i = 1; i <= k + 1; ++i) r[i] = 0.0f;
  // Pass i: r holds (u + v*s)^i in r[0..i]; multiply it by (u + v*s).
  for (int i = 0; i < k; ++i) {
    b[0] = float(double(u) * r[0]);
    for (int t = 1; t <= i + 1; ++t) b[t] = float(double(u) * r[t] + double(v) * r[t - 1]);
    for (int t = 0; t <= i + 1; ++t) r[t] = b[t];
  }
  return k;
}

}  // namespace dfp
