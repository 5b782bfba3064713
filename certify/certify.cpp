// Classification of a point: stationarity and the Hessian's eigenvalues in
// balanced units, and the splitting lemma at a degenerate point.
#include <cmath>

#include "internal.h"

namespace dfp {

const char* point_kind_name(PointKind kind) {
  switch (kind) {
    case PointKind::strict_minimum: return "strict minimum";
    case PointKind::degenerate_minimum: return "degenerate minimum";
    case PointKind::degenerate: return "degenerate";
    case PointKind::undecided: return "undecided";
    case PointKind::saddle: return "saddle";
    case PointKind::maximum: return "maximum";
    case PointKind::not_stationary: return "not stationary";
    case PointKind::invalid: return "invalid";
  }
  return "?";
}

namespace {

// Within these magnitudes a matrix's Jacobi rotations neither underflow nor
// overflow, so they do not change when it is scaled by a power of two that
// keeps its entries there.
constexpr double kScaleFreeLow = 0x1p-900, kScaleFreeHigh = 0x1p900;

// The Hessian in the caller's units: H_x = D^-1 H_z D^-1.
void caller_hessian(const PointValues& v, const certify_detail::Balance& b, int a, double (&h)[kMaxMatrix]) {
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < a; ++j) h[a * i + j] = v.h[a * i + j] / (b.unit[i] * b.unit[j]);
}

// The Hessian's eigenpairs in the caller's units, decomposed directly.
// returns: false when the Hessian is not finite.
bool caller_eigen(const PointValues& v, const certify_detail::Balance& b, int a, Certificate& c) {
  double h[kMaxMatrix] = {};
  caller_hessian(v, b, a, h);
  return symmetric_eigen(h, a, c.eigenvalues, c.eigenvectors);
}

// The eigen-decomposition of the Hessian in the caller's units, for reports
// and the directions a continuation steps along, given the balanced one.
void report_eigen(const PointValues& v, const certify_detail::Balance& b, int a, Certificate& c,
                  const std::array<double, kMaxVariables>& values, const std::array<double, kMaxMatrix>& vectors) {
  if (b.unit[0] == 1 && b.unit[1] == 1 && b.unit[2] == 1) {  // the same matrix
    c.eigenvalues = values;
    c.eigenvectors = vectors;
    return;
  }
  double h[kMaxMatrix] = {};
  caller_hessian(v, b, a, h);
  bool same_units = true;  // and every entry 0 or far from both ends of the double range
  for (int i = 1; i < a; ++i) same_units = same_units && b.unit[i] == b.unit[0];
  for (int i = 0; i < a * a; ++i) {
    const double size = std::fabs(h[i]);
    same_units = same_units && (size == 0 || (size >= kScaleFreeLow && size <= kScaleFreeHigh));
  }
  if (same_units) {
    // H_x = H_z / u^2 with u a power of two: the rotations depend on ratios
    // alone, so they are the same (but for the underflow of an entry far below
    // the others, which moves nothing beyond rounding) and each eigenvalue is
    // divided exactly.
    const double down = 1 / (b.unit[0] * b.unit[0]);
    c.eigenvectors = vectors;
    for (int k = 0; k < a; ++k) c.eigenvalues[k] = values[k] * down;
    return;
  }
  symmetric_eigen(h, a, c.eigenvalues, c.eigenvectors);
}

// True when H - (tol + margin) I has a Cholesky factor, every pivot positive:
// then every eigenvalue of H exceeds tol. The margin covers the factor's own
// rounding: its backward error is below (a + 1) epsilon |L| |L^T|, whose
// entries are at most the largest diagonal entry, so its norm is below a
// times the sum of H's magnitudes. A Hessian nearer the tolerance is left to
// the eigenvalues.
constexpr double kCholeskyMargin = 8;
bool clearly_above(const std::array<double, kMaxMatrix>& hessian, int a, double tol) {
  double size = 0;
  for (int i = 0; i < a * a; ++i) size += std::fabs(hessian[i]);
  const double shift = tol + kCholeskyMargin * (a + 1) * a * kDoubleEpsilon * size;
  double L[kMaxVariables][kMaxVariables] = {};
  for (int j = 0; j < a; ++j) {
    double d = hessian[a * j + j] - shift;
    for (int k = 0; k < j; ++k) d -= L[j][k] * L[j][k];
    if (!(d > 0)) return false;
    L[j][j] = std::sqrt(d);
    for (int i = j + 1; i < a; ++i) {
      double t = hessian[a * i + j];
      for (int k = 0; k < j; ++k) t -= L[i][k] * L[j][k];
      L[i][j] = t / L[j][j];
    }
  }
  return true;
}

std::array<double, kMaxVariables> to_caller(const certify_detail::Balance& b, const std::array<double, kMaxVariables>& z,
                                            int a) {
  std::array<double, kMaxVariables> x{};
  for (int i = 0; i < a; ++i) x[i] = z[i] * b.unit[i];
  return x;
}

// certify_point on the balanced polynomial at z. requires: b.q supported.
Certificate certify_balanced(const certify_detail::Balance& b, const double* z_in, const PointValues* known) {
  Certificate c;
  const ExactPolynomial& q = b.q;
  const int a = q.a;
  c.a = a;
  std::array<double, kMaxVariables> z{};
  for (int i = 0; i < a; ++i) {
    if (!std::isfinite(z_in[i])) return c;
    z[i] = z_in[i];
  }
  PointValues v = known != nullptr ? *known : certify_detail::exact_values_with(b.table, q, z.data());
  double shift = 0;
  for (int round = 0;; ++round) {
    c = Certificate{};
    c.a = a;
    c.x = to_caller(b, z, a);
    c.recentred = round > 0;
    if (!certify_detail::values_finite(v, a)) return c;
    const certify_detail::Tolerances tol = certify_detail::tolerances_at(v, z.data(), a);
    c.f = v.f;
    double gx[kMaxVariables] = {}, tx[kMaxVariables] = {};
    for (int i = 0; i < a; ++i) {
      gx[i] = v.g[i] / b.unit[i];
      tx[i] = tol.gradient_each[i] / b.unit[i];
    }
    c.gradient_norm = certify_detail::norm(gx, a);
    c.gradient_tolerance = certify_detail::norm(tx, a);
    c.curvature_tolerance = tol.curvature;
    c.stationarity = certify_detail::stationarity(v, tol, a);
    // A stationary point whose Hessian clearly exceeds the curvature
    // tolerance is a strict minimum, told by a Cholesky factor alone; only the
    // eigenpairs reported in the caller's units are formed then.
    if (c.stationarity <= 1 && clearly_above(v.h, a, tol.curvature)) {
      if (!caller_eigen(v, b, a, c)) return c;
      c.kind = PointKind::strict_minimum;
      return c;
    }
    std::array<double, kMaxVariables> values{};
    std::array<double, kMaxMatrix> vectors{};
    if (!symmetric_eigen(v.h.data(), a, values, vectors)) return c;
    report_eigen(v, b, a, c, values, vectors);
    int positive = 0, negative = 0;
    for (int k = 0; k < a; ++k) {
      if (values[k] > tol.curvature) ++positive;
      if (values[k] < -tol.curvature) ++negative;
    }
    if (!(c.stationarity <= 1)) {
      // Near a flat valley's floor F cannot resolve the last steps down it,
      // but the reduced series finds the floor: moved there, judged again.
      if (negative == 0 && positive < a && positive > 0 && round < certify_detail::kRecentres) {
        Certificate balanced = c;
        balanced.eigenvalues = values;
        balanced.eigenvectors = vectors;
        balanced.curvature_tolerance = tol.curvature;
        balanced.gradient_tolerance = tol.gradient;
        const certify_detail::Reduction r =
            certify_detail::reduce_degenerate(q, z.data(), balanced, tol.rho, shift, true);
        if (r.recentre) {
          z = r.centre;
          v = certify_detail::exact_values_with(b.table, q, z.data());
          continue;
        }
      }
      c.kind = PointKind::not_stationary;
      return c;
    }
    if (positive > 0 && negative > 0) c.kind = PointKind::saddle;
    else if (positive == a) c.kind = PointKind::strict_minimum;
    else if (negative == a) c.kind = PointKind::maximum;
    else if (negative > 0) c.kind = PointKind::degenerate;
    if (c.kind != PointKind::invalid) return c;

    // Singular and positive semidefinite: the splitting lemma decides.
    Certificate balanced = c;
    balanced.eigenvalues = values;
    balanced.eigenvectors = vectors;
    balanced.gradient_tolerance = tol.gradient;
    const certify_detail::Reduction r = certify_detail::reduce_degenerate(
        q, z.data(), balanced, tol.rho, shift, round < certify_detail::kRecentres);
    if (r.recentre) {
      z = r.centre;
      v = certify_detail::exact_values_with(b.table, q, z.data());
      continue;
    }
    c.order = r.order;
    switch (r.verdict) {
      // Order 2: the curvature the eigenvalue test could not resolve is
      // positive beyond its tolerance along the curve, so H is positive
      // definite: a strict minimum after all.
      case certify_detail::Reduction::minimum:
        c.kind = r.order == 2 ? PointKind::strict_minimum : PointKind::degenerate_minimum;
        break;
      case certify_detail::Reduction::not_isolated:
        c.kind = PointKind::degenerate_minimum;
        c.isolated = false;
        break;
      case certify_detail::Reduction::not_minimum: c.kind = PointKind::degenerate; break;
      case certify_detail::Reduction::undecided: c.kind = PointKind::undecided; break;
    }
    if (r.has_descent) {
      c.has_descent = true;
      c.descent = to_caller(b, r.descent, a);
    }
    if (r.unbounded) {
      c.unbounded = true;
      auto d = to_caller(b, r.direction, a);
      const double len = certify_detail::norm(d.data(), a);
      for (int i = 0; i < a; ++i) c.unbounded_direction[i] = len > 0 ? d[i] / len : 0.0;
    }
    return c;
  }
}

Certificate certify_at(const certify_detail::Balance& b, const double* x, const PointValues* known) {
  double z[kMaxVariables] = {};
  for (int i = 0; i < b.q.a; ++i) z[i] = x[i] / b.unit[i];
  return certify_balanced(b, z, known);
}

}  // namespace

