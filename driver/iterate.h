// The DFP iteration shared by opt_dfp and the run API. Internal to the driver.
#pragma once

#include <cmath>

#include <dfp/driver.h>

#include "platform/work_memory.h"

namespace dfp {

// opt_dfp's work arrays: kDfpWorkArrays of them, seven of kPointDirectionSlots
// and one of kDfpWorkArray (the relative changes of a step).
constexpr int kDfpWorkArrays = 8;
constexpr int kDfpWorkArray = 25;

// True when v[0..count-1] are all finite.
inline bool all_finite(const float* v, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// amax's loop, inline where the iteration tests its steps (no call, and a
// count fixed at compile time unrolls it): the largest |v[i]|, 0 for none; a
// NaN never passes the comparison.
inline float largest_magnitude(const float* v, int count) {
  float m = 0;
  for (int i = 0; i < count; ++i) {
    const float magnitude = std::fabs(v[i]);
    if (magnitude > m) m = magnitude;
  }
  return m;
}

// What differs between a run of opt_dfp and a run of the run API.
struct IterationSettings {
  const float* start = nullptr;           // a coordinates
  float eps = 0.05f;
  long step_bound = 0;                    // > 0
  const StepObserver* observer = nullptr; // null or empty: none
  int continuation = 0;                   // reported to the observer
  // F, the gradient and the line search in double (value_and_gradient,
  // line_step) instead of fmx1, grad and alfm: for runs with no trace writer
  // and no observer (minimise decides); opt_dfp never sets it.
  bool unwatched = false;
};

// The iteration from settings.start with the trace to the calling thread's
// writer. xd is the point-direction vector it works in.
// requires: the layout is supported, eps > 0, xd has kPointDirectionSlots floats.
// ensures:  out holds the ending, the last point, F, g and H; its counts of
//           steps, restarts and evaluations grow by this run's (the step
//           bound applies to this run's steps alone).
// returns:  the value opt_dfp returns for the run.
int iterate_dfp(float* xd, const float* coef, int n, int a, const IterationSettings& settings,
                RunResult& out);

}  // namespace dfp
