// Shared by fmx1 and grad: the guarded powers of a point, formed once for
// every quantity evaluated there.
#pragma once

#include <dfp/objective.h>

namespace dfp {

// Guarded powers P(x_k, e) = guarded_power(x[k], e), e = 0..n, k = 0..a-1.
// requires: layout_supported(n, a).
struct PowerTable {
  float p[kMaxVariables][kDegreeTableSize];
  PowerTable(const float* x, int n, int a);
  float operator()(int k, int e) const { return p[k][e]; }
};

// fmx1(coef, x, n, a, sel) with the powers of x already formed: the same work
// arrays obtained in the same order, the same failure text, the same value.
// requires: layout_supported(n, a), 0 <= sel < number of selectors of a;
//           powers == PowerTable(x, n, a).
float fmx1_with_powers(const float* coef, const float* x, int n, int a, int sel, const PowerTable& powers);

}  // namespace dfp
