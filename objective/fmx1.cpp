// The objective and its partial derivatives, term by term from the layout.
#include <array>
#include <limits>
#include <utility>

#include <dfp/objective.h>
#include <dfp/platform.h>

#include "platform/work_memory.h"
#include "platform/trace.h"
#include "evaluation.h"

namespace dfp {

namespace {

constexpr char kNoMemory[] = "\n\t no memory for b, d  in fmx1\n";
constexpr int kSelectors3 = 10;  // selectors of a = 3: F, 3 first, 6 second derivatives
constexpr int kSelectors2 = 6;   // selectors of a = 2: F, 2 first, 3 second derivatives
constexpr int kLeadingWork = 9;  // floats of the work array d

constexpr int selector_count(int a) { return a == 3 ? kSelectors3 : kSelectors2; }

// Orders of differentiation in x0, x1, x2 for each selector: the selector is
// the index of the monomial whose variables F is differentiated by.
struct Orders {
  int o0, o1, o2;
};
constexpr Orders kOrders3[kSelectors3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0},
                                          {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 1, 1}, {0, 0, 2}};
constexpr Orders kOrders2[kSelectors2] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},
                                          {2, 0, 0}, {1, 1, 0}, {0, 2, 0}};
constexpr Orders orders_of(int a, int sel) { return a == 3 ? kOrders3[sel] : kOrders2[sel]; }

// The factor that differentiating x^e o times brings down: e, e(e-1) or 1.
constexpr int brought_down(int e, int o) { return o == 0 ? 1 : o == 1 ? e : e * (e - 1); }

// The degree tables of layout (n, a), formed at compile time as degree_tables
// forms them at run time.
struct Tables {
  int nk[kDegreeTableSize] = {};
  int lq[kDegreeTableSize] = {};
};
constexpr Tables tables_of(int n, int a) {
  Tables t;
  t.lq[0] = 1;
  t.nk[0] = 1;
  for (int i = 1; i <= n; ++i) {
    t.nk[i] = a == 3 ? t.nk[i - 1] + i + 1 : i + 1;
    t.lq[i] = t.lq[i - 1] + t.nk[i];
  }
  return t;
}

// Every entry of the blocks of degree 2..n that is not a leading entry.
// Sub-block s of the block with counter i holds x0^(i-s) x1^(s+1-t) x2^t;
// entries whose differentiated exponents are too small are not visited.
// Layout and selector are template arguments: each gets its own loops, with
// the table offsets and the brought-down factors as constants.
template <int a, int n, int sel>
float subblock_pass(const float* coef, const PowerTable& P) {
  constexpr Orders o = orders_of(a, sel);
  constexpr Tables T = tables_of(n, a);
  float total = 0;
#pragma GCC unroll 8
  for (int i = 1 + o.o0; i <= n - 1; ++i) {
    float block = 0;
#pragma GCC unroll 8
    for (int s = 1; s <= i - o.o0; ++s) {
      const int e0 = i - s;
      float sub = 0;
      if constexpr (a == 3) {
#pragma GCC unroll 8
        for (int t = o.o2; t <= s + 1 - o.o1; ++t) {
          const int e1 = s + 1 - t, e2 = t;
          const int w = brought_down(e0, o.o0) * brought_down(e1, o.o1) * brought_down(e2, o.o2);
          const double term = double(w) * coef[T.lq[i] + T.nk[s] + t] *
                              P(1, e1 - o.o1) * P(2, e2 - o.o2);
          sub = float(term + sub);
        }
      } else {
        const int e1 = s + 1;
        const int w = brought_down(e0, o.o0) * brought_down(e1, o.o1);
        sub = float(double(w) * coef[T.lq[i] + T.nk[s]] * P(1, e1 - o.o1) + sub);
      }
      block = float(double(P(0, e0 - o.o0)) * sub + block);
    }
    total = float(double(total) + block);
  }
  return total;
}

