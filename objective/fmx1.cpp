// The objective and its partial derivatives, term by term from the layout.
#include <limits>

#include <dfp/objective.h>
#include <dfp/platform.h>

namespace dfp {

namespace {

constexpr char kNoMemory[] = "\n\t no memory for b, d  in fmx1\n";

// Orders of differentiation in x0, x1, x2 for each selector: the selector is
// the index of the monomial whose variables F is differentiated by.
struct Orders {
  int o0, o1, o2;
};
constexpr Orders kOrders3[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0},
                               {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 1, 1}, {0, 0, 2}};
constexpr Orders kOrders2[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {1, 1, 0}, {0, 2, 0}};

// The factor that differentiating x^e o times brings down: e, e(e-1) or 1.
constexpr int brought_down(int e, int o) { return o == 0 ? 1 : o == 1 ? e : e * (e - 1); }

// Guarded powers P(x_k, e) for e = 0..n, each formed once per call.
struct PowerTable {
  float p[3][kDegreeTableSize];
  PowerTable(const float* x, int n, int a) {
    for (int k = 0; k < a; ++k) guarded_powers(x[k], n, p[k]);
  }
  float operator()(int k, int e) const { return p[k][e]; }
};

// Every entry of the blocks of degree 2..n that is not a leading entry.
// Sub-block s of the block with counter i holds x0^(i-s) x1^(s+1-t) x2^t;
// entries whose differentiated exponents are too small are not visited.
// a is a template argument so that each layout gets its own loops.
template <int a>
float subblock_pass(const float* coef, const PowerTable& P, int n, Orders o, const int* nk, const int* lq) {
  float total = 0;
  for (int i = 1 + o.o0; i <= n - 1; ++i) {
    float block = 0;
    for (int s = 1; s <= i - o.o0; ++s) {
      const int e0 = i - s;
      float sub = 0;
      if constexpr (a == 3) {
        for (int t = o.o2; t <= s + 1 - o.o1; ++t) {
          const int e1 = s + 1 - t, e2 = t;
          const int w = brought_down(e0, o.o0) * brought_down(e1, o.o1) * brought_down(e2, o.o2);
          const double term = double(w) * coef[lq[i] + nk[s] + t] *
                              P(1, e1 - o.o1) * P(2, e2 - o.o2);
          sub = float(term + sub);
        }
      } else {
        const int e1 = s + 1;
        const int w = brought_down(e0, o.o0) * brought_down(e1, o.o1);
        sub = float(double(w) * coef[lq[i] + nk[s]] * P(1, e1 - o.o1) + sub);
      }
      block = float(double(P(0, e0 - o.o0)) * sub + block);
    }
    total = float(double(total) + block);
  }
  return total;
}

// The leading entries x0^(j+1), x0^j x1, x0^j x2 of the blocks of degree
// j+1, for the selectors 0..2a. Each block contributes P(x0, q) times the dot
// product of its scaled leading coefficients d with the point.
float leading_pass(const float* coef, const float* x, const PowerTable& P, int n, int a, int sel,
                   const int* lq, float* d) {
  int j_first = 0;
  if (sel >= 1 && sel <= a) j_first = 1;
  if (sel > a) j_first = 2;
  float total = 0;
  for (int j = j_first; j <= n - 1; ++j) {
    const float* c = coef + lq[j];
    int q = j;
    for (int k = 0; k < a; ++k) d[k] = 0;
    if (sel == 0) {
      for (int k = 0; k < a; ++k) d[k] = c[k];
    } else if (sel == 1) {
      q = j - 1;
      d[0] = float(double(j + 1) * c[0]);
      for (int k = 1; k < a; ++k) d[k] = float(double(j) * c[k]);
    } else if (sel <= a) {
      q = j - 1;
      d[0] = c[sel - 1];
    } else if (sel == a + 1) {
      q = j - 2;
      d[0] = float(double(j + 1) * c[0] * j);
      for (int k = 1; k < a; ++k) d[k] = float(double(j - 1) * c[k] * j);
    } else {  // a+2: d/dx0 dx1, a+3: d/dx0 dx2, from c x0^j x_k
      q = j - 2;
      d[0] = float(double(j) * c[sel - a - 1]);
    }
    float dot = 0;
    for (int k = 0; k < a; ++k) dot = float(double(d[k]) * x[k] + dot);
    total = float(double(P(0, q)) * dot + total);
  }
  return total;
}

// The selected quantity with the work arrays in hand.
float evaluate(const float* coef, const float* x, int n, int a, int sel, int* nk, int* lq, float* d) {
  degree_tables(n, a, nk, lq);
  const Orders orders = a == 3 ? kOrders3[sel] : kOrders2[sel];
  const PowerTable powers(x, n, a);

  float v = a == 3 ? subblock_pass<3>(coef, powers, n, orders, nk, lq)
                   : subblock_pass<2>(coef, powers, n, orders, nk, lq);
  if (sel <= 2 * a) {
    // The monomial the selector names differentiates to the constant f; for
    // n = 1 a second-derivative monomial lies past the vector and is 0.
    const double f = sel == a + 1 ? 2.0 : 1.0;
    const float named = sel < lq[n] ? coef[sel] : 0.0f;
    v = float(double(v) + f * named);
    v = float(double(v) + leading_pass(coef, x, powers, n, a, sel, lq, d));
  }
  return v;
}

bool selector_supported(int n, int a, int sel) {
  return layout_supported(n, a) && sel >= 0 && sel < (a == 3 ? 10 : 6);
}

}  // namespace

float fmx1(const float* coef, const float* x, int n, int a, int sel) {
  if (!selector_supported(n, a, sel)) return std::numeric_limits<float>::quiet_NaN();
  WorkArray<int> nk(kDegreeTableSize), lq(kDegreeTableSize);
  WorkArray<float> d(9);
  if (!nk || !lq || !d) {
    trace("%s", kNoMemory);
    return 0;
  }
  return evaluate(coef, x, n, a, sel, nk.data(), lq.data(), d.data());
}

float objective_at(const float* coef, const float* x, int n, int a) {
  if (!layout_supported(n, a)) return std::numeric_limits<float>::quiet_NaN();
  int nk[kDegreeTableSize] = {}, lq[kDegreeTableSize] = {};
  float d[9] = {};
  return evaluate(coef, x, n, a, 0, nk, lq, d);
}

}  // namespace dfp
