// Fuzz target: any bytes as an expression, as a coefficient list, as a batch
// line and, split at newlines, as the arguments of dfp-solve. Besides the sanitizers' checks it
// traps when a result breaks its contract, or when the expression's two
// readings differ.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "solve.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void check_error(std::string_view text, const dfp::Status& error) {
  require(!error.message.empty());
  require(error.position >= -1 && error.position <= static_cast<std::ptrdiff_t>(text.size()));
  const std::string shown = dfp::format_input_error("input", text, error);
  require(!shown.empty() && shown.back() == '\n');
}

void check_problem(const dfp::Problem& p) {
  require((p.a == 2 || p.a == 3) && p.n >= 1 && p.n <= dfp::kMaxDegree && p.has_exact);
  const int length = dfp::layout_length(p.n, p.a);
  for (int i = 0; i < dfp::kMaxLayoutLength; ++i) {
    require(std::isfinite(p.coef[i]) && std::isfinite(p.exact[i]));
    require(i < length || (p.coef[i] == 0 && p.exact[i] == 0));
    require(p.coef[i] == static_cast<float>(p.exact[i]));
  }
}

// Parsed, a text reads back from its canonical text to the same polynomial.
void expression(std::string_view text) {
  for (int vars : {0, 2, 3}) {
    dfp::Polynomial p;
    const dfp::Status status = dfp::Polynomial::parse(text, p, dfp::Shape{vars, 0});
    if (!status) {
      check_error(text, status);
      continue;
    }
    check_problem(dfp::problem_of(p));
    dfp::Polynomial back;
    require(dfp::Polynomial::parse(p.text(), back, dfp::Shape{p.variables(), p.degree()}).ok());
    require(back == p);
  }
}

// The same terms, bit for bit, and the same variables named.
void require_same(const dfp::ExpandedTerms& a, const dfp::ExpandedTerms& b) {
  require(a.terms.count == b.terms.count);
  for (int i = 0; i < a.terms.count; ++i) {
    require(a.terms.entry[i] == b.terms.entry[i]);
    require(std::bit_cast<std::uint64_t>(a.terms.coef[i]) == std::bit_cast<std::uint64_t>(b.terms.coef[i]));
  }
  for (int k = 0; k < dfp::kMaxVariables; ++k) require(a.occurs[k] == b.occurs[k]);
  require(a.x2_position == b.x2_position);
}

// Where the quick reading of an expression answers, the descent reads the
// same text to the same terms, bit for bit, and the same variables named.
void quick_agrees(std::string_view text) {
  dfp::ExpandedTerms quick, descent;
  if (!dfp::expand_quickly(text, quick)) return;
  require(dfp::expand_by_descent(text, descent).ok());
  require_same(quick, descent);
}

// Text read where it lies (a string's NUL after it), as a request reads its
// expression, and text read from a copy: the same fault, or the same terms.
void in_place_agrees(std::string_view text) {
  const std::string owned(text);
  dfp::ExpandedTerms copied, in_place;
  const dfp::Status a = dfp::expand_terms(text, copied);
  const dfp::Status b = dfp::expand_terminated(owned, in_place);
  require(a.message == b.message && a.position == b.position);
  if (!a.ok()) return;
  require_same(copied, in_place);
}

void coefficients(std::string_view text) {
  for (int vars : {2, 3}) {
    dfp::Problem p;
    const dfp::Status error = dfp::problem_of_coefficients(text, vars, 2, p);
    if (error) check_problem(p);
    else check_error(text, error);
  }
}

void batch_line(std::string_view text) {
  dfp::SolveOptions defaults;
  dfp::SolveRequest request;
  const dfp::Status error = dfp::request_of_line(text, defaults, request);
  if (!error) {
    check_error(text, error);
    return;
  }
  check_problem(request.problem);
  require(request.eps > 0 && std::isfinite(request.eps));
  require(request.start_count == request.problem.a);
  for (float s : request.start) require(std::isfinite(s));
}

void arguments(std::string_view text) {
  std::vector<std::string> args{"dfp-solve"};
  std::size_t start = 0;
  for (std::size_t k = 0; k <= text.size() && args.size() < 64; ++k) {
    if (k == text.size() || text[k] == '\n') {
      args.emplace_back(text.substr(start, k - start));
      start = k + 1;
    }
  }
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  dfp::SolveOptions options;
  std::string message;
  if (!dfp::parse_solve_options(static_cast<int>(argv.size()), argv.data(), options, message)) {
    require(!message.empty());
    return;
  }
  require(options.eps > 0 && std::isfinite(options.eps));
  require(options.start_count == 0 || options.start_count == 2 || options.start_count == 3);
  require(options.max_steps >= 0 && options.max_steps <= dfp::kMaxStepBound);
  require(options.jobs >= 0 && options.jobs <= dfp::kMaxJobs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  expression(text);
  quick_agrees(text);
  in_place_agrees(text);
  coefficients(text);
  batch_line(text);
  arguments(text);
  return 0;
}
