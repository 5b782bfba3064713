// Input checks and the placement of the panels.
#include <algorithm>
#include <cmath>

#include <dfp/plot.h>

#include "layout.h"

namespace dfp {

using namespace plot_detail;

namespace {

// Reads only the first a entries of x, so for a = 2 the third slot of a point may hold anything.
// The finiteness test comes first because a NaN would pass the limit comparison.
Status check_coordinates(const double* x, int a) {
  for (int i = 0; i < a; ++i) {
    if (!std::isfinite(x[i])) return failure("points: a coordinate is NaN or infinite");
    if (std::fabs(x[i]) > kPlotCoordinateLimit) return failure("points: a coordinate exceeds the plot limit of 1e15");
  }
  return {};
}

constexpr const char* kBadBox = "box: for a = 2 only; finite, min < max, within 1e15 and not too narrow";

// The comparisons are negated so that a NaN or reversed range counts as narrow too.
bool narrow(double lo, double hi) {
  const double mag = std::max(std::fabs(lo), std::fabs(hi));
  return !(hi - lo > kPlotMinRelativeSpan * mag) || !(hi - lo > 0);
}

// Every point the picture marks, in input order.
template <class F>
void for_each_point(const PlotInput& in, F&& f) {
  for (const auto& p : in.path) f(p.x.data());
  for (const auto& c : in.continuations)
    for (const auto& p : c) f(p.x.data());
  if (in.refined) f(in.refined->data());
  for (const auto& m : in.minima) f(m.x.data());
  if (in.centre) f(in.centre->data());
}

}  // namespace

Status check_plot_input(const PlotInput& in) {
  if (in.a != 2 && in.a != 3) return failure("a: the number of variables must be 2 or 3");
  if (!in.objective) return failure("objective: empty");
  // One of these three must be there because plot_centre falls back on them in turn; a refined
  // point or continuations alone are refused.
  if (in.path.empty() && in.minima.empty() && !in.centre) return failure("path: empty");
  for (const auto& c : in.continuations)
    if (c.empty()) return failure("continuations: a continuation has no point");
  Status err;
  for_each_point(in, [&](const double* x) {
    // A Status is true while there is no fault, so the first fault is kept and later points are
    // passed over.
    if (err) err = check_coordinates(x, in.a);
  });
  if (!err) return err;
  if (in.box) {
    if (in.a != 2) return failure(kBadBox);
    return check_plot_box(*in.box);
  }
  return {};
}

Status check_plot_box(const std::array<double, 4>& b) {
  for (double v : b)
    if (!std::isfinite(v) || std::fabs(v) > kPlotCoordinateLimit) return failure(kBadBox);
  if (narrow(b[0], b[1]) || narrow(b[2], b[3])) return failure(kBadBox);
  return {};
}

namespace plot_detail {

std::array<double, 3> plot_centre(const PlotInput& in) {
  if (in.refined) return *in.refined;
  if (!in.path.empty()) return in.path.back().x;
  // With no refined point and no path, check_plot_input has ensured that the centre is set here.
  if (in.minima.empty()) return *in.centre;
  const PlotMinimum* least = &in.minima.front();
  for (const auto& m : in.minima)
    if (m.f < least->f) least = &m;
  return least->x;
}

}  // namespace plot_detail

std::vector<PlotPanel> plot_panels(const PlotInput& in) {
  std::vector<PlotPanel> panels;
  // Faulty input yields an empty list without a reason; check_plot_input gives the message.
  if (!check_plot_input(in)) return panels;
  const int a = in.a;

  // The ranges of every variable: the given box, or the points with a margin.
  std::array<double, 3> lo{}, hi{};
  if (in.box) {
    lo = {(*in.box)[0], (*in.box)[2], 0};
    hi = {(*in.box)[1], (*in.box)[3], 0};
  } else {
    // Inverted infinities let the first point set both ends; the checks above guarantee at least
    // one point.
    lo.fill(HUGE_VAL);
    hi.fill(-HUGE_VAL);
    for_each_point(in, [&](const double* x) {
      for (int i = 0; i < a; ++i) {
        lo[i] = std::min(lo[i], x[i]);
        hi[i] = std::max(hi[i], x[i]);
      }
    });
    double longest = 0;
    for (int i = 0; i < a; ++i) longest = std::max(longest, hi[i] - lo[i]);
    for (int i = 0; i < a; ++i) {
      const double mid = lo[i] / 2 + hi[i] / 2;
      double half = (hi[i] - lo[i]) / 2;
      // Ranges 0..10 and 4..6 both get half = 5 here and 6.2 after the margin, so both become
      // -1.2..11.2. The margin is doubled because it is a share of the full extent, while half is
      // half of it.
      half = std::max(half, kMinAspect * longest / 2);
      half = half * (1 + 2 * kBoxMargin);
      // As kMinAspect is 1, half is zero only when all points coincide in every variable.
      if (half == 0) half = kSinglePointHalfWidth;
      // Keep the side wide enough that ticks stay distinct at this magnitude.
      half = std::max(half, kPlotMinRelativeSpan * std::fabs(mid));
      lo[i] = mid - half;
      hi[i] = mid + half;
    }
  }

  // For a = 3 this is one of the points that set the ranges, so each slice lies inside the range
  // of its fixed variable.
  std::array<double, 3> centre = plot_centre(in);

  auto make = [&](int u, int v, int fixed, double left, double top, double size) {
    PlotPanel p;
    p.u = u;
    p.v = v;
    p.fixed = fixed;
    p.fixed_value = fixed >= 0 ? centre[fixed] : 0;
    p.frame = PlotFrame{lo[u], hi[u], lo[v], hi[v], left, top, size, size};
    // Rounded down to a multiple of the stride, since sample_panel_into evaluates every node of a
    // grid that does not divide by it.
    p.cells_u = p.cells_v = kPlotSampleStride * int(size / (kPlotCellPixels * kPlotSampleStride));
    return p;
  };
  if (a == 2) {
    panels.push_back(make(0, 1, -1, kPanelLeft, kTitleBand, kPanelSize2));
  } else {
    // The steps are 506 across and 488 down, so the panels start at (78, 86), (584, 86) and (78,
    // 574), and the lower right quarter holds no panel.
    const double cell_w = kPanelLeft + kPanelSize3 + kPanelGap;
    const double cell_h = kPanelTopBand + kPanelSize3 + kPanelBottom;
    const double top0 = kTitleBand + kPanelTopBand;
    panels.push_back(make(0, 1, 2, kPanelLeft, top0, kPanelSize3));
    panels.push_back(make(0, 2, 1, kPanelLeft + cell_w, top0, kPanelSize3));
    panels.push_back(make(1, 2, 0, kPanelLeft, top0 + cell_h, kPanelSize3));
  }
  return panels;
}

}  // namespace dfp
