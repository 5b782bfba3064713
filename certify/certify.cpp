// Classification of a point: stationarity, the Hessian's eigenvalues, and
// probes around a degenerate point.
#include <cmath>
#include <cstring>

#include "internal.h"

namespace dfp {

namespace {

using certify_detail::accurate_value;
using certify_detail::DoubleDouble;

// Curvatures of the parabolic probes x + r v + s (r^2 / rho) w: a curved valley
// whose bend lies in this range is caught even when every straight line through
// x rises (as for (x1 - x0^2)(x1 - 2 x0^2) at the origin).
constexpr double kProbeBends[] = {0.25, 0.5, 1.0, 1.5, 2.0, 4.0};

// The fixed spread of directions: for a = 2 eight directions 22.5 degrees
// apart; for a = 3 the 13 directions of the cube's axes, face and body diagonals.
constexpr int kSpread2 = 8;
constexpr double kPi = 3.14159265358979323846;

struct Prober {
  const ExactPolynomial& p;
  const double* x;
  int a;
  double rho;
  DoubleDouble f0;
  double f0_scale;

  // True when F at x + h is below F(x) beyond double-double rounding, or when
  // that cannot be told (a value out of range): a minimum must be shown.
  bool lower_at(const double* h) const {
    double point[kMaxVariables];
    for (int i = 0; i < a; ++i) point[i] = x[i] + h[i];
    double scale = 0;
    const DoubleDouble f = accurate_value(p, point, nullptr, &scale);
    const double change = certify_detail::difference(f, f0);
    const double tol = certify_detail::kAccurateRounding * (scale + f0_scale);
    if (!std::isfinite(change) || !std::isfinite(tol)) return true;
    return change < -tol;
  }

  // Both sides of x along u at every probe radius.
  bool lower_along(const double* u) const {
    for (double r : kProbeRadii)
      for (double side : {1.0, -1.0}) {
        double h[kMaxVariables];
        for (int i = 0; i < a; ++i) h[i] = side * r * rho * u[i];
        if (lower_at(h)) return true;
      }
    return false;
  }

  bool lower_along_parabolas(const double* v, const double* w) const {
    for (double r0 : kProbeRadii) {
      const double r = r0 * rho;
      for (double bend : kProbeBends)
        for (double sv : {1.0, -1.0})
          for (double sw : {1.0, -1.0}) {
            double h[kMaxVariables];
            for (int i = 0; i < a; ++i) h[i] = sv * r * v[i] + sw * bend * (r * r / rho) * w[i];
            if (lower_at(h)) return true;
          }
    }
    return false;
  }
};

void unit(double* u, int a) {
  const double len = certify_detail::norm(u, a);
  if (len > 0)
    for (int i = 0; i < a; ++i) u[i] /= len;
}

// True when some probe finds F lower than at x.
bool probe_finds_lower(const ExactPolynomial& p, const double* x, const Certificate& c, double rho) {
  const int a = p.a;
  double scale = 0;
  const DoubleDouble f0 = accurate_value(p, x, nullptr, &scale);
  const Prober prober{p, x, a, rho, f0, scale};
  auto column = [&](int k, double* u) {
    for (int i = 0; i < a; ++i) u[i] = c.eigenvectors[3 * i + k];
  };
  bool null[kMaxVariables] = {};
  for (int k = 0; k < a; ++k) null[k] = std::fabs(c.eigenvalues[k]) <= c.curvature_tolerance;
  double u[kMaxVariables], w[kMaxVariables];
  // Null directions first: there F changes least, so it is most likely lower there.
  for (int k = 0; k < a; ++k)
    if (null[k]) {
      column(k, u);
      if (prober.lower_along(u)) return true;
      for (int j = 0; j < a; ++j) {
        if (j == k) continue;
        column(j, w);
        if (prober.lower_along_parabolas(u, w)) return true;
      }
    }
  for (int k = 0; k < a; ++k) {
    if (null[k]) continue;
    column(k, u);
    if (prober.lower_along(u)) return true;
  }
  for (int k = 0; k < a; ++k)
    for (int j = k + 1; j < a; ++j)
      for (double s : {1.0, -1.0}) {
        column(k, u);
        column(j, w);
        for (int i = 0; i < a; ++i) u[i] += s * w[i];
        unit(u, a);
        if (prober.lower_along(u)) return true;
      }
  if (a == 2) {
    for (int k = 0; k < kSpread2; ++k) {
      u[0] = std::cos(k * kPi / kSpread2);
      u[1] = std::sin(k * kPi / kSpread2);
      if (prober.lower_along(u)) return true;
    }
  } else {
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j)
        for (int k = -1; k <= 1; ++k) {
          // One of each pair of opposite directions: the first nonzero entry positive.
          const int first = i != 0 ? i : j != 0 ? j : k;
          if (first <= 0) continue;
          u[0] = i;
          u[1] = j;
          u[2] = k;
          unit(u, a);
          if (prober.lower_along(u)) return true;
        }
  }
  return false;
}

}  // namespace

