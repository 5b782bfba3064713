// The minimisation problem of an expanded polynomial.
#include <cmath>
#include <cstdio>
#include <string>

#include "solve.h"

namespace dfp {

namespace {

// "x0^2*x1", "x2", or "the constant" for the empty monomial.
std::string monomial_name(int e0, int e1, int e2) {
  std::string name;
  const int e[3] = {e0, e1, e2};
  for (int k = 0; k < 3; ++k) {
    if (e[k] == 0) continue;
    if (!name.empty()) name += '*';
    name += "x" + std::to_string(k);
    if (e[k] > 1) name += "^" + std::to_string(e[k]);
  }
  return name.empty() ? "the constant" : name;
}

// Nine significant digits, enough to tell any two floats apart; the longest such text fits in the
// 32 bytes.
std::string printed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

}  // namespace

// A vars or degree of 0 means not given, and is then derived from the expansion; a given one is
// checked against it.
bool problem_of_expansion(const Expansion& expansion, int vars, int degree, SolveProblem& out,
                          SolveError& error) {
  out = SolveProblem{};
  if (!check_shape(vars, degree, true, error)) return false;
  if (vars == 2 && expansion.occurs[2]) {
    error = {"x2 occurs, but the number of variables is 2 (x0 and x1)", expansion.x2_position};
    return false;
  }
  const int a = vars != 0 ? vars : (expansion.occurs[2] ? 3 : 2);

  // Round each coefficient once; the degree is that of the float polynomial.
  int highest = 0;
  // Degrees rise from the outside in, so highest = d needs no comparison. For d = 2 the order is
  // x0^2, x0*x1, x0*x2, x1^2, x1*x2, x2^2.
  for (int d = 0; d <= kMaxDegree; ++d) {
    for (int e0 = d; e0 >= 0; --e0) {
      for (int e2 = 0; e2 <= d - e0; ++e2) {
        const int e1 = d - e0 - e2;
        // The expansion is indexed as three variables whatever a is; the writes below re-index for
        // a.
        const double c = expansion.coef[monomial_index(3, e0, e1, e2)];
        if (c == 0) continue;
        const float f = static_cast<float>(c);
        // A finite double such as 1e39 becomes infinite as a float.
        if (!std::isfinite(f)) {
          error = {"the coefficient of " + monomial_name(e0, e1, e2) + " is " + printed(c) +
                       " after expansion, beyond the range of a float",
                   -1};
          return false;
        }
        // c is non-zero here, so a zero f, as from 1e-50, would silently drop the term.
        if (f == 0) {
          error = {"the coefficient of " + monomial_name(e0, e1, e2) + " is " + printed(c) +
                       " after expansion, too small for a float (it would become 0)",
                   -1};
          return false;
        }
        // x2 cannot have a non-zero coefficient here unless it occurs, and then a is 3.
        out.coef[monomial_index(a, e0, e1, e2)] = f;
        out.exact[monomial_index(a, e0, e1, e2)] = c;
        highest = d;
      }
    }
  }
  if (degree != 0 && degree < highest) {
    error = {"the declared degree " + std::to_string(degree) + " is below the degree " +
                 std::to_string(highest) + " of the polynomial",
             -1};
    out = SolveProblem{};
    return false;
  }
  out.a = a;
  // A declared degree above highest is kept; without one, a constant or linear polynomial gets 2.
  out.n = degree != 0 ? degree : (highest < 2 ? 2 : highest);
  return true;
}

}  // namespace dfp
