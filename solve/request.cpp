// The request of one solve, built from a polynomial text or a batch line.
#include <cmath>
#include <cstdio>
#include <string>

#include "objective/expression.h"
#include "solve.h"

namespace dfp {

namespace {

// The rest of a request once its problem is there: the start and the run's options.
Status finish_request(const SolveOptions& options, SolveRequest& request, std::string& what) {
  const int a = request.problem.a;
  if (options.start_count != 0 && options.start_count != a) {
    what = "--start";
    return failure("the start has " + std::to_string(options.start_count) + " numbers, but the polynomial has " +
                   std::to_string(a) + " variables");
  }
  request.start_count = a;
  if (options.start_count != 0) request.start = options.start;
  request.eps = options.eps;
  request.max_steps = options.max_steps;
  request.maximise = options.maximise;
  request.certify = options.certify;
  request.path = options.path;
  return {};
}

// A reused request made ready for a new problem without a whole new request
// (a kilobyte zeroed and copied): the fields finish_request does not set, the
// problem's arrays, which are written whole, and the expression's room aside.
void clear_request(SolveRequest& request) {
  request.has_expression = false;
  request.expression.clear();
  request.start = {};
  request.keep_path = false;
  request.path_limit = kSolveMaxPath;
}

}  // namespace

Status request_of_text(std::string_view text, bool coefficients, const SolveOptions& options,
                       SolveRequest& request, std::string& what) {
  if (coefficients) {
    request = SolveRequest{};
    what = "--coef";
    if (Status s = problem_of_coefficients(text, options.vars, options.degree, request.problem); !s) return s;
  } else {
    // The text is kept in the request, and read there: a string ends in a
    // NUL, so the reader needs no copy of its own.
    clear_request(request);
    request.expression.assign(text.data(), text.size());  // the room of a reused request serves again
    Problem& problem = request.problem;
    if (Status s = parse_terminated(request.expression, options.vars, options.degree, problem.exact, problem.coef,
                                    problem.a, problem.n);
        !s) {
      request = SolveRequest{};
      what = "polynomial";
      return s;
    }
    problem.has_exact = true;
    request.has_expression = true;
  }
  return finish_request(options, request, what);
}

// The check of a coefficient array's length before its values are taken:
// the reader keeps at most kMaxLayoutLength of them, so a longer array is
// counted, not held.
Status count_fits(const LineFields& fields, int vars, int degree) {
  if (fields.value_count == fields.values.size()) return {};  // problem_of_values says the rest
  if (Status s = check_shape(vars, degree, false); !s) return s;
  return failure("the list has " + std::to_string(fields.value_count) + " coefficients; " + std::to_string(vars) +
                 " variables of degree " + std::to_string(degree) + " need " +
                 std::to_string(layout_length(degree, vars)));
}

Status request_of_fields(const LineFields& fields, const SolveOptions& defaults, SolveRequest& request) {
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
    request = SolveRequest{};
    return failure("\"coefficients\" need \"vars\" and \"degree\"");
  }
  std::string what;
  Status made;
  if (fields.has_values) {
    made = count_fits(fields, options.vars, options.degree);
    if (made) made = problem_of_values(fields.values, options.vars, options.degree, request.problem);
    if (made) {
      clear_request(request);
      made = finish_request(options, request, what);
    }
  } else {
    made = request_of_text(fields.text, fields.coefficients, options, request, what);
  }
  if (!made) {
    request = SolveRequest{};
    // The position is within the field's text, not the line.
    made.message =
        (what == "--start" ? "start: " : fields.coefficients ? "coefficients: " : "expression: ") + made.message;
    if (made.position >= 0) made.message += " (at byte " + std::to_string(made.position + 1) + " of it)";
    made.position = -1;
    return made;
  }
  request.path_limit = kBatchMaxPath;
  return {};
}

Status request_of_line(std::string_view line, const SolveOptions& defaults, LineScratch& scratch,
                       SolveRequest& request) {
  if (line.size() > kBatchMaxLine) {
    request = SolveRequest{};
    return failure("line longer than " + std::to_string(kBatchMaxLine) + " bytes");
  }
  std::size_t first = 0;
  while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
  if (first == line.size() || line[first] != '{') {
    std::string what;
    if (Status s = request_of_text(line, false, defaults, request, what); !s) return s;
    request.path_limit = kBatchMaxPath;
    return {};
  }
  LineFields& fields = scratch.fields();
  if (Status s = read_line_fields(line, scratch, fields); !s) {
    request = SolveRequest{};
    return s;
  }
  return request_of_fields(fields, defaults, request);
}

Status request_of_line(std::string_view line, const SolveOptions& defaults, SolveRequest& request) {
  LineScratch scratch;
  return request_of_line(line, defaults, scratch, request);
}

}  // namespace dfp
