// The run API: a problem and its options in, what the run did out.
#include <cmath>
#include <limits>

#include <dfp/driver.h>

#include "iterate.h"

namespace dfp {

const char* ending_name(DfpEnding ending) {
  switch (ending) {
    case DfpEnding::direction_test: return "direction test";
    case DfpEnding::progress_test: return "progress test";
    case DfpEnding::no_step: return "no step";
    case DfpEnding::pass_bound: return "pass bound";
    case DfpEnding::non_finite: return "non-finite";
    case DfpEnding::no_memory: return "no memory";
    case DfpEnding::invalid_arguments: return "invalid arguments";
  }
  return "unknown";
}

bool reached_minimum(const RunResult& result) {
  if (result.certified)
    return !result.unbounded &&
           (result.kind == PointKind::strict_minimum || result.kind == PointKind::degenerate_minimum);
  return result.ending == DfpEnding::direction_test || result.ending == DfpEnding::progress_test;
}

const char* check_run_options(const Problem& problem, const RunOptions& options) {
  if (problem.a != 2 && problem.a != 3) return "a (the number of variables) must be 2 or 3";
  if (!layout_supported(problem.n, problem.a)) return "n (the degree) must be 1..6";
  for (int j = 0; j < problem.a; ++j)
    if (!std::isfinite(options.start[j])) return "start: every coordinate must be finite";
  if (!(options.eps > 0) || !std::isfinite(options.eps)) return "eps must be positive and finite";
  if (options.step_bound < 0 || options.step_bound > kMaxStepBound)
    return "step_bound must be 0 (the default) or 1..100000000";
  if (options.max_continuations < 0 || options.max_continuations > kMaxContinuations)
    return "max_continuations must be 0..64";
  return "";
}

RunResult minimise(const Problem& problem, const RunOptions& options) {
  RunResult result;
  result.a = problem.a;
  result.f = std::numeric_limits<float>::quiet_NaN();
  if (*check_run_options(problem, options) != '\0') return result;

  const ScopedTraceWriter scope(options.trace);
  IterationSettings settings;
  settings.start = options.start.data();
  settings.eps = options.eps;
  settings.step_bound = options.step_bound > 0 ? options.step_bound : dfp_step_bound(problem.a);
  settings.observer = &options.observer;
  float xd[kPointDirectionSlots] = {};
  result.cycle = iterate_dfp(xd, problem.coef.data(), problem.n, problem.a, settings, result);
  return result;
}

}  // namespace dfp
