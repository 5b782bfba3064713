// Input checks and the placement of the panels.
#include <algorithm>
#include <cmath>

#include <dfp/plot.h>

#include "layout.h"

namespace dfp {

using namespace plot_detail;

const char* plot_error_message(PlotError error) {
  switch (error) {
    case PlotError::none: return "";
    case PlotError::bad_variables: return "a: the number of variables must be 2 or 3";
    case PlotError::no_objective: return "objective: empty";
    case PlotError::empty_path: return "path: empty";
    case PlotError::empty_continuation: return "continuations: a continuation has no point";
    case PlotError::non_finite_point: return "points: a coordinate is NaN or infinite";
    case PlotError::point_out_of_range: return "points: a coordinate exceeds the plot limit of 1e15";
    case PlotError::bad_box: return "box: for a = 2 only; finite, min < max, within 1e15 and not too narrow";
    case PlotError::write_failed: return "output: the stream failed";
  }
  return "unknown plot error";
}

namespace {

PlotError check_coordinates(const double* x, int a) {
  for (int i = 0; i < a; ++i) {
    if (!std::isfinite(x[i])) return PlotError::non_finite_point;
    if (std::fabs(x[i]) > kPlotCoordinateLimit) return PlotError::point_out_of_range;
  }
  return PlotError::none;
}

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

PlotError check_plot_input(const PlotInput& in) {
  if (in.a != 2 && in.a != 3) return PlotError::bad_variables;
  if (!in.objective) return PlotError::no_objective;
  if (in.path.empty() && in.minima.empty() && !in.centre) return PlotError::empty_path;
  for (const auto& c : in.continuations)
    if (c.empty()) return PlotError::empty_continuation;
  PlotError err = PlotError::none;
  for_each_point(in, [&](const double* x) {
    if (err == PlotError::none) err = check_coordinates(x, in.a);
  });
  if (err != PlotError::none) return err;
  if (in.box) {
    if (in.a != 2) return PlotError::bad_box;
    return check_plot_box(*in.box);
  }
  return PlotError::none;
}

PlotError check_plot_box(const std::array<double, 4>& b) {
  for (double v : b)
    if (!std::isfinite(v) || std::fabs(v) > kPlotCoordinateLimit) return PlotError::bad_box;
  if (narrow(b[0], b[1]) || narrow(b[2], b[3])) return PlotError::bad_box;
  return PlotError::none;
}

namespace plot_detail {

std::array<double, 3> plot_centre(const PlotInput& in) {
  if (in.refined) return *in.refined;
  if (!in.path.empty()) return in.path.back().x;
  if (in.minima.empty()) return *in.centre;
  const PlotMinimum* least = &in.minima.front();
  for (const auto& m : in.minima)
    if (m.f < least->f) least = &m;
  return least->x;
}

}  // namespace plot_detail

std::vector<PlotPanel> plot_panels(const PlotInput& in) {
  std::vector<PlotPanel> panels;
  if (check_plot_input(in) != PlotError::none) return panels;
  const int a = in.a;

  // The ranges of every variable: the given box, or the points with a margin.
  std::array<double, 3> lo{}, hi{};
  if (in.box) {
    lo = {(*in.box)[0], (*in.box)[2], 0};
    hi = {(*in.box)[1], (*in.box)[3], 0};
  } else {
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
      half = std::max(half, kMinAspect * longest / 2);
      half = half * (1 + 2 * kBoxMargin);
      if (half == 0) half = kSinglePointHalfWidth;
      // Keep the side wide enough that ticks stay distinct at this magnitude.
      half = std::max(half, kPlotMinRelativeSpan * std::fabs(mid));
      lo[i] = mid - half;
      hi[i] = mid + half;
    }
  }

  std::array<double, 3> centre = plot_centre(in);

  auto make = [&](int u, int v, int fixed, double left, double top, double size) {
    PlotPanel p;
    p.u = u;
    p.v = v;
    p.fixed = fixed;
    p.fixed_value = fixed >= 0 ? centre[fixed] : 0;
    p.frame = PlotFrame{lo[u], hi[u], lo[v], hi[v], left, top, size, size};
    p.cells_u = p.cells_v = kPlotSampleStride * int(size / (kPlotCellPixels * kPlotSampleStride));
    return p;
  };
  if (a == 2) {
    panels.push_back(make(0, 1, -1, kPanelLeft, kTitleBand, kPanelSize2));
  } else {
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
