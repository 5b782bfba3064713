// alyzm: the line polynomial of the sub-blocks of every degree block.
#include <dfp/linesearch.h>
#include <dfp/platform.h>

namespace dfp {

namespace {
// The evaluation routine prints the same text on the same failure.
constexpr auto kNoMemory = cp1251(u8"\n\t no memory for b, d  in fmx1\n");
constexpr auto kTrace = cp1251(u8"\n\tp/p alyzm: Вектор d[%u]=");

// (x[slot] + x[slot + 3]*s)^k into r through the pair array. r[0..k + 1] is
// cleared first, so a power whose work memory could not be had reads as the
// zero polynomial rather than as whatever the array held before.
void power_of(float* r, float* pair, const float* x, int slot, int k) {
  for (int i = 0; i <= k + 1; ++i) r[i] = 0.0f;
  pair[0] = x[slot];
  pair[1] = x[slot + kDirectionOffset];
  alxk(r, pair, k);
}
}  // namespace

int alyzm(float* h, const float* coef, const float* x, int n, int a) {
  if (!layout_supported(n, a)) return -1;
  const std::size_t size = static_cast<std::size_t>(n) + 2;
  WorkArray<float> sub(size);      // one sub-block, without the power of x0
  WorkArray<float> term(size);     // power of pair 1; then the sub-block term
  WorkArray<float> power(size);    // power of pair 2; then the power of pair 0
  WorkArray<float> product(size);  // product of the two powers of one entry
  WorkArray<float> pair(3);        // (u, v) handed to alxk
  WorkArray<int> nk(kDegreeTableSize);
  WorkArray<int> lq(kDegreeTableSize);
  if (!sub || !term || !power || !product || !pair || !nk || !lq) {
    trace("%s", kNoMemory.c_str());
    return -1;
  }
  degree_tables(n, a, nk.data(), lq.data());

  int R = 0;
  if (zero_line(x, a)) {
    h[0] = 0.0f;
  } else {
    for (int D = 2; D <= n; ++D) {
      const int i = D - 1;
      for (int s = 1; s <= i; ++s) {
        const int e = D - 1 - s;  // exponent of x0
        const int start = lq[i] + nk[s];
        const int entries = a == 3 ? s + 2 : 1;
        for (int j = 0; j <= s + 1; ++j) sub[j] = 0.0f;

        // Entry t holds x0^e * x1^p * x2^t with p = s + 1 - t.
        for (int t = 0; t < entries; ++t) {
          const float c = coef[start + t];
          const int p = s + 1 - t;
          if (p > 0) {
            power_of(term.data(), pair.data(), x, 1, p);
          } else {
            term[0] = 1.0f;
          }
          if (t > 0) power_of(power.data(), pair.data(), x, 2, t);
          if (t == 0) {
            for (int j = 0; j <= p; ++j) product[j] = term[j];
          } else if (p == 0) {
            for (int j = 0; j <= t; ++j) product[j] = power[j];
          } else {
            pmulx(product.data(), term.data(), power.data(), p + 1, t + 1);
          }
          for (int j = 0; j <= s + 1; ++j) sub[j] = float(double(product[j]) * c + sub[j]);
        }

        bool contributes = false;
        for (int j = 0; j <= s + 1; ++j) contributes = contributes || !negligible(sub[j]);
        if (!contributes) continue;

        if (e > 0) {
          power_of(power.data(), pair.data(), x, 0, e);
          pmulx(term.data(), sub.data(), power.data(), s + 2, e + 1);
        } else {
          for (int j = 0; j <= s + 1; ++j) term[j] = sub[j];
        }
        R = D;
        for (int j = 0; j <= R; ++j) h[j] = float(double(h[j]) + term[j]);
      }
    }
    if (R == 0) h[0] = 1.0f;
  }

  trace(kTrace.c_str(), static_cast<unsigned>(R));
  for (int j = 0; j <= R; ++j) trace("%8.3g ", double(h[j]));
  return R;
}

}  // namespace dfp
