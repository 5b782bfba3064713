// Minimises F = (x0 - 1)^2 + 2 (x1 + 2)^2 through the installed library.
#include <cmath>
#include <cstdio>

#include <dfp/driver.h>
#include <dfp/objective.h>
#include <dfp/platform.h>

int main() {
  // 1, x0, x1, x0^2, x0*x1, x1^2: F = 9 - 2 x0 + 8 x1 + x0^2 + 2 x1^2.
  static_assert(dfp::layout_length(2, 2) == 6);
  const float coef[6] = {9, -2, 8, 1, 0, 2};
  float xd[12] = {};
  dfp::RunResult summary;
  dfp::set_trace_writer(nullptr, nullptr);
  const int result = dfp::opt_dfp(xd, coef, 0.001f, 2, 2, &summary);
  std::printf("result %d, steps %ld, x = (%g, %g), F = %g\n", result, summary.steps,
              static_cast<double>(xd[0]), static_cast<double>(xd[1]), static_cast<double>(summary.f));
  const bool reached = std::fabs(xd[0] - 1) < 1e-3f && std::fabs(xd[1] + 2) < 1e-3f &&
                       std::fabs(summary.f) < 1e-5f;
  return dfp::reached_minimum(summary) && reached ? 0 : 1;
}
