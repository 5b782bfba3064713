// Certification and refinement of minimiser end points, in double.
//
// Everything here works in double on the polynomial's own coefficients (never
// their float rounding) and runs after a float minimisation, which it never
// changes. The routines read only their arguments: they are safe to call from
// many threads at once, allocate nothing and print nothing.
//
// Tolerances. A quantity summed from the terms of F (F itself, a component of
// the gradient g, an entry of the Hessian H, a coefficient of F along a line)
// carries a rounding error of at most a few double epsilons times the sum of
// the magnitudes of those terms, its scale. Every tolerance is therefore
//     kRoundingMultiple * kDoubleEpsilon * (scale of the quantity at that point)
// and grows and shrinks with the coefficients: F and 1e6 * F, or 1e-6 * F, are
// judged alike. Two tolerances also allow for the point itself being known
// only to double precision: a coordinate may be off by kRoundingMultiple *
// kDoubleEpsilon * rho with rho = max(1, max_k |x_k|) (positions are resolved
// on a unit scale, so a minimiser at the origin is not chased into the
// underflow range), which moves g by up to that much times the row sums of
// the Hessian scale and H by that much times a bound on the third derivatives.
#pragma once

#include <array>
#include <cfloat>

#include <dfp/objective.h>

namespace dfp {

constexpr double kDoubleEpsilon = DBL_EPSILON;
// Rounding errors are bounded by this many epsilons times the scale: above the
// accumulated error of sums of up to 84 terms of products of up to seven factors
// (which stays near sqrt(84) * 7 epsilons in practice), with room to spare.
constexpr double kRoundingMultiple = 64;

// ---------------------------------------------------------------------------
// The polynomial in double

// A polynomial of the layout of objective.h with double coefficients.
// Entries at and above layout_length(n, a) are zero. A default-constructed
// polynomial (n = 0) is not a supported layout: every routine below rejects it.
struct ExactPolynomial {
  int a = 2;
  int n = 0;
  std::array<double, kMaxLayoutLength> c{};
};

// True when p's layout is supported (a = 2 or 3, n = 1..6).
constexpr bool exact_supported(const ExactPolynomial& p) { return layout_supported(p.n, p.a); }

// Widens a coefficient vector of the layout.
// requires: coef has layout_length(n, a) entries (or is null).
// returns:  the polynomial with those coefficients; for a null vector or an
//           unsupported layout, a polynomial with n = 0 (unsupported).
ExactPolynomial exact_of(const float* coef, int n, int a);
ExactPolynomial exact_of(const double* coef, int n, int a);

// F, g, H at a point together with the scales of their rounding errors: each
// scale is the sum of the magnitudes of the terms its quantity is summed from.
struct PointValues {
  double f = 0, f_scale = 0;
  std::array<double, kMaxVariables> g{}, g_scale{};
  std::array<double, kMaxVariables * kMaxVariables> h{}, h_scale{};  // a*a row-major
  double third_scale = 0;  // a bound on |d3F/dxi dxj dxk| over |x_k| <= rho (see above)
};

// requires: x has p.a entries.
// returns:  the values at x, analytically, in double; every field NaN for an
//           unsupported p. Non-finite x or coefficients give non-finite values.
PointValues exact_values(const ExactPolynomial& p, const double* x);

// F at x in double (NaN for an unsupported p). requires: x has p.a entries.
double exact_value(const ExactPolynomial& p, const double* x);
// The analytic gradient: g[0..a-1] (NaN entries for an unsupported p).
// requires: x and g have p.a entries.
void exact_gradient(const ExactPolynomial& p, const double* x, double* g);
// The analytic second derivatives, h[a*i + j] = d2F/dxi dxj (symmetric).
// requires: x has p.a entries, h has p.a * p.a.
void exact_hessian(const ExactPolynomial& p, const double* x, double* h);

// ---------------------------------------------------------------------------
// Along a line

// F(x + t d) = sum_k q[k] t^k for k = 0..n, with scale[k] the sum of the
// magnitudes of the terms q[k] is summed from.
// requires: x, d have p.a entries; q and scale room for kMaxDegree + 1.
// returns:  false (q, scale untouched) for an unsupported p.
bool line_polynomial(const ExactPolynomial& p, const double* x, const double* d, double* q, double* scale);

// Real roots of c[0] + c[1] t + ... + c[m] t^m where the sign changes, each to
// about double precision, ascending; roots of even multiplicity (no sign change)
// may be missed. Found by isolating them between the roots of the derivative.
// requires: 0 <= m <= kMaxDegree - 1 (degree 5 at most), c[m] != 0 unless m = 0,
//           finite coefficients; roots room for m.
// returns:  the number written (0 when a requirement fails).
int real_roots(const double* c, int m, double* roots);

struct LineMinimum {
  bool unbounded = false;  // F falls without bound along the line
  int unbounded_sign = 0;  // +1: it falls as t -> +infinity (also when it falls both ways);
                           // -1: only as t -> -infinity; 0 when bounded
  double t = 0;            // the global minimiser over t (0 when unbounded, or when no
                           // t gives a lower F than t = 0)
  double f = 0;            // F(x + t d), evaluated at that point
  bool valid = false;      // false for an unsupported p or non-finite x, d, coefficients
};

// Global minimum of F along x + t d. The leading coefficients of the line
// polynomial below their rounding tolerance do not count (a rounding-level
// leading coefficient does not make F unbounded); then F falls without bound
// when the remaining degree is odd, or even with a negative leading coefficient.
// Otherwise the minimum is the lowest of the stationary points (the real roots
// of the derivative where it changes from negative to positive) and t = 0.
// requires: x, d have p.a entries.
LineMinimum minimise_along_line(const ExactPolynomial& p, const double* x, const double* d);

// ---------------------------------------------------------------------------
// Symmetric eigen-decomposition

// Eigenvalues and eigenvectors of a symmetric a x a matrix by cyclic Jacobi.
// requires: 1 <= a <= 3; m has a*a entries, row-major, symmetric (only the
//           upper triangle is read).
// ensures:  values ascending; vectors[3*i + k] is component i of the unit
//           eigenvector of values[k] (stride 3 whatever a; unused entries 0).
// returns:  false when m is not finite or a is out of range (outputs NaN).
bool symmetric_eigen(const double* m, int a, std::array<double, 3>& values, std::array<double, 9>& vectors);

// ---------------------------------------------------------------------------
// Certification

enum class PointKind {
  strict_minimum,      // stationary, every Hessian eigenvalue above the curvature tolerance
  degenerate_minimum,  // stationary, Hessian singular and positive semidefinite, and no probe
                       // around the point found F lower beyond rounding
  degenerate,          // stationary, Hessian singular, and not shown to be a minimum
  saddle,              // stationary, eigenvalues of both signs beyond the tolerance
  maximum,             // stationary, every eigenvalue below minus the tolerance
  not_stationary,      // the gradient exceeds its tolerance
  invalid              // unsupported layout, or F, g or H not finite at the point
};

// "strict minimum", "degenerate minimum", "degenerate", "saddle", "maximum",
// "not stationary", "invalid"; "?" for a value outside the enumeration.
const char* point_kind_name(PointKind kind);

// True for the two kinds that are minima.
constexpr bool is_minimum(PointKind kind) {
  return kind == PointKind::strict_minimum || kind == PointKind::degenerate_minimum;
}

struct Certificate {
  PointKind kind = PointKind::invalid;
  int a = 0;
  std::array<double, 3> eigenvalues{};   // of the Hessian, ascending (first a used)
  std::array<double, 9> eigenvectors{};  // vectors[3*i + k]: component i of eigenvector k, unit
  double f = 0;                          // F at the point
  double gradient_norm = 0;              // |g|_2
  double gradient_tolerance = 0;         // |tol_g|_2, for reports (the test is per component)
  double stationarity = 0;               // max_k |g_k| / tol_g_k: stationary when at most 1
  double curvature_tolerance = 0;        // see the head of this file
};

// Radii of the probes around a degenerate point, in units of rho.
constexpr std::array<double, 3> kProbeRadii = {1e-1, 1e-2, 1e-3};

// Classifies x. Not stationary when |g| exceeds the gradient tolerance; else by
// the Hessian's eigenvalues against the curvature tolerance. A singular Hessian
// with no eigenvalue below minus the tolerance is probed: the polynomial along
// each null eigenvector, every eigenvector, their normalised sums and
// differences and a fixed spread of directions (each judged by its first
// coefficient above rounding: an odd order or a negative sign means F is lower
// arbitrarily near x), and points x + r v + s r^2 w on straight and curved paths
// (v a null vector, w another eigenvector, r among kProbeRadii * rho). It is a
// degenerate minimum only when no probe finds F lower than F(x) by more than
// the rounding tolerance of the two values; the probe radii reach 0.1 rho, so
// a minimum whose basin is narrower is reported as merely degenerate.
// requires: x has p.a entries.
Certificate certify_point(const ExactPolynomial& p, const double* x);

// ---------------------------------------------------------------------------
// Refinement

// The most Newton iterations refine_point takes.
constexpr int kRefineIterationBound = 100;
// Extra steps with the gradient in double-double arithmetic after convergence.
constexpr int kPolishSteps = 2;

enum class RefineEnding {
  converged,      // |g| within the gradient tolerance of certify_point
  no_progress,    // neither the Newton direction nor -g lowers F any further
  unbounded,      // F falls without bound along the search direction: no minimum there
  iteration_bound,
  invalid         // unsupported layout, or F or g not finite at the start
};
const char* refine_ending_name(RefineEnding ending);

struct Refinement {
  std::array<double, 3> x{};  // first a used
  double f = 0;               // F at x
  double gradient_norm = 0;   // |g(x)|_2
  int iterations = 0;         // Newton iterations taken (polishing steps not counted)
  bool converged = false;     // ending == converged
  RefineEnding ending = RefineEnding::invalid;
};

// Safeguarded Newton iteration in double from start. Each iteration takes the
// Newton step of the Hessian with its eigenvalues made positive (negative ones
// flipped, ones near zero raised to the curvature tolerance); the full step is
// kept when F falls, otherwise (and whenever the gradient fell less than
// fourfold on the previous iteration) the step goes to the global minimum of F
// along that direction, and when that does not lower F, to the minimum along -g.
// Comparisons of F that rounding in double cannot decide are made in
// double-double. After convergence up to kPolishSteps Newton steps use the
// gradient in double-double, kept only when F does not rise, so the point is
// accurate to about double precision rather than to the rounding of g.
// requires: start has p.a entries.
// ensures:  F(x) <= F(start) (compared in double-double); x = start when ending
//           is invalid or nothing lowered F.
Refinement refine_point(const ExactPolynomial& p, const double* start);

}  // namespace dfp
