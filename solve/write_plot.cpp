// The picture of one solve: the run's path and end points over F's level curves.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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

bool write_plot(const std::string& file, const SolveRequest& request, const SolveOutcome& outcome,
                const std::array<double, 6>& box, int box_count, std::string& message) {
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
  if (box_count == 4) in.box = std::array<double, 4>{box[0], box[1], box[2], box[3]};

  std::string svg;
  if (const Status drawn = render_svg(in, svg); !drawn) {
    message = drawn.message;
    return false;
  }
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) {
    message = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
  errno = 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    message = std::string("cannot write: ") + (errno ? std::strerror(errno) : "write error");
    return false;
  }
  return true;
}

}  // namespace dfp
