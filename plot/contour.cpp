// Level selection and marching squares, in double.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <dfp/plot.h>

namespace dfp {

namespace {

// Quantile fractions p_k = ((k + 1) / (count + 1))^kQuantilePower: above 1
// crowds the levels towards the minimum, where the basin occupies little area.
constexpr double kQuantilePower = 1.7;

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

}  // namespace

std::vector<double> choose_levels(const PlotGrid& grid, int count) {
  std::vector<double> values;
  values.reserve(grid.f.size());
  for (double v : grid.f)
    if (std::isfinite(v)) values.push_back(v);
  std::vector<double> levels;
  if (values.size() < 2 || count < 1) return levels;
  std::sort(values.begin(), values.end());
  const double lo = values.front(), hi = values.back();
  if (!(lo < hi)) return levels;

  std::vector<double> raw;
  for (int k = 0; k < count; ++k) {
    const double p = std::pow(double(k + 1) / double(count + 1), kQuantilePower);
    const auto idx = static_cast<std::size_t>(std::llround(p * double(values.size() - 1)));
    const double q = values[std::min(idx, values.size() - 1)];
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

std::array<double, 2> crossing(const PlotGrid& g, const Edges& e, int edge, double level) {
  int i0, j0, i1, j1;
  if (edge < e.h_count) {
    j0 = j1 = edge / e.cols;
    i0 = edge % e.cols;
    i1 = i0 + 1;
  } else {
    const int k = edge - e.h_count;
    j0 = k / (e.cols + 1);
    i0 = i1 = k % (e.cols + 1);
    j1 = j0 + 1;
  }
  const double a = g.f[std::size_t(j0) * (g.cols + 1) + i0];
  const double b = g.f[std::size_t(j1) * (g.cols + 1) + i1];
  double t = (level - a) / (b - a);
  if (!std::isfinite(t)) t = 0.5;  // b - a overflowed
  t = std::clamp(t, 0.0, 1.0);
  const double x0 = g.x_min + (g.x_max - g.x_min) * i0 / g.cols;
  const double x1 = g.x_min + (g.x_max - g.x_min) * i1 / g.cols;
  const double y0 = g.y_min + (g.y_max - g.y_min) * j0 / g.rows;
  const double y1 = g.y_min + (g.y_max - g.y_min) * j1 / g.rows;
  return {x0 + t * (x1 - x0), y0 + t * (y1 - y0)};
}

}  // namespace

std::vector<std::vector<PlotPolyline>> trace_levels(const PlotGrid& g, const std::vector<double>& levels) {
  std::vector<std::vector<PlotPolyline>> out(levels.size());
  if (g.cols < 1 || g.rows < 1 || levels.empty() ||
      g.f.size() != std::size_t(g.cols + 1) * std::size_t(g.rows + 1))
    return out;
  const Edges e{g.cols, g.rows, g.cols * (g.rows + 1)};
  const std::size_t stride = std::size_t(g.cols) + 1;

  // Pass 1: the segments of every level, cell by cell; a cell is crossed by the
  // levels in (min corner, max corner].
  std::vector<std::vector<std::pair<int, int>>> segments(levels.size());
  for (int j = 0; j < g.rows; ++j) {
    for (int i = 0; i < g.cols; ++i) {
      const double bl = g.f[j * stride + i], br = g.f[j * stride + i + 1];
      const double tl = g.f[(j + 1) * stride + i], tr = g.f[(j + 1) * stride + i + 1];
      if (!std::isfinite(bl) || !std::isfinite(br) || !std::isfinite(tl) || !std::isfinite(tr)) continue;
      const double lo = std::min(std::min(bl, br), std::min(tl, tr));
      const double hi = std::max(std::max(bl, br), std::max(tl, tr));
      auto k = std::size_t(std::upper_bound(levels.begin(), levels.end(), lo) - levels.begin());
      const int bottom = e.h(i, j), top = e.h(i, j + 1), left = e.v(i, j), right = e.v(i + 1, j);
      for (; k < levels.size() && levels[k] <= hi; ++k) {
        const double L = levels[k];
        const bool a_bl = bl >= L, a_br = br >= L, a_tr = tr >= L, a_tl = tl >= L;
        int crossed[4], n = 0;
        if (a_bl != a_br) crossed[n++] = bottom;
        if (a_br != a_tr) crossed[n++] = right;
        if (a_tr != a_tl) crossed[n++] = top;
        if (a_tl != a_bl) crossed[n++] = left;
        auto& s = segments[k];
        if (n == 2) {
          s.emplace_back(crossed[0], crossed[1]);
        } else if (n == 4) {
          // Saddle: when the centre shares the state of bl (and tr), that
          // diagonal is connected and the curves cut off br and tl.
          const double centre = bl / 4 + br / 4 + tl / 4 + tr / 4;
          if ((centre >= L) == a_bl) {
            s.emplace_back(bottom, right);
            s.emplace_back(top, left);
          } else {
            s.emplace_back(left, bottom);
            s.emplace_back(right, top);
          }
        }
      }
    }
  }

  // Pass 2: join the segments of each level through their shared edges. Each
  // crossed edge borders at most two cells, so it has at most two neighbours.
  const int edge_count = e.total();
  std::vector<std::array<int, 2>> nbr(edge_count, {-1, -1});
  std::vector<char> visited(edge_count, 0);
  std::vector<int> touched;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    touched.clear();
    auto link = [&](int from, int to) {
      auto& n = nbr[from];
      if (n[0] < 0) {
        n[0] = to;
        touched.push_back(from);
      } else {
        n[1] = to;
      }
    };
    for (const auto& [p, q] : segments[k]) {
      link(p, q);
      link(q, p);
    }
    auto walk = [&](int start) {
      PlotPolyline line;
      int prev = -1, cur = start;
      while (cur >= 0 && !visited[cur]) {
        visited[cur] = 1;
        line.push_back(crossing(g, e, cur, levels[k]));
        const auto& n = nbr[cur];
        const int next = n[0] != prev ? n[0] : n[1];
        prev = cur;
        cur = next;
      }
      if (cur == start && line.size() > 2) line.push_back(line.front());
      out[k].push_back(std::move(line));
    };
    for (int edge : touched)  // open curves first, from one of their ends
      if (!visited[edge] && nbr[edge][1] < 0) walk(edge);
    for (int edge : touched)  // then the closed ones
      if (!visited[edge]) walk(edge);
    for (int edge : touched) {
      nbr[edge] = {-1, -1};
      visited[edge] = 0;
    }
  }
  return out;
}

}  // namespace dfp
