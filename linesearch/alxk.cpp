// alxk: one power (u + v*s)^k of a coordinate along the line; the ladder of
// all powers of one pair, formed once per line search.
#include <dfp/linesearch.h>
#include <dfp/platform.h>

#include "platform/work_memory.h"
#include "platform/trace.h"
#include "ladder_power.h"

namespace dfp {

namespace {
constexpr auto kNoMemory = cp1251(u8"\n\t no memory for b in alxk\n");

// Pass i of the ladder: r holds (u + v*s)^i in r[0..i] and 0 in r[i + 1];
// b receives (u + v*s)^(i+1), one float store per coefficient.
inline void ladder_pass(float* b, const float* r, double u, double v, int i) {
  b[0] = float(u * r[0]);
  for (int t = 1; t <= i + 1; ++t) b[t] = float(u * r[t] + v * r[t - 1]);
}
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
    ladder_pass(b.data(), r, double(u), double(v), i);
    for (int t = 0; t <= i + 1; ++t) r[t] = b[t];
  }
  return k;
}

void alxk_ladder(PowerLadder* ladder, float u, float v, int k) {
  for (int j = 0; j <= k; ++j)
    for (int t = 0; t < kPowerRow; ++t) ladder->row[j][t] = 0.0f;
  ladder->row[0][0] = 1.0f;
  ladder->degree[0] = 0;
  if (negligible(u) && negligible(v)) {
    for (int j = 1; j <= k; ++j) ladder->degree[j] = 0;
    return;
  }
  // Pass j - 1 reads only r[0..j], which alxk(r, pair, j) holds the same
  // whatever its k, so row j is the power alxk forms for k = j.
  for (int j = 1; j <= k; ++j) {
    ladder_pass(ladder->row[j], ladder->row[j - 1], double(u), double(v), j - 1);
    ladder->degree[j] = j;
  }
}

int alxk_from_ladder(float* r, const PowerLadder& ladder, int k) {
  return detail::power_from_ladder(r, ladder, k);
}

}  // namespace dfp
