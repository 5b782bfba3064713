// The loops of horner and hornerd, inline so that nwtn, which evaluates p and
// p' at every pass, runs them without a call.
#pragma once

namespace dfp::detail {

// requires: a[0..m], m >= 0.
inline float horner_value(const float* a, float x, int m) {
  const double t = x;
  float s = a[0];
  for (int i = 1; i <= m; ++i) s = float(t * s + a[i]);
  return s;
}

// requires: a[0..m], m >= 1.
inline float horner_derivative(const float* a, float x, int m) {
  const double t = x;
  float s = float(double(m) * a[0]);
  for (int i = 1; i <= m - 1; ++i) s = float(t * s + double(m - i) * a[i]);
  return s;
}

}  // namespace dfp::detail
