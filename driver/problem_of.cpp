// The problem of the run API made from a polynomial.
#include <algorithm>

#include <dfp/driver.h>

namespace dfp {

Problem problem_of(const Polynomial& polynomial) {
  Problem problem;
  problem.a = polynomial.variables();
  problem.n = polynomial.degree();
  const auto coef = polynomial.rounded();
  const auto exact = polynomial.coefficients();
  std::copy(coef.begin(), coef.end(), problem.coef.begin());
  std::copy(exact.begin(), exact.end(), problem.exact.begin());
  problem.has_exact = true;
  return problem;
}

}  // namespace dfp
