// Geometry of the picture shared by the panel layout and the SVG writer.
#pragma once

#include <array>

namespace dfp {
struct PlotInput;
}

namespace dfp::plot_detail {

// The point the slices of a = 3 pass through: the refined point, else the last
// point of the path, else the least minimum (the first of equal least ones),
// else the given centre.
// requires: check_plot_input(in) reports no fault.
std::array<double, 3> plot_centre(const PlotInput& in);

// a = 2: title band, one square panel, the legend column to its right.
constexpr double kTitleBand = 56;        // from the top edge to the first panel band
constexpr double kPanelLeft = 78;        // room for the y tick labels and axis name
constexpr double kPanelBottom = 58;      // room for the x tick labels and axis name
constexpr double kPanelTopBand = 30;     // a = 3: the slice caption above each panel
constexpr double kPanelSize2 = 560;      // a = 2 panel side
constexpr double kPanelSize3 = 400;      // a = 3 panel side
constexpr double kPanelGap = 28;         // right of a panel
constexpr double kLegendWidth2 = 300;    // a = 2 legend column

// Quantile fractions of the levels are ((k + 1) / (count + 1))^kQuantilePower:
// above 1 crowds the levels towards the minimum, where the basin occupies
// little area.
constexpr double kQuantilePower = 1.7;
// When the last quantile level stands more than this many times higher above
// the least value than the first, the levels are spaced geometrically in
// between instead: F spans orders of magnitude, and equal quantiles would
// crowd the far field.
constexpr double kLogLevelRatio = 300;

// Fraction of the points' extent added on each side of an automatic box.
constexpr double kBoxMargin = 0.12;
// An automatic box side is widened to at least this fraction of the longest side
constexpr double kMinAspect = 1.0;  // equal scales on every axis
// Half-width of an automatic box side when all points share that coordinate.
constexpr double kSinglePointHalfWidth = 1.0;

}  // namespace dfp::plot_detail
