// Pictures of a run: level curves of F with the DFP path, as an SVG 1.1 file.
//
// Everything here is computed in double from the objective the caller passes;
// it depends on the standard library alone and not on the minimiser, so a
// caller collects the path by whatever means and hands it over. No state is
// shared between calls: any number of threads may draw at once.
//
// The picture for a = 2 is one panel over a box holding the start, the path,
// the continuations, the refined point and the minima with a margin (or the
// caller's box); for a = 3 three panels, the slices x2 = c2, x1 = c1 and
// x0 = c0 through the refined point c (the last path point when there is
// none, the least minimum for a search), each with the path projected onto it
// (and saying so); minima are drawn only on the slices they lie in. A picture
// without a path is the picture of a search: its legend lists the minima and
// marks no start or end. The text is plain SVG 1.1: no script, no external
// resource, and the same bytes for the same input whatever the locale.
//
// Levels follow the range of F over a panel (see choose_levels); a panel
// whose level curves break into small closed pieces, as a grid too coarse for
// a narrow valley makes them, is sampled again on a grid twice as fine, up to
// three times, and a level still in pieces then is left out, so that every
// curve drawn is a level curve whole. No two labels (step numbers, level
// values, the F of minima) overlap, and none covers another marker.
//
// Elements a reader (or a test) can find:
//   <g class="panel" data-u="i" data-v="j" data-fixed="k" data-fixed-value="c">
//       one panel; the horizontal axis is x_i, the vertical x_j; k = -1 for a = 2
//   <line class="tick x|y" data-value="t"/> with <text class="tick-label x|y">
//   <g class="level" data-level="L"> <polyline class="level-curve" points=.../> ...
//       and <text class="level-label" data-level="L"> where a label fits
//   <polyline class="path" .../>, <polyline class="continuation" data-index="m"/>
//       (several when a given box cuts the line)
//   <g class="marker start|end|refined|minimum|continuation-end" transform="translate(px,py)">
//       ("marker minimum global" for a minimum marked global), with
//       <text class="minimum-label"> beside a minimum where its F fits
//   <g class="fill"> rectangles of the colour map, and in the legend
//       <g class="colour-bar"> with <text class="colour-bar-label" data-level="L">
//   <circle class="step" data-step="k"/> for each path point inside the panel,
//       <text class="step-label" data-step="k"> for some of them
//   <text class="title">, <text class="classification">
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <dfp/status.h>

namespace dfp {

struct PlotPoint {
  std::array<double, 3> x{};  // slots 0..a-1 read
  double f = 0;               // F at x as the run reported it (shown, never recomputed)
};

struct PlotMinimum {
  std::array<double, 3> x{};
  double f = 0;
  bool global = false;  // one of the least minima (every one of equal least F is marked so)
};

struct PlotInput {
  int a = 2;                                          // 2 or 3 variables
  std::function<double(const double* x)> objective;   // F in double; reads x[0..a-1]
  std::string title;                                  // the polynomial as written (any bytes)
  std::vector<PlotPoint> path;                        // the start, then the point after each step;
                                                      // empty for the picture of a search (minima only)
  std::vector<std::vector<PlotPoint>> continuations;  // each drawn as a path of its own
  std::optional<std::array<double, 3>> refined;       // the refined end point
  std::string classification;                         // e.g. "strict minimum" (any bytes)
  std::optional<std::array<double, 4>> box;           // a = 2 only: x0min x0max x1min x1max
  std::vector<PlotMinimum> minima;                    // each marked and labelled with its F
  bool fill = false;  // a filled colour map of F between the levels, with a colour bar
  // A point the picture holds and (a = 3) its slices pass through when there
  // is no path, refined point or minimum (a search that found none); unmarked.
  std::optional<std::array<double, 3>> centre;
};

// Limits of the picture. Titles and classifications longer than these many
// characters are cut and end in an ellipsis; invalid UTF-8 and control
// characters are shown as U+FFFD.
constexpr std::size_t kPlotMaxTitleChars = 80;
constexpr std::size_t kPlotMaxLabelChars = 40;
// Coordinates (points, box) beyond this magnitude are refused.
constexpr double kPlotCoordinateLimit = 1e15;
// A box side narrower than this fraction of its coordinates' magnitude is
// refused (a given box) or widened (an automatic one), so ticks stay distinct.
constexpr double kPlotMinRelativeSpan = 1e-11;
// Level curves drawn at most.
constexpr int kPlotLevelCount = 14;
// Path points numbered at most: the start, the last, then the others in order,
// each only where its number keeps clear of the marks (every point still gets
// its dot, which carries its step).
constexpr std::size_t kPlotMaxStepLabels = 80;
// Side of a grid cell in pixels, about: the level curves are traced on a grid
// this fine. F is evaluated on every kPlotSampleStride-th node of it.
constexpr int kPlotCellPixels = 10;
constexpr int kPlotSampleStride = 3;

// Checks the input once, up front, without calling the objective.
// returns: ok, or a failure (status.h, no position) with the first fault
//          found, one line led by the field it is about:
//            "a: the number of variables must be 2 or 3"
//            "objective: empty"
//            "path: empty" (and no minima and no centre either)
//            "continuations: a continuation has no point"
//            "points: a coordinate is NaN or infinite" (of a point of the path or
//              a continuation, the refined point or a minimum)
//            "points: a coordinate exceeds the plot limit of 1e15"
//            "box: for a = 2 only; finite, min < max, within 1e15 and not too narrow"
Status check_plot_input(const PlotInput& in);

// Checks a box of the picture (x0min x0max x1min x1max) as check_plot_input does.
// returns: ok, or the failure "box: ..." of check_plot_input.
Status check_plot_box(const std::array<double, 4>& box);

// Maps a data rectangle onto a pixel rectangle, the vertical axis pointing up.
struct PlotFrame {
  double x_min = 0, x_max = 1, y_min = 0, y_max = 1;  // data
  double left = 0, top = 0, width = 1, height = 1;    // pixels (SVG user units)

