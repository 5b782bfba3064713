// pmulx: the product of two ascending polynomials in the step variable.
#include <array>
#include <utility>

#include <dfp/linesearch.h>

namespace dfp {

namespace {

// The product of a (na coefficients) and b (nb <= na), each coefficient
// summed in a local float and stored once. With na and nb template
// arguments every loop has constant bounds and is unrolled.
template <int na_fixed = 0, int nb_fixed = 0>
void product(float* P, const float* a, const float* b, int na_given, int nb_given) {
  const int na = na_fixed > 0 ? na_fixed : na_given;
  const int nb = nb_fixed > 0 ? nb_fixed : nb_given;
  const int L = na + nb - 1;
#pragma GCC unroll 8
  for (int k = 0; k < nb; ++k) {
    float c = 0.0f;
#pragma GCC unroll 8
    for (int i = 0; i <= k; ++i) c = float(c + double(a[i]) * b[k - i]);
    P[k] = c;
  }
#pragma GCC unroll 8
  for (int k = nb; k < na; ++k) {
    float c = 0.0f;
#pragma GCC unroll 8
    for (int i = k - nb + 1; i <= k; ++i) c = float(c + double(a[i]) * b[k - i]);
    P[k] = c;
  }
#pragma GCC unroll 8
  for (int k = na; k < L; ++k) {
    float c = 0.0f;
#pragma GCC unroll 8
    for (int i = na - 1; i >= k - nb + 1; --i) c = float(c + double(a[i]) * b[k - i]);
    P[k] = c;
  }
}

// Factors up to kPowerRow coefficients, the lengths the line builders use,
// have their own unrolled loops.
using Product = void (*)(float*, const float*, const float*, int, int);
template <std::size_t... I>
constexpr auto products(std::index_sequence<I...>) {
  return std::array<Product, sizeof...(I)>{&product<int(I) / kPowerRow + 1, int(I) % kPowerRow + 1>...};
}
constexpr auto kProducts = products(std::make_index_sequence<kPowerRow * kPowerRow>{});

}  // namespace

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
  if (na <= kPowerRow) kProducts[(na - 1) * kPowerRow + (nb - 1)](P, X, Y, na, nb);
  else product(P, X, Y, na, nb);
}

}  // namespace dfp
