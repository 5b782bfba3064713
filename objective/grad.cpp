// Gradient of the objective, with its trace line.
#include <dfp/objective.h>
#include <dfp/platform.h>

#include "platform/trace.h"
#include "evaluation.h"

namespace dfp {

namespace {
constexpr auto kGradientHeader = cp1251(u8"\n\t    Градиент f(x) =");
}

void grad(float* g, const float* coef, const float* x, int n, int a) {
  if (!layout_supported(n, a)) return;
  // Every component first: a failure message of fmx1 comes ahead of the line.
  // The powers of x are the same for every component, so they are formed once.
  const PowerTable powers(x, n, a);
  for (int i = 0; i < a; ++i) g[i] = fmx1_with_powers(coef, x, n, a, i + 1, powers);
  trace("%s", kGradientHeader.c_str());
  for (int i = 0; i < a; ++i) trace("%9.4g ", static_cast<double>(g[i]));
  trace("\n");
}

}  // namespace dfp
