// The Davidon-Fletcher-Powell iteration with an exact line search.
#include <cmath>
#include <limits>

#include <dfp/driver.h>
#include <dfp/linesearch.h>
#include <dfp/objective.h>
#include <dfp/platform.h>

#include "platform/work_memory.h"
#include "platform/trace.h"
#include "iterate.h"

namespace dfp {

namespace {

constexpr char kNoMemory[] = "\n\t no memory for q, h, g, f, e, d, c or b in opt_dfp\n";
constexpr auto kMethodHeader = cp1251(u8"\n\t     Метод Д Ф П \n");
constexpr auto kCoefficientHeader = cp1251(u8"\n\t    Коэффициенты функции F(a,x)=%7.3g+\n");
constexpr auto kIterationLine = cp1251(u8"\n\n\tРешение на %u-ой итерации - al=%7.3g; dlt=%7.3g\n");
constexpr auto kMatrixHeader = cp1251(u8"\n\tf0=%8.3g; f1=%8.3g.\n\nМатрица направления - H(3,3) \n");
constexpr auto kPassBound = cp1251(u8"\n\t Достигнут предел числа итераций %u\n");

constexpr int kSlots = kPointDirectionSlots;  // the point-direction vector, the short arrays

void set_identity(float* h, int a) {
  for (int i = 0; i < kSlots; ++i) h[i] = 0;
  for (int j = 0; j < a; ++j) h[j * a + j] = 1;
}

bool usable_divisor(float v) { return v != 0 && std::isfinite(v); }

// Method header and the coefficients, one line per degree block.
void print_listing(const float* coef, int n, int a) {
  if (!tracing()) return;
  int nk[kDegreeTableSize] = {}, lq[kDegreeTableSize] = {};
  degree_tables(n, a, nk, lq);
  trace("%s", kMethodHeader.c_str());
  trace(kCoefficientHeader.c_str(), double(coef[0]));
  for (int i = 0; i < a; ++i) trace("%7.3gx(%u)+", double(coef[i + 1]), static_cast<unsigned>(i));
  trace("\n");
  for (int d = 2; d <= n; ++d) {
    for (int i = lq[d - 1]; i < lq[d]; ++i) trace("%7.3g", double(coef[i]));
    trace("\n");
  }
}

void print_matrix(const float* h, int a, float f0, float f1) {
  if (!tracing()) return;
  trace_sized(kMatrixHeader.c_str(), static_cast<unsigned>(a), double(f0), double(f1));
  for (int j = 0; j < a; ++j) {
    for (int k = 0; k < a; ++k) trace("%8.3g  ", double(h[j * a + k]));
    trace("\n");
  }
}

// The number of variables of a helper below: FixedA when it is fixed at compile
// time (an unwatched run, whose loops then unroll), else the run's a. The
// operations and their order are the same either way.
template <int FixedA>
constexpr int variables(int a) {
  return FixedA > 0 ? FixedA : a;
}

// DFP update H + s s^T/(s^T y) - (Hy)(Hy)^T/(y^T H y) with y = g1 - g; g
// receives g1. When s^T y or y^T H y is 0 or not finite, H becomes the
// identity instead and the result is false.
//
// The terms are formed in arrays of this function's own (what opt_dfp keeps
// in its work arrays is read by nobody after the update), so no store can
// reach another array and the products stay in registers.
template <int FixedA>
bool update_direction_matrix(float* H, float* g, const float* g1, const float* s, int a_given) {
  const int a = variables<FixedA>(a_given);
  constexpr int kCells = kMaxVariables * kMaxVariables;
  float y[kMaxVariables], hy[kMaxVariables], A[kCells], M[kCells], P[kCells], h[kCells];
  for (int i = 0; i < a * a; ++i) h[i] = H[i];
  for (int j = 0; j < a; ++j) y[j] = float(double(g1[j]) - g[j]);
  float sy = 0;
  for (int j = 0; j < a; ++j) {
    for (int i = 0; i < a; ++i) A[j * a + i] = float(double(s[j]) * s[i]);
    sy = float(double(s[j]) * y[j] + sy);
  }
  bool update = usable_divisor(sy);
  for (int j = 0; j < a; ++j) {
    if (update)
      for (int i = 0; i < a; ++i) A[j * a + i] = float(double(A[j * a + i]) / sy);
    hy[j] = 0;
  }
  for (int j = 0; j < a; ++j)
    for (int i = 0; i < a; ++i) hy[j] = float(double(y[i]) * h[j * a + i] + hy[j]);
  for (int j = 0; j < a; ++j)
    for (int i = 0; i < a; ++i) M[j * a + i] = float(double(y[j]) * hy[i]);
  for (int i = 0; i < a * a; ++i) P[i] = 0;
  for (int j = 0; j < a; ++j)
    for (int i = 0; i < a; ++i)
      for (int l = 0; l < a; ++l)
        P[j * a + i] = float(double(h[j * a + l]) * M[l * a + i] + P[j * a + i]);
  for (int j = 0; j < a; ++j) g[j] = g1[j];
  // y^T H y from hy: H y summed again in the same order gives the same floats
  // (a product of two floats is the same either way round).
  float yhy = 0;
  for (int i = 0; i < a; ++i) yhy = float(double(y[i]) * hy[i] + yhy);
  update = update && usable_divisor(yhy);
  if (!update) {
    set_identity(H, a);
    return false;
  }
  for (int i = 0; i < a * a; ++i) P[i] = float(double(P[i]) / yhy);
  for (int i = 0; i < a * a; ++i) H[i] = float(double(h[i]) + A[i] - P[i]);
  return true;
}

// A zero step ends the run at once (nothing moved). Near a minimum that is
// rounding; the run has reached none when F is lower a point's own scale
// farther along the descent side of the gradient g (the direction of H = I).
bool falls_along(const float* coef, const float* x, const float* g, float f, int n, int a) {
  const float reach = amax(g, a);
  if (!(reach > 0)) return false;
  const double t = std::fmax(1.0, double(amax(x, a))) / reach;
  float probe[kSlots] = {};
  for (int j = 0; j < a; ++j) probe[j] = float(double(x[j]) - t * g[j]);
  return objective_at(coef, probe, n, a) < f;
}

void copy_out(RunResult& out, const float* x, const float* g, const float* H, int a) {
  for (int j = 0; j < a; ++j) {
    out.x[j] = x[j];
    out.g[j] = g[j];
  }
  for (int i = 0; i < a * a; ++i) out.H[i] = H[i];
}

// An ending inside the loop: out takes the ending, the point, g and H.
// returns: opt_dfp's value for such a run, 0.
int stop(RunResult& out, DfpEnding ending, const float* x, const float* g, const float* H, int a) {
  out.ending = ending;
  copy_out(out, x, g, H, a);
  return 0;
}

// d = H g, also into the direction slots s of the point-direction vector.
template <int FixedA>
void form_direction(const float* H, const float* g, float* d, float* s, int a_given) {
  const int a = variables<FixedA>(a_given);
  for (int j = 0; j < a; ++j) {
    d[j] = 0;
    for (int i = 0; i < a; ++i) d[j] = float(double(H[j * a + i]) * g[i] + d[j]);
    s[j] = d[j];
  }
}

// The step length: alfm's, or line_step's for a run nobody watches.
float step_length(const float* coef, const float* xd, int n, int a, const IterationSettings& settings,
                  RunResult& out) {
  ++out.evaluations.line_search;
  if (settings.unwatched) return line_step(coef, xd, n, a);
  return alfm(coef, xd, n, a, &out.evaluations.root_finder);
}

// F at the point: fmx1's, or formed in double for a run nobody watches.
float objective(const float* coef, const float* xd, int n, int a, const IterationSettings& settings,
                RunResult& out) {
  ++out.evaluations.f;
  if (settings.unwatched) return float(value_and_gradient(coef, xd, n, a, nullptr));
  return fmx1(coef, xd, n, a, 0);
}

// F at the point, and its gradient into g: fmx1's and grad's (which prints
// the gradient), or both from one evaluation in double for a run nobody
// watches.
float objective_and_gradient(float* g, const float* coef, const float* xd, int n, int a,
                             const IterationSettings& settings, RunResult& out) {
  ++out.evaluations.f;
  ++out.evaluations.gradient;
  if (!settings.unwatched) {
    const float f = fmx1(coef, xd, n, a, 0);
    grad(g, coef, xd, n, a);
    return f;
  }
  double v[kMaxVariables] = {};
  const double f = value_and_gradient(coef, xd, n, a, v);
  for (int j = 0; j < a; ++j) g[j] = float(v[j]);
  return float(f);
}



// x moves by s = -al d; c the relative changes s / x of the new x.
template <int FixedA>
void move(float* x, float* s, const float* d, float* c, float al, int a_given) {
  const int a = variables<FixedA>(a_given);
  for (int j = 0; j < a; ++j) {
    s[j] = float(-double(al) * d[j]);
    x[j] = float(double(x[j]) + s[j]);
    c[j] = float(double(s[j]) / x[j]);
  }
}

void print_step(int k, float al, float dlt, const float* x, const float* s, int a) {
  if (!tracing()) return;
  trace(kIterationLine.c_str(), static_cast<unsigned>(k), double(al), double(dlt));
  for (int j = 0; j < a; ++j) trace(" %8.3g ", double(x[j]));
  for (int j = 0; j < a; ++j) trace(" %8.3g ", double(s[j]));
}

// dlt: the larger of |F1 - F0| / F0 and the largest relative change c.
template <int FixedA>
float progress(float f0, float f1, const float* c, int a) {
  const float m = largest_magnitude(c, variables<FixedA>(a));
  const float r = float(std::fabs(double(f1) - f0) / f0);
  return r > m ? r : m;
}

// The scalars of one step, as the observer sees them.
struct Step {
  int k;
  float al, dlt, f0, f1;
};

void report_step(const IterationSettings& settings, long steps, const Step& step, int a, const float* x,
                 const float* s, const float* H) {
  if (!settings.observer || !*settings.observer) return;
  StepReport report;
  report.a = a;
  report.step = steps;
  report.k = step.k;
  report.al = step.al;
  report.dlt = step.dlt;
  report.f0 = step.f0;
  report.f1 = step.f1;
  report.x = x;
  report.s = s;
  report.H = H;
  report.continuation = settings.continuation;
  report.start = settings.start;
  (*settings.observer)(report);
}

// How a step of length 0 ends the run: no_step when F is lower along the
// descent side of g (one more evaluation of F), else the progress test.
DfpEnding after_zero_step(const float* coef, const float* x, const float* g, float f, int n, int a,
                          RunResult& out) {
  ++out.evaluations.f;
  return falls_along(coef, x, g, f, n, a) ? DfpEnding::no_step : DfpEnding::progress_test;
}

// The arrays of one descent, opt_dfp's work arrays or those of an unwatched
// run's own: the gradient, the new gradient, the direction, the direction
// matrix and the relative changes of a step.
struct DescentArrays {
  float* g;
  float* g1;
  float* d;
  float* H;
  float* c;
};

// The end of a run whose work arrays could not be had.
int no_memory(RunResult& out) {
  trace("%s", kNoMemory);
  out.ending = DfpEnding::no_memory;
  return -1;
}

// The iteration in the arrays w, with the number of variables fixed at
// compile time when FixedA > 0.
//
// Kept out of line, so that it sees its arrays as pointers whatever the
// caller holds them in: GCC 12 at -O2 and above, inlining it into the caller
// whose stack holds them, gave results in the last bit unlike those of the
// unoptimised build (its dead-store elimination together with the straight-
// line vectorizer).
template <int FixedA>
[[gnu::noinline]] int descend(float* xd, const float* coef, int n, int a_given, const IterationSettings& settings, RunResult& out,
            const DescentArrays& w) {
  const int a = variables<FixedA>(a_given);
  const float eps = settings.eps;
  const long steps_before = out.steps;
  float* const g = w.g;
  float* const g1 = w.g1;
  float* const d = w.d;
  float* const H = w.H;
  float* const c = w.c;
  float* const x = xd;                     // slots 0..a-1
  float* const s = xd + kDirectionOffset;  // the direction, then the step

  for (int j = 0; j < a; ++j) x[j] = settings.start[j];
  print_listing(coef, n, a);

  // F at the point, when the last evaluation in double already formed it
  // there: an unwatched run forms F with the gradient and carries it to the
  // next pass; a watched run forms F afresh in every pass, as opt_dfp does.
  float carried = 0;
  bool have_f = false;
  if (settings.unwatched) {
    carried = objective_and_gradient(g, coef, xd, n, a, settings, out);
    have_f = true;
  } else {
    grad(g, coef, xd, n, a);
    ++out.evaluations.gradient;
  }
  set_identity(H, a);
  bool h_is_identity = true;
  int k = 1;
  float dlt = 1;
  out.ending = DfpEnding::progress_test;

  while (dlt > eps) {
    const float f0 = have_f ? carried : objective(coef, xd, n, a, settings, out);
    out.f = f0;
    form_direction<FixedA>(H, g, d, s, a);
    // amax passes NaN over, so a gradient that is not finite would pass the
    // direction test below as if the point were stationary.
    if (!all_finite(g, a) || !all_finite(d, a))
      return stop(out, DfpEnding::non_finite, x, g, H, a);
    if (!(largest_magnitude(d, variables<FixedA>(a)) > eps)) {
      dlt = 0;
      out.ending = DfpEnding::direction_test;
      continue;
    }
    if (out.steps - steps_before == settings.step_bound) {
      trace(kPassBound.c_str(), static_cast<unsigned>(settings.step_bound));
      return stop(out, DfpEnding::pass_bound, x, g, H, a);
    }

    float al = step_length(coef, xd, n, a, settings, out);
    if (al == 0 && !h_is_identity) {
      // A matrix that lost positive definiteness can point the search at the
      // wrong side; the gradient itself always has a descent side.
      set_identity(H, a);
      h_is_identity = true;
      k = 1;
      ++out.restarts;
      continue;
    }
    if (std::fabs(al) > 1) al = 1;
    move<FixedA>(x, s, d, c, al, a);
    ++out.steps;
    print_step(k, al, dlt, x, s, a);

    const float f1 = objective_and_gradient(g1, coef, xd, n, a, settings, out);
    out.f = f1;
    carried = f1;
    have_f = settings.unwatched;
    dlt = progress<FixedA>(f0, f1, c, a);

    h_is_identity = !update_direction_matrix<FixedA>(H, g, g1, s, a);
    print_matrix(H, a, f0, f1);
    report_step(settings, out.steps, Step{k, al, dlt, f0, f1}, a, x, s, H);

    // The new gradient too: a run whose progress test ends it here would
    // otherwise end on a gradient that is not finite.
    if (!std::isfinite(f1) || !all_finite(x, a) || !all_finite(g, a))
      return stop(out, DfpEnding::non_finite, x, g, H, a);

    k = k + 1;
    if (k == a + 1) {
      set_identity(H, a);
      h_is_identity = true;
      k = 1;
    }
    out.ending = al == 0 ? after_zero_step(coef, x, g, f1, n, a, out) : DfpEnding::progress_test;
  }
  copy_out(out, x, g, H, a);
  return k;
}


template <int FixedA>
int iterate(float* xd, const float* coef, int n, int a_given, const IterationSettings& settings,
            RunResult& out) {
  const int a = variables<FixedA>(a_given);
  out.a = a;
  out.f = std::numeric_limits<float>::quiet_NaN();
  if constexpr (FixedA > 0) {
    // A run nobody watches keeps its arrays on its own stack. Its eight
    // allocations are still counted, so that a test that makes one of them
    // fail sees the run end as before.
    bool granted = true;
    for (int i = 0; i < kDfpWorkArrays; ++i) granted = allocation_granted() && granted;
    if (!granted) return no_memory(out);
    float g[kSlots] = {}, g1[kSlots] = {}, d[kSlots] = {}, H[kSlots] = {}, c[kSlots] = {};
    return descend<FixedA>(xd, coef, n, a, settings, out, DescentArrays{g, g1, d, H, c});
  } else {
    // opt_dfp's eight work arrays, all obtained (and a run without them
    // ended) as opt_dfp does, though the update forms hy and A in its own.
    WorkArray<float> hy(kSlots), g(kSlots), reserved(kSlots), g1(kSlots), d(kSlots), A(kSlots),
        H(kSlots), c(kDfpWorkArray);
    if (!hy || !g || !reserved || !g1 || !d || !A || !H || !c) return no_memory(out);
    return descend<FixedA>(xd, coef, n, a, settings, out,
                           DescentArrays{g.data(), g1.data(), d.data(), H.data(), c.data()});
  }
}

}  // namespace

int iterate_dfp(float* xd, const float* coef, int n, int a, const IterationSettings& settings,
                RunResult& out) {
  // A run nobody watches has its own loops for each number of variables; a
  // watched run keeps the loops of opt_dfp.
  if (settings.unwatched && a == 3) return iterate<3>(xd, coef, n, a, settings, out);
  if (settings.unwatched && a == 2) return iterate<2>(xd, coef, n, a, settings, out);
  return iterate<0>(xd, coef, n, a, settings, out);
}

int opt_dfp(float* xd, const float* coef, float eps, int n, int a) {
  return opt_dfp(xd, coef, eps, n, a, nullptr);
}

int opt_dfp(float* xd, const float* coef, float eps, int n, int a, RunResult* result) {
  RunResult local;
  RunResult& out = result ? *result : local;
  out = RunResult{};
  out.a = a;
  out.f = std::numeric_limits<float>::quiet_NaN();
  if (!xd || !coef || !layout_supported(n, a) || !(eps > 0)) return -2;
  const float origin[kMaxVariables] = {};
  IterationSettings settings;
  settings.start = origin;
  settings.eps = eps;
  settings.step_bound = dfp_step_bound(a);
  out.cycle = iterate_dfp(xd, coef, n, a, settings, out);
  return out.cycle;
}

}  // namespace dfp
