// The run API on a polynomial: the run of its problem.
#include <dfp/driver.h>

namespace dfp {

RunResult minimise(const Polynomial& polynomial, const RunOptions& options) {
  return minimise(problem_of(polynomial), options);
}

}  // namespace dfp
