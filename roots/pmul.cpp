// Product of two polynomials given by their coefficients in the same order.
#include <dfp/roots.h>

namespace dfp {

int pmul(float* c, float* a, float* b, int na, int nb) {
  const int L = na + nb - 1;

  // Make a the longer operand; c serves as the scratch space of the exchange,
  // so the caller's two arrays come back with their contents exchanged.
  if (nb > na) {
    for (int i = 0; i < na; ++i) c[i] = a[i];
    for (int i = 0; i < nb; ++i) a[i] = b[i];
    for (int i = 0; i < na; ++i) b[i] = c[i];
    const int t = na;
    na = nb;
    nb = t;
  }

  for (int k = 0; k < L; ++k) c[k] = 0.0f;
  for (int k = 0; k < nb; ++k)
    for (int i = 0; i <= k; ++i) c[k] = float(c[k] + double(a[i]) * b[k - i]);
  for (int k = nb; k < na; ++k)
    for (int i = k - nb + 1; i <= k; ++i) c[k] = float(c[k] + double(a[i]) * b[k - i]);
  for (int k = na; k < L; ++k)
    for (int i = na - 1; i >= k - nb + 1; --i) c[k] = float(c[k] + double(a[i]) * b[k - i]);
  return L;
}

}  // namespace dfp
