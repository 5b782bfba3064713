// Univariate polynomial roots: Horner evaluation, Newton's method, products
// and Bairstow's factorisation into quadratic factors.
//
// Descending order (leading coefficient first) for horner, hornerd, nwtn and
// the input of gorn; ascending order (constant first) for the factor table T
// and the products of svpi. pmul serves either order.
#pragma once

namespace dfp {

// p(x) of the descending polynomial a[0..m].
float horner(const float* a, const float* x, int m);
// p'(x) of the descending polynomial a[0..m].
float hornerd(const float* a, const float* x, int m);
// One real root of the descending polynomial a[0..m]; prints "\n\tx=%8.3g\n".
float nwtn(const float* a, float eps, int m);
// c = a * b; returns na + nb - 1. May exchange the operands' contents.
int pmul(float* c, float* a, float* b, int na, int nb);
// Product of count factors of k coefficients; returns its length, -1 on no memory.
int svpi(float* product, const float* factors, int k, int count, int print);
// All m roots of the descending polynomial poly[0..m] as (re, im) pairs.
int gorn(const float* poly, float* roots, float* T, int m);

}  // namespace dfp
