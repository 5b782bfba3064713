// pmulx: the product of two ascending polynomials in the step variable.
#include <dfp/linesearch.h>

namespace dfp {

// The product pmul forms, by the same exchange rule and order of terms; only
// the count, which the caller knows, is not returned. Each coefficient is
// summed in a local float, stored once: the same roundings as summing it in
// P[s], without a store and a load per term.
void pmulx(float* P, float* X, float* Y, int na, int nb) {
  if (na < 1 || nb < 1) return;
  if (nb > na) {  // X the longer factor; P is the scratch of the exchange
    for (int i = 0; i < na; ++i) P[i] = X[i];
    for (int i = 0; i < nb; ++i) X[i] = Y[i];
    for (int i = 0; i < na; ++i) Y[i] = P[i];
    const int t = na;
    na = nb;
    nb = t;
  }
  const float* const a = X;
  const float* const b = Y;
  const int L = na + nb - 1;
  for (int k = 0; k < nb; ++k) {
    float c = 0.0f;
    for (int i = 0; i <= k; ++i) c = float(c + double(a[i]) * b[k - i]);
    P[k] = c;
  }
  for (int k = nb; k < na; ++k) {
    float c = 0.0f;
    for (int i = k - nb + 1; i <= k; ++i) c = float(c + double(a[i]) * b[k - i]);
    P[k] = c;
  }
  for (int k = na; k < L; ++k) {
    float c = 0.0f;
    for (int i = na - 1; i >= k - nb + 1; --i) c = float(c + double(a[i]) * b[k - i]);
    P[k] = c;
  }
}

}  // namespace dfp
