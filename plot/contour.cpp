// Level selection and marching squares, in double.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <dfp/plot.h>

#include "contour.h"
#include "layout.h"

namespace dfp {

using plot_detail::kLogLevelRatio;
using plot_detail::kQuantilePower;

namespace {

// Values the quantiles are taken from, at most.
constexpr std::size_t kQuantileSample = 512;

// v rounded to a multiple of a power of ten no larger than a quarter of `gap`,
// so that rounding keeps the order of levels `gap` apart.
double round_within(double v, double gap) {
  if (!(gap > 0) || !std::isfinite(gap)) return v;
  const double step = std::pow(10.0, std::floor(std::log10(gap / 4)));
  if (!(step > 0) || !std::isfinite(step)) return v;
  const double q = v / step;
  if (!std::isfinite(q) || std::fabs(q) > 1e15) return v;
  const double r = std::round(q) * step;
  return std::isfinite(r) ? r : v;
}

struct FiniteRange {
  std::size_t count;
  double lo, hi;
};

// How many of v[0..n) are finite, and the least and greatest of them (inf
// and -inf when none). Two interleaved sums so that neither waits on the
// other; v - v is 0 exactly when v is finite.
FiniteRange finite_range(const double* v, std::size_t n) {
  std::size_t count[2] = {0, 0};
  double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t s = i & 1;
    const double x = v[i];
    const bool ok = x - x == 0;
    count[s] += ok;
    lo[s] = ok && x < lo[s] ? x : lo[s];
    hi[s] = ok && x > hi[s] ? x : hi[s];
  }
  return {count[0] + count[1], std::min(lo[0], lo[1]), std::max(hi[0], hi[1])};
}

}  // namespace

namespace plot_detail {

std::vector<double> levels_of_sorted(const std::vector<double>& values, double lo, double hi, int count) {
  std::vector<double> levels;
  if (values.empty() || count < 1 || !(lo < hi)) return levels;
  auto quantile = [&](double p) {
    const auto idx = static_cast<std::size_t>(std::llround(p * double(values.size() - 1)));
    return values[std::min(idx, values.size() - 1)];
  };
  auto fraction = [&](int k) { return std::pow(double(k + 1) / double(count + 1), kQuantilePower); };
  // Heights above the least value: where the upper quantile stands far above
  // the lower one (a narrow valley, a high rim), geometric steps between the
  // first and the last quantile level; otherwise the quantiles themselves.
  const double first = quantile(fraction(0)) / 2 - lo / 2, last = quantile(fraction(count - 1)) / 2 - lo / 2;
  const bool wide = count >= 2 && first > 0 && last > kLogLevelRatio * first;
  std::vector<double> raw;
  for (int k = 0; k < count; ++k) {
    double q;
    if (wide) {
      const double t = double(k) / double(count - 1);
      q = lo + 2 * (first * std::pow(last / first, t));
    } else {
      q = quantile(fraction(k));
    }
    if (q > lo && q < hi && (raw.empty() || q > raw.back())) raw.push_back(q);
  }
  for (std::size_t k = 0; k < raw.size(); ++k) {
    const double below = k == 0 ? lo : raw[k - 1];
    const double above = k + 1 == raw.size() ? hi : raw[k + 1];
    // Differences of huge values may overflow; halves do not.
    const double gap = std::min(raw[k] / 2 - below / 2, above / 2 - raw[k] / 2) * 2;
    const double r = round_within(raw[k], gap);
    const double level = (r > lo && r < hi) ? r : raw[k];
    if (levels.empty() || level > levels.back()) levels.push_back(level);
  }
  return levels;
}

}  // namespace plot_detail

std::vector<double> choose_levels(const PlotGrid& grid, int count) {
  // The quantiles come from an evenly spread sample of the finite values
  // (sorting them all would cost more than sampling F); the extremes from all.
  const FiniteRange range = finite_range(grid.f.data(), grid.f.size());
  const std::size_t finite = range.count;
  const double lo = range.lo, hi = range.hi;
  if (finite < 2 || count < 1 || !(lo < hi)) return {};
  const std::size_t stride = (finite + kQuantileSample - 1) / kQuantileSample;
  std::vector<double> values;
  values.reserve(finite / stride + 2);
  if (finite == grid.f.size()) {  // every value finite: every stride-th node, no scan
    for (std::size_t n = 0; n < grid.f.size(); n += stride) values.push_back(grid.f[n]);
  } else {
    std::size_t skip = 0;
    for (double v : grid.f) {
      if (!std::isfinite(v)) continue;
      if (skip == 0) {
        values.push_back(v);
        skip = stride;
      }
      --skip;
    }
  }
  std::sort(values.begin(), values.end());
  return plot_detail::levels_of_sorted(values, lo, hi, count);
}

