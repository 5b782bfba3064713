// The search: region, starts, runs on a pool of threads, distinct minima.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <dfp/certify.h>
#include <dfp/global.h>

namespace dfp {
namespace {

// What one start left for the merge.
struct Outcome {
  bool minimum = false;
  bool certified = false;
  bool unbounded = false;
  std::array<double, kMaxVariables> x{}, eigenvalues{}, direction{};
  double f = 0;
  PointKind kind = PointKind::not_stationary;
  bool isolated = true;
  int order = 0;
  bool ran = false;  // false: not run (after an unbounded start, or once asked to stop)
};

using Point = std::array<double, kMaxVariables>;

// The coordinates the runs are made in: z = x / unit and F times f_scale,
// every factor a power of two, so `problem` is the caller's polynomial
// exactly, only in units where its variables and F are of a size. The float
// descent's tests (eps on the direction, a step of at most one direction) are
// absolute: in the caller's units, with one variable in thousandths and F in
// millionths, a run stops at its start or crawls along a narrow valley into
// another basin.
struct Frame {
  Problem problem;
  Point unit{1, 1, 1};
  double f_scale = 1;
};

// F's size in the units: 2 to the mean of log2 |c| over the terms of degree
// >= 1 (the size certify's fit of the units leaves free), rounded to a power
// of two. The caller's own frame when a scaled coefficient would leave the
// float range or lose a bit (an underflow), or F has no such term.
Frame balanced_frame(const Problem& problem, const Point& unit) {
  Frame frame;
  frame.problem = problem;
  const int a = problem.a, len = layout_length(problem.n, a);
  std::array<double, kMaxLayoutLength> shift{};  // the units' factor on each term
  double log_sum = 0;
  int terms = 0;
  for (int k = 0; k < len; ++k) {
    shift[k] = 1;
    for (int j = 0; j < a; ++j) shift[k] *= std::pow(unit[j], layout_monomial(a, k).e[j]);
    const double c = problem.has_exact ? problem.exact[k] : double(problem.coef[k]);
    if (k > 0 && c != 0) {
      log_sum += std::log2(std::fabs(c * shift[k]));
      ++terms;
    }
  }
  if (terms == 0) return frame;
  const double f_scale = std::ldexp(1.0, -int(std::lround(log_sum / terms)));
  Frame scaled = frame;
  for (int k = 0; k < len; ++k) {
    const double factor = f_scale * shift[k];
    const double c = double(problem.coef[k]) * factor;
    scaled.problem.coef[k] = float(c);
    if (!std::isfinite(c) || double(scaled.problem.coef[k]) != c || double(scaled.problem.coef[k]) / factor != double(problem.coef[k]))
      return frame;
    if (problem.has_exact) {
      scaled.problem.exact[k] = problem.exact[k] * factor;
      if (!std::isfinite(scaled.problem.exact[k]) || scaled.problem.exact[k] / factor != problem.exact[k]) return frame;
    }
  }
  scaled.unit = unit;
  scaled.f_scale = f_scale;
  return scaled;
}

// One certified run from a start in x, made in the frame and reported in x:
// the point, F and the direction scaled back exactly, the eigenvalues those
// of the caller's Hessian there.
Outcome run_start(const Frame& frame, const ExactPolynomial& exact, const GlobalOptions& options,
                  const Point& start) {
  const Problem& problem = frame.problem;
  const int a = problem.a;
  RunOptions run;
  for (int j = 0; j < a; ++j) run.start[j] = float(start[j] / frame.unit[j]);
  run.eps = options.eps;
  run.step_bound = options.step_bound;
  run.certify = true;
  run.max_continuations = options.max_continuations;
  const RunResult r = minimise(problem, run);
  Outcome o;
  o.certified = r.certified;
  o.minimum = r.certified && reached_minimum(r);  // only certified minima count here
  o.unbounded = r.unbounded;
  for (int j = 0; j < a; ++j) {
    o.x[j] = r.refined_x[j] * frame.unit[j];
    o.direction[j] = r.unbounded_direction[j] * frame.unit[j];
  }
  o.f = r.refined_f / frame.f_scale;
  o.eigenvalues = r.eigenvalues;
  if (frame.f_scale != 1 || frame.unit != Point{1, 1, 1}) {
    double h[kMaxMatrix];
    std::array<double, kMaxMatrix> vectors{};
    exact_hessian(exact, o.x.data(), h);
    if (!symmetric_eigen(h, a, o.eigenvalues, vectors)) o.eigenvalues = r.eigenvalues;
  }
  o.kind = r.kind;
  o.isolated = r.isolated;
  o.order = r.order;
  return o;
}

double norm(const std::array<double, kMaxVariables>& v, int a) {
  double s = 0;
  for (int i = 0; i < a; ++i) s += v[i] * v[i];
  return std::sqrt(s);
}

Status check_options(const Problem& problem, const GlobalOptions& options) {
  RunOptions run;
  run.eps = options.eps;
  run.step_bound = options.step_bound;
  run.max_continuations = options.max_continuations;
  if (Status run_status = check_run_options(problem, run); !run_status) return run_status;
  const int count = layout_length(problem.n, problem.a);
  for (int k = 0; k < count; ++k) {
    if (!std::isfinite(problem.coef[k])) return failure("coef: every coefficient must be finite");
    if (problem.has_exact && !std::isfinite(problem.exact[k])) return failure("exact: every coefficient must be finite");
  }
  if (options.starts < 0 || options.starts > kMaxStarts)
    return failure("starts must be 0 (the default) or 1.." + std::to_string(kMaxStarts));
  if (options.jobs > unsigned(kMaxJobs)) return failure("jobs must be 0 (all cores) or 1.." + std::to_string(kMaxJobs));
  if (options.has_box)
    for (int j = 0; j < problem.a; ++j) {
      const double lo = options.box_lo[j], hi = options.box_hi[j];
      if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
        return failure("box: variable " + std::to_string(j) + " needs finite lo < hi");
      if (std::fabs(lo) > kMaxRegionSize || std::fabs(hi) > kMaxRegionSize)
        return failure("box: variable " + std::to_string(j) + " reaches beyond 1e30");
    }
  return {};
}

}  // namespace

const char* global_status_name(GlobalStatus status) {
  switch (status) {
    case GlobalStatus::minima: return "minima";
    case GlobalStatus::no_minimum: return "no minimum";
    case GlobalStatus::unbounded: return "unbounded below";
    case GlobalStatus::region_not_proven: return "region not proven";
    case GlobalStatus::invalid_arguments: return "invalid arguments";
    case GlobalStatus::stopped: return "stopped";
  }
  return "?";
}

int global_exit_status(const GlobalResult& result) {
  switch (result.status) {
    case GlobalStatus::minima: return 0;
    case GlobalStatus::no_minimum:
    case GlobalStatus::unbounded:
    case GlobalStatus::stopped: return 1;
    case GlobalStatus::region_not_proven:
    case GlobalStatus::invalid_arguments: return 2;
  }
  return 2;
}

namespace {

// The polynomial's coefficients in double.
std::array<double, kMaxLayoutLength> coefficients(const Problem& problem) {
  std::array<double, kMaxLayoutLength> c{};
  for (int k = 0; k < layout_length(problem.n, problem.a); ++k)
    c[k] = problem.has_exact ? problem.exact[k] : double(problem.coef[k]);
  return c;
}

// The region: the caller's box, else the smaller of the proven ball and box.
// returns: false (result's status and message set) when there is nothing to
//          search: F unbounded by its leading form, or no region proven.
bool search_region(const Problem& problem, const GlobalOptions& options, GlobalResult& result) {
  const int a = problem.a;
  const auto c = coefficients(problem);
  // In certify's balanced units z = x / u, where the variables' sizes are alike.
  const auto unit = balanced_units(exact_of(c.data(), problem.n, a));
  std::array<double, kMaxLayoutLength> cz = c;
  for (int k = 0; k < layout_length(problem.n, a); ++k)
    for (int j = 0; j < a; ++j) cz[k] *= std::pow(unit[j], layout_monomial(a, k).e[j]);
  result.region = leading_form_region(cz.data(), problem.n, a);
  GlobalRegion& region = result.region;
  region.unit = unit;
  if (region.leading_negative) {
    result.status = GlobalStatus::unbounded;
    result.unbounded_from_leading_form = true;
    Point d{};
    for (int j = 0; j < a; ++j) d[j] = unit[j] * region.leading_argmin[j];
    const double len = norm(d, a);
    for (int j = 0; j < a; ++j) result.direction[j] = d[j] / len;
    return false;
  }
  const bool ball = region.kind == RegionKind::ball && region.radius <= kMaxRegionSize;
  double box_volume = 1, ball_volume = 1;
  bool box = region.box_proven;
  for (int j = 0; j < a && box; ++j) {
    const double r = ball ? std::min(region.coordinate_bound[j], region.radius) : region.coordinate_bound[j];
    box = r <= kMaxRegionSize;
    box_volume *= r;
    ball_volume *= region.radius;
  }
  if (options.has_box) {
    region.kind = RegionKind::box;
    region.lo = options.box_lo;
    region.hi = options.box_hi;
    region.box_given = true;
  } else if (box && (!ball || box_volume < ball_volume)) {
    region.kind = RegionKind::box;
    for (int j = 0; j < a; ++j) {
      const double r = ball ? std::min(region.coordinate_bound[j], region.radius) : region.coordinate_bound[j];
      region.lo[j] = -r * unit[j];
      region.hi[j] = r * unit[j];
    }
  } else if (!ball) {
    result.status = GlobalStatus::region_not_proven;
    result.message = region.kind == RegionKind::ball || region.box_proven
                         ? "the region that holds every minimiser reaches beyond 1e30: give a box"
                     : region.degree == 0
                         ? "F is constant: no region holds its minimisers; give a box"
                         : "neither a ball (the leading form is not positive on the unit sphere) nor a box "
                           "(some variable's highest power is not a positive pure term) is proven to hold "
                           "every minimiser: give a box";
    region.kind = RegionKind::none;
    return false;
  }
  return true;
}

// The starts: Halton points of the box, or of the inner ball and the ball
// (in balanced units, so an ellipsoid in the caller's).
std::vector<Point> start_points(const GlobalRegion& region, int a, int starts) {
  if (region.kind == RegionKind::box) return box_starts(a, region.lo, region.hi, starts);
  std::vector<Point> points;
  if (region.search_radius < region.radius) {
    // The inner ball takes the head of the sequence, the ball R its tail.
    const int inner = int(std::lround(kInnerShare * starts));
    points = ball_starts(a, region.search_radius, inner);
    const auto outer = ball_starts(a, region.radius, starts);
    points.insert(points.end(), outer.begin() + inner, outer.end());
  } else {
    points = ball_starts(a, region.radius, starts);
  }
  for (Point& p : points)
    for (int j = 0; j < a; ++j) p[j] *= region.unit[j];
  return points;
}

// The second pass: Halton points of the box about what the first pass found
// (its certified minima; else every finite end; else its starts), in the
// balanced units, widened on each side by kHullMargin of its widest side (at
// least of one unit) and cut to a searched box. Minima of a polynomial
// cluster; the proven region, and the sampled inner ball, are often many
// times wider than the cluster, so its narrow basins get few of the first
// pass's starts.
std::vector<Point> cluster_starts(const GlobalRegion& region, int a, const std::vector<Outcome>& outcomes,
                                  const std::vector<Point>& first, int count) {
  auto hull_of = [&](auto take, Point& lo, Point& hi) {
    bool any = false;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      Point x{};
      if (!take(i, x)) continue;
      bool finite = true;
      for (int j = 0; j < a; ++j) finite = finite && std::isfinite(x[j] / region.unit[j]);
      if (!finite) continue;
      for (int j = 0; j < a; ++j) {
        const double z = x[j] / region.unit[j];
        lo[j] = any ? std::min(lo[j], z) : z;
        hi[j] = any ? std::max(hi[j], z) : z;
      }
      any = true;
    }
    return any;
  };
  Point lo{}, hi{};
  const bool found =
      hull_of([&](std::size_t i, Point& x) { return outcomes[i].minimum && (x = outcomes[i].x, true); }, lo, hi) ||
      hull_of([&](std::size_t i, Point& x) { return outcomes[i].ran && (x = outcomes[i].x, true); }, lo, hi) ||
      hull_of([&](std::size_t i, Point& x) { return (x = first[i], true); }, lo, hi);
  if (!found) return {};
  double widest = 1;
  for (int j = 0; j < a; ++j) widest = std::max(widest, hi[j] - lo[j]);
  for (int j = 0; j < a; ++j) {
    lo[j] = (lo[j] - kHullMargin * widest) * region.unit[j];
    hi[j] = (hi[j] + kHullMargin * widest) * region.unit[j];
    if (region.kind == RegionKind::box) {
      lo[j] = std::max(lo[j], region.lo[j]);
      hi[j] = std::min(hi[j], region.hi[j]);
      if (!(lo[j] < hi[j])) lo[j] = region.lo[j], hi[j] = region.hi[j];
    }
  }
  return box_starts(a, lo, hi, count);
}

// One certified run per start on the pool: the first pass's starts, then
// `second` starts about what the first `prefix` of them found. The second
// pass's starts are formed once those runs are done, while the rest of the
// first pass still runs, so the pool waits for no straggler; and the prefix is
// fixed, so they do not depend on the threads. Once a run finds F unbounded,
// later starts are passed over; every earlier one still runs, so the first
// unbounded start, and all that is reported, does not depend on the threads.
// Once the progress callback asks to stop, no further run begins.
// requires: 1 <= prefix <= points.size(), second >= 0.
// returns: the outcomes, first pass first; last is the first unbounded start
//          (or starts); stopped whether the callback asked to stop.
std::vector<Outcome> run_pool(const Frame& frame, const ExactPolynomial& exact, const GlobalOptions& options,
                              const GlobalRegion& region, const std::vector<Point>& points, int prefix, int second,
                              int& last, bool& stopped) {
  const int first = int(points.size()), starts = first + second;
  std::vector<Outcome> outcomes(starts);
  std::atomic<int> first_unbounded{starts};
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex progress_mutex;  // one progress call at a time, done counted under it
  int done = 0;
  std::mutex cluster_mutex;   // guards settled, formed and more
  std::condition_variable prefix_settled;
  int settled = 0;            // starts below prefix run or passed over
  bool formed = false;
  std::vector<Point> more;    // the second pass's starts
  auto settle = [&](int i) {
    if (i >= prefix) return;
    const std::lock_guard<std::mutex> lock(cluster_mutex);
    if (++settled == prefix) prefix_settled.notify_all();
  };
  auto work = [&] {
    bool have_more = false;
    for (int i = next++; i < starts; i = next++) {
      if (i >= first && !have_more) {
        std::unique_lock<std::mutex> lock(cluster_mutex);
        prefix_settled.wait(lock, [&] { return settled == prefix; });
        if (!formed) {
          const std::vector<Outcome> found(outcomes.begin(), outcomes.begin() + prefix);
          more = cluster_starts(region, frame.problem.a, found, points, second);
          formed = true;
        }
        have_more = true;
      }
      if (i > first_unbounded.load() || stop.load()) {
        settle(i);
        continue;
      }
      outcomes[i] = run_start(frame, exact, options, i < first ? points[i] : more[i - first]);
      outcomes[i].ran = true;
      if (outcomes[i].unbounded) {
        int seen = first_unbounded.load();
        while (i < seen && !first_unbounded.compare_exchange_weak(seen, i)) {
        }
      }
      settle(i);
      if (options.progress) {
        const std::lock_guard<std::mutex> lock(progress_mutex);
        if (!stop.load() && !options.progress(++done, starts)) stop.store(true);
      }
    }
  };
  unsigned jobs = options.jobs > 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = std::min(jobs, unsigned(std::max(starts, 1)));
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < jobs; ++t) pool.emplace_back(work);
    work();
  }  // the pool joins here
  last = first_unbounded.load();
  stopped = stop.load();
  return outcomes;
}

