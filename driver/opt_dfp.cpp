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
constexpr int kProductHy = 10;                 // second copy of H*y in the long array

void set_identity(float* h, int a) {
  for (int i = 0; i < kSlots; ++i) h[i] = 0;
  for (int j = 0; j < a; ++j) h[j * a + j] = 1;
}

bool usable_divisor(float v) { return v != 0 && std::isfinite(v); }

// Method header and the coefficients, one line per degree block.
void print_listing(const float* coef, int n, int a) {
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
  trace(kMatrixHeader.c_str(), double(f0), double(f1));
  for (int j = 0; j < a; ++j) {
    for (int k = 0; k < a; ++k) trace("%8.3g  ", double(h[j * a + k]));
    trace("\n");
  }
}

// The arrays of one update, by role; several share storage with other roles.
struct UpdateArrays {
  float* H;
  float* A;         // s s^T / (s^T y)
  float* hy;        // H y
  float* y;         // the gradient change, over the direction
  float* g;         // the gradient, and y (Hy)^T while the product is formed
  const float* g1;  // the gradient at the new point
  float* P;         // (Hy)(Hy)^T / (y^T H y) and a second copy of Hy, over the relative changes
  const float* s;   // the step
};

// DFP update H + s s^T/(s^T y) - (Hy)(Hy)^T/(y^T H y) with y = g1 - g; g
// receives g1. When s^T y or y^T H y is 0 or not finite, H becomes the
// identity instead and the result is false.
bool update_direction_matrix(const UpdateArrays& w, int a) {
  float* const M = w.g;
  for (int j = 0; j < a; ++j) w.y[j] = float(double(w.g1[j]) - w.g[j]);
  float sy = 0;
  for (int j = 0; j < a; ++j) {
    for (int i = 0; i < a; ++i) w.A[j * a + i] = float(double(w.s[j]) * w.s[i]);
    sy = float(double(w.s[j]) * w.y[j] + sy);
  }
  bool update = usable_divisor(sy);
  for (int j = 0; j < a; ++j) {
    if (update)
      for (int i = 0; i < a; ++i) w.A[j * a + i] = float(double(w.A[j * a + i]) / sy);
    w.hy[j] = 0;
  }
  for (int j = 0; j < a; ++j)
    for (int i = 0; i < a; ++i) w.hy[j] = float(double(w.y[i]) * w.H[j * a + i] + w.hy[j]);
  for (int j = 0; j < a; ++j)
    for (int i = 0; i < a; ++i) M[j * a + i] = float(double(w.y[j]) * w.hy[i]);
  for (int i = 0; i < kDfpUpdateClear; ++i) w.P[i] = 0;
  for (int j = 0; j < a; ++j) {
    for (int i = 0; i < a; ++i) {
      for (int l = 0; l < a; ++l)
        w.P[j * a + i] = float(double(w.H[j * a + l]) * M[l * a + i] + w.P[j * a + i]);
      w.P[kProductHy + j] = float(double(w.H[j * a + i]) * w.y[i] + w.P[kProductHy + j]);
    }
  }
  for (int j = 0; j < a; ++j) w.g[j] = w.g1[j];  // only now: M has served its product
  float yhy = 0;
  for (int i = 0; i < a; ++i) yhy = float(double(w.y[i]) * w.P[kProductHy + i] + yhy);
  update = update && usable_divisor(yhy);
  if (!update) {
    set_identity(w.H, a);
    return false;
  }
  for (int i = 0; i < a * a; ++i) w.P[i] = float(double(w.P[i]) / yhy);
  for (int i = 0; i < a * a; ++i) w.H[i] = float(double(w.H[i]) + w.A[i] - w.P[i]);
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

}  // namespace

