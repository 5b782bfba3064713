// TEMPORARY: the polynomial type over dfp-solve's expander, until the
// library's own implementation lands. Removed then, with its lines in
// python/CMakeLists.txt.
#include <charconv>
#include <cmath>
#include <string>

#include <dfp/certify.h>
#include <dfp/driver.h>
#include <dfp/polynomial.h>

#include "solve.h"

namespace dfp {

// Expands the text, fits the expansion to a layout, then copies the result. Either stage can fail,
// and its message and position are passed on. A zero in shape is handed on as it is.
Status Polynomial::parse(std::string_view text, Polynomial& out, Shape shape) {
  Expansion expansion;
  SolveError error;
  if (!expand_polynomial(text, expansion, error)) return failure(error.message, error.position);
  SolveProblem p;
  if (!problem_of_expansion(expansion, shape.vars, shape.degree, p, error))
    return failure(error.message, error.position);
  Polynomial q;
  q.a_ = p.a;
  q.n_ = p.n;
  for (int i = 0; i < layout_length(p.n, p.a); ++i) {
    q.exact_[static_cast<std::size_t>(i)] = p.exact[static_cast<std::size_t>(i)];
    q.coef_[static_cast<std::size_t>(i)] = p.coef[static_cast<std::size_t>(i)];
  }
  // Assigned only after both stages have succeeded, so a failed parse leaves the caller's
  // polynomial unchanged. The other two builders keep the same rule.
  out = q;
  return {};
}

// Sums the terms in a provisional layout, then moves the sums to the final one, because the number
// of variables and the degree may be known only after the last term.
Status Polynomial::from_terms(std::span<const Term> terms, Polynomial& out, Shape shape) {
  if (terms.size() > kMaxTerms) return failure("more than 4096 terms");
  // With vars not given, three variables are assumed for now, so that a term in x2 has a place
  // whenever it turns up.
  const int a = shape.vars ? shape.vars : 3;
  std::array<double, kMaxLayoutLength> c{};
  bool x2 = false;
  int degree = 0;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const Term& term = terms[t];
    const int i = monomial_index(a, term.e[0], term.e[1], term.e[2]);
    const int d = term.e[0] + term.e[1] + term.e[2];
    if (i < 0 || (shape.degree && d > shape.degree) || !std::isfinite(term.coef))
      return failure("term " + std::to_string(t) + " is out of range");
    // Equal exponents meet at the same index and add up. A sum that overflows to infinity is
    // caught later by from_layout.
    c[static_cast<std::size_t>(i)] += term.coef;
    // An x2 exponent counts even when its coefficient is 0, whereas the degree below ignores zero
    // terms. Both go by the terms as given: x0^3 and -x0^3 cancel, yet the degree stays 3.
    x2 = x2 || term.e[2] != 0;
    if (term.coef != 0 && d > degree) degree = d;
  }
  const int vars = shape.vars ? shape.vars : (x2 ? 3 : 2);
  const int n = shape.degree ? shape.degree : (degree < 2 ? 2 : degree);
  std::vector<double> layout(static_cast<std::size_t>(layout_length(n, vars)));
  // Looks up each monomial of the final layout by its exponents, since its index may differ
  // between layouts. For x0^2 + 3 x1 with no shape given, the sums lie in the layout of three
  // variables and move to the 6 entries of vars = 2, n = 2. Nothing non-zero is lost: x2 is
  // dropped only if no term has it.
  for (int i = 0; i < layout_length(n, vars); ++i) {
    const Monomial& m = layout_monomial(vars, i);
    layout[static_cast<std::size_t>(i)] = c[static_cast<std::size_t>(monomial_index(a, m.e[0], m.e[1], m.e[2]))];
  }
  return from_layout(layout, vars, n, out);
}