namespace {

// Edge ids: horizontal edge (i, j) between nodes (i, j) and (i+1, j) is
// j * cols + i; vertical edge (i, j) between (i, j) and (i, j+1) comes after
// all horizontal ones, at h_count + j * (cols + 1) + i.
struct Edges {
  int cols, rows, h_count;
  int h(int i, int j) const { return j * cols + i; }
  int v(int i, int j) const { return h_count + j * (cols + 1) + i; }
  int total() const { return h_count + (cols + 1) * rows; }
};

// The crossing of `level` on the edge from node value a at p to b at q.
inline std::array<double, 2> crossing(double a, double b, double level, std::array<double, 2> p,
                                      std::array<double, 2> q) {
  double t = (level - a) / (b - a);
  if (!(t >= 0 && t <= 1)) t = t > 1 ? 1.0 : (t < 0 ? 0.0 : 0.5);  // 0.5: b - a overflowed
  return {p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])};
}

}  // namespace

namespace plot_detail {

// lo[i] = min(a[i], a[i + 1]), hi[i] = max(b[i], b[i + 1]) for i < n; the
// arrays do not overlap, which lets the loop run on vectors.
void min_max_of_neighbours(const int* __restrict a, const int* __restrict b, int* __restrict lo, int* __restrict hi,
                           std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const int l0 = a[i], l1 = a[i + 1], h0 = b[i], h1 = b[i + 1];
    lo[i] = l0 < l1 ? l0 : l1;
    hi[i] = h0 < h1 ? h1 : h0;
  }
}

// Marching squares cases: bit c set when corner c (bottom left, bottom right,
// top right, top left) is at or above the level. The two saddles cross all
// four edges; every other case but 0 and 15 crosses two, listed here in the
// order bottom, right, top, left.
constexpr unsigned kSaddleBlTr = 0b0101, kSaddleBrTl = 0b1010;
constexpr auto kCrossedEdges = [] {
  std::array<std::array<int, 2>, 16> t{};
  for (unsigned above = 0; above < 16; ++above) {
    int n = 0;
    for (int c = 0; c < 4 && n < 2; ++c)
      if (((above >> c) & 1) != ((above >> ((c + 1) & 3)) & 1)) t[above][std::size_t(n++)] = c;
  }
  return t;
}();

// Level counts below this take the band search with its steps written out.
constexpr int kUnrolledLevels = 16;

