// Driver and minimiser: the DFP iteration, its built-in problem and amax.
//
// The point-direction vector has 12 floats: slots 0..a-1 the current point,
// slots 3..3+a-1 the search direction while a step is chosen and the step
// vector after it (offset 3 whatever a is).
#pragma once

namespace dfp {

// How a run of opt_dfp ended.
enum class DfpEnding {
  direction_test,   // no component of the direction exceeded eps
  progress_test,    // dlt after a step no longer exceeded eps
  no_step,          // as progress_test, but the last step had length 0 (the line search
                    // found no stationary point on the descent side of the gradient) and F
                    // is lower farther along that side: no minimum was reached; typically
                    // F falls without bound along that line
  pass_bound,       // 100*a steps were taken without either test ending the run
  non_finite,       // a step left the point or F not finite
  no_memory,        // the work arrays could not be obtained
  invalid_arguments // a null vector, or a layout other than a = 2, 3 and n = 1..6
};

// What a run did, for callers that want more than the result value.
struct DfpSummary {
  DfpEnding ending = DfpEnding::invalid_arguments;
  long steps = 0;  // passes that took a step
  long restarts = 0;  // passes retaken with H reset because the line search found no step
  float f = 0;     // F at the last point the run evaluated; NaN when it evaluated none
};

// The largest steps a run takes before it stops at the pass bound.
constexpr long dfp_step_bound(int a) { return 100L * a; }

// Minimises the polynomial coef (layout of objective.h) from the origin by the
// Davidon-Fletcher-Powell method with an exact line search, printing the trace.
// requires: xd has 12 floats; coef has layout_length(n, a) entries; eps > 0.
// ensures:  slots 0..a-1 of xd hold the last point reached.
// returns:  the cycle counter (1..a) when the direction or progress test ended
//           the run; 0 when the pass bound or a non-finite step ended it; -1
//           after printing "\n\t no memory for q, h, g, f, e, d, c or b in opt_dfp\n";
//           -2, printing nothing, for invalid arguments.
int opt_dfp(float* xd, const float* coef, float eps, int n, int a);
int opt_dfp(float* xd, const float* coef, float eps, int n, int a, DfpSummary* summary);

// Process exit status for a result of opt_dfp: 0 for a completed run (1..a),
// 1 otherwise, so a failure never looks like success to a shell.
constexpr int exit_status_of(int result, int a) { return result >= 1 && result <= a ? 0 : 1; }

// The largest |v[i]| for i < count; 0 for count <= 0. NaN entries are passed over.
float amax(const float* v, int count);

// The program's entry: adjusts the built-in coefficient vector (constant +1,
// x0 coefficient -0.5, x2 coefficient +0.5) and minimises it with eps = 0.05,
// n = 2, a = 3 from the start-point buffer. Returns the result of opt_dfp.
int solve_builtin_problem();

}  // namespace dfp
