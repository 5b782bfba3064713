// Certification and refinement of minimiser end points, in double.
//
// Everything here works in double (and, where double cannot decide, in
// double-double) on the polynomial's own coefficients, never their float
// rounding, and runs after a float minimisation, which it never changes. The
// routines read only their arguments: they are safe to call from many threads
// at once, allocate nothing and print nothing.
//
// Tolerances. A quantity summed from the terms of F (F itself, a component of
// the gradient g, an entry of the Hessian H, a coefficient of F along a line)
// carries a rounding error of a few double epsilons times the sum of the
// magnitudes of those terms, its scale. With k = kRoundingMultiple * eps and
// rho = max(1, max_i |x_i|):
//   F          k * f_scale
//   g_i        k * (g_scale_i + rho * sum_j h_scale_ij)   (tested component by component)
//   curvature  k * (|h_scale|_F + rho * third_scale) + sqrt(2 * |tol_g|_2 * third_scale)
// The terms in rho allow for the point itself being known only to about
// k * rho per coordinate (positions are resolved on a unit scale, so a
// minimiser at the origin is not chased into the underflow range): that moves
// g by the Hessian's row sums and H by the third derivatives times it. The root
// term is the change of H across the stretch where a rounding-level gradient
// leaves a degenerate point undetermined (g ~ T s^2 / 2 there, so s reaches
// sqrt(2 tol_g / T) and H moves by T s). Every tolerance is linear in the
// coefficients: F, 1e6 * F and 1e-6 * F are judged alike.
#pragma once

#include <array>
#include <cfloat>

#include <dfp/objective.h>

namespace dfp {

// Entries of a Hessian or an eigenvector matrix.
constexpr int kMaxMatrix = kMaxVariables * kMaxVariables;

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
  std::array<double, kMaxMatrix> h{}, h_scale{};  // a*a row-major
  double third_scale = 0;  // a bound on |d3F/dxi dxj dxk| over |x_k| <= rho (see above)
};

// requires: x has p.a entries.
// returns:  the values at x, analytically, in double; every field NaN for an
//           unsupported p or a null x. Non-finite x or coefficients give
//           non-finite values.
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
// returns:  false (q, scale untouched) for an unsupported p or a null x or d.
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
  double f = 0;            // F(x + t d), evaluated at that point; -infinity when unbounded
  double local_t = 0;      // the nearest local minimiser on the side where F falls from t = 0
                           // (by the sign of the slope there); 0 when the slope is 0 or F
                           // falls without bound on that side
  bool valid = false;      // false for an unsupported p or non-finite x, d, coefficients
};

// Global minimum of F along x + t d. The leading coefficients of the line
// polynomial below their rounding tolerance do not count (a rounding-level
// leading coefficient does not make F unbounded); then F falls without bound
// when the remaining degree is odd, or even with a negative leading coefficient.
// Otherwise the minimum is the lowest of the stationary points (the real roots
// of the derivative where it changes from negative to positive) and t = 0.
// Bounded or not, local_t is the first local minimiser met going downhill.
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
bool symmetric_eigen(const double* m, int a, std::array<double, kMaxVariables>& values,
                     std::array<double, kMaxMatrix>& vectors);

// ---------------------------------------------------------------------------
// Boundedness: a homogeneous form on the unit sphere

// The form counts as positive (negative) on the sphere when its proven least
// value is above (its found least value below minus) kFormTolerance times its
// scale, the sum of |c_alpha| mu(alpha), mu(alpha) = prod (alpha_i/d)^(alpha_i/2)
// the largest |u^alpha| on the unit sphere: one tolerance for every caller.
constexpr double kFormTolerance = 1e-12;
// The bound stops refining once within this share of the least value found.
constexpr double kFormGap = 1e-9;
// The most boxes the bound splits (each a Taylor expansion of the form), and
// the most when only the sign of a form in two variables is asked for.
constexpr int kFormBoxes = 20000;
constexpr int kSignBoxes = 8;