Certificate certify_point(const ExactPolynomial& p, const double* x) {
  if (!exact_supported(p) || x == nullptr) return Certificate{};
  return certify_at(certify_detail::balance_of(p), x, nullptr);
}

namespace certify_detail {

Certificate certify_refined_in(const Balance& b, const Refinement& r) {
  const int a = b.q.a;
  // The kept values belong to values_x: r.x itself, or the converged point a
  // polish then moved by about its own rounding. Every tolerance allows for
  // the point being known only to kRoundingMultiple epsilons of rho (in
  // balanced units), so within that the converged point is judged, with its
  // values; a point moved farther is judged where it is, anew.
  bool near = r.has_values;
  double rho = 1;
  for (int i = 0; i < a && near; ++i) {
    near = r.unit[i] > 0 && std::isfinite(r.unit[i]) && std::isfinite(r.x[i]) && std::isfinite(r.values_x[i]);
    if (near) rho = std::fmax(rho, std::fabs(r.x[i] / r.unit[i]));
  }
  for (int i = 0; i < a && near; ++i)
    near = std::fabs(r.x[i] - r.values_x[i]) / r.unit[i] <= kRoundingMultiple * kDoubleEpsilon * rho;
  // r.values belong to the balanced polynomial (refine_point works in it).
  if (near) return certify_at(b, r.values_x.data(), &r.values);
  return certify_at(b, r.x.data(), nullptr);
}

}  // namespace certify_detail

Certificate certify_refined(const ExactPolynomial& p, const Refinement& r) {
  if (!exact_supported(p)) return Certificate{};
  return certify_detail::certify_refined_in(
      r.has_values ? certify_detail::balance_with(p, r.unit) : certify_detail::balance_of(p), r);
}

CertifiedPoint refine_and_certify(const ExactPolynomial& p, const double* start, int rounds) {
  CertifiedPoint out;
  if (!exact_supported(p) || start == nullptr) return out;
  const certify_detail::Balance b = certify_detail::balance_of(p);
  out.refinement = certify_detail::refine_in(b, start, nullptr, nullptr);
  for (int round = 1; round < rounds && out.refinement.ending == RefineEnding::iteration_bound; ++round)
    out.refinement = certify_detail::refine_in(b, out.refinement.x.data(), nullptr, nullptr);
  out.certificate = certify_detail::certify_refined_in(b, out.refinement);
  return out;
}

}  // namespace dfp
