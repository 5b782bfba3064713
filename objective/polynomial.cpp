// The polynomial type: made from an expression, a list of terms or a
// coefficient vector of the layout, and read back in the layout's order.
#include <dfp/polynomial.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "expression.h"

namespace dfp {

// A shape wrong in both parts is reported for its variables, since they are looked at first.
// place_terms calls this with allow_unset true and takes a 0 as a value to derive from the terms;
// place_layout passes false, because a bare list of values can't tell its own shape.
Status check_shape(int vars, int degree, bool allow_unset) {
  if (!vars_fit(vars, allow_unset)) {
    return failure("the number of variables must be 2 or 3");
  }
  if (!degree_fits(degree, allow_unset)) {
    return failure("the degree must be from 1 to " + std::to_string(kMaxDegree));
  }
  return {};
}

// Factors go in the order x0, x1, x2, without those of exponent 0 and without "^1": {2, 0, 1}
// gives "x0^2*x2". Polynomial::text builds its terms from this too, but writes the constant term
// itself, so "the constant" appears only in messages.
std::string monomial_name(const std::array<int, kMaxVariables>& e) {
  std::string name;
  for (int k = 0; k < kMaxVariables; ++k) {
    const int power = e[static_cast<std::size_t>(k)];
    if (power == 0) continue;
    if (!name.empty()) name += '*';
    name += "x" + std::to_string(k);
    if (power != 1) name += "^" + std::to_string(power);
  }
  return name.empty() ? "the constant" : name;
}

// The origin " after expansion" follows the printed value in place_terms' messages, since a
// coefficient there may be a sum or product that the text nowhere spells out.
Status parse_into(std::string_view text, int vars, int degree, std::array<double, kMaxLayoutLength>& exact,
                  std::array<float, kMaxLayoutLength>& coef, int& a, int& n) {
  ExpandedTerms expansion;
  if (Status s = expand_terms(text, expansion); !s) return s;
  // place_terms sets every entry, and nothing on a failure.
  return place_terms(expansion, vars, degree, " after expansion", exact, coef, a, n);
}

Status parse_terminated(std::string_view text, int vars, int degree, std::array<double, kMaxLayoutLength>& exact,
                        std::array<float, kMaxLayoutLength>& coef, int& a, int& n) {
  ExpandedTerms expansion;
  if (Status s = expand_terminated(text, expansion); !s) return s;
  return place_terms(expansion, vars, degree, " after expansion", exact, coef, a, n);
}

// The members of out are passed directly, without a temporary, which relies on a failure leaving
// them untouched.
Status Polynomial::parse(std::string_view text, Polynomial& out, Shape shape) {
  return parse_into(text, shape.vars, shape.degree, out.exact_, out.coef_, out.a_, out.n_);
}

// Terms are added up in list order, so duplicates of a monomial merge. Failures found in the loop
// carry the index of the term as their position, and out is assigned only once everything has
// succeeded.
Status Polynomial::from_terms(std::span<const Term> terms, Polynomial& out, Shape shape) {
  if (terms.size() > kMaxTerms) {
    return failure("more than " + std::to_string(kMaxTerms) + " terms", static_cast<std::ptrdiff_t>(kMaxTerms));
  }
  Expansion sum;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const Term& term = terms[t];
    const auto at = static_cast<std::ptrdiff_t>(t);
    const std::string which = "term " + std::to_string(t);
    for (int k = 0; k < kMaxVariables; ++k) {
      if (term.e[static_cast<std::size_t>(k)] < 0) {
        return failure(which + " has the negative exponent " + std::to_string(term.e[static_cast<std::size_t>(k)]) +
                           " of x" + std::to_string(k),
                       at);
      }
      if (term.e[static_cast<std::size_t>(k)] > kMaxDegree) {
        return failure(which + " has the exponent " + std::to_string(term.e[static_cast<std::size_t>(k)]) + " of x" +
                           std::to_string(k) + ", above " + std::to_string(kMaxDegree),
                       at);
      }
    }
    // Each exponent has passed alone, but their sum may still be too high: {4, 3, 0} has degree 7.
    // The index is that of the three-variable layout even when shape.vars is 2; place_terms maps
    // it later.
    const int index = monomial_index(3, term.e[0], term.e[1], term.e[2]);
    if (index < 0) {
      return failure(which + ", " + monomial_name(term.e) + ", has the degree " +
                         std::to_string(term.e[0] + term.e[1] + term.e[2]) + ", above " + std::to_string(kMaxDegree),
                     at);
    }
    // Judged term by term, before summing: two terms above the declared degree are refused even if
    // they would cancel, while one with coefficient 0 passes.
    if (shape.degree != 0 && term.e[0] + term.e[1] + term.e[2] > shape.degree && term.coef != 0) {
      return failure(which + ", " + monomial_name(term.e) + ", is above the declared degree " +
                         std::to_string(shape.degree),
                     at);
    }
    // A term with coefficient 0 still counts as naming x2, so with the number of variables unset
    // it makes the layout a three-variable one.
    if (term.e[2] != 0) {
      if (shape.vars == 2) {
        return failure(which + ", " + monomial_name(term.e) + ", names x2, but the number of variables is 2", at);
      }
      if (!sum.occurs[2]) sum.x2_position = at;
      sum.occurs[2] = true;
    }
    if (!std::isfinite(term.coef)) return failure(which + ", " + monomial_name(term.e) + ", is not finite", at);
    double& c = sum.coef[static_cast<std::size_t>(index)];
    c = c + term.coef;
    // The running sum is tested at every step: 1e308 twice on one monomial fails at the second
    // term, even if a later -1e308 would bring it back into range.
    if (!std::isfinite(c)) {
      return failure("the coefficient of " + monomial_name(term.e) + " overflows at term " + std::to_string(t), at);
    }
  }
  Polynomial p;
  if (Status s = place_expansion(sum, shape.vars, shape.degree, "", p.exact_, p.coef_, p.a_, p.n_); !s) return s;
  out = p;
  return {};
}

