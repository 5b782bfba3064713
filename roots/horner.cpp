// Value and derivative of a descending polynomial by Horner's scheme.
#include <dfp/roots.h>

#include "horner_steps.h"

namespace dfp {

float horner(const float* a, const float* x, int m) { return detail::horner_value(a, *x, m); }

float hornerd(const float* a, const float* x, int m) { return detail::horner_derivative(a, *x, m); }

}  // namespace dfp
