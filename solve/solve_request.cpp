// One solve: the run of the minimiser on a request, for F or for -F.
#include <string>

#include <dfp/certify.h>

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

Problem problem_of_request(const SolveRequest& request) {
  Problem problem = request.problem;
  if (!request.maximise) return problem;
  for (std::size_t i = 0; i < problem.coef.size(); ++i) {
    problem.coef[i] = -problem.coef[i];
    problem.exact[i] = -1.0 * problem.exact[i];
  }
  return problem;
}

namespace {

// The observer's state: steps that moved and, when asked, the path.
struct StepWatch {
  const SolveRequest& request;
  SolveOutcome& outcome;
  int last_descent = -1;

  void keep(const float* x, float f, int descent) {
    if (static_cast<long>(outcome.path.size()) >= request.path_limit) {
      ++outcome.path_dropped;
      return;
    }
    PathPoint point;
    for (int k = 0; k < request.problem.a; ++k) point.x[static_cast<std::size_t>(k)] = x[k];
    point.f = request.maximise ? -f : f;
    point.descent = descent;
    outcome.path.push_back(point);
  }

  void seen(const StepReport& step) {
    bool moved = false;
    for (int k = 0; k < step.a; ++k) moved = moved || step.s[k] != 0;
    outcome.moves += moved;
    if (!request.path && !request.keep_path) return;
    // Each descent's path begins where it started: the start, then where
    // each continuation stepped off to.
    if (step.continuation != last_descent) keep(step.start, step.f0, step.continuation);
    last_descent = step.continuation;
    keep(step.x, step.f1, step.continuation);
  }
};

}  // namespace

SolveOutcome solve_request(const SolveRequest& request, TraceSink sink) {
  const Problem& p = request.problem;
  const Problem problem = problem_of_request(request);
  RunOptions run;
  for (int k = 0; k < p.a && k < kMaxVariables; ++k) run.start[static_cast<std::size_t>(k)] = request.start[static_cast<std::size_t>(k)];
  run.eps = request.eps;
  run.step_bound = request.max_steps;
  run.trace = sink;
  run.certify = request.certify;

  SolveOutcome outcome;
  StepWatch watch{request, outcome};
  // One pointer: the observer fits in the function's own room, so a run
  // takes no heap memory for it.
  run.observer = [w = &watch](const StepReport& step) { w->seen(step); };
  outcome.result = minimise(problem, run);
  outcome.reached = reached_minimum(outcome.result);
  // A descent that took no step is reported by no step: its path is where it
  // started, with F there in double (the user's F, whatever was minimised).
  if (request.path || request.keep_path) {
    const ExactPolynomial exact = exact_of(p.exact.data(), p.n, p.a);
    const auto start_of = [&](const std::array<float, 3>& at, int descent) {
      double x[kMaxVariables] = {};
      for (int k = 0; k < p.a; ++k) x[k] = at[static_cast<std::size_t>(k)];
      PathPoint point;
      point.x = at;
      point.f = static_cast<float>(exact_value(exact, x));
      point.descent = descent;
      return point;
    };
    for (int c = 1; c <= outcome.result.continuations; ++c) {
      bool seen = false;
      for (const PathPoint& point : outcome.path) seen = seen || point.descent == c;
      if (seen) continue;
      std::size_t where = 0;
      while (where < outcome.path.size() && outcome.path[where].descent < c) ++where;
      if (static_cast<long>(outcome.path.size()) < request.path_limit)
        outcome.path.insert(outcome.path.begin() + static_cast<std::ptrdiff_t>(where),
                            start_of(outcome.result.continuation_starts[static_cast<std::size_t>(c - 1)], c));
    }
    if (outcome.path.empty() || outcome.path.front().descent != 0) {
      outcome.path.insert(outcome.path.begin(), start_of(request.start, 0));
      if (static_cast<long>(outcome.path.size()) > request.path_limit) {
        outcome.path.pop_back();
        ++outcome.path_dropped;
      }
    }
  }
  return outcome;
}

}  // namespace dfp
