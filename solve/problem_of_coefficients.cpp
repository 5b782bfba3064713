// The minimisation problem of a coefficient list in the layout's order.
#include <string>
#include <vector>

#include "objective/expression.h"
#include "solve.h"

namespace dfp {

Status problem_of_coefficients(std::string_view list, int vars, int degree, Problem& out) {
  out = Problem{};
  if (vars == 0 || degree == 0) {
    return failure("a coefficient list needs the number of variables and the degree (--vars and --degree)");
  }
  if (Status shape = check_shape(vars, degree, false); !shape) return shape;
  if (list.size() > kSolveMaxText) {
    return failure("coefficient list longer than " + std::to_string(kSolveMaxText) + " bytes",
                   static_cast<std::ptrdiff_t>(kSolveMaxText));
  }
  std::vector<double> values;
  std::vector<std::size_t> starts;
  if (Status read = read_number_list(list, "coefficient", kSolveMaxText, values, &starts); !read) return read;
  return problem_of_values(values, vars, degree, out, &starts);
}

Status problem_of_values(const std::vector<double>& values, int vars, int degree, Problem& out,
                         const std::vector<std::size_t>* starts) {
  // Straight into out: a batch line's problem is made here, line after line.
  Status error = place_layout(values, vars, degree, out.exact, out.coef, out.a, out.n);
  if (!error) {
    out = Problem{};
    // place_layout names the entry by its index; the text's offset of it is ours.
    if (error.position >= 0) {
      error.position = starts ? static_cast<std::ptrdiff_t>((*starts)[static_cast<std::size_t>(error.position)]) : -1;
    }
    return error;
  }
  out.has_exact = true;
  return {};
}

}  // namespace dfp
