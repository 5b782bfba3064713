// One solve: the run of the minimiser on a request, for F or for -F.
#include <string>

#include "solve.h"

namespace dfp {

const char* classification_name(PointKind kind, bool maximise) {
  if (!maximise) return point_kind_name(kind);
  switch (kind) {
    case PointKind::strict_minimum: return "strict maximum";
    case PointKind::degenerate_minimum: return "degenerate maximum";
    case PointKind::maximum: return "minimum";
    default: return point_kind_name(kind);
  }
}

SolveOutcome solve_request(const SolveRequest& request, TraceSink sink) {
  const SolveProblem& p = request.problem;
  Problem problem;
  problem.a = p.a;
  problem.n = p.n;
  problem.has_exact = true;
  const double sign = request.maximise ? -1.0 : 1.0;
  for (int i = 0; i < kSolveMonomials; ++i) {
    problem.coef[static_cast<std::size_t>(i)] = request.maximise ? -p.coef[static_cast<std::size_t>(i)]
                                                                 : p.coef[static_cast<std::size_t>(i)];
    problem.exact[static_cast<std::size_t>(i)] = sign * p.exact[static_cast<std::size_t>(i)];
  }
  RunOptions run;
  for (int k = 0; k < p.a && k < kMaxVariables; ++k) run.start[static_cast<std::size_t>(k)] = request.start[static_cast<std::size_t>(k)];
  run.eps = request.eps;
  run.step_bound = request.max_steps;
  run.trace = sink;

  SolveOutcome outcome;
  const auto keep = [&](const float* x, float f) {
    if (static_cast<long>(outcome.path.size()) >= request.path_limit) {
      ++outcome.path_dropped;
      return;
    }
    PathPoint point;
    for (int k = 0; k < p.a; ++k) point.x[static_cast<std::size_t>(k)] = x[k];
    point.f = request.maximise ? -f : f;
    outcome.path.push_back(point);
  };
  run.observer = [&](const StepReport& step) {
    bool moved = false;
    for (int k = 0; k < step.a; ++k) moved = moved || step.s[k] != 0;
    outcome.moves += moved;
    if (!request.path) return;
    if (outcome.path.empty() && outcome.path_dropped == 0) keep(request.start.data(), step.f0);
    keep(step.x, step.f1);
  };
  outcome.result = minimise(problem, run);
  outcome.reached = reached_minimum(outcome.result);
  if (request.path && outcome.path.empty()) keep(request.start.data(), outcome.result.f);
  return outcome;
}

}  // namespace dfp
