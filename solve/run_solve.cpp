// The program dfp-solve: options, problem, minimisation, summary.
#include <optional>
#include <string>

#include "solve.h"

#ifndef DFP_SOLVE_VERSION
#define DFP_SOLVE_VERSION "unknown"
#endif

namespace dfp {

namespace {

void put(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

// The problem of the options, or false after printing the error to err.
bool build_problem(const SolveOptions& options, SolveProblem& problem, std::FILE* err) {
  SolveError error;
  if (options.has_coefficients) {
    if (problem_of_coefficients(options.coefficients, options.vars, options.degree, problem, error)) return true;
    put(err, format_input_error("--coef", options.coefficients, error));
    return false;
  }
  Expansion expansion;
  if (expand_polynomial(options.polynomial, expansion, error) &&
      problem_of_expansion(expansion, options.vars, options.degree, problem, error)) {
    return true;
  }
  put(err, format_input_error("polynomial", options.polynomial, error));
  return false;
}

}  // namespace

int run_solve(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  SolveOptions options;
  std::string message;
  if (!parse_solve_options(argc, argv, options, message)) {
    put(err, "dfp-solve: " + message + "\n");
    return 2;
  }
  if (options.action == SolveAction::help) {
    put(out, solve_usage());
    return 0;
  }
  if (options.action == SolveAction::version) {
    put(out, "dfp-solve " DFP_SOLVE_VERSION "\n");
    return 0;
  }
  SolveProblem problem;
  if (!build_problem(options, problem, err)) return 2;

  // The trace in the chosen encoding: cp1251 leaves the current writer alone.
  Utf8TraceWriter utf8{trace_writer(), trace_context()};
  std::optional<ScopedTraceWriter> scope;
  if (options.quiet) scope.emplace(nullptr, nullptr);
  else if (options.encoding == SolveEncoding::utf8) scope.emplace(&Utf8TraceWriter::write, &utf8);

  float xd[12] = {};
  DfpSummary summary;
  const int result = opt_dfp(xd, problem.coef.data(), options.eps, problem.n, problem.a, &summary);
  scope.reset();
  std::fflush(stdout);  // the default trace writer goes to stdout; the summary follows it
  put(out, format_summary(xd, problem.a, options.eps, summary));
  std::fflush(out);
  // A run that stopped for want of a stationary point reached no minimum.
  if (summary.ending == DfpEnding::no_step) return 1;
  return exit_status_of(result, problem.a);
}

}  // namespace dfp
