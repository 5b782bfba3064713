// Refinement and classification in double of a run's end point.
#include "local.h"

#include <cmath>

namespace dfp::global_detail {
namespace {

constexpr int kHalvings = 60;
// A refinement that stopped because rounding hid any further fall of F counts
// as stationary when |g| is within this fraction of its scale.
constexpr double kLooseStationary = 1e-7;
// Probe radii around a point whose Hessian is singular, times max(1, |x|).
constexpr double kProbeRadii[] = {1e-1, 1e-2, 1e-3};

double norm(const std::array<double, 3>& v, int a) {
  double s = 0;
  for (int i = 0; i < a; ++i) s += v[i] * v[i];
  return std::sqrt(s);
}

double rho_of(const std::array<double, 3>& x, int a) {
  double r = 1;
  for (int i = 0; i < a; ++i) r = std::max(r, std::fabs(x[i]));
  return r;
}

// The tolerance |g| is judged by: rounding of g, and of the point itself.
double gradient_tolerance(const Values& v, int a, double rho) {
  std::array<double, 3> t{};
  for (int i = 0; i < a; ++i) {
    double row = 0;
    for (int j = 0; j < a; ++j) row += v.h_scale[3 * i + j];
    t[i] = kRounding * kEpsilon * (v.g_scale[i] + rho * row);
  }
  return norm(t, a);
}

double curvature_tolerance(const Values& v, int a) {
  double s = 0;
  for (int i = 0; i < a * 3; ++i) s += v.h_scale[i] * v.h_scale[i];
  (void)a;
  return kRounding * kEpsilon * std::sqrt(s);
}

}  // namespace

void certify_in_place(const Polynomial& p, RunResult& result) {
  const int a = p.a;
  std::array<double, 3> x{};
  for (int i = 0; i < a; ++i) x[i] = result.x[i];
  Values v = evaluate(p, x.data());
  if (!std::isfinite(v.f)) return;
  bool converged = false;
  for (int it = 0; it < kRefineIterations; ++it) {
    const double rho = rho_of(x, a);
    if (norm(v.g, a) <= gradient_tolerance(v, a, rho)) {
      converged = true;
      break;
    }
    std::array<double, 3> lam;
    std::array<double, 9> vec;
    symmetric_eigen(v.h, a, lam, vec);
    const double floor = std::max(curvature_tolerance(v, a), 1e-300);
    std::array<double, 3> s{};  // -V |L|^-1 V^T g
    for (int k = 0; k < a; ++k) {
      double proj = 0;
      for (int i = 0; i < a; ++i) proj += vec[3 * i + k] * v.g[i];
      const double l = std::max(std::fabs(lam[k]), floor);
      for (int i = 0; i < a; ++i) s[i] -= vec[3 * i + k] * proj / l;
    }
    bool lowered = false;
    double t = 1;
    for (int h = 0; h < kHalvings && !lowered; ++h, t *= 0.5) {
      std::array<double, 3> y = x;
      for (int i = 0; i < a; ++i) y[i] += t * s[i];
      const Values w = evaluate(p, y.data());
      // Lower, or level within rounding with a smaller gradient: near the
      // minimum F no longer resolves the steps, the gradient still does.
      const double ftol = kRounding * kEpsilon * std::max(v.f_scale, w.f_scale);
      if (std::isfinite(w.f) && (w.f < v.f || (w.f <= v.f + ftol && norm(w.g, a) < norm(v.g, a)))) {
        x = y;
        v = w;
        lowered = true;
      }
    }
    if (!lowered) break;
  }
  const double rho = rho_of(x, a);
  const double gnorm = norm(v.g, a);
  double gscale = 0;
  for (int i = 0; i < a; ++i) gscale += v.g_scale[i];
  const bool stationary = converged || gnorm <= gradient_tolerance(v, a, rho) || gnorm <= kLooseStationary * (gscale + 1e-300);

  std::array<double, 3> lam;
  std::array<double, 9> vec;
  symmetric_eigen(v.h, a, lam, vec);
  if (!std::isfinite(lam[0]) || !std::isfinite(gnorm)) return;
  const double ctol = curvature_tolerance(v, a);
  PointKind kind;
  if (!stationary) {
    kind = PointKind::not_stationary;
  } else if (lam[0] > ctol) {
    kind = PointKind::strict_minimum;
  } else if (lam[a - 1] < -ctol) {
    kind = PointKind::maximum;
  } else if (lam[0] < -ctol) {
    kind = PointKind::saddle;
  } else {
    // Singular and semidefinite: a minimum only when no probe finds F lower.
    kind = PointKind::degenerate_minimum;
    const double ftol = kRounding * kEpsilon * v.f_scale;
    for (double r : kProbeRadii)
      for (int k = 0; k < a; ++k)
        for (double sign : {-1.0, 1.0}) {
          std::array<double, 3> y = x;
          for (int i = 0; i < a; ++i) y[i] += sign * r * rho * vec[3 * i + k];
          if (evaluate(p, y.data(), false).f < v.f - ftol) kind = PointKind::degenerate;
        }
  }
  result.certified = true;
  result.kind = kind;
  for (int i = 0; i < 3; ++i) {
    result.refined_x[i] = i < a ? x[i] : 0.0;
    result.eigenvalues[i] = i < a ? lam[i] : 0.0;
  }
  result.refined_f = v.f;
  result.refined_gradient_norm = gnorm;
}

}  // namespace dfp::global_detail
