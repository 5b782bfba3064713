// The built-in problem and the program's entry.
#include <dfp/driver.h>

namespace dfp {

namespace {
// 27 - 6 x0 - 6 x1 - 6 x2 + x0^2 + x0 x2 + x1^2 + x2^2 as stored; the entry
// adjusts three coefficients before the run. Entries 10..15 are unused.
constexpr float kBuiltinCoefficients[16] = {27, -6, -6, -6, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0};
constexpr float kBuiltinEps = 0.05f;
constexpr int kBuiltinDegree = 2;
constexpr int kBuiltinVariables = 3;
}  // namespace

int solve_builtin_problem(RunResult* result) {
  float coef[16];
  for (int i = 0; i < 16; ++i) coef[i] = kBuiltinCoefficients[i];
  float start[kPointDirectionSlots] = {};
  coef[0] = float(double(coef[0]) + 1);    // 28
  coef[1] = float(double(coef[1]) - 0.5);  // -6.5
  coef[3] = float(double(coef[3]) + 0.5);  // -5.5
  return opt_dfp(start, coef, kBuiltinEps, kBuiltinDegree, kBuiltinVariables, result);
}

}  // namespace dfp
