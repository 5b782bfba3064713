// Global search: every local minimum of a polynomial that is bounded below,
// found by runs of the minimiser from a low-discrepancy set of starts over a
// region that provably holds every minimiser. In double, after the float runs.
//
// The region. Write F = F0 + F1 + ... + Fn with Fd homogeneous of degree d
// (n the highest degree with a nonzero coefficient) and let m be the minimum
// of Fn on the unit sphere. For a monomial x^al of degree d and |u| = 1,
//     |u^al| <= mu(al) = prod_i (al_i / d)^(al_i / 2)
// (the maximum of prod u_i^(2 al_i) under sum u_i^2 = 1 is at u_i^2 = al_i/d),
// so |Fd(x)| <= Bd |x|^d with Bd = sum over the degree-d monomials of |c_al| mu(al).
// For |x| = r:
//     F(x) >= F(0) + m r^n - sum_{d=1}^{n-1} Bd r^d.                       (1)
// Let G = max_{r>=0} (sum_{d<n} Bd r^d - m r^n) >= 0, so L = F(0) - G is a
// lower bound on F. The radius R is the smallest r with
//     m R^n > sum_{d=1}^{n-1} Bd R^d + (F(0) - L).                         (2)
// Divided by r^n, the gap of (2) is m minus terms that fall with r, so (2)
// holds for every r > R once it holds at R. Then for |x| > R:
//   * F(x) > F(0) + G >= F(0) by (1): every point with F <= F(0), the
//     global minimiser among them, lies in the ball |x| <= R;
//   * x . grad F(x) = sum_d d Fd(x) >= n (m r^n - sum_{d<n} (d/n) Bd r^d) > 0
//     (Euler's identity; d/n < 1), so grad F(x) != 0: every stationary point,
//     every local minimiser among them, lies in the ball too.
// G only enlarges the ball; an under-estimate of it cannot make the ball too
// small. m is certify's proven lower bound (leading_form_bound), so the ball is
// proven. When Fn is negative somewhere on the sphere, F falls without bound
// along that direction and the search says so at once, with the direction.
//
// The box, per coordinate, also where Fn is only semidefinite. At a
// stationary point 0 = sum_i x_i dF/dx_i = sum_al |al| c_al x^al. Weighted
// AM-GM in certify's balanced units u bounds each mixed monomial,
//     |x^al| <= u^al sum_i (al_i/|al|) (|x_i|/u_i)^|al|,
// so 0 >= sum_i Q_i(x_i) with Q_i univariate (x_i's pure terms times their
// degree, less the mixed terms' shares), Q_i(0) = 0. When each Q_i has a
// positive top power on both sides, Q_i >= -G_i, and Q_i(x_i) <= sum_{j!=i} G_j
// bounds |x_i| by Cauchy's root bound: every stationary point, so every
// minimiser, lies in the box |x_i| <= R_i (coordinate_box). The search uses the
// box or the ball, whichever is smaller (the box cut to the ball when both are
// proven); the box spreads the starts per coordinate, so a variable with a
// narrow range gets its share. Neither proven (a coordinate whose top power is
// not a positive pure term, e.g. F = x0^2 x1^2): the caller must give a box.
//
// The starts: 1 - kSecondShare of them a Halton sequence (bases 2, 3, 5) in
// the box; or kInnerShare of those in the inner ball |x| <= R_in (below) and
// the rest in the ball |x| <= R, so the proven region is covered throughout
// while most starts go where the stationary points are. The rest, a second
// pass, are Halton points of the box about the minima found from the first
// kClusterPrefix of those starts: minima cluster, and a region many times
// wider than the cluster gives its narrow basins few starts. Every start is
// run whatever lies outside the region: a run may leave it.
//
// The runs are made in balanced units: z = x / unit and F times a power of
// two that makes its coefficients (in z) of geometric mean near 1, every
// factor a power of two, so the polynomial is exactly the caller's. The float
// iteration's tests are absolute (eps on the direction, a step of at most one
// direction): in the caller's units, with a variable in thousandths or F in
// millionths, a run would stop at its start or slide into another basin.
// Points, F, directions and Hessian eigenvalues are reported in x.
//
// The answer. Every start is one run of minimise (certification on); a run
// counts as reaching a minimum when it was certified and reached_minimum says
// so. Certified minima closer than kMergeTolerance times the larger of their
// norms in the balanced units (and of a floor, kStrictMergeFloor) are one
// minimum. Minima that are not isolated (a circle of minima, a constant F in
// a box) come back as one degenerate minimum per run that ended there, each
// marked shared_level. The result does not depend on
// the number of threads: every run is deterministic and runs are merged in
// start order.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <dfp/driver.h>

