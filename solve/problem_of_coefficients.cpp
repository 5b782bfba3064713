// The minimisation problem of a coefficient list in the layout's order.
#include <string>
#include <vector>

#include "solve.h"

namespace dfp {

bool problem_of_coefficients(std::string_view list, int vars, int degree, Problem& out, SolveError& error) {
  out = Problem{};
  if (vars == 0 || degree == 0) {
    error = failure("a coefficient list needs the number of variables and the degree (--vars and --degree)");
    return false;
  }
  error = check_shape(vars, degree, false);
  if (!error) return false;
  if (list.size() > kSolveMaxText) {
    error = failure("coefficient list longer than " + std::to_string(kSolveMaxText) + " bytes",
                    static_cast<std::ptrdiff_t>(kSolveMaxText));
    return false;
  }
  std::vector<double> values;
  std::vector<std::size_t> starts;
  if (!read_number_list(list, "coefficient", kSolveMaxText, values, error, &starts)) return false;
  return problem_of_values(values, vars, degree, out, error, &starts);
}

bool problem_of_values(const std::vector<double>& values, int vars, int degree, Problem& out, SolveError& error,
                       const std::vector<std::size_t>* starts) {
  out = Problem{};
  Polynomial polynomial;
  error = Polynomial::from_layout(values, vars, degree, polynomial);
  if (!error) {
    // from_layout names the entry by its index; the text's offset of it is ours.
    if (error.position >= 0) {
      error.position = starts ? static_cast<std::ptrdiff_t>((*starts)[static_cast<std::size_t>(error.position)]) : -1;
    }
    return false;
  }
  out = problem_of(polynomial);
  return true;
}

}  // namespace dfp