// Two certified minima are one when they agree to kMergeTolerance in the
// balanced units z = x / unit, relative to their size there, or to
// kStrictMergeFloor (two strict minima) or 1 (else) near the origin. Neither
// the region's size (a proven bound, often far wider than the minima) nor a
// coordinate in the caller's units (one variable in thousands, another in
// thousandths) sets the scale; and the units' fit to the coefficients need
// not put the minima near 1 (a tiny leading coefficient puts them far
// below), so only a degenerate minimum, refined to a few digits, gets that floor.
bool same_point(const Outcome& o, const GlobalMinimum& m, const Point& unit, int a) {
  Point zo{}, zm{}, d{};
  for (int j = 0; j < a; ++j) {
    zo[j] = o.x[j] / unit[j];
    zm[j] = m.x[j] / unit[j];
    d[j] = zo[j] - zm[j];
  }
  const bool strict = o.kind == PointKind::strict_minimum && m.kind == PointKind::strict_minimum;
  return norm(d, a) <= kMergeTolerance * std::max({norm(zo, a), norm(zm, a), strict ? kStrictMergeFloor : 1.0});
}

// One answer per minimum, in start order: a certified minimum within the
// merge tolerance of one found before joins it; a minimum that is not
// isolated joins one found before at the same level of F (a circle of minima
// is one answer, with a few of its points).
void merge_minima(const Problem& problem, const std::vector<Outcome>& outcomes, int last, bool stopped,
                  GlobalResult& result) {
  const int a = problem.a, starts = int(outcomes.size());
  const auto c = coefficients(problem);
  const ExactPolynomial exact = exact_of(c.data(), problem.n, a);
  auto level_tolerance = [&](const Point& x) {
    return kRoundingMultiple * kDoubleEpsilon * exact_values(exact, x.data()).f_scale;
  };
  for (int i = 0; i < starts; ++i) {
    const Outcome& o = outcomes[i];
    if (i > last || !o.ran) {
      ++result.tally.skipped;
      continue;
    }
    if (o.unbounded) ++result.tally.unbounded;
    else if (o.minimum) ++result.tally.minimum;
    else if (o.certified) ++result.tally.elsewhere;
    else ++result.tally.not_certified;
    if (!o.minimum) continue;
    bool joined = false;
    for (GlobalMinimum& m : result.minima) {
      const bool near = same_point(o, m, result.region.unit, a);
      const bool same_set = !o.isolated && !m.isolated &&
                            std::fabs(o.f - m.f) <= level_tolerance(o.x) + level_tolerance(m.x);
      if (!near && !same_set) continue;
      ++m.hits;
      if (same_set && !near && int(m.points.size()) < kSetPoints) m.points.push_back(o.x);
      if (near && o.f < m.f) {
        m.x = o.x;
        m.f = o.f;
        m.eigenvalues = o.eigenvalues;
        m.kind = o.kind;
        m.order = o.order;
      }
      joined = true;
      break;
    }
    if (!joined) {
      GlobalMinimum m;
      m.x = o.x;
      m.f = o.f;
      m.eigenvalues = o.eigenvalues;
      m.kind = o.kind;
      m.hits = 1;
      m.order = o.order;
      m.isolated = o.isolated;
      if (!o.isolated) m.points.push_back(o.x);
      result.minima.push_back(m);
    }
  }
  std::sort(result.minima.begin(), result.minima.end(), [a](const GlobalMinimum& p, const GlobalMinimum& q) {
    if (p.f != q.f) return p.f < q.f;
    for (int j = 0; j < a; ++j)
      if (p.x[j] != q.x[j]) return p.x[j] < q.x[j];
    return false;
  });
  // Degenerate minima at one level of F, within the rounding of F at each,
  // that the certificate did not show isolated (by their order).
  std::vector<double> tolerance(result.minima.size());
  for (std::size_t i = 0; i < result.minima.size(); ++i) tolerance[i] = level_tolerance(result.minima[i].x);
  for (std::size_t i = 0; i < result.minima.size(); ++i)
    for (std::size_t j = 0; j < result.minima.size(); ++j) {
      GlobalMinimum &p = result.minima[i], &q = result.minima[j];
      if (i != j && p.kind == PointKind::degenerate_minimum && q.kind == PointKind::degenerate_minimum &&
          !(p.order > 0 && q.order > 0) &&
          std::fabs(p.f - q.f) <= tolerance[i] + tolerance[j])
        p.shared_level = true;
    }
  for (const GlobalMinimum& m : result.minima) result.shared_level += m.shared_level;
  if (last < starts) {
    result.status = GlobalStatus::unbounded;
    const Outcome& o = outcomes[last];
    const double r = norm(o.direction, a);
    for (int j = 0; j < a; ++j) result.direction[j] = r > 0 ? o.direction[j] / r : 0.0;
  } else if (stopped) {
    result.status = GlobalStatus::stopped;  // the runs not made may hold other minima
  } else {
    result.status = result.minima.empty() ? GlobalStatus::no_minimum : GlobalStatus::minima;
  }
}

}  // namespace

GlobalResult global_search(const Problem& problem, const GlobalOptions& options) {
  GlobalResult result;
  result.a = problem.a;
  result.n = problem.n;
  if (Status checked = check_options(problem, options); !checked) {
    result.message = checked.message;
    return result;
  }
  if (!search_region(problem, options, result)) return result;
  result.starts = options.starts > 0 ? options.starts : default_starts(problem.a, problem.n);
  const int second = int(std::lround(kSecondShare * result.starts));
  const std::vector<Point> points = start_points(result.region, problem.a, result.starts - second);
  const int prefix = std::max(1, int(std::lround(kClusterPrefix * double(points.size()))));
  int last = 0;
  bool stopped = false;
  const auto c = coefficients(problem);
  const ExactPolynomial exact = exact_of(c.data(), problem.n, problem.a);
  const Frame frame = balanced_frame(problem, result.region.unit);
  const std::vector<Outcome> outcomes =
      run_pool(frame, exact, options, result.region, points, prefix, second, last, stopped);
  merge_minima(problem, outcomes, last, stopped, result);
  return result;
}

}  // namespace dfp
