/*
 * Wraps the iteration's inline largest-magnitude loop as an ordinary function.
 */
#include <dfp/driver.h>

#include "iterate.h"

namespace dfp {

// {NaN, -3} gives 3: a finite result doesn't prove finite input.
float amax(const float* v, int count) { return largest_magnitude(v, count); }

}  // namespace dfp