namespace {

// The band of each node: how many levels lie at or below its value (-1 for
// a non-finite value). A cell is crossed by the levels k with
// min band <= k < max band, i.e. the levels in (min corner, max corner].
// A binary search of fixed steps over the levels padded with +inf to a
// power of two, which compiles without branches; a padding entry counts
// only for +inf, which is non-finite anyway.
void node_bands(const PlotGrid& g, const std::vector<double>& levels, TraceWork& w) {
  const int level_count = int(levels.size());
  int top_step = kUnrolledLevels;
  while (top_step <= level_count) top_step *= 2;
  w.padded.assign(std::size_t(top_step), HUGE_VAL);
  std::copy(levels.begin(), levels.end(), w.padded.begin());
  const double* lv = w.padded.data();
  top_step /= 2;
  w.band.resize(g.f.size());
  int* band = w.band.data();
  const double* f = g.f.data();
  if (top_step == kUnrolledLevels / 2) {
    static_assert(kUnrolledLevels == 16);
    for (std::size_t n = 0; n < g.f.size(); ++n) {
      const double v = f[n];
      int b = lv[7] <= v ? 8 : 0;
      b += lv[b + 3] <= v ? 4 : 0;
      b += lv[b + 1] <= v ? 2 : 0;
      b += lv[b] <= v ? 1 : 0;
      band[n] = std::isfinite(v) ? b : -1;
    }
  } else {
    for (std::size_t n = 0; n < g.f.size(); ++n) {
      const double v = f[n];
      int b = 0;
      for (int step = top_step; step > 0; step /= 2) b += lv[b + step - 1] <= v ? step : 0;
      band[n] = std::isfinite(v) ? b : -1;
    }
  }
}

// The segments of the levels crossing cell (i, j) of row j, appended to w.segments.
// Corners counter-clockwise from the bottom left; edge c runs from corner c
// to corner c + 1 (bottom, right, top, left).
// The grid as the cells read it: raw pointers taken once, so that appending
// segments does not make the compiler reload them.
struct CellNodes {
  const double* f;
  const double* xs;
  const double* ys;
  const double* levels;
  std::size_t stride;
  std::vector<CurveSegment>* segments;  // one list per level
};

inline void cell_segments(const CellNodes& nodes, const Edges& e, int i, int j, int bmin, int bmax) {
  const double* f = nodes.f;
  const double* xs = nodes.xs;
  const double* ys = nodes.ys;
  const std::size_t stride = nodes.stride;
  const std::size_t n_bl = j * stride + i, n_tl = n_bl + stride;
  const double v[4] = {f[n_bl], f[n_bl + 1], f[n_tl + 1], f[n_tl]};
  const int edge[4] = {e.h(i, j), e.v(i + 1, j), e.h(i, j + 1), e.v(i, j)};
  const std::array<double, 2> at_corner[4] = {
      {xs[i], ys[j]}, {xs[i + 1], ys[j]}, {xs[i + 1], ys[j + 1]}, {xs[i], ys[j + 1]}};
  auto cross = [&](int c, double L) {
    const int d = (c + 1) & 3;
    return crossing(v[c], v[d], L, at_corner[c], at_corner[d]);
  };
  for (auto k = std::size_t(bmin); k < std::size_t(bmax); ++k) {
    const double L = nodes.levels[k];
    const unsigned above =
        unsigned(v[0] >= L) | unsigned(v[1] >= L) << 1 | unsigned(v[2] >= L) << 2 | unsigned(v[3] >= L) << 3;
    auto& s = nodes.segments[k];
    if (above == kSaddleBlTr || above == kSaddleBrTl) {
      // Saddle (crossings bottom, right, top, left): when the centre shares
      // the state of bl (and tr), that diagonal is connected and the
      // curves cut off br and tl. A centre on the level counts as above,
      // as a node does.
      const std::array<double, 2> at[4] = {cross(0, L), cross(1, L), cross(2, L), cross(3, L)};
      const double centre = v[0] / 4 + v[1] / 4 + v[3] / 4 + v[2] / 4;
      if ((centre >= L) == ((above & 1) != 0)) {
        s.push_back({edge[0], edge[1], at[0], at[1]});
        s.push_back({edge[2], edge[3], at[2], at[3]});
      } else {
        s.push_back({edge[3], edge[0], at[3], at[0]});
        s.push_back({edge[1], edge[2], at[1], at[2]});
      }
      continue;
    }
    // Two edges crossed (a level in (least, greatest corner] always
    // crosses some), taken in the order bottom, right, top, left.
    const int c0 = kCrossedEdges[above][0], c1 = kCrossedEdges[above][1];
    s.push_back({edge[c0], edge[c1], cross(c0, L), cross(c1, L)});
  }
}

// Pass 1: the segments of every level, cell by cell. Per row, first the
// least and greatest band of each node pair above one another, then of each
// cell: loops without branches over whole rows.
void level_segments(const PlotGrid& g, const std::vector<double>& levels, const Edges& e, TraceWork& w) {
  const std::size_t stride = std::size_t(g.cols) + 1;
  w.xs.resize(std::size_t(g.cols) + 1);
  w.ys.resize(std::size_t(g.rows) + 1);
  for (int i = 0; i <= g.cols; ++i) w.xs[std::size_t(i)] = g.x_min + (g.x_max - g.x_min) * i / g.cols;
  for (int j = 0; j <= g.rows; ++j) w.ys[std::size_t(j)] = g.y_min + (g.y_max - g.y_min) * j / g.rows;
  if (w.segments.size() < levels.size()) w.segments.resize(levels.size());
  for (auto& s : w.segments) s.clear();
  w.col_lo.resize(stride);
  w.col_hi.resize(stride);
  w.cell_lo.resize(stride);
  w.cell_hi.resize(stride);
  int* col_lo = w.col_lo.data();
  int* col_hi = w.col_hi.data();
  int* cell_lo = w.cell_lo.data();
  int* cell_hi = w.cell_hi.data();
  const int* band = w.band.data();
  const CellNodes nodes{g.f.data(), w.xs.data(), w.ys.data(), levels.data(), stride, w.segments.data()};
  for (int j = 0; j < g.rows; ++j) {
    const int* band_b = band + std::size_t(j) * stride;
    const int* band_t = band_b + stride;
    for (std::size_t i = 0; i < stride; ++i) {
      const int b = band_b[i], t = band_t[i];
      col_lo[i] = b < t ? b : t;
      col_hi[i] = b < t ? t : b;
    }
    min_max_of_neighbours(col_lo, col_hi, cell_lo, cell_hi, std::size_t(g.cols));
    for (int i = 0; i < g.cols; ++i) {
      const int bmin = cell_lo[i], bmax = cell_hi[i];
      if (bmin == bmax || bmin < 0) continue;  // no crossing, or a non-finite corner
      cell_segments(nodes, e, i, j, bmin, bmax);
    }
  }
}

// Pass 2 for level k: its segments joined through their shared edges. Each
// crossed edge borders at most two cells, so at most two segment ends (halves,
// numbered 2 * segment + end) lie on it. The edges the level crosses get slots
// in the order first met, found through a small open-addressing table, so
// the memory touched follows the segments, not the grid.
void join_segments(std::size_t k, TraceWork& w, LevelCurves& out) {
  const CurveSegment* segs = w.segments[k].data();
  const int half_count = int(2 * w.segments[k].size());
  auto edge_of = [&](int h) { return h & 1 ? segs[h >> 1].to : segs[h >> 1].from; };
  auto point_of = [&](int h) { return h & 1 ? segs[h >> 1].p_to : segs[h >> 1].p_from; };
  int bits = 4;  // the table at most half full
  while ((std::size_t(1) << bits) < 2 * std::size_t(half_count)) ++bits;
  const std::size_t mask = (std::size_t(1) << bits) - 1;
  w.table.assign(mask + 1, -1);
  w.slots.clear();
  w.half_slot.resize(std::size_t(half_count));
  for (int h = 0; h < half_count; ++h) {
    const int edge = edge_of(h);
    std::size_t i = std::size_t((std::uint64_t(unsigned(edge)) * 0x9E3779B97F4A7C15u) >> (64 - bits));
    while (w.table[i] >= 0 && w.slots[std::size_t(w.table[i])].edge != edge) i = (i + 1) & mask;
    if (w.table[i] < 0) {
      w.table[i] = int(w.slots.size());
      w.slots.push_back({edge, {h, -1}, false});
    } else {
      w.slots[std::size_t(w.table[i])].half[1] = h;
    }
    w.half_slot[std::size_t(h)] = w.table[i];
  }
  EdgeSlot* slots = w.slots.data();
  const int* half_slot = w.half_slot.data();
  auto walk = [&](int start) {
    const std::size_t first = out.points.size();
    slots[start].visited = true;
    int h = slots[start].half[0];
    out.points.push_back(point_of(h));
    while (true) {
      const int other = h ^ 1;  // the far end of this segment
      const int at = half_slot[other];
      EdgeSlot& slot = slots[at];
      if (slot.visited) {
        if (at == start) out.points.push_back(out.points[first]);  // closed
        break;
      }
      slot.visited = true;
      out.points.push_back(point_of(other));
      h = slot.half[0] == other ? slot.half[1] : slot.half[0];
      if (h < 0) break;  // an open end
    }
    out.curve_start.push_back(out.points.size());
  };
  const int slot_count = int(w.slots.size());
  for (int t = 0; t < slot_count; ++t)  // open curves first, from one of their ends
    if (!slots[t].visited && slots[t].half[1] < 0) walk(t);
  for (int t = 0; t < slot_count; ++t)  // then the closed ones
    if (!slots[t].visited) walk(t);
  out.level_start.push_back(out.curve_start.size() - 1);
}

}  // namespace