const char* point_kind_name(PointKind kind) {
  switch (kind) {
    case PointKind::strict_minimum: return "strict minimum";
    case PointKind::degenerate_minimum: return "degenerate minimum";
    case PointKind::degenerate: return "degenerate";
    case PointKind::saddle: return "saddle";
    case PointKind::maximum: return "maximum";
    case PointKind::not_stationary: return "not stationary";
    case PointKind::invalid: return "invalid";
  }
  return "?";
}

namespace {

// certify_point from the values at x. requires: p supported, x not null.
Certificate certify_with(const ExactPolynomial& p, const double* x, const PointValues* known) {
  Certificate c;
  const int a = p.a;
  c.a = a;
  for (int i = 0; i < a; ++i)
    if (!std::isfinite(x[i])) return c;
  const PointValues v = known != nullptr ? *known : exact_values(p, x);
  if (!certify_detail::values_finite(v, a)) return c;
  const certify_detail::Tolerances tol = certify_detail::tolerances_at(v, x, a);
  c.f = v.f;
  c.gradient_norm = certify_detail::norm(v.g.data(), a);
  c.gradient_tolerance = tol.gradient;
  c.curvature_tolerance = tol.curvature;
  if (!symmetric_eigen(v.h.data(), a, c.eigenvalues, c.eigenvectors)) return c;
  c.stationarity = certify_detail::stationarity(v, tol, a);
  if (!(c.stationarity <= 1)) {
    c.kind = PointKind::not_stationary;
    return c;
  }
  int positive = 0, negative = 0;
  for (int k = 0; k < a; ++k) {
    if (c.eigenvalues[k] > c.curvature_tolerance) ++positive;
    if (c.eigenvalues[k] < -c.curvature_tolerance) ++negative;
  }
  if (positive > 0 && negative > 0) c.kind = PointKind::saddle;
  else if (positive == a) c.kind = PointKind::strict_minimum;
  else if (negative == a) c.kind = PointKind::maximum;
  else if (negative > 0) c.kind = PointKind::degenerate;
  else c.kind = probe_finds_lower(p, x, c, tol.rho) ? PointKind::degenerate : PointKind::degenerate_minimum;
  return c;
}

}  // namespace

Certificate certify_point(const ExactPolynomial& p, const double* x) {
  if (!exact_supported(p) || x == nullptr) return Certificate{};
  return certify_with(p, x, nullptr);
}

Certificate certify_refined(const ExactPolynomial& p, const Refinement& r) {
  if (!exact_supported(p)) return Certificate{};
  bool same = r.has_values;
  // Bitwise: values formed at a different point, however near, are not these.
  for (int i = 0; i < p.a && same; ++i)
    same = std::memcmp(&r.values_x[i], &r.x[i], sizeof(double)) == 0;
  return certify_with(p, r.x.data(), same ? &r.values : nullptr);
}

}  // namespace dfp
