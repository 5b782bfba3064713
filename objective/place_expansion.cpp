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

// The index in the three-variable layout of each entry of the two-variable one.
struct ThreeVariableIndex {
  std::uint8_t of[kMaxLayoutLength];
};

constexpr ThreeVariableIndex make_three_variable_index() {
  ThreeVariableIndex t{};
  for (int j = 0; j < layout_length(kMaxDegree, 2); ++j) {
    const Monomial& m = kLayoutMonomials2[static_cast<std::size_t>(j)];
    t.of[j] = static_cast<std::uint8_t>(monomial_index(3, m.e[0], m.e[1], m.e[2]));
  }
  return t;
}

constexpr ThreeVariableIndex kThreeVariableIndex = make_three_variable_index();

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
  // The loops choose by arithmetic, not by branches: which entries are zero
  // changes from one polynomial to the next, and a guess of the processor's
  // that fails costs more than an entry.
  const int bound = std::clamp(expansion.degree_bound, 0, kMaxDegree);
  const int entries = (bound + 1) * (bound + 2) * (bound + 3) / 6;  // of the three-variable layout
  int last = -1;  // the highest entry with a non-zero coefficient
  bool unplaced = false;
  for (int i = 0; i < entries; ++i) {
    const double c = expansion.coef[static_cast<std::size_t>(i)];
    const float f = static_cast<float>(c);
    const bool nonzero = c != 0;
    unplaced |= nonzero & (!std::isfinite(f) | (f == 0));
    last += (i - last) & -static_cast<int>(nonzero);
  }
  if (unplaced) {
    for (int i = 0; i < entries; ++i) {
      const double c = expansion.coef[static_cast<std::size_t>(i)];
      const float f = static_cast<float>(c);
      if (c != 0 && (!std::isfinite(f) || f == 0)) return unplaceable(i, c, origin);
    }
  }
  // The layout is ordered by degree, so the highest entry has the highest degree.
  const int highest = last < 0 ? 0 : layout_monomial(3, last).degree;
  if (degree != 0 && degree < highest) {
    return failure("the declared degree " + std::to_string(degree) + " is below the degree " +
                   std::to_string(highest) + " of the polynomial");
  }
  // Each entry of the layout from its entry of the three-variable one (the
  // same one when a is 3); a zero is written as +0.
  const int length = a == 3 ? entries : (bound + 1) * (bound + 2) / 2;
  for (int j = 0; j < length; ++j) {
    const auto k = static_cast<std::size_t>(j);
    const double c = expansion.coef[a == 3 ? k : static_cast<std::size_t>(kThreeVariableIndex.of[j])];
    exact[k] = c + 0.0;  // -0 + 0 is +0; every other value is itself
    coef[k] = static_cast<float>(exact[k]);
  }
  std::fill(exact.begin() + length, exact.end(), 0.0);
  std::fill(coef.begin() + length, coef.end(), 0.0f);
  a_out = a;
  n_out = degree != 0 ? degree : (highest < 2 ? 2 : highest);
  return {};
}

}  // namespace dfp