  // requires: x_min < x_max, y_min < y_max, width > 0, height > 0.
  std::array<double, 2> to_pixel(double x, double y) const {
    return {left + (x - x_min) / (x_max - x_min) * width, top + (y_max - y) / (y_max - y_min) * height};
  }
  std::array<double, 2> from_pixel(double px, double py) const {
    return {x_min + (px - left) / width * (x_max - x_min), y_max - (py - top) / height * (y_max - y_min)};
  }
};

// A panel: which variables its axes show, the value the third one is held at.
struct PlotPanel {
  int u = 0, v = 1;          // horizontal axis x_u, vertical axis x_v
  int fixed = -1;            // the variable held constant; -1 for a = 2
  double fixed_value = 0;
  PlotFrame frame;
  int cells_u = 1, cells_v = 1;  // grid cells F is sampled on
};

// The panels the picture of `in` draws, in drawing order (a = 3: fixed x2, x1, x0).
// returns: empty when check_plot_input(in) reports a fault.
std::vector<PlotPanel> plot_panels(const PlotInput& in);

// F sampled on a rectangular grid: node (i, j) at
// (x_min + (x_max - x_min) * i / cols, y_min + (y_max - y_min) * j / rows),
// value f[j * (cols + 1) + i]; any value may be NaN or infinite.
struct PlotGrid {
  int cols = 0, rows = 0;
  double x_min = 0, x_max = 1, y_min = 0, y_max = 1;
  std::vector<double> f;
};

// F on a panel's grid (cells_u x cells_v cells over its frame, the fixed
// variable at fixed_value). F is evaluated on every kPlotSampleStride-th node
// in each direction and one such node beyond the frame on each side; the nodes
// between are interpolated by cubic Lagrange interpolation in u, then in v.
// A coarse cell is evaluated at every node instead when a value of its 4 x 4
// stencil is not finite, or when its error estimate (from fourth differences
// of the samples) exceeds 5% of the height of the lowest level above the least
// sample (the lowest level being the same quantile whichever rule spaces the
// levels above it), so interpolation never hides what F does.
// requires: cells_u, cells_v multiples of kPlotSampleStride and at least
//           2 * kPlotSampleStride (otherwise every node is evaluated).
// returns:  the grid; F is called at most (cells_u/3 + 3)(cells_v/3 + 3) +
//           (cells_u + 1)(cells_v + 1) times.
PlotGrid sample_panel(const std::function<double(const double*)>& f, const PlotPanel& p);

using PlotPolyline = std::vector<std::array<double, 2>>;  // data coordinates

// Level values for a grid: quantiles of its finite values, denser towards the
// minimum; where the last such quantile stands more than 300 times higher
// above the least value than the first (F spans orders of magnitude, as in a
// narrow valley), geometric steps between those two heights instead. Each is
// rounded to the fewest decimal digits that keep it apart from its neighbours.
// ensures: strictly increasing, every level strictly between the least and
//          the greatest finite value, at most `count` of them.
// returns: empty when fewer than two distinct finite values exist.
std::vector<double> choose_levels(const PlotGrid& grid, int count);

// Level curves by marching squares: crossings interpolated linearly along cell
// edges, a node counting as above when f >= level, a cell with two crossing
// pairs (a saddle) resolved by the mean of its corners, segments joined into
// polylines. A cell with a non-finite corner is skipped, so curves end there.
// requires: levels strictly increasing; grid.f has (cols+1)*(rows+1) values.
// returns: one list per level; a closed curve repeats its first vertex last.
std::vector<std::vector<PlotPolyline>> trace_levels(const PlotGrid& grid, const std::vector<double>& levels);

// Draws the picture. The objective is called only after the input checks
// pass: per panel as sample_panel states (about a tenth of the grid's nodes
// when F is smooth), again on each finer grid a fragmented level asks for (at
// most three more, each twice as fine), once more per panel for the shared
// levels of a filled a = 3 picture, and once for the refined point; an
// exception it throws propagates and nothing is written.
// returns: ok and the SVG text in `svg`; otherwise check_plot_input's failure
//          and `svg` left empty.
Status render_svg(const PlotInput& in, std::string& svg);

// As render_svg, writing the text to `out` (nothing when the input is bad).
// returns: render_svg's failure, or "output: the stream failed" when the
//          stream fails.
Status write_svg(std::ostream& out, const PlotInput& in);

}  // namespace dfp
