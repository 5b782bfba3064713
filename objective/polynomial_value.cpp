// F, its gradient and its Hessian in double from the double coefficients.
#include <dfp/polynomial.h>

namespace dfp {

namespace {

// pw[k][e] = x[k]^e for e = 0..n, by repeated multiplication.
using Powers = std::array<std::array<double, kDegreeTableSize>, kMaxVariables>;

Powers powers_of(const double* x, int a, int n) {
  Powers pw{};
  for (int k = 0; k < kMaxVariables; ++k) {
    auto& row = pw[static_cast<std::size_t>(k)];
    // Set without looking at x, so a zero coordinate still gives x^0 = 1 and constant terms
    // survive at the origin.
    row[0] = 1;
    // Entries of x past the first a are not read; their power 0 is still 1, so a monomial with
    // exponent 0 there keeps its value.
    const double v = k < a ? x[k] : 0.0;
    for (int e = 1; e <= n; ++e) row[static_cast<std::size_t>(e)] = row[static_cast<std::size_t>(e - 1)] * v;
  }
  return pw;
}

// The monomial m differentiated by d[k] times in each variable k (d[k] <= 2),
// at the point of pw, without its coefficient.
double derivative(const Monomial& m, const std::array<int, kMaxVariables>& d, const Powers& pw) {
  double v = 1;
  for (int k = 0; k < kMaxVariables; ++k) {
    const int e = m.e[static_cast<std::size_t>(k)], times = d[static_cast<std::size_t>(k)];
    // Must come before the lookup below, where e - times would be a negative index.
    if (e < times) return 0;
    // Builds the factor e (e - 1) ...: for e = 3 and times = 2 it is 3 * 2 = 6, and the power left
    // is x^1, giving 6x.
    for (int t = 0; t < times; ++t) v = v * (e - t);
    v = v * pw[static_cast<std::size_t>(k)][static_cast<std::size_t>(e - times)];
  }
  return v;
}

}  // namespace

double Polynomial::value(const double* x) const noexcept {
  const Powers pw = powers_of(x, a_, n_);
  double f = 0;
  for (int i = 0; i < layout_length(n_, a_); ++i) {
    f = f + exact_[static_cast<std::size_t>(i)] * derivative(layout_monomial(a_, i), {0, 0, 0}, pw);
  }
  return f;
}

void Polynomial::gradient(const double* x, double* g) const noexcept {
  const Powers pw = powers_of(x, a_, n_);
  for (int k = 0; k < a_; ++k) {
    std::array<int, kMaxVariables> d{};
    d[static_cast<std::size_t>(k)] = 1;
    double s = 0;
    for (int i = 0; i < layout_length(n_, a_); ++i) {
      s = s + exact_[static_cast<std::size_t>(i)] * derivative(layout_monomial(a_, i), d, pw);
    }
    g[k] = s;
  }
}

void Polynomial::hessian(const double* x, double* h) const noexcept {
  const Powers pw = powers_of(x, a_, n_);
  for (int j = 0; j < a_; ++j) {
    for (int k = j; k < a_; ++k) {
      std::array<int, kMaxVariables> d{};
      // Two increments rather than assignments: j == k gives order 2 in one variable, j != k order
      // 1 in each of two.
      ++d[static_cast<std::size_t>(j)];
      ++d[static_cast<std::size_t>(k)];
      double s = 0;
      for (int i = 0; i < layout_length(n_, a_); ++i) {
        s = s + exact_[static_cast<std::size_t>(i)] * derivative(layout_monomial(a_, i), d, pw);
      }
      // Only k >= j is computed; symmetry fills the other half of the a_ by a_ array, and on the
      // diagonal both writes hit the same entry.
      h[j * a_ + k] = s;
      h[k * a_ + j] = s;
    }
  }
}

}  // namespace dfp