// The leading entries x0^(j+1), x0^j x1, x0^j x2 of the blocks of degree
// j+1, for the selectors 0..2a. Each block contributes P(x0, q) times the dot
// product of its scaled leading coefficients d with the point. The scaled
// coefficients are held in registers: each is rounded to float as it was
// when stored in the work array.
template <int a, int n, int sel>
float leading_pass(const float* coef, const float* x, const PowerTable& P) {
  constexpr Tables T = tables_of(n, a);
  constexpr int j_first = sel == 0 ? 0 : sel <= a ? 1 : 2;
  float total = 0;
#pragma GCC unroll 8
  for (int j = j_first; j <= n - 1; ++j) {
    const float* c = coef + T.lq[j];
    int q = j;
    float d[kMaxVariables] = {};
    if constexpr (sel == 0) {
      for (int k = 0; k < a; ++k) d[k] = c[k];
    } else if constexpr (sel == 1) {
      q = j - 1;
      d[0] = float(double(j + 1) * c[0]);
      for (int k = 1; k < a; ++k) d[k] = float(double(j) * c[k]);
    } else if constexpr (sel <= a) {
      q = j - 1;
      d[0] = c[sel - 1];
    } else if constexpr (sel == a + 1) {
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

// The selected quantity of one layout and selector.
template <int a, int n, int sel>
float evaluate_fixed(const float* coef, const float* x, const PowerTable& powers) {
  constexpr Tables T = tables_of(n, a);
  float v = subblock_pass<a, n, sel>(coef, powers);
  if constexpr (sel <= 2 * a) {
    // The monomial the selector names differentiates to the constant f; for
    // n = 1 a second-derivative monomial lies past the vector and is 0.
    const double f = sel == a + 1 ? 2.0 : 1.0;
    const float named = sel < T.lq[n] ? coef[sel] : 0.0f;
    v = float(double(v) + f * named);
    v = float(double(v) + leading_pass<a, n, sel>(coef, x, powers));
  }
  return v;
}

using Evaluator = float (*)(const float*, const float*, const PowerTable&);

// One evaluator for each supported (n, sel) of layout width a, indexed by
// (n - 1) * selector_count(a) + sel.
template <int a, std::size_t... I>
constexpr auto evaluators(std::index_sequence<I...>) {
  constexpr int count = selector_count(a);
  return std::array<Evaluator, sizeof...(I)>{&evaluate_fixed<a, int(I) / count + 1, int(I) % count>...};
}
constexpr auto kEvaluators2 = evaluators<2>(std::make_index_sequence<kMaxDegree * kSelectors2>{});
constexpr auto kEvaluators3 = evaluators<3>(std::make_index_sequence<kMaxDegree * kSelectors3>{});

// requires: selector_supported(n, a, sel).
float evaluate(const float* coef, const float* x, int n, int a, int sel, const PowerTable& powers) {
  const int index = (n - 1) * selector_count(a) + sel;
  return a == 3 ? kEvaluators3[index](coef, x, powers) : kEvaluators2[index](coef, x, powers);
}

bool selector_supported(int n, int a, int sel) {
  return layout_supported(n, a) && sel >= 0 && sel < selector_count(a);
}

}  // namespace

PowerTable::PowerTable(const float* x, int n, int a) {
  for (int k = 0; k < a; ++k) guarded_powers(x[k], n, p[k]);
}

float fmx1_with_powers(const float* coef, const float* x, int n, int a, int sel, const PowerTable& powers) {
  // The work arrays of the layout walk: the degree tables and the scaled
  // leading coefficients now come from constants and registers, but the
  // arrays are still obtained, in this order, since their failure is the
  // routine's documented failure.
  WorkArray<int> nk(kDegreeTableSize), lq(kDegreeTableSize);
  WorkArray<float> d(kLeadingWork);
  if (!nk || !lq || !d) {
    trace("%s", kNoMemory);
    return 0;
  }
  return evaluate(coef, x, n, a, sel, powers);
}

float fmx1(const float* coef, const float* x, int n, int a, int sel) {
  if (!selector_supported(n, a, sel)) return std::numeric_limits<float>::quiet_NaN();
  return fmx1_with_powers(coef, x, n, a, sel, PowerTable(x, n, a));
}

float objective_at(const float* coef, const float* x, int n, int a) {
  if (!layout_supported(n, a)) return std::numeric_limits<float>::quiet_NaN();
  return evaluate(coef, x, n, a, 0, PowerTable(x, n, a));
}

}  // namespace dfp