// from_terms ends here too, so its sums get the same range checks as a vector from the caller.
Status Polynomial::from_layout(std::span<const double> coef, int vars, int degree, Polynomial& out) {
  if (!layout_supported(degree, vars)) return failure("vars must be 2 or 3 and degree 1..6");
  if (coef.size() != static_cast<std::size_t>(layout_length(degree, vars)))
    return failure("the coefficient vector has " + std::to_string(coef.size()) + " entries, not " +
                   std::to_string(layout_length(degree, vars)));
  Polynomial q;
  q.a_ = vars;
  q.n_ = degree;
  for (std::size_t i = 0; i < coef.size(); ++i) {
    // The float must stand for the double: 1e39 is beyond the float range and 1e-60 would round to
    // zero, removing a term from the iteration while the exact polynomial keeps it. A true zero is
    // accepted.
    const float r = static_cast<float>(coef[i]);
    if (!std::isfinite(coef[i]) || !std::isfinite(r) || (r == 0 && coef[i] != 0))
      return failure("coefficient " + std::to_string(i) + " is not finite or rounds to zero as a float");
    q.exact_[i] = coef[i];
    q.coef_[i] = r;
  }
  out = q;
  return {};
}

std::span<const double> Polynomial::coefficients() const noexcept {
  return {exact_.data(), static_cast<std::size_t>(layout_length(n_, a_))};
}
std::span<const float> Polynomial::rounded() const noexcept {
  return {coef_.data(), static_cast<std::size_t>(layout_length(n_, a_))};
}

std::vector<Term> Polynomial::terms() const {
  std::vector<Term> out;
  for (int i = 0; i < layout_length(n_, a_); ++i)
    if (exact_[static_cast<std::size_t>(i)] != 0)
      out.push_back(Term{exact_[static_cast<std::size_t>(i)], layout_monomial(a_, i).e});
  return out;
}

// Writes the highest degree first and keeps the layout's order within a degree. A coefficient of 1
// is written out: -3 x0^2 + x1 gives "-3*x0^2 + 1*x1".
std::string Polynomial::text() const {
  std::string s;
  for (int d = n_; d >= 0; --d)
    for (int i = 0; i < layout_length(n_, a_); ++i) {
      const Monomial& m = layout_monomial(a_, i);
      const double c = exact_[static_cast<std::size_t>(i)];
      if (m.degree != d || c == 0) continue;
      char buf[32];
      // to_chars gives the shortest digits that read back as the same double, at most 24
      // characters, so buf is large enough. The sign is left out here because the next line writes
      // it as part of the separator.
      const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(c));
      s += s.empty() ? (c < 0 ? "-" : "") : (c < 0 ? " - " : " + ");
      s.append(buf, r.ptr);
      for (int k = 0; k < a_; ++k)
        if (m.e[static_cast<std::size_t>(k)] > 0) {
          s += "*x" + std::to_string(k);
          if (m.e[static_cast<std::size_t>(k)] > 1) s += "^" + std::to_string(m.e[static_cast<std::size_t>(k)]);
        }
    }
  return s.empty() ? "0" : s;
}

// Values and derivatives use the double coefficients, not the rounded ones.
double Polynomial::value(const double* x) const noexcept { return exact_value(exact_of(exact_.data(), n_, a_), x); }
void Polynomial::gradient(const double* x, double* g) const noexcept {
  exact_gradient(exact_of(exact_.data(), n_, a_), x, g);
}
void Polynomial::hessian(const double* x, double* h) const noexcept {
  exact_hessian(exact_of(exact_.data(), n_, a_), x, h);
}

// Negating both arrays is exact, so each float remains the rounding of its double. A zero becomes
// -0, which terms and text skip just as they skip 0.
Polynomial Polynomial::negated() const {
  Polynomial q = *this;
  for (std::size_t i = 0; i < q.exact_.size(); ++i) {
    q.exact_[i] = -q.exact_[i];
    q.coef_[i] = -q.coef_[i];
  }
  return q;
}

// Hands over both sets of coefficients; has_exact marks the doubles as present.
Problem problem_of(const Polynomial& polynomial) {
  Problem p;
  p.a = polynomial.variables();
  p.n = polynomial.degree();
  p.has_exact = true;
  for (std::size_t i = 0; i < polynomial.coefficients().size(); ++i) {
    p.coef[i] = polynomial.rounded()[i];
    p.exact[i] = polynomial.coefficients()[i];
  }
  return p;
}

RunResult minimise(const Polynomial& polynomial, const RunOptions& options) {
  return minimise(problem_of(polynomial), options);
}

}  // namespace dfp
