#include <cmath>

#include <dfp/driver.h>

namespace dfp {

float amax(const float* v, int count) {
  float m = 0;
  for (int i = 0; i < count; ++i) {
    const float magnitude = std::fabs(v[i]);
    if (magnitude > m) m = magnitude;  // a NaN never passes this test
  }
  return m;
}

}  // namespace dfp
