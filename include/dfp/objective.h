// Polynomial objective: the coefficient layout, F and its partial derivatives.
//
// A polynomial of total degree n (1..6) in a (2 or 3) variables is a flat
// float vector: entry 0 the constant, then one block per degree D = 1..n in
// graded lexicographic order with x0 > x1 > x2. Neither a nor n is stored in
// the vector; both travel beside it.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace dfp {

constexpr int kMaxDegree = 6;
constexpr int kMaxVariables = 3;
constexpr int kDegreeTableSize = kMaxDegree + 1;

// True for the layouts the system handles: a = 2 or 3 and 1 <= n <= 6.
constexpr bool layout_supported(int n, int a) {
  return (a == 2 || a == 3) && n >= 1 && n <= kMaxDegree;
}

// Number of coefficients of the layout, lq[n]: (n+1)(n+2)/2 for a = 2,
// (n+1)(n+2)(n+3)/6 for a = 3; 0 for an unsupported layout.
constexpr int layout_length(int n, int a) {
  if (!layout_supported(n, a)) return 0;
  return a == 3 ? (n + 1) * (n + 2) * (n + 3) / 6 : (n + 1) * (n + 2) / 2;
}

// The longest coefficient vector: a = 3, n = 6.
constexpr int kMaxLayoutLength = layout_length(kMaxDegree, kMaxVariables);

// Index of the monomial x0^e0 x1^e1 x2^e2 in the layout of a variables.
// requires: nothing.
// returns:  the index, below layout_length(e0 + e1 + e2, a); -1 for a monomial
//           outside every layout of a variables: a not 2 or 3, a negative
//           exponent, a total degree above kMaxDegree, or e2 != 0 when a = 2.
//           A caller with a degree n also checks the index against
//           layout_length(n, a).
constexpr int monomial_index(int a, int e0, int e1, int e2) {
  const int d = e0 + e1 + e2;
  if ((a != 2 && a != 3) || e0 < 0 || e1 < 0 || e2 < 0 || d > kMaxDegree || (a == 2 && e2 != 0)) return -1;
  if (a == 3) {
    const int r = e1 + e2;
    return d * (d + 1) * (d + 2) / 6 + r * (r + 1) / 2 + e2;
  }
  return d * (d + 1) / 2 + e1;
}

// monomial_index without its checks, for the inner loops of evaluations.
// requires: a is 2 or 3, every exponent >= 0, e0 + e1 + e2 <= kMaxDegree, e2 = 0 when a = 2.
inline int layout_index(int a, int e0, int e1, int e2) {
  static constexpr int kTriangle[kMaxDegree + 1] = {0, 1, 3, 6, 10, 15, 21};
  static constexpr int kTetrahedron[kMaxDegree + 1] = {0, 1, 4, 10, 20, 35, 56};
  const int d = e0 + e1 + e2;
  return a == 3 ? kTetrahedron[d] + kTriangle[e1 + e2] + e2 : kTriangle[d] + e1;
}

// The monomial at an index of the layout: the inverse of monomial_index.
struct Monomial {
  std::array<int, kMaxVariables> e{};  // exponents of x0, x1, x2 (e[2] = 0 when a = 2)
  int degree = 0;                      // e[0] + e[1] + e[2]
};

// The monomials of the layout of a variables (2 or 3) up to kMaxDegree, in
// storage order: entry i is the monomial whose monomial_index is i. The one
// enumeration of the layout; every other place reads it.
constexpr std::array<Monomial, kMaxLayoutLength> make_layout_monomials(int a) {
  std::array<Monomial, kMaxLayoutLength> out{};
  int i = 0;
  for (int d = 0; d <= kMaxDegree; ++d)
    for (int e0 = d; e0 >= 0; --e0)
      for (int e1 = d - e0; e1 >= 0; --e1) {
        const int e2 = d - e0 - e1;
        if (a == 2 && e2 != 0) continue;
        out[i++] = Monomial{{e0, e1, e2}, d};
      }
  return out;
}
inline constexpr std::array<Monomial, kMaxLayoutLength> kLayoutMonomials2 = make_layout_monomials(2);
inline constexpr std::array<Monomial, kMaxLayoutLength> kLayoutMonomials3 = make_layout_monomials(3);

