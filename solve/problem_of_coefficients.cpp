// The minimisation problem of a coefficient list in the layout's order.
#include <cmath>
#include <string>
#include <vector>

#include "solve.h"

namespace dfp {

bool problem_of_coefficients(std::string_view list, int vars, int degree, SolveProblem& out,
                             SolveError& error) {
  out = SolveProblem{};
  if (vars == 0 || degree == 0) {
    error = {"a coefficient list needs the number of variables and the degree (--vars and --degree)", -1};
    return false;
  }
  if (!check_shape(vars, degree, false, error)) return false;
  if (list.size() > kSolveMaxText) {
    error = {"coefficient list longer than " + std::to_string(kSolveMaxText) + " bytes",
             static_cast<std::ptrdiff_t>(kSolveMaxText)};
    return false;
  }
  std::vector<double> values;
  std::vector<std::size_t> starts;
  if (!read_number_list(list, "coefficient", kSolveMaxText, values, error, &starts)) return false;
  return problem_of_values(values, vars, degree, out, error, &starts);
}

bool problem_of_values(const std::vector<double>& values, int vars, int degree, SolveProblem& out,
                       SolveError& error, const std::vector<std::size_t>* starts) {
  out = SolveProblem{};
  if (!check_shape(vars, degree, false, error)) return false;
  const int length = layout_length(degree, vars);
  if (static_cast<int>(values.size()) != length) {
    const std::size_t count = values.size();
    error = {"the list has " + std::to_string(count) + " coefficient" + (count == 1 ? "" : "s") + "; " +
                 std::to_string(vars) + " variables of degree " + std::to_string(degree) + " need " +
                 std::to_string(length),
             -1};
    return false;
  }
  const auto at = [&](int i) {
    return starts ? static_cast<std::ptrdiff_t>((*starts)[static_cast<std::size_t>(i)]) : std::ptrdiff_t{-1};
  };
  for (int i = 0; i < length; ++i) {
    const double v = values[static_cast<std::size_t>(i)];
    const float f = static_cast<float>(v);
    if (!std::isfinite(f)) {
      error = {"coefficient " + std::to_string(i) + " is beyond the range of a float", at(i)};
      out = SolveProblem{};
      return false;
    }
    if (f == 0 && v != 0) {
      error = {"coefficient " + std::to_string(i) + " is too small for a float (it would become 0)", at(i)};
      out = SolveProblem{};
      return false;
    }
    out.coef[static_cast<std::size_t>(i)] = f;
    out.exact[static_cast<std::size_t>(i)] = v;
  }
  out.n = degree;
  out.a = vars;
  return true;
}

}  // namespace dfp