struct FormBound {
  bool valid = false;  // false for an unsupported layout or non-finite coefficients
  int degree = 0;      // d; 0 for the zero polynomial
  double lower = 0;    // proven: Fd(u) >= lower on |u| = 1 (up to double rounding, allowed for)
  double upper = 0;    // found: Fd(argmin) = upper, so the least value lies in [lower, upper]
  std::array<double, kMaxVariables> argmin{};  // a unit vector (first a used)
  double scale = 0;    // sum |c_alpha| mu(alpha)
  int sign = 0;        // +1 positive, -1 negative somewhere, 0 neither shown (see kFormTolerance)
  int boxes = 0;       // boxes the bound used
};

// The least value on the unit sphere of Fd, the terms of degree d of p.
// Method: Fd(u) = |u|^d Fd(u / |u|), so the sphere is covered by the faces
// x_f = 1 of the cube (and x_f = -1, which is Fd's mirror). On a box of a
// face, Fd is a polynomial P(s, t) whose Taylor expansion about the centre
// bounds it: P >= b_00 - sum |b_ij| hs^i ht^j; dividing by the largest (or,
// when negative, the least) |u|^d over the box bounds Fd on the sphere. The
// lowest box is halved until the bound meets the value found at the box
// centres (within kFormGap, the least found polished by Newton steps on the
// sphere), or kFormBoxes are used; for a = 2 the faces are edges and the boxes
// intervals. Invariant under any
// rotation or scaling of F; the sign under any invertible linear change of
// the variables.
// requires: nothing (bad input gives valid = false).
// sign_only: look for the sign alone (lower, upper and argmin then need not
// be close). First the AM-GM test of dominant pure powers (sign +1 when it
// holds); then for a = 2 the exact decision above (within kSignBoxes for an
// odd degree), for a = 3 the spread of witness directions, the axes and a
// short descent on the sphere from the lowest of them, with lower = -inf: a
// negative sign is still proven (by the value found), but a positive form may
// be left at sign 0.
FormBound form_sphere_bound(const ExactPolynomial& p, int d, bool sign_only = false);
// The same for the leading form (the terms of p's highest degree with a
// nonzero coefficient): F is unbounded below when that form is negative
// somewhere (sign -1) or of odd degree; bounded far out when it is positive.
FormBound leading_form_bound(const ExactPolynomial& p, bool sign_only = false);

// The balanced units of certify_point: powers of two fitted to p's coefficients
// (1 for an unsupported p). Scaling x_i by s divides unit i by about s.
std::array<double, kMaxVariables> balanced_units(const ExactPolynomial& p);

// ---------------------------------------------------------------------------
// Certification

enum class PointKind {
  strict_minimum,      // stationary, every Hessian eigenvalue above the curvature tolerance,
                       // or the reduced polynomial's lowest order 2 with a positive coefficient
                       // (a curvature below the eigenvalue test's tolerance, resolved by the series)
  degenerate_minimum,  // stationary, Hessian singular and positive semidefinite, and the
                       // reduced polynomial's lowest-order part positive definite (or the
                       // reduced polynomial zero: a set of minima that is not a point)
  degenerate,          // stationary, Hessian singular, and shown not to be a minimum
  saddle,              // stationary, eigenvalues of both signs beyond the tolerance
  maximum,             // stationary, every eigenvalue below minus the tolerance
  not_stationary,      // the gradient exceeds its tolerance
  undecided,           // stationary, Hessian singular and positive semidefinite, and the
                       // reduced polynomial's lowest-order part only semidefinite, or too
                       // flat to judge: neither shown
  invalid              // unsupported layout, or F, g or H not finite at the point (the last)
};

// "strict minimum", "degenerate minimum", "degenerate", "saddle", "maximum",
// "not stationary", "undecided", "invalid"; "?" for a value outside the enumeration.
const char* point_kind_name(PointKind kind);

// True for the two kinds that are minima.
constexpr bool is_minimum(PointKind kind) {
  return kind == PointKind::strict_minimum || kind == PointKind::degenerate_minimum;
}

// The order to which the reduced polynomial is formed.
constexpr int kSeriesOrder = 16;