int iterate_dfp(float* xd, const float* coef, int n, int a, const IterationSettings& settings,
                RunResult& out) {
  out.a = a;
  out.f = std::numeric_limits<float>::quiet_NaN();
  const float eps = settings.eps;
  const bool observed = settings.observer && *settings.observer;
  const long steps_before = out.steps;

  WorkArray<float> hy(kSlots), g(kSlots), reserved(kSlots), g1(kSlots), d(kSlots), A(kSlots),
      H(kSlots), c(kDfpWorkArray);
  if (!hy || !g || !reserved || !g1 || !d || !A || !H || !c) {
    trace("%s", kNoMemory);
    out.ending = DfpEnding::no_memory;
    return -1;
  }
  float* const x = xd;                     // slots 0..a-1
  float* const s = xd + kDirectionOffset;  // the direction, then the step

  for (int j = 0; j < a; ++j) x[j] = settings.start[j];
  print_listing(coef, n, a);

  grad(g.data(), coef, xd, n, a);
  ++out.evaluations.gradient;
  set_identity(H.data(), a);
  bool h_is_identity = true;
  int k = 1;
  float dlt = 1;
  out.ending = DfpEnding::progress_test;

  while (dlt > eps) {
    const float f0 = fmx1(coef, xd, n, a, 0);
    ++out.evaluations.f;
    out.f = f0;
    for (int j = 0; j < a; ++j) {
      d[j] = 0;
      for (int i = 0; i < a; ++i) d[j] = float(double(H[j * a + i]) * g[i] + d[j]);
      s[j] = d[j];
    }
    // amax passes NaN over, so a gradient that is not finite would pass the
    // direction test below as if the point were stationary.
    if (!all_finite(g.data(), a) || !all_finite(d.data(), a)) {
      out.ending = DfpEnding::non_finite;
      copy_out(out, x, g.data(), H.data(), a);
      return 0;
    }
    if (!(amax(d.data(), a) > eps)) {
      dlt = 0;
      out.ending = DfpEnding::direction_test;
      continue;
    }
    if (out.steps - steps_before == settings.step_bound) {
      trace(kPassBound.c_str(), static_cast<unsigned>(settings.step_bound));
      out.ending = DfpEnding::pass_bound;
      copy_out(out, x, g.data(), H.data(), a);
      return 0;
    }

    float al = alfm(coef, xd, n, a, &out.evaluations.root_finder);
    ++out.evaluations.line_search;
    if (al == 0 && !h_is_identity) {
      // A matrix that lost positive definiteness can point the search at the
      // wrong side; the gradient itself always has a descent side.
      set_identity(H.data(), a);
      h_is_identity = true;
      k = 1;
      ++out.restarts;
      continue;
    }
    if (std::fabs(al) > 1) al = 1;

    for (int j = 0; j < a; ++j) {
      s[j] = float(-double(al) * d[j]);
      x[j] = float(double(x[j]) + s[j]);
      c[j] = float(double(s[j]) / x[j]);
    }
    ++out.steps;
    trace(kIterationLine.c_str(), static_cast<unsigned>(k), double(al), double(dlt));
    for (int j = 0; j < a; ++j) trace(" %8.3g ", double(x[j]));
    for (int j = 0; j < a; ++j) trace(" %8.3g ", double(s[j]));

    const float f1 = fmx1(coef, xd, n, a, 0);
    ++out.evaluations.f;
    out.f = f1;
    const float m = amax(c.data(), a);
    const float r = float(std::fabs(double(f1) - f0) / f0);
    dlt = r > m ? r : m;
    grad(g1.data(), coef, xd, n, a);
    ++out.evaluations.gradient;

    const UpdateArrays w{H.data(), A.data(), hy.data(), d.data(), g.data(), g1.data(), c.data(), s};
    h_is_identity = !update_direction_matrix(w, a);
    print_matrix(H.data(), a, f0, f1);
    if (observed) {
      StepReport report;
      report.a = a;
      report.step = out.steps;
      report.k = k;
      report.al = al;
      report.dlt = dlt;
      report.f0 = f0;
      report.f1 = f1;
      report.x = x;
      report.s = s;
      report.H = H.data();
      report.continuation = settings.continuation;
      report.start = settings.start;
      (*settings.observer)(report);
    }

    // The new gradient too: a run whose progress test ends it here would
    // otherwise end on a gradient that is not finite.
    const bool finite = std::isfinite(f1) && all_finite(x, a) && all_finite(g.data(), a);
    if (!finite) {
      out.ending = DfpEnding::non_finite;
      copy_out(out, x, g.data(), H.data(), a);
      return 0;
    }

    k = k + 1;
    if (k == a + 1) {
      set_identity(H.data(), a);
      h_is_identity = true;
      k = 1;
    }
    if (al == 0) {
      out.ending = falls_along(coef, x, g.data(), f1, n, a) ? DfpEnding::no_step : DfpEnding::progress_test;
      ++out.evaluations.f;
    } else {
      out.ending = DfpEnding::progress_test;
    }
  }
  copy_out(out, x, g.data(), H.data(), a);
  return k;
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
