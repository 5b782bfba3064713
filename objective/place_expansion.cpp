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
// one that names no x2 (0 for the others, which a two-variable layout never
// holds: x2 is then named nowhere in the text).
struct TwoVariableIndex {
  std::uint8_t of[kMaxLayoutLength];
};

constexpr TwoVariableIndex make_two_variable_index() {
  TwoVariableIndex t{};
  for (int j = 0; j < layout_length(kMaxDegree, 2); ++j) {
    const Monomial& m = kLayoutMonomials2[static_cast<std::size_t>(j)];
    t.of[monomial_index(3, m.e[0], m.e[1], m.e[2])] = static_cast<std::uint8_t>(j);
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

Status place_terms(const ExpandedTerms& expansion, int vars, int degree, std::string_view origin,
                   std::array<double, kMaxLayoutLength>& exact, std::array<float, kMaxLayoutLength>& coef,
                   int& a_out, int& n_out) {
  if (!shape_fits(vars, degree, true)) return check_shape(vars, degree, true);
  if (vars == 2 && expansion.occurs[2]) {
    return failure("x2 occurs, but the number of variables is 2 (x0 and x1)", expansion.x2_position);
  }
  const int a = vars != 0 ? vars : (expansion.occurs[2] ? 3 : 2);

  // Round each coefficient once; the degree is that of the float polynomial.
  // The coefficients are checked first, so nothing is written on a failure,
  // and in the layout's order, so the first that fails is named.
  const TermList& t = expansion.terms;
  bool unplaced = false;
  for (int i = 0; i < t.count; ++i) {
    const float f = static_cast<float>(t.coef[i]);
    unplaced |= !std::isfinite(f) | (f == 0);
  }
  if (unplaced) {
    for (int i = 0; i < t.count; ++i) {
      const float f = static_cast<float>(t.coef[i]);
      if (!std::isfinite(f) || f == 0) return unplaceable(t.entry[i], t.coef[i], origin);
    }
  }
  // The layout is ordered by degree, so the last term has the highest degree.
  const int highest = t.count == 0 ? 0 : layout_monomial(3, t.entry[t.count - 1]).degree;
  if (degree != 0 && degree < highest) {
    return failure("the declared degree " + std::to_string(degree) + " is below the degree " +
                   std::to_string(highest) + " of the polynomial");
  }
  // Every other entry is +0; a term's coefficient is not zero, so it is
  // written as it is. The zeros go in two runs, the layout's and the rest,
  // of lengths known only here: a fill of the whole array, its length known
  // to the compiler, becomes a string store, slower to start than the
  // library's fill.
  const int length = a == 3 ? kEntriesUpTo[highest] : (highest + 1) * (highest + 2) / 2;
  std::fill(exact.begin(), exact.begin() + length, 0.0);
  std::fill(exact.begin() + length, exact.end(), 0.0);
  std::fill(coef.begin(), coef.begin() + length, 0.0f);
  std::fill(coef.begin() + length, coef.end(), 0.0f);
  for (int i = 0; i < t.count; ++i) {
    const std::size_t k = a == 3 ? t.entry[i] : kTwoVariableIndex.of[t.entry[i]];
    exact[k] = t.coef[i];
    coef[k] = static_cast<float>(t.coef[i]);
  }
  a_out = a;
  n_out = degree != 0 ? degree : (highest < 2 ? 2 : highest);
  return {};
}

Status place_expansion(const Expansion& expansion, int vars, int degree, std::string_view origin,
                       std::array<double, kMaxLayoutLength>& exact, std::array<float, kMaxLayoutLength>& coef,
                       int& a_out, int& n_out) {
  // The dense coefficients as terms: the non-zero ones up to the degree bound,
  // above which none is non-zero.
  ExpandedTerms terms;
  terms.occurs[0] = expansion.occurs[0];
  terms.occurs[1] = expansion.occurs[1];
  terms.occurs[2] = expansion.occurs[2];
  terms.x2_position = expansion.x2_position;
  const int entries = kEntriesUpTo[std::clamp(expansion.degree_bound, 0, kMaxDegree)];
  for (int i = 0; i < entries; ++i) {
    const double c = expansion.coef[static_cast<std::size_t>(i)];
    if (c == 0) continue;
    terms.terms.entry[terms.terms.count] = static_cast<std::uint8_t>(i);
    terms.terms.coef[terms.terms.count] = c;
    ++terms.terms.count;
  }
  return place_terms(terms, vars, degree, origin, exact, coef, a_out, n_out);
}

}  // namespace dfp
