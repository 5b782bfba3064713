// alyzm: the line polynomial of the sub-blocks of every degree block.
#include <dfp/linesearch.h>
#include <dfp/platform.h>

#include "platform/work_memory.h"
#include "platform/trace.h"
#include "ladder_power.h"

namespace dfp {

namespace {
// The evaluation routine prints the same text on the same failure.
constexpr auto kNoMemory = cp1251(u8"\n\t no memory for b, d  in fmx1\n");
constexpr auto kTrace = cp1251(u8"\n\tp/p alyzm: Вектор d[%u]=");

// The zero polynomial in r[0..k + 1]: a power whose work memory could not be
// had, rather than whatever the array held before.
void clear(float* r, int k) {
  for (int i = 0; i <= k + 1; ++i) r[i] = 0.0f;
}

// (x[slot] + x[slot + kDirectionOffset]*s)^k into r[0..k + 1], read from the slot's ladder
// through alxk's work array; the zero polynomial when that cannot be had.
void power_of(float* r, const PowerLadder& ladder, int k) {
  if (detail::power_from_ladder(r, ladder, k) < 0) clear(r, k);
}

// The products (x1 + d1*s)^p * (x2 + d2*s)^t for p, t >= 1, p + t <= n, each
// formed by pmulx from the two ladder rows at its first use in a line search.
class EntryProducts {
 public:
  // The product of rows p and t, from the table or formed now.
  const float* get(const PowerLadder& x1, const PowerLadder& x2, int p, int t) {
    float* out = product_[p][t];
    if (!formed_[p][t]) {
      float a[kPowerRow], b[kPowerRow];
      for (int j = 0; j < kPowerRow; ++j) {
        a[j] = x1.row[p][j];
        b[j] = x2.row[t][j];
      }
      pmulx(out, a, b, p + 1, t + 1);
      formed_[p][t] = true;
    }
    return out;
  }

 private:
  float product_[kDegreeTableSize][kDegreeTableSize][kPowerRow];
  bool formed_[kDegreeTableSize][kDegreeTableSize] = {};
};
}  // namespace

int alyzm(float* h, const float* coef, const float* x, int n, int a) {
  if (!layout_supported(n, a)) return -1;
  const std::size_t size = static_cast<std::size_t>(n) + 2;
  WorkArray<float> sub(size);      // one sub-block, without the power of x0
  WorkArray<float> term(size);     // power of pair 1; then the sub-block term
  WorkArray<float> power(size);    // power of pair 2; then the power of pair 0
  WorkArray<float> product(size);  // product of the two powers of one entry
  WorkArray<float> pair(3);        // alxk's pair; held for the order of the allocations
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
    // Every power of every pair, formed once for this line.
    PowerLadder ladders[3];
    for (int slot = 0; slot < a; ++slot) alxk_ladder(&ladders[slot], x[slot], x[slot + kDirectionOffset], n);
    EntryProducts products;
    for (int D = 2; D <= n; ++D) {
      const int i = D - 1;
      for (int s = 1; s <= i; ++s) {
        const int e = D - 1 - s;  // exponent of x0
        const int start = lq[i] + nk[s];
        const int entries = a == 3 ? s + 2 : 1;
        // The sub-block is summed in a local array, which no power or
        // product can alias, and stored to its work array once.
        float sum[kPowerRow] = {};

        // Entry t holds x0^e * x1^p * x2^t with p = s + 1 - t. Each power
        // is read from its ladder once alxk's work memory is had; a power
        // without it is the zero polynomial, and its product is formed from
        // the work arrays as pmulx always formed it.
        for (int t = 0; t < entries; ++t) {
          const float c = coef[start + t];
          const int p = s + 1 - t;
          const float* one = term.data();   // power of pair 1
          const float* two = power.data();  // power of pair 2
          bool tabled = true;
          if (p > 0) {
            if (detail::power_from_ladder(nullptr, ladders[1], p) >= 0) {
              one = ladders[1].row[p];
            } else {
              clear(term.data(), p);
              tabled = false;
            }
          } else {
            term[0] = 1.0f;
          }
          if (t > 0) {
            if (detail::power_from_ladder(nullptr, ladders[2], t) >= 0) {
              two = ladders[2].row[t];
            } else {
              clear(power.data(), t);
              tabled = false;
            }
          }
          const float* entry = product.data();
          if (t == 0) {
            entry = one;
          } else if (p == 0) {
            entry = two;
          } else if (tabled) {
            entry = products.get(ladders[1], ladders[2], p, t);
          } else {
            for (int j = 0; j <= p + 1; ++j) term[j] = one[j];
            for (int j = 0; j <= t + 1; ++j) power[j] = two[j];
            pmulx(product.data(), term.data(), power.data(), p + 1, t + 1);
          }
          for (int j = 0; j <= s + 1; ++j) sum[j] = float(double(entry[j]) * c + sum[j]);
        }
        for (int j = 0; j <= s + 1; ++j) sub[j] = sum[j];

        bool contributes = false;
        for (int j = 0; j <= s + 1; ++j) contributes = contributes || !negligible(sub[j]);
        if (!contributes) continue;

        if (e > 0) {
          power_of(power.data(), ladders[0], e);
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
