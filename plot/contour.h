// Work memory of the sampler and the contour tracer, kept by a caller that
// draws several panels so that each panel reuses the buffers of the last.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include <dfp/plot.h>

namespace dfp::plot_detail {

// The curves of every level, stored flat: curve c of the whole list runs over
// points[curve_start[c] .. curve_start[c + 1]), and level k owns the curves
// level_start[k] .. level_start[k + 1] - 1.
struct LevelCurves {
  std::vector<std::array<double, 2>> points;  // data coordinates
  std::vector<std::size_t> curve_start;       // one more than the curves
  std::vector<std::size_t> level_start;       // one more than the levels
};

// One piece of a level curve inside a cell: the edges it joins and the crossings on them.
struct CurveSegment {
  int from, to;
  std::array<double, 2> p_from, p_to;
};

// A cell edge a level crosses: the segment ends (halves) on it, -1 for none.
struct EdgeSlot {
  int edge;
  int half[2];
  bool visited;
};

// Buffers of trace_levels_into; their contents between calls mean nothing.
struct TraceWork {
  std::vector<int> band, col_lo, col_hi, cell_lo, cell_hi;
  std::vector<double> xs, ys, padded;
  std::vector<std::vector<CurveSegment>> segments;
  std::vector<EdgeSlot> slots;  // in the order the edges are first met
  std::vector<int> table;       // slot of an edge, by hash; -1 for an empty entry
  std::vector<int> half_slot;   // slot of each half's edge
};

// Buffers of sample_panel_into.
struct SampleWork {
  std::vector<double> coarse, finite, rows, d4u, d4v;
  std::vector<char> done;
};

// The levels of choose_levels from a sorted sample of the finite values and
// their least and greatest value.
std::vector<double> levels_of_sorted(const std::vector<double>& values, double lo, double hi, int count);

// As trace_levels, the curves written into `out` (cleared first), in the same
// order and with the same vertices.
void trace_levels_into(const PlotGrid& grid, const std::vector<double>& levels, TraceWork& work, LevelCurves& out);

// As sample_panel, the grid written into `g`.
void sample_panel_into(const std::function<double(const double*)>& f, const PlotPanel& p, SampleWork& work,
                       PlotGrid& g);

}  // namespace dfp::plot_detail
