// The summary dfp-solve prints after the trace.
#include <cstdio>
#include <string>

#include "solve.h"

namespace dfp {

namespace {

std::string printed(const char* format, double v) {
  if (v == 0) v = 0;  // a negated zero of --maximise is shown as 0
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

std::string point(const double* x, int a, const char* name = "x") {
  std::string out;
  for (int k = 0; k < a; ++k) {
    out += (k == 0 ? " " : ", ") + std::string(name) + std::to_string(k) + " = " + printed("%.9g", x[k]);
  }
  return out;
}

std::string point(const float* x, int a, const char* name = "x") {
  double d[kMaxVariables] = {};
  for (int k = 0; k < a && k < kMaxVariables; ++k) d[k] = x[k];
  return point(d, a, name);
}

std::string ending_text(const SolveRequest& request, const RunResult& r) {
  const std::string e = printed("%g", static_cast<double>(request.eps));
  switch (r.ending) {
    case DfpEnding::direction_test:
      return "direction test (no component of the direction above eps = " + e + ")";
    case DfpEnding::progress_test:
      return "progress test (dlt no longer above eps = " + e + ")";
    case DfpEnding::no_step:
      return std::string("no step (no stationary point along the descent side of the gradient: F is ") +
             (request.maximise ? "unbounded above" : "unbounded below") + " there)";
    case DfpEnding::pass_bound:
      return "pass bound (" +
             std::to_string(request.max_steps != 0 ? request.max_steps : dfp_step_bound(r.a)) +
             " steps without either test ending the run)";
    case DfpEnding::non_finite:
      return "non-finite step (the point or F is no longer finite)";
    case DfpEnding::no_memory:
      return "no work memory (the minimiser could not obtain its work arrays)";
    case DfpEnding::invalid_arguments:
      return "invalid arguments (the minimiser refused the problem)";
  }
  return "unknown";
}

}  // namespace

std::string format_summary(const SolveRequest& request, const SolveOutcome& outcome) {
  const RunResult& r = outcome.result;
  const int a = request.problem.a;
  const double sign = request.maximise ? -1.0 : 1.0;
  std::string out = "\nSummary:\n";
  if (request.maximise) out += "  maximised: the run minimised -F; F and its gradient are the polynomial's own\n";
  const bool has_point = r.ending != DfpEnding::no_memory && r.ending != DfpEnding::invalid_arguments;
  if (has_point) {
    double g[kMaxVariables] = {};
    for (int k = 0; k < a; ++k) g[k] = sign * r.g[static_cast<std::size_t>(k)];
    out += "  point:" + point(r.x.data(), a) + "\n";
    out += "  F:     " + printed("%.9g", sign * r.f) + "\n";
    out += "  gradient:" + point(g, a, "g") + "\n";
  }
  out += "  steps: " + std::to_string(outcome.moves) + "\n";
  out += "  ended: " + ending_text(request, r) + "\n";
  out += "  work:  " + std::to_string(r.restarts) + " restarts, " + std::to_string(r.evaluations.f) +
         " evaluations of F, " + std::to_string(r.evaluations.gradient) + " gradients, " +
         std::to_string(r.evaluations.line_search) + " line searches, " +
         std::to_string(r.evaluations.root_finder) + " factorisations\n";
  if (r.certified) {
    double eig[kMaxVariables] = {};
    for (int k = 0; k < a; ++k) eig[k] = sign * r.eigenvalues[static_cast<std::size_t>(request.maximise ? a - 1 - k : k)];
    out += std::string("  certified: ") + classification_name(r.kind, request.maximise) + " (refined in double)\n";
    out += "  refined point:" + point(r.refined_x.data(), a) + "\n";
    out += "  refined F: " + printed("%.17g", sign * r.refined_f) +
           ", |g| = " + printed("%.3g", r.refined_gradient_norm) + "\n";
    out += "  Hessian eigenvalues:";
    for (int k = 0; k < a; ++k) out += (k == 0 ? " " : ", ") + printed("%.9g", eig[k]);
    out += "\n  continuations: " + std::to_string(r.continuations) + "\n";
    if (r.unbounded) {
      out += std::string("  unbounded: F ") + (request.maximise ? "rises" : "falls") +
             " without bound along" + point(r.unbounded_direction.data(), a, "d") + "\n";
    }
  }
  out += std::string("  result: ") + (outcome.reached ? "" : "no ") + (request.maximise ? "maximum" : "minimum") +
         " reached\n";
  if (request.path) {
    out += "  path:  " + std::to_string(outcome.path.size() + static_cast<std::size_t>(outcome.path_dropped)) +
           " points" + (outcome.path_dropped > 0 ? " (the first " + std::to_string(outcome.path.size()) + " shown)" : "") +
           "\n";
    for (const PathPoint& p : outcome.path) {
      out += "   " + point(p.x.data(), a) + ", F = " + printed("%.9g", p.f) + "\n";
    }
  }
  return out;
}

}  // namespace dfp
