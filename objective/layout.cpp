// Degree tables of the coefficient layout.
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

float guarded_power(float t, int e) {
  if (e == 0) return 1.0f;
  if (negligible(t)) return 0.0f;
  return static_cast<float>(std::pow(static_cast<double>(t), e));
}

}  // namespace dfp
