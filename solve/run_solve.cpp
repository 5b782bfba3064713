// The program dfp-solve: options, problem, minimisation, summary.
#include <cerrno>
#include <cstring>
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

  // The trace goes to out, in the chosen encoding, or nowhere with --quiet.
  FileTraceWriter file{out};
  Utf8TraceWriter utf8{&FileTraceWriter::write, &file};
  Problem run_problem;
  run_problem.a = problem.a;
  run_problem.n = problem.n;
  run_problem.coef = problem.coef;
  RunOptions run;
  run.eps = options.eps;
  if (!options.quiet) {
    run.trace = options.encoding == SolveEncoding::utf8 ? TraceSink{&Utf8TraceWriter::write, &utf8}
                                                        : TraceSink{&FileTraceWriter::write, &file};
  }
  const RunResult result = minimise(run_problem, run);
  put(out, format_summary(result.x.data(), problem.a, options.eps, result));
  errno = 0;
  if (std::fflush(out) != 0 || std::ferror(out)) {
    put(err, std::string("dfp-solve: cannot write the output: ") +
                 (errno ? std::strerror(errno) : "write error") + "\n");
    return 3;
  }
  return reached_minimum(result) ? 0 : 1;
}

}  // namespace dfp