void trace_levels_into(const PlotGrid& g, const std::vector<double>& levels, TraceWork& w, LevelCurves& out) {
  out.points.clear();
  out.curve_start.assign(1, 0);
  out.level_start.assign(1, 0);
  if (g.cols < 1 || g.rows < 1 || levels.empty() ||
      g.f.size() != std::size_t(g.cols + 1) * std::size_t(g.rows + 1)) {
    out.level_start.assign(levels.size() + 1, 0);
    return;
  }
  const Edges e{g.cols, g.rows, g.cols * (g.rows + 1)};
  node_bands(g, levels, w);
  level_segments(g, levels, e, w);
  std::size_t segment_count = 0;
  for (std::size_t k = 0; k < levels.size(); ++k) segment_count += w.segments[k].size();
  out.points.reserve(2 * segment_count);  // a curve of s segments has s + 1 points
  for (std::size_t k = 0; k < levels.size(); ++k) join_segments(k, w, out);
}

}  // namespace plot_detail

std::vector<std::vector<PlotPolyline>> trace_levels(const PlotGrid& g, const std::vector<double>& levels) {
  plot_detail::TraceWork work;
  plot_detail::LevelCurves flat;
  plot_detail::trace_levels_into(g, levels, work, flat);
  std::vector<std::vector<PlotPolyline>> out(levels.size());
  for (std::size_t k = 0; k < levels.size(); ++k)
    for (std::size_t c = flat.level_start[k]; c < flat.level_start[k + 1]; ++c)
      out[k].emplace_back(flat.points.begin() + std::ptrdiff_t(flat.curve_start[c]),
                          flat.points.begin() + std::ptrdiff_t(flat.curve_start[c + 1]));
  return out;
}

}  // namespace dfp
