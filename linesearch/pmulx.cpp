// pmulx: the product of two ascending polynomials in the step variable.
#include <dfp/linesearch.h>
#include <dfp/roots.h>

namespace dfp {

// The product pmul forms, by the same exchange rule and order of terms; only
// the count, which the caller knows, is not returned.
void pmulx(float* P, float* X, float* Y, int na, int nb) {
  if (na < 1 || nb < 1) return;
  pmul(P, X, Y, na, nb);
}

}  // namespace dfp
