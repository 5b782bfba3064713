// An expanded polynomial placed in the coefficient vector of its layout.
#include <algorithm>
#include <cmath>
#include <cstdint>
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

// The index in the two-variable layout of each entry of the three-variable
// one without x2 (0 for the others).
struct TwoVariableIndex {
  std::uint8_t of[kMaxLayoutLength];
};

constexpr TwoVariableIndex make_two_variable_index() {
  TwoVariableIndex t{};
  for (int i = 0; i < kMaxLayoutLength; ++i) {
    const Monomial& m = kLayoutMonomials3[static_cast<std::size_t>(i)];
    const int k = monomial_index(2, m.e[0], m.e[1], m.e[2]);
    t.of[i] = static_cast<std::uint8_t>(k < 0 ? 0 : k);
  }
  return t;
}

constexpr TwoVariableIndex kTwoVariableIndex = make_two_variable_index();

// The failure for the coefficient c of entry i, which is no float or rounds to 0.
[[gnu::cold, gnu::noinline]] Status unplaceable(int i, double c, std::string_view origin) {
  const std::string name = monomial_name(layout_monomial(3, i).e);
  if (static_cast<float>(c) != 0) {
    return failure("the coefficient of " + name + " is " + printed(c) + std::string(origin) +
                   ", beyond the range of a float");
  }
  return failure("the coefficient of " + name + " is " + printed(c) + std::string(origin) +
                 ", too small for a float (it would become 0)");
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
  // The coefficients are checked first, so nothing is written on a failure.
  const int bound = std::clamp(expansion.degree_bound, 0, kMaxDegree);
  const int entries = (bound + 1) * (bound + 2) * (bound + 3) / 6;  // of the three-variable layout
  int last = -1;  // the highest entry with a non-zero coefficient
  for (int i = 0; i < entries; ++i) {
    const double c = expansion.coef[static_cast<std::size_t>(i)];
    if (c == 0) continue;
    const float f = static_cast<float>(c);
    if (!std::isfinite(f) || f == 0) return unplaceable(i, c, origin);
    last = i;
  }
  // The layout is ordered by degree, so the highest entry has the highest degree.
  const int highest = last < 0 ? 0 : layout_monomial(3, last).degree;
  if (degree != 0 && degree < highest) {
    return failure("the declared degree " + std::to_string(degree) + " is below the degree " +
                   std::to_string(highest) + " of the polynomial");
  }
  if (a == 3) {
    for (int i = 0; i < entries; ++i) {
      const auto k = static_cast<std::size_t>(i);
      const double c = expansion.coef[k];
      exact[k] = c != 0 ? c : 0.0;
      coef[k] = static_cast<float>(exact[k]);
    }
    std::fill(exact.begin() + entries, exact.end(), 0.0);
    std::fill(coef.begin() + entries, coef.end(), 0.0f);
  } else {
    exact.fill(0.0);
    coef.fill(0.0f);
    for (int i = 0; i < entries; ++i) {
      const double c = expansion.coef[static_cast<std::size_t>(i)];
      if (c == 0) continue;
      // x2 has no non-zero coefficient here: it does not occur when a is 2.
      const auto k = static_cast<std::size_t>(kTwoVariableIndex.of[i]);
      exact[k] = c;
      coef[k] = static_cast<float>(c);
    }
  }
  a_out = a;
  n_out = degree != 0 ? degree : (highest < 2 ? 2 : highest);
  return {};
}

}  // namespace dfp
