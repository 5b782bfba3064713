// The minimisation problem of a coefficient list in the layout's order.
#include <cmath>
#include <string>

#include "solve.h"

namespace dfp {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

}  // namespace

bool problem_of_coefficients(std::string_view list, int vars, int degree, SolveProblem& out,
                             SolveError& error) {
  out = SolveProblem{};
  if (vars == 0 || degree == 0) {
    error = {"a coefficient list needs the number of variables and the degree (--vars and --degree)", -1};
    return false;
  }
  if (vars != 2 && vars != 3) {
    error = {"the number of variables must be 2 or 3", -1};
    return false;
  }
  if (degree < 2 || degree > kMaxDegree) {
    error = {"the degree must be from 2 to " + std::to_string(kMaxDegree), -1};
    return false;
  }
  if (list.size() > kSolveMaxText) {
    error = {"coefficient list longer than " + std::to_string(kSolveMaxText) + " bytes",
             static_cast<std::ptrdiff_t>(kSolveMaxText)};
    return false;
  }
  const int length = layout_length(degree, vars);
  int count = 0;
  std::size_t pos = 0;
  for (;;) {
    while (pos < list.size() && is_separator(list[pos])) ++pos;
    if (pos == list.size()) break;
    const std::size_t start = pos;
    bool negative = false;
    if (list[pos] == '+' || list[pos] == '-') negative = list[pos++] == '-';
    double v = 0;
    if (!read_number(list, pos, v, error)) {
      if (error.message == "expected a number") {
        error.message = "coefficient " + std::to_string(count) + " is not a number";
      }
      out = SolveProblem{};
      return false;
    }
    if (pos < list.size() && !is_separator(list[pos])) {
      error = {"coefficient " + std::to_string(count) + " is followed by text that is not a separator",
               static_cast<std::ptrdiff_t>(pos)};
      out = SolveProblem{};
      return false;
    }
    const float f = static_cast<float>(negative ? -v : v);
    if (!std::isfinite(f)) {
      error = {"coefficient " + std::to_string(count) + " is beyond the range of a float",
               static_cast<std::ptrdiff_t>(start)};
      out = SolveProblem{};
      return false;
    }
    if (f == 0 && v != 0) {
      error = {"coefficient " + std::to_string(count) + " is too small for a float (it would become 0)",
               static_cast<std::ptrdiff_t>(start)};
      out = SolveProblem{};
      return false;
    }
    if (count < length) out.coef[count] = f;
    ++count;
  }
  if (count != length) {
    error = {"the list has " + std::to_string(count) + " coefficient" + (count == 1 ? "" : "s") +
                 "; " + std::to_string(vars) + " variables of degree " + std::to_string(degree) +
                 " need " + std::to_string(length),
             -1};
    out = SolveProblem{};
    return false;
  }
  out.n = degree;
  out.a = vars;
  return true;
}

}  // namespace dfp
