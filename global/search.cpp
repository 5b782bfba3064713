// The search: region, starts, runs on a pool of threads, distinct minima.
#include <algorithm>
#include <atomic>
#include <cmath>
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
};

Outcome run_start(const Problem& problem, const GlobalOptions& options,
                  const std::array<double, kMaxVariables>& start) {
  RunOptions run;
  for (int j = 0; j < problem.a; ++j) run.start[j] = float(start[j]);
  run.eps = options.eps;
  run.step_bound = options.step_bound;
  run.certify = true;
  run.max_continuations = options.max_continuations;
  const RunResult r = minimise(problem, run);
  Outcome o;
  o.certified = r.certified;
  o.minimum = r.certified && reached_minimum(r);  // only certified minima count here
  o.unbounded = r.unbounded;
  o.x = r.refined_x;
  o.f = r.refined_f;
  o.eigenvalues = r.eigenvalues;
  o.direction = r.unbounded_direction;
  o.kind = r.kind;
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
        return failure("box: variable " + std::to_string(j) + " reaches beyond 1e6");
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

GlobalResult global_search(const Problem& problem, const GlobalOptions& options) {
  GlobalResult result;
  result.a = problem.a;
  result.n = problem.n;
  if (Status checked = check_options(problem, options); !checked) {
    result.message = checked.message;
    return result;
  }
  const int a = problem.a, count = layout_length(problem.n, a);
  std::array<double, kMaxLayoutLength> c{};
  for (int k = 0; k < count; ++k) c[k] = problem.has_exact ? problem.exact[k] : double(problem.coef[k]);

  // The region, or at once the direction F falls along.
  result.region = leading_form_region(c.data(), problem.n, a);
  GlobalRegion& region = result.region;
  if (region.leading_negative) {
    result.status = GlobalStatus::unbounded;
    result.unbounded_from_leading_form = true;
    result.direction = region.leading_argmin;
    return result;
  }
  double size = 0;  // the region's size, for the merge tolerance
  if (options.has_box) {
    region.kind = RegionKind::box;
    region.lo = options.box_lo;
    region.hi = options.box_hi;
    for (int j = 0; j < a; ++j) size = std::max({size, std::fabs(region.lo[j]), std::fabs(region.hi[j])});
  } else if (region.kind == RegionKind::ball && region.radius <= kMaxRegionSize) {
    size = region.radius;
  } else {
    result.status = GlobalStatus::region_not_proven;
    result.message = region.kind == RegionKind::ball
                         ? "the ball that holds every minimiser is wider than 1e6: give a box"
                     : region.degree == 0
                         ? "F is constant: no ball holds its minimisers; give a box"
                         : "the leading form is not positive on the unit sphere, so no ball is proven "
                           "to hold every minimiser: give a box";
    region.kind = RegionKind::none;
    return result;
  }

  const int starts = options.starts > 0 ? options.starts : default_starts(a, problem.n);
  result.starts = starts;
  std::vector<std::array<double, kMaxVariables>> points;
  if (region.kind == RegionKind::box) {
    points = box_starts(a, region.lo, region.hi, starts);
  } else if (region.search_radius < region.radius) {
    // The inner ball takes the head of the sequence, the ball R its tail.
    const int inner = int(std::lround(kInnerShare * starts));
    points = ball_starts(a, region.search_radius, inner);
    const auto outer = ball_starts(a, region.radius, starts);
    points.insert(points.end(), outer.begin() + inner, outer.end());
  } else {
    points = ball_starts(a, region.radius, starts);
  }

  // Runs on the pool. Once a run finds F unbounded, later starts are passed
  // over; every earlier one still runs, so the first unbounded start, and all
  // that is reported, does not depend on the threads. Once the progress
  // callback asks to stop, no further run begins.
  std::vector<Outcome> outcomes(starts);
  std::vector<char> ran(starts, 0);
  std::atomic<int> first_unbounded{starts};
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex progress_mutex;  // one progress call at a time, done counted under it
  int done = 0;
  auto work = [&] {
    for (int i = next++; i < starts; i = next++) {
      if (i > first_unbounded.load() || stop.load()) continue;
      outcomes[i] = run_start(problem, options, points[i]);
      ran[i] = 1;
      if (outcomes[i].unbounded) {
        int seen = first_unbounded.load();
        while (i < seen && !first_unbounded.compare_exchange_weak(seen, i)) {
        }
      }
      if (options.progress) {
        const std::lock_guard<std::mutex> lock(progress_mutex);
        if (!stop.load() && !options.progress(++done, starts)) stop.store(true);
      }
    }
  };
  unsigned jobs = options.jobs > 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = std::min(jobs, unsigned(starts));
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < jobs; ++t) pool.emplace_back(work);
    work();
  }  // the pool joins here

  const int last = first_unbounded.load();
  for (int i = 0; i < starts; ++i) {
    const Outcome& o = outcomes[i];
    if (i > last || !ran[i]) {
      ++result.tally.skipped;
      continue;
    }
    if (o.unbounded) {
      ++result.tally.unbounded;
    } else if (o.minimum) {
      ++result.tally.minimum;
    } else if (o.certified) {
      ++result.tally.elsewhere;
    } else {
      ++result.tally.not_certified;
    }
    if (!o.minimum) continue;
    // Join the first minimum found within the tolerance, in start order.
    bool joined = false;
    for (GlobalMinimum& m : result.minima) {
      std::array<double, kMaxVariables> d{};
      for (int j = 0; j < a; ++j) d[j] = o.x[j] - m.x[j];
      if (norm(d, a) <= kMergeTolerance * std::max({norm(o.x, a), norm(m.x, a), size})) {
        ++m.hits;
        if (o.f < m.f) {
          m.x = o.x;
          m.f = o.f;
          m.eigenvalues = o.eigenvalues;
          m.kind = o.kind;
        }
        joined = true;
        break;
      }
    }
    if (!joined) result.minima.push_back({o.x, o.f, o.eigenvalues, o.kind, 1});
  }
  std::sort(result.minima.begin(), result.minima.end(), [a](const GlobalMinimum& p, const GlobalMinimum& q) {
    if (p.f != q.f) return p.f < q.f;
    for (int j = 0; j < a; ++j)
      if (p.x[j] != q.x[j]) return p.x[j] < q.x[j];
    return false;
  });
  // Degenerate minima at one level of F, within the rounding of F at each:
  // the mark of a set of minima that is not isolated (a curve, a surface).
  const ExactPolynomial exact = exact_of(c.data(), problem.n, a);
  std::vector<double> level_tolerance(result.minima.size());
  for (std::size_t i = 0; i < result.minima.size(); ++i)
    level_tolerance[i] = kRoundingMultiple * kDoubleEpsilon * exact_values(exact, result.minima[i].x.data()).f_scale;
  for (std::size_t i = 0; i < result.minima.size(); ++i)
    for (std::size_t j = 0; j < result.minima.size(); ++j) {
      GlobalMinimum &p = result.minima[i], &q = result.minima[j];
      if (i != j && p.kind == PointKind::degenerate_minimum && q.kind == PointKind::degenerate_minimum &&
          std::fabs(p.f - q.f) <= level_tolerance[i] + level_tolerance[j])
        p.shared_level = true;
    }
  for (const GlobalMinimum& m : result.minima) result.shared_level += m.shared_level;

  if (last < starts) {
    result.status = GlobalStatus::unbounded;
    const Outcome& o = outcomes[last];
    const double r = norm(o.direction, a);
    for (int j = 0; j < a; ++j) result.direction[j] = r > 0 ? o.direction[j] / r : 0.0;
  } else if (stop.load()) {
    result.status = GlobalStatus::stopped;  // the runs not made may hold other minima
  } else {
    result.status = result.minima.empty() ? GlobalStatus::no_minimum : GlobalStatus::minima;
  }
  return result;
}

}  // namespace dfp
