// The picture of one solve: the run's path and end points over F's level curves.
#include <cmath>
#include <string>

#include <dfp/certify.h>
#include <dfp/plot.h>

#include "solve.h"

namespace dfp {

namespace {

PlotPoint plot_point(const PathPoint& p, int a) {
  PlotPoint q;
  for (int k = 0; k < a; ++k) q.x[static_cast<std::size_t>(k)] = p.x[static_cast<std::size_t>(k)];
  q.f = p.f;
  return q;
}

}  // namespace

bool check_box_option(const SolveOptions& options, int a, std::string& message) {
  if (options.box_count != 2 * a) return true;  // the count is checked with its own message
  for (int k = 0; k < a; ++k) {
    const double lo = options.box[std::size_t(2 * k)], hi = options.box[std::size_t(2 * k + 1)];
    if (!(std::isfinite(lo) && std::isfinite(hi) && lo < hi)) {
      message = "--box: the range of x" + std::to_string(k) + " must be finite with lo < hi";
      return false;
    }
  }
  if (options.has_plot && a == 2) {
    const std::array<double, 4> box{options.box[0], options.box[1], options.box[2], options.box[3]};
    if (!check_plot_box(box)) {
      message = "--box: the picture's box must lie within 1e15 and be wide enough for its magnitude";
      return false;
    }
  }
  return true;
}

bool write_plot(PlotFile& file, const SolveRequest& request, const SolveOutcome& outcome,
                const SolveOptions& options, std::string& message) {
  const Problem& p = request.problem;
  const RunResult& r = outcome.result;
  // F as the user wrote it, in double, whatever was minimised.
  const ExactPolynomial exact = exact_of(p.exact.data(), p.n, p.a);
  PlotInput in;
  in.a = p.a;
  in.objective = [exact](const double* x) { return exact_value(exact, x); };
  in.title = request.has_expression ? request.expression : std::string("coefficient vector");
  for (const PathPoint& point : outcome.path) {
    // A step that left the float range is not drawn.
    bool finite = std::isfinite(point.f);
    for (int k = 0; k < p.a; ++k) finite = finite && std::isfinite(point.x[static_cast<std::size_t>(k)]);
    if (!finite) continue;
    if (point.descent == 0) {
      in.path.push_back(plot_point(point, p.a));
      continue;
    }
    if (static_cast<int>(in.continuations.size()) < point.descent) {
      // A continuation is drawn from where the descent before it ended, so
      // the step off the saddle shows.
      const std::vector<PlotPoint>& before = in.continuations.empty() ? in.path : in.continuations.back();
      in.continuations.emplace_back();
      if (!before.empty()) in.continuations.back().push_back(before.back());
    }
    in.continuations.back().push_back(plot_point(point, p.a));
  }
  if (r.certified) {
    in.refined = r.refined_x;
    in.classification = classification_name(r.kind, request.maximise);
    if (r.unbounded) in.classification += ", F unbounded below";
  } else {
    in.classification = std::string("not certified (") + ending_name(r.ending) + ")";
  }
  if (options.box_count == 4)
    in.box = std::array<double, 4>{options.box[0], options.box[1], options.box[2], options.box[3]};
  in.fill = options.plot_fill;

  std::string svg;
  if (const Status drawn = render_svg(in, svg); !drawn) {
    message = drawn.message;
    return false;
  }
  return file.commit(svg, message);
}

}  // namespace dfp
