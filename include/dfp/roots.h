// Univariate polynomial roots: Horner evaluation, Newton's method, products
// and Bairstow's factorisation into quadratic factors.
//
// A polynomial of degree m is m + 1 floats with its degree (or its number of
// coefficients, where so stated) passed beside it. Descending order (leading
// coefficient first) for horner, hornerd, nwtn and the input of gorn;
// ascending order (constant first) for the factor table T and the products of
// svpi. pmul serves either order. Every value is stored as a float; each
// expression is formed in double and rounded when stored. first_sign_change
// (at the end) works in double throughout.
#pragma once

namespace dfp {

// Value of a polynomial by Horner's scheme.
//
// requires: a[0..m] in descending order, m >= 0; x points to the point (only read).
// returns:  p(x), each Horner step rounded to float; a[0] when m = 0. A value
//           beyond the float range comes out infinite.
float horner(const float* a, const float* x, int m);

// Value of the derivative of a polynomial by Horner's scheme.
//
// requires: a[0..m] in descending order, m >= 0; x points to the point (only read).
// returns:  p'(x), starting from m * a[0] and rounding each step to float;
//           0 when m = 0 and a[0] when m = 1.
float hornerd(const float* a, const float* x, int m);

// One real root of a polynomial by Newton's method from x = 0.5.
//
// requires: a[0..m] finite, in descending order, a[0] != 0, m >= 1.
// ensures:  prints "\n\tx=%8.3g\n" with the value returned.
// returns:  for odd m always a real root: p vanishes or changes sign within
//           eps * max(1, |x|) of the value returned (within adjacent floats
//           when the fallback was needed). For even m a real root when one is
//           found, otherwise the visited point of least |p|; always finite.
//
// The iteration makes plain Newton steps x -= h * p(x) / p'(x) with h = 1 and
// ends when |h * dx| <= eps. After 30 passes a pass that does not lower |p|
// halves h (never restored), which breaks the cycles Newton's method can fall
// into. It also ends at p(x) = 0, at p'(x) = 0 (no step is formed), at a
// non-finite quotient or point, and after 100 passes. When h was halved the
// point is polished by up to three plain Newton steps, each kept only if it
// lowers |p|. The point is then checked; if it is not a root to within the
// tolerance above, bisection of [-B, B], B = 2 (1 + max |a_i / a_0|), where p
// has opposite signs for odd m, finds one down to adjacent floats. With
// eps >= 1 no step is made and 0.5 is returned when it passes the check.
float nwtn(const float* a, float eps, int m);

// Product of two polynomials, c[k] = sum of a[i] * b[k - i].
//
// requires: na, nb >= 1; c has room for na + nb - 1 floats and shares no
//           storage with a or b; when nb > na, a has room for nb floats.
// ensures:  c[0 .. na + nb - 2] holds the product, each added term rounded to
//           float. When nb > na the contents of a and b are exchanged (a then
//           holds the nb values of b, b the na values of a).
// returns:  na + nb - 1, the number of coefficients of the product.
int pmul(float* c, float* a, float* b, int na, int nb);

// Product of a list of factors, optionally listed in the trace.
//
// requires: factors holds count factors of k coefficients each, factor j at
//           factors[j*k .. j*k + k - 1]; k <= 20 and the product has at most
//           20 coefficients (k = 3: count <= 9); product has room for it.
//           Neither limit is checked.
// ensures:  product[0 .. n-1] holds the product of factors 0 .. count-1
//           (factor 0 alone when count <= 1). With print = 1 each coefficient
//           is printed with "%7.3g" and a newline after every sixth, a space
//           after every other (no newline after a shorter last line); any
//           other print value prints nothing.
// returns:  n = k + (count - 1) * (k - 1) (k when count <= 1), or -1 when its
//           two work arrays cannot be had: then "\n\tno memory for c, d in
//           svpi\n" is printed, nothing else, and product is left as it was.
int svpi(float* product, const float* factors, int k, int count, int print);

// All m roots of a real polynomial by Bairstow's method.
//
// requires: poly[0..m] finite, in descending order, poly[0] != 0 (only read);
//           2 <= m <= 19; roots has room for 2m floats, T for 3 * ceil(m/2).
// ensures:  roots[0 .. 2m-1] holds m (real, imaginary) pairs: pairs 2k and 2k+1
//           the roots of triple k of T (real pair: (u - v, 0), (u + v, 0);
//           complex pair: (u, v), (u, -v)); for odd m pair m-1 the Newton
//           root with imaginary part 0. T holds the factors x^2 + p x + q as
//           ascending triples (q, p, 1), the last quadratic in triple
//           floor(m/2) - 1, and for odd m the linear factor x - r as (-r, 1, 0)
//           in triple floor(m/2). Entries beyond these are not touched. The
//           trace shows the normalised polynomial, the Newton root (odd m),
//           the table T and the product of the quadratic factors (by svpi).
//           Every value written is finite.
// returns:  +1 when every factor search converged and the polynomial ended in
//           the caller's orientation; -1 when it ended reversed; 0 when some
//           factor search ended at its step bound (its factor is then the
//           last trial factor, not a converged one). -1 also when the work
//           memory cannot be had: then "\n no memory for  e or f in gorn\n" is
//           printed, nothing else, and roots and T are left as they were.
//           The two meanings of -1 cannot be told apart; no caller may rely on
//           doing so (the roots are valid after a reversed run, untouched
//           after a failed allocation).
//
// For odd m the Newton root r is divided out by synthetic division. Forward
// division (w'_i = r w'_(i-1) + w_i) multiplies rounding errors by |r| at each
// step and would spoil the coefficients of roots smaller than r; backward
// division from the constant term (w'_(m-1) = -w_m / r,
// w'_(i-1) = (w'_i - w_i) / r) divides them by |r|. Each quotient coefficient
// is taken from the one with the smaller running error bound (forward on a
// tie), so for r the smallest root the division is forward throughout.
//
// A factor search starts from the last three coefficients (the first three
// when |w_(n-2)| <= 1e-5) and ends when both corrections are within 1e-5.
// After 50 steps without convergence the working polynomial is reversed (its
// roots become their reciprocals, factors are then stored inverted), after 50
// more it is reversed back. After these 100 steps the search restarts once
// from a quadratic whose roots r e^(+-it) lie on the circle where the product
// of the roots puts them, r = |w_n|^(1/n) (|w_j|^(1/j) for the last non-zero
// w_j when w_n = 0), p = -2r cos t, q = r^2, with t the one of the angles
// (k + 1/2) pi/8, k = 0..7, where |w(r e^(it))| is least. 100 steps after that
// it ends with the current p and q and the quotient of that factor. A search
// thus makes at most 200 steps; the absolute 1e-5 test cannot be met in float
// once |p| or |q| exceeds about 100, and then the bound ends the search.
//
// Guards, so that no infinity or not-a-number arises from a finite input:
//  - D = 0 in a step: when the trial factor already divides exactly (zero
//    remainder) the search has converged; otherwise no correction is formed
//    and the trial factor moves to the root circle as for the restart, at
//    the next angle in the order of |w| at each D = 0 (the step counts to
//    the bound).
//  - w_n = 0 at a reversal (a zero root would go to infinity), or a reversed
//    coefficient beyond the float range: the reversal is not made, the
//    orientation stays and the count of 50 starts again.
//  - q = 0 when a factor is stored inverted (a root at infinity for the
//    caller): 1/q is stored as the largest float, p/q as the largest float of
//    the sign of p (0 when p = 0).
//  - in the quadratic formula, when d = u^2 - q lies beyond the float range
//    its square root is taken from the double value of d.
//  - any stored value beyond the float range is held at the largest float of
//    its sign instead of becoming infinite.
int gorn(const float* poly, float* roots, float* T, int m);

}  // namespace dfp

namespace dfp {

// ---------------------------------------------------------------------------
// In double: the first sign change on the positive side

// The highest degree first_sign_change takes.
constexpr int kMaxSignChangeDegree = 5;

// The least t > 0 at which c[0] + c[1] t + ... + c[m] t^m (ascending, in
// double) changes sign, to about double precision: isolated between the
// positive stationary points, which are found the same way, and pinned by
// Newton's method kept inside the bracket. A root of even multiplicity (no
// sign change) is passed over. When c[0] = 0 the side of t = 0 is the sign of
// the lowest non-zero coefficient.
// requires: 1 <= m <= kMaxSignChangeDegree, c[m] != 0, finite coefficients.
// returns:  the root; 0 when there is none, or when a requirement fails.
double first_sign_change(const double* c, int m);

}  // namespace dfp
