// An expanded polynomial placed in the coefficient vector of its layout.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "expression.h"

namespace dfp {

namespace {

std::string printed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

}  // namespace

Status place_expansion(const Expansion& expansion, int vars, int degree, std::string_view origin,
                       std::array<double, kMaxLayoutLength>& exact, std::array<float, kMaxLayoutLength>& coef,
                       int& a_out, int& n_out) {
  if (Status shape = check_shape(vars, degree, true); !shape) return shape;
  if (vars == 2 && expansion.occurs[2]) {
    return failure("x2 occurs, but the number of variables is 2 (x0 and x1)", expansion.x2_position);
  }
  const int a = vars != 0 ? vars : (expansion.occurs[2] ? 3 : 2);

  // Round each coefficient once; the degree is that of the float polynomial.
  std::array<double, kMaxLayoutLength> placed_exact{};
  std::array<float, kMaxLayoutLength> placed{};
  int highest = 0;
  const int bound = std::clamp(expansion.degree_bound, 0, kMaxDegree);
  const int entries = (bound + 1) * (bound + 2) * (bound + 3) / 6;  // of the three-variable layout
  for (int i = 0; i < entries; ++i) {
    const double c = expansion.coef[static_cast<std::size_t>(i)];
    if (c == 0) continue;
    const Monomial& m = layout_monomial(3, i);
    const float f = static_cast<float>(c);
    if (!std::isfinite(f)) {
      return failure("the coefficient of " + monomial_name(m.e) + " is " + printed(c) + std::string(origin) +
                     ", beyond the range of a float");
    }
    if (f == 0) {
      return failure("the coefficient of " + monomial_name(m.e) + " is " + printed(c) + std::string(origin) +
                     ", too small for a float (it would become 0)");
    }
    // x2 cannot have a non-zero coefficient here unless it occurs, and then a is 3.
    const auto k = static_cast<std::size_t>(monomial_index(a, m.e[0], m.e[1], m.e[2]));
    placed[k] = f;
    placed_exact[k] = c;
    if (m.degree > highest) highest = m.degree;
  }
  if (degree != 0 && degree < highest) {
    return failure("the declared degree " + std::to_string(degree) + " is below the degree " +
                   std::to_string(highest) + " of the polynomial");
  }
  exact = placed_exact;
  coef = placed;
  a_out = a;
  n_out = degree != 0 ? degree : (highest < 2 ? 2 : highest);
  return {};
}

}  // namespace dfp
