// Value and derivative of a descending polynomial by Horner's scheme.
#include <dfp/roots.h>

namespace dfp {

float horner(const float* a, const float* x, int m) {
  const double t = *x;
  float s = a[0];
  for (int i = 1; i <= m; ++i) s = float(t * s + a[i]);
  return s;
}

float hornerd(const float* a, const float* x, int m) {
  const double t = *x;
  float s = float(double(m) * a[0]);
  for (int i = 1; i <= m - 1; ++i) s = float(t * s + double(m - i) * a[i]);
  return s;
}

}  // namespace dfp
