// The request of one solve, built from a polynomial text or a batch line.
#include <cmath>
#include <cstdio>
#include <string>

#include "solve.h"

namespace dfp {

namespace {

// The rest of a request once its problem is there: the start and the run's options.
bool finish_request(const SolveOptions& options, SolveRequest& request, SolveError& error, std::string& what) {
  const int a = request.problem.a;
  if (options.start_count != 0 && options.start_count != a) {
    what = "--start";
    error = {"the start has " + std::to_string(options.start_count) + " numbers, but the polynomial has " +
                 std::to_string(a) + " variables",
             -1};
    return false;
  }
  request.start_count = a;
  if (options.start_count != 0) request.start = options.start;
  request.eps = options.eps;
  request.max_steps = options.max_steps;
  request.maximise = options.maximise;
  request.path = options.path;
  return true;
}

}  // namespace

bool request_of_text(std::string_view text, bool coefficients, const SolveOptions& options,
                     SolveRequest& request, SolveError& error, std::string& what) {
  request = SolveRequest{};
  if (coefficients) {
    what = "--coef";
    if (!problem_of_coefficients(text, options.vars, options.degree, request.problem, error)) return false;
  } else {
    what = "polynomial";
    Expansion expansion;
    if (!expand_polynomial(text, expansion, error) ||
        !problem_of_expansion(expansion, options.vars, options.degree, request.problem, error)) {
      return false;
    }
    request.has_expression = true;
    request.expression = std::string(text);
  }
  return finish_request(options, request, error, what);
}

// The check of a coefficient array's length before its values are taken:
// the reader keeps at most kSolveMonomials of them, so a longer array is
// counted, not held.
bool count_fits(const LineFields& fields, int vars, int degree, SolveError& error) {
  if (!check_shape(vars, degree, false, error)) return false;
  const std::size_t length = static_cast<std::size_t>(layout_length(degree, vars));
  if (fields.value_count == fields.values.size()) return true;  // problem_of_values says the rest
  const std::size_t count = fields.value_count;
  error = {"the list has " + std::to_string(count) + " coefficients; " + std::to_string(vars) +
               " variables of degree " + std::to_string(degree) + " need " + std::to_string(length),
           -1};
  return false;
}

bool request_of_fields(const LineFields& fields, const SolveOptions& defaults, SolveRequest& request,
                       SolveError& error) {
  request = SolveRequest{};
  SolveOptions options;  // only the fields a request is made of
  options.vars = fields.vars != 0 ? fields.vars : defaults.vars;
  options.degree = fields.degree != 0 ? fields.degree : defaults.degree;
  options.start_count = fields.start_count != 0 ? fields.start_count : defaults.start_count;
  options.start = fields.start_count != 0 ? fields.start : defaults.start;
  options.eps = fields.has_eps ? fields.eps : defaults.eps;
  options.max_steps = fields.max_steps != 0 ? fields.max_steps : defaults.max_steps;
  options.maximise = fields.has_maximise ? fields.maximise : defaults.maximise;
  options.path = fields.has_path ? fields.path : defaults.path;
  if (fields.coefficients && (options.vars == 0 || options.degree == 0)) {
    error = {"\"coefficients\" need \"vars\" and \"degree\"", -1};
    return false;
  }
  std::string what;
  const bool made =
      fields.has_values
          ? count_fits(fields, options.vars, options.degree, error) &&
                problem_of_values(fields.values, options.vars, options.degree, request.problem, error) &&
                finish_request(options, request, error, what)
          : request_of_text(fields.text, fields.coefficients, options, request, error, what);
  if (!made) {
    // The position is within the field's text, not the line.
    error.message = (what == "--start" ? "start: " : fields.coefficients ? "coefficients: " : "expression: ") +
                    error.message;
    if (error.position >= 0) error.message += " (at byte " + std::to_string(error.position + 1) + " of it)";
    error.position = -1;
    return false;
  }
  request.path_limit = kBatchMaxPath;
  return true;
}

bool request_of_line(std::string_view line, const SolveOptions& defaults, LineScratch& scratch,
                     SolveRequest& request, SolveError& error) {
  request = SolveRequest{};
  if (line.size() > kBatchMaxLine) {
    error = {"line longer than " + std::to_string(kBatchMaxLine) + " bytes", -1};
    return false;
  }
  std::size_t first = 0;
  while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
  if (first == line.size() || line[first] != '{') {
    std::string what;
    if (!request_of_text(line, false, defaults, request, error, what)) return false;
    request.path_limit = kBatchMaxPath;
    return true;
  }
  LineFields fields;
  return read_line_fields(line, scratch, fields, error) && request_of_fields(fields, defaults, request, error);
}

bool request_of_line(std::string_view line, const SolveOptions& defaults, SolveRequest& request,
                     SolveError& error) {
  LineScratch scratch;
  return request_of_line(line, defaults, scratch, request, error);
}

}  // namespace dfp