struct Certificate {
  PointKind kind = PointKind::invalid;
  int a = 0;
  std::array<double, kMaxVariables> x{};            // the point judged: the one given, or the
                                                    // critical point it was moved onto
  bool recentred = false;                           // x differs from the point given
  std::array<double, kMaxVariables> eigenvalues{};  // of the Hessian at x, ascending (first a used)
  std::array<double, kMaxMatrix> eigenvectors{};    // [3*i + k]: component i of unit eigenvector k
  double f = 0;                     // F at x
  double gradient_norm = 0;         // |g|_2
  double gradient_tolerance = 0;    // |tol_g|_2, for reports (the test is per component)
  double stationarity = 0;          // max_k |g_k| / tol_g_k: stationary when at most 1
  double curvature_tolerance = 0;   // in balanced units (see certify_point)
  // A degenerate point: the lowest order of the reduced polynomial (0 when it
  // vanishes to kSeriesOrder), whether the minimum is isolated, a point near x
  // on the curve where F is lower (where a continuation starts), and whether F
  // falls without bound along that curve, with its far direction.
  int order = 0;
  bool isolated = true;
  bool has_descent = false;
  std::array<double, kMaxVariables> descent{};
  bool unbounded = false;
  std::array<double, kMaxVariables> unbounded_direction{};
};

// Classifies x.
//
// Units. The variables are first put in balanced units, x_i = u_i z_i, u_i a
// power of two fitted to the coefficients by least squares on log2 |c_alpha|
// (scaling x_i by s shifts the fit by log2 s); every tolerance below is then
// judged on z with rho = max(1, max_i |z_i|). The kind is therefore the same
// when a variable is rescaled (up to the rounding of s to a power of two, which
// moves a tolerance by at most a factor of 2 per variable) and, as every
// tolerance is linear in the coefficients, when F is multiplied by a constant.
//
// Not stationary when some |g_i| exceeds its tolerance (which allows, besides
// the head of this file, the change of g over a move of the point by its own
// uncertainty delta = kRoundingMultiple * eps * rho, to second order: so a
// flat minimum is not chased beyond what F can resolve); else by the Hessian's
// eigenvalues against the curvature tolerance: all above it a strict minimum,
// all below minus it a maximum, both signs a saddle, negative and null ones
// degenerate (not a minimum).
//
// A singular, positive semidefinite Hessian is decided by the splitting
// lemma. With one null direction w and the others P (eigenvalues lambda_P > 0),
// the critical curve V_P . grad F(x + V_P phi(t) + t w) = 0 is solved for phi
// as a power series in t (to kSeriesOrder, by a fixed-point iteration that
// gains an order a pass), and F along it, g(t), is the reduced polynomial:
// near x, F = g(t) + a positive definite quadratic in the other directions
// (the lemma), so x is a minimum exactly when 0 is one of g. When the nearest
// critical point of g lies off t = 0 by more than delta, x is first moved onto
// it (at most 4 times). Then the lowest j whose coefficient exceeds its
// tolerance (its rounding plus what a move of the centre by delta could make
// of the higher terms) decides: j even and g_j > 0 a degenerate minimum of
// order j; j odd, or g_j < 0, not a minimum (kind degenerate), with a point on
// the curve where F is lower, and, when phi is a polynomial so that F along
// the curve is known to its top degree, whether F falls without bound along
// it; no such j up to kSeriesOrder: F is constant along the curve to that
// order, a minimum that is not isolated (isolated = false). With every
// direction null the Taylor expansion's lowest significant form decides, on
// the sphere (form_sphere_bound, a proven bound for 2 and 3 variables). Two
// null directions beside a positive one are not reduced: undecided, as is a
// lowest form that is only semidefinite. Limits: a null eigenvalue is one
// within the curvature tolerance; the series is formed in double with its
// rounding scale tracked; constancy to order 16 stands in for constancy.
// requires: x has p.a entries.
// returns:  kind invalid for an unsupported p, a null or non-finite x, or F, g
//           or H not finite there; otherwise every field filled.
Certificate certify_point(const ExactPolynomial& p, const double* x);

// ---------------------------------------------------------------------------
// Refinement

// The most Newton iterations refine_point takes.
constexpr int kRefineIterationBound = 100;
// The most steps with the gradient in double-double after convergence.
constexpr int kPolishSteps = 2;

