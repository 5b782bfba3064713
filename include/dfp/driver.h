// Driver and minimiser: the DFP iteration, the run API around it, the
// built-in problem and amax.
//
// Two ways in. opt_dfp is the classic routine: it starts at the origin, writes
// its trace to the calling thread's trace writer (standard output unless
// redirected) and returns the cycle counter. minimise is the run API: a
// Problem and RunOptions in, a RunResult out; the run owns its start, its
// tolerances, its trace sink and its observer, so runs on many threads never
// see each other. From the origin with the trace on, both reach the same
// point bit for bit and print the same bytes.
//
// A run nobody watches -- options.trace has no writer and options.observer is
// empty -- forms F and its gradient in double (value_and_gradient in
// objective.h, rounded to float when stored) and takes its line search in
// double (line_step in linesearch.h: the same rule for the step, without the
// float line polynomial and gorn); the rest of the iteration is the float
// one. Such a run may end on a float point that differs from the watched
// run's in the last bits (and may take another number of steps); its refined
// point and the kind certified there agree with the watched run's. A run with
// a trace or an observer, and opt_dfp always, keep the float arithmetic bit
// for bit.
#pragma once

#include <array>
#include <functional>

#include <dfp/certify.h>
#include <dfp/linesearch.h>
#include <dfp/objective.h>
#include <dfp/platform.h>
#include <dfp/polynomial.h>
#include <dfp/status.h>

namespace dfp {

// How the DFP iteration of a run ended.
enum class DfpEnding {
  direction_test,   // no component of the direction exceeded eps
  progress_test,    // dlt after a step no longer exceeded eps
  no_step,          // as progress_test, but the last step had length 0 (the line search
                    // found no stationary point on the descent side of the gradient) and F
                    // is lower farther along that side: no minimum was reached; typically
                    // F falls without bound along that line
  pass_bound,       // the step bound was reached without either test ending the run
  non_finite,       // a step left the point or F not finite, or the gradient or the
                    // direction was not finite
  no_memory,        // the work arrays could not be obtained
  invalid_arguments // a null vector, a layout other than a = 2, 3 and n = 1..6, or bad options
};

// A short English name of an ending ("direction test", ...).
const char* ending_name(DfpEnding ending);

// The largest number of steps a run of opt_dfp takes before it stops at the
// pass bound; the run API's default bound.
constexpr long dfp_step_bound(int a) { return 100L * a; }

// The largest step bound and number of continuations the run API accepts.
constexpr long kMaxStepBound = 100000000L;
constexpr int kMaxContinuations = 64;

// ---------------------------------------------------------------------------
// The run API

// A problem: the coefficient vector of the layout (objective.h) in floats, and
// optionally the double values it was rounded from (an expression's own
// coefficients), which later work in double uses instead of the floats.
struct Problem {
  int a = 2;
  int n = 2;
  std::array<float, kMaxLayoutLength> coef{};    // entries 0..layout_length(n, a)-1 used
  bool has_exact = false;
  std::array<double, kMaxLayoutLength> exact{};  // used when has_exact
};

// The problem of a polynomial: its layout, its float coefficients and the
// double values they were rounded from.
Problem problem_of(const Polynomial& polynomial);

// What an observer sees after every step of the iteration.
struct StepReport {
  int a = 2;
  long step = 0;     // steps taken so far in the run, this one included
  int k = 1;         // the cycle counter of the step (1..a)
  float al = 0;      // the step length: the point moved by s = -al * d
  float dlt = 0;     // the progress measure after the step
  float f0 = 0;      // F before the step
  float f1 = 0;      // F after it
  const float* x = nullptr;  // the point after the step, a entries
  const float* s = nullptr;  // the step, a entries
  const float* H = nullptr;  // the direction matrix after its update, a*a row-major
  int continuation = 0;      // 0 for the first descent, c for the c-th continuation
  const float* start = nullptr;  // where this descent started, a entries
};
using StepObserver = std::function<void(const StepReport&)>;

// How a run goes. Validated up front by check_run_options.
struct RunOptions {
  std::array<float, kMaxVariables> start{};  // the start point; the origin by default
  float eps = 0.05f;                         // tolerance of the direction and progress tests
  long step_bound = 0;                       // 0: dfp_step_bound(a); else 1..kMaxStepBound
  TraceSink trace{};                         // none by default
  StepObserver observer;                     // called after every step when set
  // After the iteration, in double: refine the end point by safeguarded Newton
  // steps, certify what kind of point it is, and step off a saddle, a maximum
  // or a point that is not stationary (at most max_continuations times).
  bool certify = true;
  int max_continuations = 4;
};

// Counts of the work a run did.
struct Evaluations {
  long f = 0;            // evaluations of F
  long gradient = 0;     // gradients
  long line_search = 0;  // exact line searches (alfm)
  long root_finder = 0;  // factorisations of a line derivative (gorn)
};

// What a run did.
struct RunResult {
  DfpEnding ending = DfpEnding::invalid_arguments;
  int cycle = -2;          // opt_dfp's result value for the same run
  int a = 2;
  std::array<float, kMaxVariables> x{};  // the last point reached
  float f = 0;             // F at the last point the run evaluated; NaN when it evaluated none
  std::array<float, kMaxVariables> g{};  // the last gradient formed
  long steps = 0;          // passes that took a step
  long restarts = 0;       // passes retaken with H reset because the line search found no step
  Evaluations evaluations;
  std::array<float, kMaxVariables * kMaxVariables> H{};  // the final direction matrix, a*a row-major

