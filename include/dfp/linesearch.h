// Exact line search: the line polynomial F(x + s*d) - F(x) and the step.
//
// The objective along the line through the point x in the direction d is a
// polynomial in the step variable s, the line polynomial. alxm builds the part
// that comes from the leading entries of every degree block of the coefficient
// vector, alyzm the part that comes from the sub-blocks; alfm adds the two,
// differentiates and steps to the nearest stationary point on the side of -d.
//
// Polynomials in s are float arrays in ascending order (entry i is the
// coefficient of s^i). The point-direction vector holds the point in slots
// 0..a-1 and the direction in slots 3..3+a-1 (offset 3 whatever a is).
//
// A value v is negligible when |v| <= 0.001 (see negligible() in objective.h);
// a coordinate pair (x_t, d_t) is negligible when both members are, and the
// line is a zero line when every pair t = 0..a-1 is negligible.
#pragma once

#include <cstddef>

#include <dfp/objective.h>

namespace dfp {

// The point-direction vector: the point in slots 0..a-1, the direction (then
// the step) from slot kDirectionOffset on, whatever a is.
constexpr int kPointDirectionSlots = 12;
constexpr int kDirectionOffset = 3;

// Every polynomial of the line search lives in an array of this many floats.
constexpr std::size_t kLineArray = 20;

// True when every coordinate pair (x[t], x[t + kDirectionOffset]), t = 0..a-1,
// is negligible.
// requires: x is a point-direction vector.
inline bool zero_line(const float* x, int a) {
  for (int t = 0; t < a; ++t) {
    if (!negligible(x[t]) || !negligible(x[t + kDirectionOffset])) return false;
  }
  return true;
}

// The power (u + v*s)^k in ascending order, built by k multiplications by
// (u + v*s), one float store per coefficient per pass.
//
// requires: pair[0] = u, pair[1] = v; r has room for k + 2 floats; k >= 0.
// ensures:  k = 0: r[0] = 1 whatever the pair (the empty product), nothing else
//           written. k >= 1 and the pair not negligible: r[0..k] holds the
//           power and r[k + 1] = 0. k >= 1 and the pair negligible:
//           r[0..k] = 0 (the zero polynomial), r[k + 1] untouched.
// returns:  the degree of the result: k for a pair that is not negligible, 0 for
//           a negligible pair and for k = 0. -1 after printing
//           "\n\t no memory for b in alxk\n" when its work array cannot be
//           obtained, r untouched; -1 for k < 0, printing, reading, writing and
//           allocating nothing.
int alxk(float* r, const float* pair, int k);

// The powers (u + v*s)^j, j = 0..k, of one coordinate pair, formed once by
// alxk's multiplications, so a line search need not repeat them per power.
// Row j holds r[0..j + 1] as alxk(r, pair, j) leaves an r that was all zero
// (1 for j = 0; the zero polynomial for a negligible pair), degree[j] what it
// returns. A ladder obtains no work memory and prints nothing.
constexpr int kPowerRow = kMaxDegree + 2;
struct PowerLadder {
  float row[kDegreeTableSize][kPowerRow];
  int degree[kDegreeTableSize];
};

// requires: 0 <= k <= kMaxDegree.
// ensures:  rows and degrees 0..k of ladder filled as stated above.
void alxk_ladder(PowerLadder* ladder, float u, float v, int k);

// alxk with the power read from a ladder: the same work array, obtained the
// same way, and the same message when it cannot be had.
// requires: ladder filled for 0..k; r null or with room for k + 2 floats.
// ensures:  r[0..k + 1] = row k of the ladder (with r null the caller reads
//           the row itself); r untouched on failure.
// returns:  degree[k]; -1 after printing "\n\t no memory for b in alxk\n"
//           when the work array cannot be obtained; -1 for k < 0, printing,
//           writing and allocating nothing.
int alxk_from_ladder(float* r, const PowerLadder& ladder, int k);

// The product P = X * Y of two ascending polynomials of na and nb coefficients.
// Every P[s] is summed as a float, term by term, with the longer factor's index
// ascending for s below the length of the longer factor and descending above.
//
// requires: na >= 1, nb >= 1; P has room for na + nb - 1 floats and shares no
//           storage with X or Y; when nb > na, X has room for nb floats and Y
//           holds at least na.
// ensures:  P[0..na + nb - 2] holds the product. When nb > na the two factors
//           are exchanged in place first: X[0..nb - 1] comes back holding the
//           old Y and Y[0..na - 1] the old X (P serves as the scratch).
//           na < 1 or nb < 1: nothing is read or written.
void pmulx(float* P, float* X, float* Y, int na, int nb);

// The line polynomial of the leading entries: the sum over D = 1..n of
// (x0 + d0*s)^(D-1) * sum_{t<a} coef[lq[D-1] + t] * (x_t + d_t*s), folded by
// Horner's scheme in x0 + d0*s from the highest degree down.
//
// requires: coef has layout_length(n, a) entries; x is a point-direction
//           vector; r has room for n + 1 floats.
// ensures:  r[0..n] holds the polynomial (for a zero line r[0] = 0 alone and the
//           vector is not read); prints "\n\tp/p alxm: d[%u]=" with the
//           returned degree, then r[0..degree] with "%8.3g " each, no newline.
// returns:  n, or 0 for a zero line. -1 after printing
//           "\n\t no memory for b, nk, lq in alxm\n" when a work array cannot be
//           obtained (nothing else printed, r untouched). -1 for an unsupported
//           layout (a not 2 or 3, n outside 1..6), printing, reading, writing
//           and allocating nothing.
int alxm(float* r, const float* coef, const float* x, int n, int a);

// The line polynomial of the sub-blocks (every monomial of degree 2..n whose
// exponent of x0 is below D - 1), added into h. A negligible coordinate pair
// has only zero powers, and a sub-block whose accumulated coefficients are all
// negligible contributes nothing.
//
// requires: coef has layout_length(n, a) entries; x is a point-direction
//           vector; h has room for n + 1 floats and holds zeros (the terms are
//           added to what it holds).
// ensures:  each contributing sub-block term of degree D is added into
//           h[0..D]; h[0] = 0 for a zero line (the vector is not read) and
//           h[0] = 1 when no sub-block contributed; other entries untouched.
//           A power whose alxk call cannot obtain work memory is the zero
//           polynomial (alxk's message is printed and the work goes on).
//           Prints "\n\tp/p alyzm: Вектор d[%u]=" with R, then h[0..R] with
//           "%8.3g " each, no newline.
// returns:  R, the degree of the last sub-block term added (the degree of the
//           sum), 0 when none was added. -1 after printing
//           "\n\t no memory for b, d  in fmx1\n" when a work array cannot be
//           obtained (nothing else printed, h untouched). -1 for an unsupported
//           layout, printing, reading, writing and allocating nothing.
int alyzm(float* h, const float* coef, const float* x, int n, int a);

// The step al of the exact line search: the point moves to x - al*d, so a
// stationary point of the line polynomial P at s = -al is reached by al.
// The derivative P' is taken at its true degree m (zero leading coefficients
// dropped). m = 1: al = P'0 / P'1, whatever its sign. m >= 2: the roots of P'
// come from gorn, and al is the smallest -re over the roots with
// |im| < 1e-5 (in double) and re < 0, both strict; 0 when there is none.
//
// requires: coef has layout_length(n, a) entries; x is a point-direction
//           vector.
// ensures:  prints the traces of alxm, alyzm and, for m >= 2, gorn; nothing of
//           its own except its allocation-failure message. A builder that
//           cannot obtain work memory leaves its part of P zero.
// returns:  the step; 0 when P' is constant (n = 1, or every coefficient above
//           the constant is 0) and when gorn cannot obtain its work memory.
//           -1 after printing "\n\t no memory for e or h in alfm\n" when a work
//           array cannot be obtained (nothing else printed). 0 for an
//           unsupported layout, printing, reading and allocating nothing.
float alfm(const float* coef, const float* x, int n, int a);
// The same step; *factorisations grows by one when gorn is called.
float alfm(const float* coef, const float* x, int n, int a, long* factorisations);

// The step alfm takes, formed in double for runs that print no trace: the
// line polynomial by Horner's scheme on power series in s (every product one
// by a linear factor), its derivative at its true degree (a leading
// coefficient within 64 roundings of the magnitudes it is summed from counts
// as zero), and the nearest sign change of P' on the side of -d, found in
// double (first_sign_change). No negligible-value rule applies, nothing is
// printed, no work memory is obtained and gorn is not called, so the step
// agrees with alfm's to about float precision, not bit for bit; where gorn's
// roots are inaccurate it is the better step.
// requires: coef has layout_length(n, a) entries; x is a point-direction
//           vector.
// returns:  m = 1: P'0 / P'1, whatever its sign; m >= 2: the least al > 0
//           with P'(-al) = 0 where P' changes sign, 0 when there is none; 0
//           when P' is constant or the layout is unsupported.
float line_step(const float* coef, const float* x, int n, int a);

}  // namespace dfp
