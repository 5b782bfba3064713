// The summary dfp-solve prints after the trace.
#include <cstdio>
#include <string>

#include "solve.h"

namespace dfp {

namespace {

std::string printed(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

}  // namespace

std::string format_summary(const float* x, int a, float eps, const RunResult& summary) {
  const double e = static_cast<double>(eps);
  std::string ended;
  bool reached = true;
  switch (summary.ending) {
    case DfpEnding::direction_test:
      ended = "direction test (no component of the direction above eps = " + printed("%g", e) + ")";
      break;
    case DfpEnding::progress_test:
      ended = "progress test (dlt no longer above eps = " + printed("%g", e) + ")";
      break;
    case DfpEnding::no_step:
      ended = "no step (no stationary point along the descent side of the gradient: F is unbounded below there)";
      break;
    case DfpEnding::pass_bound:
      ended = "pass bound (" + std::to_string(dfp_step_bound(a)) + " steps without either test ending the run)";
      break;
    case DfpEnding::non_finite:
      ended = "non-finite step (the point or F is no longer finite)";
      break;
    case DfpEnding::no_memory:
      ended = "no work memory (the minimiser could not obtain its work arrays)";
      reached = false;
      break;
    case DfpEnding::invalid_arguments:
      ended = "invalid arguments (the minimiser refused the problem)";
      reached = false;
      break;
  }
  std::string out = "\nSummary:\n";
  if (reached) {
    out += "  point:";
    for (int k = 0; k < a; ++k) {
      out += (k == 0 ? " x" : ", x") + std::to_string(k) + " = " + printed("%.9g", static_cast<double>(x[k]));
    }
    out += "\n  F:     " + printed("%.9g", static_cast<double>(summary.f)) + "\n";
  }
  out += "  steps: " + std::to_string(summary.steps) + "\n";
  out += "  ended: " + ended + "\n";
  return out;
}

}  // namespace dfp