  // The work in double after the iteration (RunOptions::certify).
  bool certified = false;                 // the end point was refined and certified (kind
                                          // is invalid when F, g or H was not finite there)
  PointKind kind = PointKind::not_stationary;  // of the refined point
  std::array<double, kMaxVariables> refined_x{};
  double refined_f = 0;
  double refined_gradient_norm = 0;
  std::array<double, kMaxVariables> eigenvalues{};  // of the Hessian at refined_x, ascending
  bool isolated = true;   // false for a minimum on a set of minima that is not a point
  int order = 0;          // a degenerate point: the lowest order of F reduced to the null space
  int continuations = 0;                  // descents started again after stepping off
  // Where continuation c (1..continuations) started: continuation_starts[c - 1].
  std::array<std::array<float, kMaxVariables>, kMaxContinuations> continuation_starts{};
  bool unbounded = false;                 // F falls without bound along a line, or a curve, whose
                                          // far direction is unbounded_direction
  std::array<double, kMaxVariables> unbounded_direction{};
};

// The summary of opt_dfp under its former name, for callers written for it;
// new code says RunResult.
using DfpSummary [[deprecated("DfpSummary is RunResult under its former name")]] = RunResult;

// The one ending policy: true when the run reached a minimum. A certified run
// reached one when its refined point is a strict minimum or a degenerate
// point that the splitting lemma shows is a minimum, of a polynomial not found
// unbounded below; a run without certification when the direction test, or
// the progress test after at least one step, ended it on a finite gradient. Every exit status, summary and
// statistic asks this function.
bool reached_minimum(const RunResult& result);

// Whether the problem and the options can run.
// returns: ok, or a failure (no position) whose message begins with the bad
//          field, e.g. "eps must be positive and finite".
Status check_run_options(const Problem& problem, const RunOptions& options);

// Minimises the problem by the DFP method with an exact line search from
// options.start, writing the trace (the same bytes as opt_dfp's) to
// options.trace and reporting each step to options.observer. Without either,
// the evaluations and the line search are the ones in double (see the top of
// this header).
// requires: nothing; bad input gives ending invalid_arguments and no trace.
// ensures:  the calling thread's trace writer is the same after the call;
//           nothing outside the result is changed.
RunResult minimise(const Problem& problem, const RunOptions& options = {});
// minimise(problem_of(polynomial), options).
RunResult minimise(const Polynomial& polynomial, const RunOptions& options = {});

// ---------------------------------------------------------------------------
// The classic routine

// Minimises the polynomial coef (layout of objective.h) from the origin by the
// Davidon-Fletcher-Powell method with an exact line search, printing the trace
// to the calling thread's trace writer.
// requires: xd has kPointDirectionSlots floats; coef has layout_length(n, a)
//           entries; eps > 0.
// ensures:  slots 0..a-1 of xd hold the last point reached; *result, when
//           given, what the run did.
// returns:  the cycle counter (1..a) when the direction or progress test ended
//           the run; 0 when the pass bound or a non-finite value ended it; -1
//           after printing "\n\t no memory for q, h, g, f, e, d, c or b in opt_dfp\n";
//           -2, printing nothing, for invalid arguments.
int opt_dfp(float* xd, const float* coef, float eps, int n, int a);
int opt_dfp(float* xd, const float* coef, float eps, int n, int a, RunResult* result);

// The largest |v[i]| for i < count; 0 for count <= 0. NaN entries are passed over.
float amax(const float* v, int count);

// The program's entry: adjusts the built-in coefficient vector (constant +1,
// x0 coefficient -0.5, x2 coefficient +0.5) and minimises it with eps = 0.05,
// n = 2, a = 3 from the start-point buffer.
// returns: the result of opt_dfp; *result, when given, what the run did.
int solve_builtin_problem(RunResult* result = nullptr);

}  // namespace dfp
