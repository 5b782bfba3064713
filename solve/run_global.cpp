// dfp-solve --global: every minimum of the polynomial, from starts over a
// region that holds them all, and optionally its picture.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <dfp/certify.h>
#include <dfp/global.h>
#include <dfp/plot.h>

#include "solve.h"

namespace dfp {

namespace {

bool write_text(const std::string& file, const std::string& text, std::string& message) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) {
    message = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  errno = 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) message = std::string("cannot write: ") + (errno ? std::strerror(errno) : "write error");
  return written && closed;
}

// The picture of a search: F's level curves with every minimum marked with
// its F, the lowest as the refined point.
bool write_global_plot(const std::string& file, const SolveRequest& request, const GlobalResult& result,
                       const SolveOptions& options, std::string& message) {
  const Problem& p = request.problem;
  const ExactPolynomial exact = exact_of(p.exact.data(), p.n, p.a);
  PlotInput in;
  in.a = p.a;
  in.objective = [exact](const double* x) { return exact_value(exact, x); };
  in.title = request.has_expression ? request.expression : std::string("coefficient vector");
  for (const GlobalMinimum& m : result.minima) in.minima.push_back({m.x, m.f});
  PlotPoint anchor;  // the lowest minimum, or the region's centre without one
  if (!result.minima.empty()) {
    anchor.x = result.minima.front().x;
    anchor.f = result.minima.front().f;
    in.refined = anchor.x;
    in.classification = "global candidate of " + std::to_string(result.minima.size()) + " minima";
  } else {
    in.classification = global_status_name(result.status);
  }
  in.path.push_back(anchor);
  if (options.box_count == 4) in.box = std::array<double, 4>{options.box[0], options.box[1], options.box[2], options.box[3]};
  std::string svg;
  if (const Status drawn = render_svg(in, svg); !drawn) {
    message = drawn.message;
    return false;
  }
  return write_text(file, svg, message);
}

}  // namespace

int run_global(const SolveRequest& request, const SolveOptions& options, std::FILE* out, std::FILE* err,
               std::function<bool(int done, int total)> progress) {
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
  std::string message;
  if (options.has_plot && !write_global_plot(options.plot, request, result, options, message)) {
    std::fputs(("dfp-solve: --plot " + shown(options.plot) + ": " + message + "\n").c_str(), err);
    return 3;
  }
  const std::string text = options.format == SolveFormat::json ? global_json(result) : global_text(result);
  std::fwrite(text.data(), 1, text.size(), out);
  return global_exit_status(result);
}

}  // namespace dfp