// The monomial at index i of the layout of a variables.
// requires: a is 2 or 3; 0 <= i < layout_length(kMaxDegree, a).
constexpr const Monomial& layout_monomial(int a, int i) {
  return a == 3 ? kLayoutMonomials3[static_cast<std::size_t>(i)] : kLayoutMonomials2[static_cast<std::size_t>(i)];
}

// The degree tables of the layout. nk[i] counts the monomials of degree
// exactly i, lq[i] those of degree at most i, so degree block D occupies
// indices lq[D-1] .. lq[D]-1 and sub-block s of the block with counter i
// (degree i+1) begins at lq[i] + nk[s].
// requires: nk, lq have kDegreeTableSize entries; 0 <= n <= 6.
// ensures:  entries 0..n filled; entries above n untouched.
void degree_tables(int n, int a, int* nk, int* lq);

// A value is negligible when |v| <= 0.001 (the float widened to double, a
// strict test against the double constant): the guarded power and the line
// builders treat such a coordinate as zero.
constexpr double kNegligible = 0.001;
inline bool negligible(float v) { return !(std::fabs(static_cast<double>(v)) > kNegligible); }

// Guarded power: t^e rounded to float, 0 when t is negligible and e >= 1,
// and 1 for e = 0 whatever t is (the empty product).
float guarded_power(float t, int e);

// The guarded powers of one value: out[e] = guarded_power(t, e) for e = 0..n.
// requires: 0 <= n <= 6; out has room for n + 1 floats.
void guarded_powers(float t, int n, float* out);

// F or one of its partial derivatives at x (slots 0..a-1 read), chosen by sel,
// the index of the monomial whose variables F is differentiated by:
//   a = 3: 0 F; 1,2,3 dF/dx0, dF/dx1, dF/dx2; 4 d2F/dx0^2; 5 d2F/dx0dx1;
//          6 d2F/dx0dx2; 7 d2F/dx1^2; 8 d2F/dx1dx2; 9 d2F/dx2^2.
//   a = 2: 0 F; 1,2 dF/dx0, dF/dx1; 3 d2F/dx0^2; 4 d2F/dx0dx1; 5 d2F/dx1^2.
// requires: coef has layout_length(n, a) entries.
// returns:  the value as a float; 0 after printing
//           "\n\t no memory for b, d  in fmx1\n" when work memory fails;
//           NaN, printing nothing and reading nothing, for an unsupported
//           layout or a selector outside the list above.
float fmx1(const float* coef, const float* x, int n, int a, int sel);

// F at x, the same value as fmx1(coef, x, n, a, 0), formed without work memory
// and without any trace: for checks that must neither fail nor print.
// returns:  NaN for an unsupported layout.
float objective_at(const float* coef, const float* x, int n, int a);

// F and, when g is not null, its gradient at x, in double by nested Horner
// schemes (no guarded power: a small coordinate counts as it is), without
// work memory or trace. The evaluation of a run nobody watches.
// requires: coef has layout_length(n, a) entries; g null or room for a.
// returns:  F; NaN for an unsupported layout (g untouched).
double value_and_gradient(const float* coef, const float* x, int n, int a, double* g);

// Gradient: g[i] = fmx1(coef, x, n, a, i + 1) for i = 0..a-1, then prints
// "\n\t    Градиент f(x) =" and each component with "%9.4g ", and a newline.
// requires: g has room for a floats. An unsupported layout leaves g alone
// and prints nothing.
void grad(float* g, const float* coef, const float* x, int n, int a);

}  // namespace dfp
