// F and its gradient in double by nested Horner schemes, for runs nobody watches.
#include <dfp/objective.h>

#include "objective/fixed_layout.h"

namespace dfp {

namespace {

// The layout (A, N) is fixed, so the loops unroll into straight code.
template <int A, int N>
double value_and_gradient_of(const float* coef, const float* x, double* g) {
  const double x0 = x[0], x1 = x[1], x2 = A == 3 ? double(x[2]) : 0.0;
  // F = sum over e0 of x0^e0 G_e0(x1, x2), G = sum over e1 of x1^e1 H(x2),
  // each by Horner's scheme from the highest power, with the derivatives
  // carried along: (v, v') <- (v x + c, v' x + v).
  double f = 0, f0 = 0, f1 = 0, f2 = 0;
#pragma GCC unroll 8
  for (int e0 = N; e0 >= 0; --e0) {
    double gv = 0, g1 = 0, g2 = 0;
#pragma GCC unroll 8
    for (int e1 = N - e0; e1 >= 0; --e1) {
      double hv = 0, h2 = 0;
#pragma GCC unroll 8
      for (int e2 = A == 3 ? N - e0 - e1 : 0; e2 >= 0; --e2) {
        h2 = h2 * x2 + hv;
        hv = hv * x2 + coef[monomial_index(A, e0, e1, e2)];
      }
      g1 = g1 * x1 + gv;
      gv = gv * x1 + hv;
      g2 = g2 * x1 + h2;
    }
    f0 = f0 * x0 + f;
    f = f * x0 + gv;
    f1 = f1 * x0 + g1;
    f2 = f2 * x0 + g2;
  }
  if (g) {
    g[0] = f0;
    g[1] = f1;
    if (A == 3) g[2] = f2;
  }
  return f;
}

}  // namespace

double value_and_gradient(const float* coef, const float* x, int n, int a, double* g) {
  if (!layout_supported(n, a)) return std::nan("");
  return detail::with_fixed_layout(a, n, [&]<int A, int N>() { return value_and_gradient_of<A, N>(coef, x, g); });
}

}  // namespace dfp
