// A stand-in for the run API's own certification while minimise leaves
// RunResult::certified false: refinement in double and a classification of the
// refined point, written into the same fields minimise fills. The search calls
// it only for a run that came back uncertified, so once minimise certifies its
// runs this is no longer reached.
#pragma once

#include <dfp/driver.h>

#include "polynomial.h"

namespace dfp::global_detail {

// The most Newton iterations of the refinement.
constexpr int kRefineIterations = 100;

// requires: p is the run's polynomial; result came from minimise on it.
// ensures:  when the end point is finite: certified true, kind, refined_x,
//           refined_f, refined_gradient_norm and eigenvalues filled; otherwise
//           result unchanged.
void certify_in_place(const Polynomial& p, RunResult& result);

}  // namespace dfp::global_detail
