// dfp-solve --global: every minimum of the polynomial, from starts over a
// region that holds them all, and optionally its picture.
#include <cstdio>
#include <string>
#include <utility>

#include <dfp/certify.h>
#include <dfp/global.h>
#include <dfp/plot.h>

#include "solve.h"

namespace dfp {

namespace {

// The picture of a search: F's level curves with every minimum marked with
// its F; every minimum whose F equals the least within the rounding of F at
// both points is marked global.
bool write_global_plot(PlotFile& file, const SolveRequest& request, const GlobalResult& result,
                       const SolveOptions& options, std::string& message) {
  const Problem& p = request.problem;
  const ExactPolynomial exact = exact_of(p.exact.data(), p.n, p.a);
  PlotInput in;
  in.a = p.a;
  in.objective = [exact](const double* x) { return exact_value(exact, x); };
  in.title = request.has_expression ? request.expression : std::string("coefficient vector");
  in.fill = options.plot_fill;
  const double k = kRoundingMultiple * kDoubleEpsilon;
  for (const GlobalMinimum& m : result.minima) {
    const GlobalMinimum& least = result.minima.front();  // sorted by F
    const double scale = exact_values(exact, m.x.data()).f_scale + exact_values(exact, least.x.data()).f_scale;
    in.minima.push_back({m.x, m.f, m.f - least.f <= k * scale});
  }
  if (result.minima.empty()) {
    // Nothing to mark: the picture shows F around the middle of the region.
    std::array<double, 3> centre{};
    if (result.region.kind == RegionKind::box)
      for (int i = 0; i < p.a; ++i)
        centre[std::size_t(i)] = result.region.lo[std::size_t(i)] / 2 + result.region.hi[std::size_t(i)] / 2;
    in.centre = centre;
  }
  in.classification = result.minima.empty() ? global_status_name(result.status)
                                            : std::to_string(result.minima.size()) +
                                                  (result.minima.size() == 1 ? " certified minimum" : " certified minima");
  if (options.box_count == 4) in.box = std::array<double, 4>{options.box[0], options.box[1], options.box[2], options.box[3]};
  std::string svg;
  if (const Status drawn = render_svg(in, svg); !drawn) {
    message = drawn.message;
    return false;
  }
  return file.commit(svg, message);
}

}  // namespace

int run_global(const SolveRequest& request, const SolveOptions& options, std::FILE* out, std::FILE* err,
               std::function<bool(int done, int total)> progress, PlotFile* plot) {
  std::string message;
  PlotFile own;
  if (!plot && options.has_plot) {
    if (!own.open(options.plot, message)) {
      std::fputs(("dfp-solve: --plot " + shown(options.plot) + ": " + message + "\n").c_str(), err);
      return 2;
    }
    plot = &own;
  }
  GlobalOptions global;
  global.progress = std::move(progress);
  global.starts = static_cast<int>(options.starts);
  global.jobs = static_cast<unsigned>(options.jobs);
  if (options.has_eps) global.eps = options.eps;
  global.step_bound = options.max_steps;
  if (options.box_count == 2 * request.problem.a) {
    global.has_box = true;
    for (int k = 0; k < request.problem.a; ++k) {
      global.box_lo[static_cast<std::size_t>(k)] = options.box[static_cast<std::size_t>(2 * k)];
      global.box_hi[static_cast<std::size_t>(k)] = options.box[static_cast<std::size_t>(2 * k + 1)];
    }
  }
  const GlobalResult result = global_search(problem_of_request(request), global);
  if (result.status == GlobalStatus::invalid_arguments || result.status == GlobalStatus::region_not_proven) {
    // The library says what is missing; the command line names its option.
    const std::string hint = result.status == GlobalStatus::region_not_proven
                                 ? " with --box \"lo0 hi0 lo1 hi1" + std::string(request.problem.a == 3 ? " lo2 hi2" : "") + "\""
                                 : "";
    std::fputs(("dfp-solve: --global: " + result.message + hint + "\n").c_str(), err);
    return global_exit_status(result);
  }
  if (plot && !write_global_plot(*plot, request, result, options, message)) {
    std::fputs(("dfp-solve: --plot " + shown(options.plot) + ": " + message + "\n").c_str(), err);
    return 3;
  }
  const std::string text = options.format == SolveFormat::json ? global_json(result) : global_text(result);
  std::fwrite(text.data(), 1, text.size(), out);
  return global_exit_status(result);
}

}  // namespace dfp