enum class RefineEnding {
  converged,      // every |g_i| within its tolerance (the stationarity test of certify_point)
  no_progress,    // neither the Newton direction nor -g lowers F any further
  unbounded,      // F falls without bound along the search direction: no minimum there
  overflow,       // the next point, or F along the search line, left the double range: the
                  // iterates ran off (typically F falls without bound along a curve, while
                  // every straight line is bounded)
  iteration_bound,
  invalid         // unsupported layout, a null start, or F, g or H not finite at the start
};
// "converged", "no progress", "unbounded", "overflow", "iteration bound", "invalid"; "?" otherwise.
const char* refine_ending_name(RefineEnding ending);

struct Refinement {
  std::array<double, kMaxVariables> x{};  // first a used
  double f = 0;               // F at x (in double-double, rounded, after a polish)
  double gradient_norm = 0;   // |g(x)|_2
  int iterations = 0;         // Newton iterations taken (polishing steps not counted)
  bool converged = false;     // ending == converged
  RefineEnding ending = RefineEnding::invalid;
  // The values at values_x, kept so that certify_refined need not form them
  // again; values_x equals x unless a polishing step moved the point.
  PointValues values;
  std::array<double, kMaxVariables> values_x{};
  bool has_values = false;    // false when no values were formed (an invalid start)
  std::array<double, kMaxVariables> unit{1, 1, 1};  // the balanced units it worked in
};

// One accepted move of refine_point, for an observer.
struct RefineStep {
  int iteration;    // the Newton iteration that made it (the last one for a polish step)
  const double* x;  // the new point, a entries, valid during the call only
  double f;         // F there
  bool polish;      // a double-double polishing step
};
using RefineObserver = void (*)(void* context, const RefineStep& step);

// Safeguarded Newton iteration in double from start. Each iteration takes the
// Newton step when Cholesky's factorisation shows H positive definite beyond
// the curvature tolerance, and keeps it when F falls. Otherwise (and whenever
// the previous iteration cut |g| less than fourfold, as at a degenerate
// minimum) it goes to the first local minimum of F downhill along the direction
// of H with its eigenvalues replaced by their magnitudes (at least epsilon^2 of
// the largest), and when that does not lower F, to the one along -g; it stays
// in the basin it starts in, and ends unbounded only when F falls without
// bound downhill along the line with no local minimum on the way. Comparisons of F
// that double rounding cannot decide are made from the change of F formed term
// by term (its error scales with the move, not with F), and in double-double
// when even that cannot decide. After
// convergence up to kPolishSteps Newton steps use the gradient in
// double-double, so the point is accurate to about double precision rather than
// to the rounding of the double gradient; a polishing step is kept when F falls
// in double-double, or changes by no more than double-double rounding while
// the gradient shrinks. observer, when not null, sees every accepted move.
// requires: start has p.a entries.
// ensures:  F never rises from one accepted point to the next (as above);
//           x = start when ending is invalid or nothing lowered F; at most
//           kRefineIterationBound iterations.
Refinement refine_point(const ExactPolynomial& p, const double* start, RefineObserver observer = nullptr,
                        void* context = nullptr);

// The certificate of the refined point, using the values refine_point kept.
// They belong to r.values_x: r.x itself, or the converged point from which a
// double-double polish moved r.x by about its own rounding; that point is
// judged when it lies within the tolerances' allowance for the point's own
// uncertainty (kRoundingMultiple epsilons of rho per balanced coordinate) of
// r.x, so the kind is the one of the critical point both approximate.
// requires: r returned by refine_point on this p.
// returns:  certify_point(p, r.values_x.data()) when r has values and r.x lies
//           that near r.values_x; otherwise certify_point(p, r.x.data()).
Certificate certify_refined(const ExactPolynomial& p, const Refinement& r);

// A refinement and the certificate of its point.
struct CertifiedPoint {
  Refinement refinement;
  Certificate certificate;
};
// refine_point from start, taken up again from where it stopped while it ends
// at its iteration bound, then certify_refined on the last refinement; the
// units are fitted once for all of it.
// requires: rounds >= 1.
// returns:  what refine_point (at most rounds times, each from the last x) and
//           certify_refined give; both empty (invalid) for an unsupported p or
//           a null start.
CertifiedPoint refine_and_certify(const ExactPolynomial& p, const double* start, int rounds);

}  // namespace dfp
