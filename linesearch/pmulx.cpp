// pmulx: the product of two ascending polynomials in the step variable.
#include "linesearch.h"

namespace dfp {

void pmulx(float* P, float* X, float* Y, int na, int nb) {
  if (na < 1 || nb < 1) return;

  // The longer factor goes first; P is the scratch for the exchange.
  if (nb > na) {
    for (int i = 0; i < na; ++i) P[i] = X[i];
    for (int i = 0; i < nb; ++i) X[i] = Y[i];
    for (int i = 0; i < na; ++i) Y[i] = P[i];
    const int longer = nb;
    nb = na;
    na = longer;
  }

  const int length = na + nb - 1;
  for (int s = 0; s < length; ++s) P[s] = 0.0f;

  for (int s = 0; s < nb; ++s) {
    for (int i = 0; i <= s; ++i) P[s] = float(double(X[i]) * Y[s - i] + P[s]);
  }
  for (int s = nb; s < na; ++s) {
    for (int i = s - nb + 1; i <= s; ++i) P[s] = float(double(X[i]) * Y[s - i] + P[s]);
  }
  for (int s = na; s < length; ++s) {
    for (int i = na - 1; i >= s - nb + 1; --i) P[s] = float(double(X[i]) * Y[s - i] + P[s]);
  }
}

}  // namespace dfp