// Values are written before they are judged, so a failure can leave exact and coef partly
// overwritten, with a and n unchanged. A caller that must keep its old contents passes
// temporaries, as from_layout does.
Status place_layout(std::span<const double> values, int vars, int degree, std::array<double, kMaxLayoutLength>& exact,
                    std::array<float, kMaxLayoutLength>& coef, int& a, int& n) {
  if (Status s = check_shape(vars, degree, false); !s) return s;
  const int length = layout_length(degree, vars);
  if (values.size() != static_cast<std::size_t>(length)) {
    const std::size_t count = values.size();
    return failure("the list has " + std::to_string(count) + " coefficient" + (count == 1 ? "" : "s") + "; " +
                   std::to_string(vars) + " variables of degree " + std::to_string(degree) + " need " +
                   std::to_string(length));
  }
  // Every value placed and its fitness gathered without a branch; a line's
  // faults are rare, so the first is looked for only when there is one.
  bool fits = true;
  for (std::size_t k = 0; k < static_cast<std::size_t>(length); ++k) {
    const double v = values[k];
    const float f = static_cast<float>(v);
    exact[k] = v;
    coef[k] = f;
    // The first test is false for infinity and for NaN, which compares false with everything. The
    // second rejects a value lost in rounding, such as 1e-50, but accepts a true 0.
    fits &= (std::fabs(f) <= std::numeric_limits<float>::max()) & ((f != 0) | (v == 0));
  }
  for (int i = 0; !fits && i < length; ++i) {
    const double v = values[static_cast<std::size_t>(i)];
    const float f = static_cast<float>(v);
    // Tested on the double first: an infinite or NaN value also gives a non-finite float and would
    // otherwise be reported as out of range.
    if (!std::isfinite(v)) return failure("coefficient " + std::to_string(i) + " is not finite", i);
    if (!std::isfinite(f)) return failure("coefficient " + std::to_string(i) + " is beyond the range of a float", i);
    if (f == 0 && v != 0) {
      return failure("coefficient " + std::to_string(i) + " is too small for a float (it would become 0)", i);
    }
  }
  // Clears whatever a longer layout left behind in reused arrays.
  std::fill(exact.begin() + length, exact.end(), 0.0);
  std::fill(coef.begin() + length, coef.end(), 0.0f);
  a = vars;
  n = degree;
  return {};
}

Status Polynomial::from_layout(std::span<const double> coef, int vars, int degree, Polynomial& out) {
  Polynomial p;
  if (Status s = place_layout(coef, vars, degree, p.exact_, p.coef_, p.a_, p.n_); !s) return s;
  out = p;
  return {};
}

// A view into this object, cut to the layout in use; it must not outlive the polynomial.
std::span<const double> Polynomial::coefficients() const noexcept {
  return {exact_.data(), static_cast<std::size_t>(layout_length(n_, a_))};
}

std::span<const float> Polynomial::rounded() const noexcept {
  return {coef_.data(), static_cast<std::size_t>(layout_length(n_, a_))};
}

// Lowest degree first, as the layout is ordered; the zero polynomial gives an empty list. The
// shape isn't carried along: from_terms without a Shape derives it again from the terms, so a
// declared degree above the highest term is lost.
std::vector<Term> Polynomial::terms() const {
  std::vector<Term> out;
  for (int i = 0; i < layout_length(n_, a_); ++i) {
    const double c = exact_[static_cast<std::size_t>(i)];
    if (c != 0) out.push_back(Term{c, layout_monomial(a_, i).e});
  }
  return out;
}

// Starting from a copy keeps the shape and the zero entries. Rounding to float is symmetric in
// sign, so flipping both arrays keeps coef_ the rounding of exact_.
Polynomial Polynomial::negated() const {
  Polynomial p = *this;
  for (int i = 0; i < layout_length(n_, a_); ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (exact_[k] == 0) continue;  // no -0 entries: equal polynomials compare equal
    p.exact_[k] = -exact_[k];
    p.coef_[k] = -coef_[k];
  }
  return p;
}

}  // namespace dfp