namespace dfp {

// Points sampled on the unit circle (a = 2) or sphere (a = 3, a Fibonacci
// lattice) to find the minimum of the leading form.
constexpr int kCircleSamples = 2048;
constexpr int kSphereSamples = 8192;
// The lowest samples the minimum of the leading form is refined from.
constexpr int kSphereRefinements = 8;
// Fn counts as positive or negative on the sphere by certify's one test,
// leading_form_bound (a proven lower bound, kFormTolerance).
// A region reaching beyond this cannot be searched with float runs (the
// starts are floats): the one size limit, far beyond any proven region of
// sane coefficients.
constexpr double kMaxRegionSize = 1e30;
// The least half width of a coordinate's proven range (a range of 0, as for a
// variable that does not occur, still gets starts).
constexpr double kSmallestBound = 1e-300;
// The inner ball. Every stationary point x = r u (|u| = 1) has a vanishing
// radial derivative sum_d d Fd(u) r^(d-1), so r is below the positive root of
// n Fn(u) r^(n-1) = sum_{d<n} d |Fd(u)| r^(d-1). The largest such root over the
// sphere samples, raised further by a pattern search on the sphere from the
// kSphereRefinements largest, times kSearchRadiusMargin and at most R, is R_in:
// far tighter than R where the coefficients mix, but found by sampling, not
// proven (a narrow spike of the root between samples can be missed).
constexpr double kSearchRadiusMargin = 1.25;
constexpr double kInnerShare = 0.875;
// The second pass: this share of the starts goes to the box about the minima
// found from the first kClusterPrefix of the first pass's starts, widened on
// each side by kHullMargin of its widest side.
constexpr double kSecondShare = 0.25;
constexpr double kClusterPrefix = 0.75;
constexpr double kHullMargin = 0.1;
// Relative distance, in the balanced units, below which two certified minima
// are one; near the origin it is taken relative to kStrictMergeFloor (two
// strict minima, refined to near the rounding) or to 1 (a degenerate one).
constexpr double kMergeTolerance = 1e-4;
constexpr double kStrictMergeFloor = 1e-8;
// The most starts and threads a search accepts.
constexpr int kMaxStarts = 100000;
constexpr int kMaxJobs = 1024;

// The starts used when GlobalOptions::starts is 0: 32 * a * n, more where a
// degree-n polynomial in a variables can have more minima.
// a = 2: n = 4 -> 256, n = 6 -> 384; a = 3: n = 4 -> 384, n = 6 -> 576.
constexpr int default_starts(int a, int n) { return 32 * a * n; }

struct GlobalOptions {
  int starts = 0;         // 0: default_starts(a, n); else 1..kMaxStarts
  unsigned jobs = 0;      // threads; 0: std::thread::hardware_concurrency(); else 1..kMaxJobs
  bool has_box = false;   // search the box instead of the ball (required when the ball is not proven)
  std::array<double, kMaxVariables> box_lo{}, box_hi{};  // entries 0..a-1: lo < hi, finite
  // Passed to every run (see RunOptions), made in the balanced units. eps is
  // tighter than a single run's default, so the float descent ends near the
  // minimum it has reached.
  float eps = 1e-4f;
  long step_bound = 0;
  int max_continuations = 4;
  // Called after each run with the runs done and the starts in all, on the
  // thread that ran it (one call at a time). Returning false stops the
  // search: runs not begun are not made, and the result is `stopped`.
  // Empty: no calls.
  std::function<bool(int done, int total)> progress;
};

enum class GlobalStatus {
  minima,          // at least one certified minimum
  no_minimum,      // no run reached a certified minimum
  unbounded,       // F falls without bound along `direction`
  region_not_proven,  // no box was given, and no ball holds the minimisers (the leading form is not
                      // positive on the sphere, the ball is wider than kMaxRegionSize, F is constant)
  invalid_arguments,  // bad problem or options; message says which
  stopped             // GlobalOptions::progress asked to stop; minima holds what the runs made so far found
};
const char* global_status_name(GlobalStatus status);  // "minima", "no minimum", ...

enum class RegionKind { none, ball, box };

// How the leading form looked on the unit sphere, and the region searched.
struct GlobalRegion {
  RegionKind kind = RegionKind::none;
  int degree = 0;               // the highest degree with a nonzero coefficient
  bool leading_positive = false;  // m above its tolerance
  bool leading_negative = false;  // m below minus its tolerance: F is unbounded below
  double leading_minimum = 0;   // m: the minimum of Fn found on the unit sphere
  std::array<double, kMaxVariables> leading_argmin{};  // where, a unit vector
  std::array<double, kMaxDegree + 1> bounds{};  // Bd, d = 1..degree-1
  double lower_bound = 0;       // L (valid when leading_positive)
  double radius = 0;            // R (valid when leading_positive)
  double search_radius = 0;     // R_in <= R, where most starts go (see kInnerShare)
  bool box_proven = false;      // every stationary point has |x_i| <= coordinate_bound[i]
  std::array<double, kMaxVariables> coordinate_bound{};
  std::array<double, kMaxVariables> lo{}, hi{};  // the box searched (kind == box)
  bool box_given = false;       // the box is the caller's (else the proven per-coordinate one)
  // global_search works in certify's balanced units z = x / unit: the leading
  // form, radius, search_radius and coordinate_bound are those of z (the ball
  // |z| <= R is an ellipsoid in x); lo, hi are in x.
  std::array<double, kMaxVariables> unit{1, 1, 1};
};

// The points kept of a set of minima that is not isolated.
constexpr int kSetPoints = 4;

// One distinct certified minimum.
struct GlobalMinimum {
  std::array<double, kMaxVariables> x{};            // entries 0..a-1
  double f = 0;
  std::array<double, kMaxVariables> eigenvalues{};  // of the Hessian, ascending
  PointKind kind = PointKind::strict_minimum;
  int hits = 0;                                     // starts that reached it
  bool shared_level = false;  // degenerate, with another degenerate minimum at the same F
                              // (within rounding): part of a set that may not be isolated
  bool isolated = true;       // false: a set of minima that is not a point (a circle, a
                              // curve) at this F, shown by the certificate; one answer
  std::vector<std::array<double, kMaxVariables>> points;  // a few points of that set (at most kSetPoints)
  int order = 0;              // degenerate: the lowest order of F reduced to the null space
};

// Where the runs ended.
struct RunTally {
  int minimum = 0;        // certified and reached_minimum
  int elsewhere = 0;      // certified saddles, maxima, degenerate or non-stationary points
  int not_certified = 0;  // no certificate (e.g. a non-finite end)
  int unbounded = 0;      // the run found F unbounded below
  int skipped = 0;        // not run: an earlier start showed F unbounded
};

struct GlobalResult {
  GlobalStatus status = GlobalStatus::invalid_arguments;
  std::string message;    // why, for region_not_proven and invalid_arguments
  int a = 2, n = 2;
  GlobalRegion region;
  int starts = 0;
  RunTally tally;
  std::vector<GlobalMinimum> minima;  // sorted by F, then by x; minima[0] the global candidate
  int shared_level = 0;               // minima with shared_level set
  // status == unbounded: a unit direction along which F falls without bound,
  // and whether the leading form showed it (else a run did).
  std::array<double, kMaxVariables> direction{};
  bool unbounded_from_leading_form = false;
};

// The per-coordinate box (see the top of this file): sets box_proven and
// coordinate_bound when every coordinate is bounded, else leaves them.
// requires: p supported.
void coordinate_box(const ExactPolynomial& p, GlobalRegion& region);

// Finds the leading form's minimum on the sphere and, when it is positive, R;
// and the per-coordinate box.
// requires: nothing; c has layout_length(n, a) doubles when the layout is supported.
// returns:  kind ball when R was found, none otherwise (a non-positive leading
//           form, an unsupported layout, non-finite coefficients).
GlobalRegion leading_form_region(const double* c, int n, int a);

// The first `count` points of the Halton sequence in bases 2, 3, 5 (from
// index 1; index 0 is the corner), scaled to the box [lo, hi], or to the cube
// about the ball of radius `radius` about the origin with the points outside
// the ball passed over (the ball fills more than half the cube).
// requires: a = 2 or 3; radius > 0 and finite, or lo < hi.
// returns:  count points (entries 0..a-1 used); none for count <= 0.
std::vector<std::array<double, kMaxVariables>> ball_starts(int a, double radius, int count);
std::vector<std::array<double, kMaxVariables>> box_starts(int a, const std::array<double, kMaxVariables>& lo,
                                                          const std::array<double, kMaxVariables>& hi,
                                                          int count);

// Searches the problem for all its minima (see the top of this file).
// requires: nothing; bad input gives status invalid_arguments and a message
//           naming the field.
// ensures:  the same result, to the byte of either rendering, for any jobs.
GlobalResult global_search(const Problem& problem, const GlobalOptions& options = {});

// 0 when at least one minimum was certified and F was not shown unbounded
// below; 1 when no minimum was certified or F is unbounded; 2 for a missing
// box or invalid arguments.
int global_exit_status(const GlobalResult& result);

// The answer for a reader: the region, the runs, one line per minimum.
std::string global_text(const GlobalResult& result);
// The answer as one JSON object (numbers in shortest round-trip form), ending in a newline.
std::string global_json(const GlobalResult& result);

}  // namespace dfp
