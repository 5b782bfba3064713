// The SVG writer: panels with level curves, the path, markers, axes, legend.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <span>

#include <dfp/plot.h>

#include "contour.h"
#include "layout.h"
#include "plot_text.h"

namespace dfp {

using namespace plot_detail;

namespace {

using Pixel = std::array<double, 2>;

// Okabe-Ito colours; every mark also differs in shape or dash pattern, so the
// picture reads in grey too.
constexpr const char* kPathColour = "#0072B2";          // blue
constexpr const char* kContinuationColour = "#D55E00";  // vermillion
constexpr const char* kStartColour = "#E69F00";         // orange
constexpr const char* kEndColour = "#009E73";           // bluish green
constexpr const char* kRefinedColour = "#CC79A7";       // reddish purple
constexpr const char* kMinimumColour = "#56B4E9";       // sky blue
constexpr const char* kGlobalColour = "#F0E442";        // yellow
constexpr const char* kLevelColour = "#a8a8a8";
constexpr const char* kLevelOnFillColour = "#505050";
constexpr const char* kLevelTextColour = "#505050";
constexpr const char* kInkColour = "#000000";
constexpr const char* kContinuationDash = "7 4";

constexpr double kLegendRow = 24;         // height of one legend entry
constexpr double kTextLine = 17;          // height of one line of legend text
constexpr double kStepLabelSpacing = 13;  // least distance between step numbers
constexpr double kStepLabelClearance = 11;  // least distance of a step number from any point
constexpr double kMarkerClearance = 15;     // least distance of a step number from another marker
constexpr double kLevelLabelClearance = 12;  // least distance of a level label from marks
constexpr double kLevelLabelSpacing = 70;    // wanted distance between level labels
constexpr double kLevelLabelGap = 36;        // least distance between level labels
constexpr double kLevelLabelPathDistance = 30;  // distance from the run past which a label gains nothing
constexpr double kLevelLabelInset = 10;      // least distance from the top and bottom borders
constexpr double kLevelLabelCharWidth = 6.2; // width of a character of a level label, estimated
constexpr int kLevelLabelCandidates = 48;    // vertices tried per level
constexpr std::size_t kMaxObstacles = 40000;  // marks a label placement looks at
constexpr double kObstacleCell = 32;          // side of a bucket of marks, in pixels
constexpr double kObstacleSpacing = 8;       // pixels between the points standing for a line
constexpr double kThinPixels = 0.75;         // vertices closer than this to the last kept are dropped
constexpr int kTargetTicks = 6;
constexpr std::size_t kLegendMinima = 8;  // minima of a search listed in the legend
constexpr double kLabelGap = 2;              // least gap between two labels' boxes
constexpr double kLabelCharWidth = 6.4;      // width of a character of 11-pixel text, estimated
constexpr double kMinimumLabelClearance = 9; // least distance of a minimum's label from another marker
constexpr double kMarkerRadius = 11;         // the largest marker's reach from its point
// A closed level curve no wider and no taller than this many grid cells, on a
// level with other curves, is taken for a piece of a feature the grid is too
// coarse for (a narrow valley's floor); the panel is then sampled on a grid
// twice as fine, at most kMaxRefinements times.
constexpr double kFragmentCells = 2;
constexpr int kMaxRefinements = 3;
// A curve within kFragmentCells cells each way lies in a block of m = 3
// cells each way, whose 2 m (m + 1) edges it crosses at most once each.
constexpr std::size_t kFragmentVertices = 2 * 3 * 4 + 1;
// The filled colour map: the bands between levels coloured by viridis, laid
// over white at this opacity so that the path and the marks stay readable.
constexpr double kFillOpacity = 0.6;
constexpr double kColourBarWidth = 18;
constexpr double kColourBarBand = 12;
constexpr double kColourBarOffset3 = 330;  // a = 3: right of the legend's text
constexpr int kFillSubcells = 3;           // fill cells a grid cell is split into each way (bilinear)
// Viridis at t = 0, 0.1, ..., 1 (matplotlib's colour map: perceptually even,
// readable with every common colour-vision deficiency and in grey).
constexpr unsigned char kViridis[11][3] = {{68, 1, 84},    {72, 36, 117},  {65, 68, 135},   {53, 95, 141},
                                           {42, 120, 142}, {33, 145, 140}, {34, 168, 132},  {68, 191, 112},
                                           {122, 209, 81}, {189, 223, 38}, {253, 231, 37}};
constexpr std::size_t kTextPerPanel = 1 << 15;  // bytes reserved for the text per panel; it grows by doubling

double dist2(const Pixel& p, const Pixel& q) {
  const double dx = p[0] - q[0], dy = p[1] - q[1];
  return dx * dx + dy * dy;
}

// Writes `name="value"` with a pixel value.
void attr_px(std::string& s, const char* name, double v) {
  s += ' ';
  s += name;
  s += "=\"";
  append_pixel(s, v);
  s += '"';
}

// The points attribute, written into one buffer and appended at once: one
// copy per polyline rather than two per vertex.
void append_points(std::string& s, const std::vector<Pixel>& pts) {
  s += " points=\"";
  const std::size_t at = s.size();
  s.resize(at + pts.size() * (2 * kPixelChars + 2));
  char* const begin = s.data() + at;
  char* p = begin;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i) *p++ = ' ';
    p = write_pixel(p, pts[i][0]);
    *p++ = ',';
    p = write_pixel(p, pts[i][1]);
  }
  s.resize(at + std::size_t(p - begin));
  s += '"';
}

struct Rect {
  double x0, y0, x1, y1;
  bool contains(const Pixel& p, double slack = 0.5) const {
    return p[0] >= x0 - slack && p[0] <= x1 + slack && p[1] >= y0 - slack && p[1] <= y1 + slack;
  }
};

Rect rect_of(const PlotFrame& f) { return {f.left, f.top, f.left + f.width, f.top + f.height}; }

// Liang-Barsky: shrinks [t0, t1] of p + t (q - p) to the part inside r.
bool clip_segment(const Pixel& p, const Pixel& q, const Rect& r, double& t0, double& t1) {
  const double dx = q[0] - p[0], dy = q[1] - p[1];
  const double pk[4] = {-dx, dx, -dy, dy};
  const double qk[4] = {p[0] - r.x0, r.x1 - p[0], p[1] - r.y0, r.y1 - p[1]};
  for (int k = 0; k < 4; ++k) {
    if (pk[k] == 0) {
      if (qk[k] < 0) return false;
      continue;
    }
    const double t = qk[k] / pk[k];
    if (pk[k] < 0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
  }
  return t0 <= t1;
}

// The parts of a polyline inside r; a polyline of one point stays one point.
std::vector<std::vector<Pixel>> clip_polyline(const std::vector<Pixel>& pts, const Rect& r) {
  std::vector<std::vector<Pixel>> pieces;
  if (pts.size() == 1) {
    if (r.contains(pts[0], 0)) pieces.push_back(pts);
    return pieces;
  }
  bool open = false;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const Pixel& p = pts[i - 1];
    const Pixel& q = pts[i];
    double t0 = 0, t1 = 1;
    if (!clip_segment(p, q, r, t0, t1)) {
      open = false;
      continue;
    }
    const Pixel a = t0 == 0 ? p : Pixel{p[0] + t0 * (q[0] - p[0]), p[1] + t0 * (q[1] - p[1])};
    const Pixel b = t1 == 1 ? q : Pixel{p[0] + t1 * (q[0] - p[0]), p[1] + t1 * (q[1] - p[1])};
    if (!open || t0 > 0) pieces.push_back({a});
    pieces.back().push_back(b);
    open = t1 == 1;
  }
  return pieces;
}

struct Ticks {
  std::vector<double> values;
  int digits = 1;  // significant digits of the labels
};

// Ticks at multiples of 1, 2 or 5 times a power of ten, about kTargetTicks of them.
Ticks nice_ticks(double lo, double hi) {
  Ticks t;
  const double raw = (hi - lo) / kTargetTicks;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * mag;
    if (step >= raw) break;
  }
  const double k0 = std::ceil(lo / step), k1 = std::floor(hi / step);
  for (double k = k0; k <= k1 && t.values.size() < 4 * kTargetTicks; ++k) {
    const double v = k * step;
    t.values.push_back(v == 0 ? 0.0 : v);
  }
  const double big = std::max(std::fabs(lo), std::fabs(hi));
  t.digits = int(std::floor(std::log10(big)) - std::floor(std::log10(step))) + 1;
  t.digits = std::clamp(t.digits, 1, 17);
  return t;
}

// Points in square buckets over a panel, for nearest-point queries within a
// radius; a point outside the panel goes into the nearest border bucket.
class PointIndex {
 public:
  PointIndex(const Rect& r, double cell)
      : r_(r), cell_(cell), cols_(int((r.x1 - r.x0) / cell) + 1), rows_(int((r.y1 - r.y0) / cell) + 1),
        buckets_(std::size_t(cols_) * rows_) {}

  void add(const Pixel& p) {
    if (count_ >= kMaxObstacles) return;
    ++count_;
    buckets_[std::size_t(row(p[1])) * cols_ + col(p[0])].push_back(p);
  }

  // The least squared distance from c to a point, or radius^2 when none is nearer.
  double nearest2(const Pixel& c, double radius) const {
    double best = radius * radius;
    const int c0 = col(c[0] - radius), c1 = col(c[0] + radius), r0 = row(c[1] - radius), r1 = row(c[1] + radius);
    for (int j = r0; j <= r1; ++j)
      for (int i = c0; i <= c1; ++i)
        for (const Pixel& q : buckets_[std::size_t(j) * cols_ + i]) best = std::min(best, dist2(c, q));
    return best;
  }

 private:
  int col(double x) const { return bucket((x - r_.x0) / cell_, cols_); }
  int row(double y) const { return bucket((y - r_.y0) / cell_, rows_); }
  // floor(t) clamped to 0 .. n - 1, without the library call; NaN goes to 0.
  static int bucket(double t, int n) {
    if (!(t >= 1)) return 0;
    if (t >= n - 1) return n - 1;
    return int(t);
  }
  Rect r_;
  double cell_;
  int cols_, rows_;
  std::vector<std::vector<Pixel>> buckets_;
  std::size_t count_ = 0;
};

struct Marks {
  explicit Marks(const Rect& r) : obstacles(r, kObstacleCell) {}
  PointIndex obstacles;         // points labels keep clear of
  std::vector<Pixel> markers;   // the points drawn with a marker shape
  std::vector<Pixel> labels;    // centres of level labels placed so far
  std::vector<Rect> texts;      // boxes of every label placed so far, which no other label overlaps
};

bool overlaps(const Rect& a, const Rect& b) {
  return a.x0 < b.x1 + kLabelGap && b.x0 < a.x1 + kLabelGap && a.y0 < b.y1 + kLabelGap && b.y0 < a.y1 + kLabelGap;
}

bool clear_of_texts(const Marks& m, const Rect& r) {
  for (const Rect& t : m.texts)
    if (overlaps(t, r)) return false;
  return true;
}

// The box of 11-pixel text at (x, y) (its baseline), anchored at its start or end.
Rect text_box(double x, double y, std::size_t chars, bool start) {
  const double w = kLabelCharWidth * double(chars);
  return start ? Rect{x, y - 9, x + w, y + 2} : Rect{x - w, y - 9, x, y + 2};
}

// Viridis at t in [0, 1], interpolated between its tabulated colours.
std::string viridis(double t) {
  t = std::clamp(t, 0.0, 1.0) * 10;
  const int k = std::min(int(t), 9);
  const double u = t - k;
  static const char* const hex = "0123456789abcdef";
  std::string c = "#";
  for (int i = 0; i < 3; ++i) {
    const int v = int(std::lround(kViridis[k][i] + u * (kViridis[k + 1][i] - kViridis[k][i])));
    c += hex[v >> 4];
    c += hex[v & 15];
  }
  return c;
}

std::string variable(int i) { return "x" + std::to_string(i); }

class Writer {
 public:
  explicit Writer(const PlotInput& in) : in_(in), panels_(plot_panels(in)) {}

  std::string run() {
    s_.reserve(kTextPerPanel * panels_.size());
    const double width = in_.a == 2 ? kPanelLeft + kPanelSize2 + kPanelGap + kLegendWidth2
                                    : 2 * (kPanelLeft + kPanelSize3 + kPanelGap);
    double height = in_.a == 2 ? kTitleBand + kPanelSize2 + kPanelBottom
                               : kTitleBand + 2 * (kPanelTopBand + kPanelSize3 + kPanelBottom);
    const std::string title = "F = " + xml_text(in_.title, kPlotMaxTitleChars);
    if (in_.refined) refined_f_ = in_.objective(in_.refined->data());
    // The list of minima of a search may make the legend longer than the
    // panels: then it lengthens the picture. Its height is known before the
    // panels are drawn but for the colour bar, taken at its most levels. The
    // legend of a run fits beside the panels: at most 8 rows, 8 lines of
    // text and, for a = 2, the colour bar end above y = 660.
    if (search()) height = std::max(height, legend_bottom() + 12);
    s_ += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
    s_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"";
    attr_px(s_, "width", width);
    attr_px(s_, "height", height);
    s_ += " viewBox=\"0 0 ";
    append_pixel(s_, width);
    s_ += ' ';
    append_pixel(s_, height);
    s_ += "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\" font-size=\"12\">\n";
    s_ += "<title>" + title + "</title>\n";
    s_ += search() ? "<desc>Level curves of F with the minima found by the global search.</desc>\n"
                   : "<desc>Level curves of F with the path of the DFP minimiser.</desc>\n";
    s_ += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    if (in_.fill && in_.a == 3) common_levels();
    s_ += "<text class=\"title\" x=\"";
    append_pixel(s_, kPanelLeft);
    s_ += "\" y=\"34\" font-size=\"15\" font-weight=\"bold\">" + title + "</text>\n";
    for (const auto& p : panels_) panel(p);
    legend();
    s_ += "</svg>\n";
    return std::move(s_);
  }

 private:
  std::array<double, 3> slice_point(const PlotPanel& p, double u, double v) const {
    std::array<double, 3> x{};
    if (p.fixed >= 0) x[p.fixed] = p.fixed_value;
    x[p.u] = u;
    x[p.v] = v;
    return x;
  }

  Pixel pixel(const PlotPanel& p, const std::array<double, 3>& x) const {
    return p.frame.to_pixel(x[p.u], x[p.v]);
  }

  // A picture of a search: minima, no path.
  bool search() const { return in_.path.empty(); }

  // Whether a minimum lies in a panel's slice: within half a grid cell of it
  // in the fixed variable (always for a = 2). Minima off a slice are not
  // projected onto it.
  bool in_slice(const PlotPanel& p, const std::array<double, 3>& x) const {
    if (p.fixed < 0) return true;
    const double d = std::fabs(x[std::size_t(p.fixed)] - p.fixed_value);
    for (const auto& q : panels_) {
      if (q.u == p.fixed) return d <= (q.frame.x_max - q.frame.x_min) / q.cells_u / 2;
      if (q.v == p.fixed) return d <= (q.frame.y_max - q.frame.y_min) / q.cells_v / 2;
    }
    return true;
  }

  // The levels of every panel alike, so that one colour bar serves them all:
  // from the values of all three panels' grids together.
  void common_levels() {
    std::vector<double> values;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const auto& p : panels_) {
      sample_panel_into(in_.objective, p, sample_work_, grid_);
      for (double v : grid_.f)
        if (std::isfinite(v)) {
          values.push_back(v);
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
    }
    std::sort(values.begin(), values.end());
    common_ = levels_of_sorted(values, lo, hi, kPlotLevelCount);
    has_common_ = true;
  }

  void panel(const PlotPanel& p) {
    const Rect r = rect_of(p.frame);
    s_ += "<g class=\"panel\" data-u=\"" + std::to_string(p.u) + "\" data-v=\"" + std::to_string(p.v) +
          "\" data-fixed=\"" + std::to_string(p.fixed) + "\" data-fixed-value=\"";
    append_exact(s_, p.fixed_value);
    s_ += "\">\n";
    s_ += "<rect class=\"frame\"";
    attr_px(s_, "x", r.x0);
    attr_px(s_, "y", r.y0);
    attr_px(s_, "width", p.frame.width);
    attr_px(s_, "height", p.frame.height);
    s_ += " fill=\"#ffffff\" stroke=\"none\"/>\n";
    if (p.fixed >= 0) {
      s_ += "<text class=\"slice\"";
      attr_px(s_, "x", r.x0);
      attr_px(s_, "y", r.y0 - 10);
      s_ += " font-size=\"12\">Slice " + variable(p.fixed) + " = " + readable(p.fixed_value) +
            (search()         ? " through the least minimum"
             : in_.refined ? " (refined point); path projected"
                           : " (end point); path projected") +
            "</text>\n";
    }

    Marks marks = run_marks(p);
    const std::string labels = run_labels(p, marks);  // placed first: level labels keep clear of them
    sample(p);
    if (&p == &panels_.front()) panel_levels_ = lv_;
    fill(p);
    grid(p);
    levels(p, marks);
    axes(p);
    run(p, labels);
    s_ += "<rect class=\"border\"";
    attr_px(s_, "x", r.x0);
    attr_px(s_, "y", r.y0);
    attr_px(s_, "width", p.frame.width);
    attr_px(s_, "height", p.frame.height);
    s_ += " fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";
    s_ += "</g>\n";
  }

  // Pixel positions of every point of the run, which labels avoid.
  Marks run_marks(const PlotPanel& p) const {
    const Rect r = rect_of(p.frame);
    Marks m(r);
    auto add = [&](const std::array<double, 3>& x) { m.obstacles.add(pixel(p, x)); };
    // The lines of the path and the continuations too, as points every few pixels.
    auto add_line = [&](const std::vector<PlotPoint>& pts) {
      for (std::size_t i = 0; i < pts.size(); ++i) {
        add(pts[i].x);
        if (i == 0) continue;
        const Pixel a = pixel(p, pts[i - 1].x), b = pixel(p, pts[i].x);
        const double len = std::sqrt(dist2(a, b));
        if (!(len < 4 * (r.x1 - r.x0))) continue;  // far outside: clipped anyway
        const int pieces = int(len / kObstacleSpacing);
        for (int k = 1; k < pieces; ++k) {
          const double t = double(k) / pieces;
          m.obstacles.add({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
        }
      }
    };
    add_line(in_.path);
    for (const auto& c : in_.continuations) add_line(c);
    if (in_.refined) add(*in_.refined);
    for (const auto& q : in_.minima)
      if (in_slice(p, q.x)) add(q.x);
    if (!search()) {
      m.markers.push_back(pixel(p, in_.path.front().x));
      m.markers.push_back(pixel(p, in_.path.back().x));
    }
    for (const auto& c : in_.continuations) m.markers.push_back(pixel(p, c.back().x));
    if (in_.refined) m.markers.push_back(pixel(p, *in_.refined));
    for (const auto& q : in_.minima)
      if (in_slice(p, q.x)) m.markers.push_back(pixel(p, q.x));
    return m;
  }

  // Whether a level shows pieces of the kind a grid too coarse for F makes:
  // a closed curve within kFragmentCells cells each way, on a level with
  // other curves (a lone small loop is a basin drawn whole).
  bool fragmented() const {
    for (std::size_t k = 0; k + 1 < curves_.level_start.size(); ++k)
      if (fragmented(k)) return true;
    return false;
  }

  bool fragmented(std::size_t k) const {
    const double cw = (grid_.x_max - grid_.x_min) / grid_.cols * kFragmentCells;
    const double ch = (grid_.y_max - grid_.y_min) / grid_.rows * kFragmentCells;
    const std::size_t c0 = curves_.level_start[k], c1 = curves_.level_start[k + 1];
    if (c1 - c0 < 2) return false;
    for (std::size_t c = c0; c < c1; ++c) {
      const std::size_t first = curves_.curve_start[c], last = curves_.curve_start[c + 1];
      if (last - first > kFragmentVertices) continue;  // too long for a fragment
      if (curves_.points[first] != curves_.points[last - 1]) continue;  // open: it meets the frame
      double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
      for (std::size_t i = first; i < last; ++i) {
        x0 = std::min(x0, curves_.points[i][0]);
        x1 = std::max(x1, curves_.points[i][0]);
        y0 = std::min(y0, curves_.points[i][1]);
        y1 = std::max(y1, curves_.points[i][1]);
      }
      if (x1 - x0 <= cw && y1 - y0 <= ch) return true;
    }
    return false;
  }

  // F on the panel's grid, its levels and their curves; the grid refined
  // while the curves show fragments, the levels kept; a level still in
  // fragments on the finest grid is not drawn (it would show pieces of a
  // curve, not the curve).
  void sample(const PlotPanel& p) {
    sample_panel_into(in_.objective, p, sample_work_, grid_);
    lv_ = has_common_ ? common_ : choose_levels(grid_, kPlotLevelCount);
    trace_levels_into(grid_, lv_, trace_work_, curves_);
    PlotPanel fine = p;
    for (int r = 0; r < kMaxRefinements && fragmented(); ++r) {
      fine.cells_u *= 2;
      fine.cells_v *= 2;
      sample_panel_into(in_.objective, fine, sample_work_, grid_);
      trace_levels_into(grid_, lv_, trace_work_, curves_);
    }
    if (!fragmented()) return;
    std::vector<double> kept;
    for (std::size_t k = 0; k < lv_.size(); ++k)
      if (!fragmented(k)) kept.push_back(lv_[k]);
    lv_ = std::move(kept);
    trace_levels_into(grid_, lv_, trace_work_, curves_);
  }

  // The filled colour map: each grid cell split into kFillSubcells^2 parts,
  // each coloured by the band between levels that F interpolated bilinearly
  // at its centre lies in; runs of equal parts along a row as one rectangle,
  // the rectangles of a band as one path.
  void fill(const PlotPanel& p) {
    if (!in_.fill || lv_.empty()) return;
    const std::size_t stride = std::size_t(grid_.cols) + 1;
    const int cols = grid_.cols * kFillSubcells, rows = grid_.rows * kFillSubcells;
    const double cw = p.frame.width / cols, ch = p.frame.height / rows;
    auto band_of = [&](int i, int j) {
      const int ci = i / kFillSubcells, cj = j / kFillSubcells;
      const double u = (i % kFillSubcells + 0.5) / kFillSubcells, v = (j % kFillSubcells + 0.5) / kFillSubcells;
      const double* f = &grid_.f[std::size_t(cj) * stride + std::size_t(ci)];
      const double m = (1 - v) * ((1 - u) * f[0] + u * f[1]) + v * ((1 - u) * f[stride] + u * f[stride + 1]);
      if (!std::isfinite(m)) return -1;
      return int(std::upper_bound(lv_.begin(), lv_.end(), m) - lv_.begin());
    };
    std::vector<std::string> bands(lv_.size() + 1);
    for (int j = 0; j < rows; ++j) {
      const double y = p.frame.top + p.frame.height - (j + 1) * ch;
      int i0 = 0, b0 = band_of(0, j);
      for (int i = 1; i <= cols; ++i) {
        const int b = i < cols ? band_of(i, j) : -2;
        if (b == b0) continue;
        if (b0 >= 0) {
          std::string& d = bands[std::size_t(b0)];
          const double x0 = p.frame.left + i0 * cw, x1 = p.frame.left + i * cw;
          d += 'M';
          append_pixel(d, x0);
          d += ' ';
          append_pixel(d, y);
          d += 'H';
          append_pixel(d, x1);
          d += 'v';
          append_pixel(d, ch);
          d += 'H';
          append_pixel(d, x0);
          d += 'z';
        }
        i0 = i;
        b0 = b;
      }
    }
    s_ += "<g class=\"fill\" fill-opacity=\"";
    append_significant(s_, kFillOpacity, 2);
    s_ += "\" stroke=\"none\" shape-rendering=\"crispEdges\">\n";
    for (std::size_t b = 0; b < bands.size(); ++b) {
      if (bands[b].empty()) continue;
      s_ += "<path class=\"band\" data-band=\"" + std::to_string(b) + "\" fill=\"" +
            viridis(double(b) / double(lv_.size())) + "\" d=\"" + bands[b] + "\"/>\n";
    }
    s_ += "</g>\n";
  }

  void levels(const PlotPanel& p, Marks& marks) {
    const std::span<const double> lv(lv_);  // held here, so no append makes the compiler reload it
    const Rect inner{p.frame.left + kLevelLabelInset, p.frame.top + kLevelLabelInset,
                     p.frame.left + p.frame.width - kLevelLabelInset,
                     p.frame.top + p.frame.height - kLevelLabelInset - 4};  // the text hangs below its centre
    std::string labels;
    s_ += "<g class=\"levels\" fill=\"none\" stroke=\"";
    s_ += in_.fill ? kLevelOnFillColour : kLevelColour;
    s_ += "\" stroke-width=\"0.9\">\n";
    // PlotFrame::to_pixel with its divisions taken once.
    const double sx = p.frame.width / (p.frame.x_max - p.frame.x_min);
    const double sy = p.frame.height / (p.frame.y_max - p.frame.y_min);
    const double x0 = p.frame.left, y0 = p.frame.top;
    const auto& pts = curves_.points;
    std::vector<Pixel> candidates;
    for (std::size_t k = 0; k < lv.size(); ++k) {
      s_ += "<g class=\"level\" data-level=\"";
      append_exact(s_, lv[k]);
      s_ += "\">\n";
      candidates.clear();
      const std::size_t c0 = curves_.level_start[k], c1 = curves_.level_start[k + 1];
      const std::size_t vertices = curves_.curve_start[c1] - curves_.curve_start[c0];
      const std::size_t stride = std::max<std::size_t>(1, vertices / kLevelLabelCandidates);
      std::size_t countdown = 0;  // vertices until the next label candidate
      for (std::size_t c = c0; c < c1; ++c) {
        const std::size_t first = curves_.curve_start[c], last = curves_.curve_start[c + 1];
        // The points attribute is written straight into one buffer; vertices
        // closer than kThinPixels to the last kept one are dropped, the last
        // vertex of a curve never.
        const std::size_t room = (last - first) * (2 * kPixelChars + 2);
        if (points_.size() < room) points_.resize(room);
        char* const begin = points_.data();
        char* out = begin;
        Pixel kept{};
        std::size_t kept_count = 0;
        for (std::size_t i = first; i < last; ++i) {
          const Pixel q{x0 + (pts[i][0] - p.frame.x_min) * sx, y0 - (pts[i][1] - p.frame.y_max) * sy};
          if (countdown-- == 0) {
            countdown = stride - 1;
            if (inner.contains(q, 0)) candidates.push_back(q);
          }
          if (kept_count > 0 && i + 1 < last && dist2(q, kept) < kThinPixels * kThinPixels) continue;
          if (kept_count > 0) *out++ = ' ';
          out = write_pixel(out, q[0]);
          *out++ = ',';
          out = write_pixel(out, q[1]);
          kept = q;
          ++kept_count;
        }
        if (kept_count < 2) continue;
        s_ += "<polyline class=\"level-curve\" points=\"";
        s_.append(begin, out);
        s_ += "\"/>\n";
      }
      s_ += "</g>\n";
      level_label(labels, candidates, lv[k], marks, rect_of(p.frame));
    }
    s_ += "</g>\n";
    s_ += "<g class=\"level-labels\" font-size=\"10\" text-anchor=\"middle\">\n";
    s_ += labels;
    s_ += "</g>\n";
  }

  // Places the label of a level at the candidate vertex farthest from the
  // marks and the labels placed before; none when every candidate is crowded.
  void level_label(std::string& out, const std::vector<Pixel>& candidates, double level, Marks& marks,
                   const Rect& panel) {
    const std::string text = short_label(level);
    // The label stays inside the panel: its half width from the side borders.
    const double half = kLevelLabelCharWidth * double(text.size()) / 2 + 4;
    double best = -1;
    Pixel at{};
    for (const Pixel& c : candidates) {
      if (c[0] < panel.x0 + half || c[0] > panel.x1 - half) continue;
      double near_label = HUGE_VAL;
      for (const Pixel& o : marks.labels) near_label = std::min(near_label, dist2(c, o));
      if (near_label < kLevelLabelGap * kLevelLabelGap) continue;
      const double near_mark = marks.obstacles.nearest2(c, kLevelLabelPathDistance);
      if (near_mark < kLevelLabelClearance * kLevelLabelClearance) continue;
      // Spread labels out; past the wanted spacing, stay clear of the path.
      const double score = std::min(near_label, kLevelLabelSpacing * kLevelLabelSpacing) +
                           std::min(near_mark, kLevelLabelPathDistance * kLevelLabelPathDistance);
      if (score <= best) continue;
      // Last, as the dearest: the label's box clear of every other label and marker.
      const Rect box{c[0] - half + 2, c[1] - 6, c[0] + half - 2, c[1] + 6};
      if (!clear_of_texts(marks, box)) continue;
      const Rect guard{box.x0 - kMarkerRadius, box.y0 - kMarkerRadius, box.x1 + kMarkerRadius, box.y1 + kMarkerRadius};
      bool covers = false;
      for (const Pixel& e : marks.markers) covers = covers || guard.contains(e, 0);
      if (covers) continue;
      best = score;
      at = c;
    }
    if (best < 0) return;
    marks.labels.push_back(at);
    marks.texts.push_back(Rect{at[0] - half + 2, at[1] - 6, at[0] + half - 2, at[1] + 6});
    // A white patch behind the text hides the curve under it.
    out += "<rect class=\"level-label-patch\"";
    attr_px(out, "x", at[0] - half + 2);
    attr_px(out, "y", at[1] - 6);
    attr_px(out, "width", 2 * half - 4);
    attr_px(out, "height", 12);
    out += " fill=\"#ffffff\" fill-opacity=\"0.9\"/>\n<text class=\"level-label\" data-level=\"";
    append_exact(out, level);
    out += '"';
    attr_px(out, "x", at[0]);
    attr_px(out, "y", at[1] + 3.5);
    out += " fill=\"";
    out += kLevelTextColour;
    out += "\">" + text + "</text>\n";
  }

  // Light lines at the ticks, under everything else.
  void grid(const PlotPanel& p) {
    const Rect r = rect_of(p.frame);
    s_ += "<g class=\"grid\" stroke=\"#e6e6e6\" stroke-width=\"1\">\n";
    for (double t : nice_ticks(p.frame.x_min, p.frame.x_max).values) {
      const double x = p.frame.to_pixel(t, p.frame.y_min)[0];
      s_ += "<line";
      attr_px(s_, "x1", x);
      attr_px(s_, "y1", r.y0);
      attr_px(s_, "x2", x);
      attr_px(s_, "y2", r.y1);
      s_ += "/>\n";
    }
    for (double t : nice_ticks(p.frame.y_min, p.frame.y_max).values) {
      const double y = p.frame.to_pixel(p.frame.x_min, t)[1];
      s_ += "<line";
      attr_px(s_, "x1", r.x0);
      attr_px(s_, "y1", y);
      attr_px(s_, "x2", r.x1);
      attr_px(s_, "y2", y);
      s_ += "/>\n";
    }
    s_ += "</g>\n";
  }

  void axes(const PlotPanel& p) {
    const Rect r = rect_of(p.frame);
    const Ticks tu = nice_ticks(p.frame.x_min, p.frame.x_max);
    const Ticks tv = nice_ticks(p.frame.y_min, p.frame.y_max);
    s_ += "<g class=\"axes\" stroke=\"#000000\" stroke-width=\"1\">\n";
    for (double t : tu.values) {
      const double x = p.frame.to_pixel(t, p.frame.y_min)[0];
      s_ += "<line class=\"tick x\" data-value=\"";
      append_exact(s_, t);
      s_ += '"';
      attr_px(s_, "x1", x);
      attr_px(s_, "y1", r.y1);
      attr_px(s_, "x2", x);
      attr_px(s_, "y2", r.y1 + 6);
      s_ += "/>\n";
    }
    for (double t : tv.values) {
      const double y = p.frame.to_pixel(p.frame.x_min, t)[1];
      s_ += "<line class=\"tick y\" data-value=\"";
      append_exact(s_, t);
      s_ += '"';
      attr_px(s_, "x1", r.x0 - 6);
      attr_px(s_, "y1", y);
      attr_px(s_, "x2", r.x0);
      attr_px(s_, "y2", y);
      s_ += "/>\n";
    }
    s_ += "</g>\n<g class=\"tick-labels\" font-size=\"11\">\n";
    for (double t : tu.values) {
      s_ += "<text class=\"tick-label x\" text-anchor=\"middle\"";
      attr_px(s_, "x", p.frame.to_pixel(t, p.frame.y_min)[0]);
      attr_px(s_, "y", r.y1 + 19);
      s_ += '>';
      append_significant(s_, t, tu.digits);
      s_ += "</text>\n";
    }
    for (double t : tv.values) {
      s_ += "<text class=\"tick-label y\" text-anchor=\"end\"";
      attr_px(s_, "x", r.x0 - 9);
      attr_px(s_, "y", p.frame.to_pixel(p.frame.x_min, t)[1] + 4);
      s_ += '>';
      append_significant(s_, t, tv.digits);
      s_ += "</text>\n";
    }
    const double cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
    s_ += "<text class=\"axis-name x\" text-anchor=\"middle\" font-size=\"13\" font-style=\"italic\"";
    attr_px(s_, "x", cx);
    attr_px(s_, "y", r.y1 + 42);
    s_ += ">" + variable(p.u) + "</text>\n";
    s_ += "<text class=\"axis-name y\" text-anchor=\"middle\" font-size=\"13\" font-style=\"italic\"";
    attr_px(s_, "x", r.x0 - 58);
    attr_px(s_, "y", cy);
    s_ += " transform=\"rotate(-90 ";
    append_pixel(s_, r.x0 - 58);
    s_ += ' ';
    append_pixel(s_, cy);
    s_ += ")\">" + variable(p.v) + "</text>\n</g>\n";
  }

  void polyline(const PlotPanel& p, const std::vector<PlotPoint>& pts, const std::string& attrs) {
    std::vector<Pixel> px;
    px.reserve(pts.size());
    for (const auto& q : pts) px.push_back(pixel(p, q.x));
    for (const auto& piece : clip_polyline(px, rect_of(p.frame))) {
      s_ += "<polyline " + attrs;
      append_points(s_, piece);
      s_ += "/>\n";
    }
  }

  void dots(const PlotPanel& p, const std::vector<PlotPoint>& pts, const char* cls, const char* colour,
            double radius) {
    const Rect r = rect_of(p.frame);
    for (std::size_t k = 0; k < pts.size(); ++k) {
      const Pixel q = pixel(p, pts[k].x);
      if (!r.contains(q)) continue;
      s_ += "<circle class=\"";
      s_ += cls;
      s_ += "\" data-step=\"" + std::to_string(k) + "\"";
      attr_px(s_, "cx", q[0]);
      attr_px(s_, "cy", q[1]);
      attr_px(s_, "r", radius);
      s_ += " fill=\"";
      s_ += colour;
      s_ += "\" stroke=\"#ffffff\" stroke-width=\"0.8\"/>\n";
    }
  }

  // Step numbers beside the path points: the start and the last first, then
  // the rest in order, each only where it keeps clear of those placed.
  void step_labels(std::string& out, const PlotPanel& p, Marks& marks) const {
    if (search()) return;
    const Rect r = rect_of(p.frame);
    const std::size_t n = in_.path.size();
    std::vector<std::size_t> order;
    order.push_back(0);
    if (n > 1) order.push_back(n - 1);
    for (std::size_t k = 1; k + 1 < n && order.size() < kPlotMaxStepLabels; ++k) order.push_back(k);
    std::vector<Pixel> placed;
    const Pixel offsets[4] = {{10, -9}, {-10, -9}, {10, 16}, {-10, 16}};
    out += "<g class=\"step-labels\" font-size=\"11\" fill=\"";
    out += kPathColour;
    out += "\">\n";
    for (std::size_t k : order) {
      const Pixel q = pixel(p, in_.path[k].x);
      if (!r.contains(q)) continue;
      const std::string number = std::to_string(k);
      for (const Pixel& o : offsets) {
        const Pixel c{q[0] + o[0], q[1] + o[1] - 4};  // the middle of the text
        if (!r.contains(c, -4)) continue;
        bool clear = true;
        for (const Pixel& e : placed) clear = clear && dist2(c, e) >= kStepLabelSpacing * kStepLabelSpacing;
        clear = clear && marks.obstacles.nearest2(c, kStepLabelClearance) >= kStepLabelClearance * kStepLabelClearance;
        for (const Pixel& e : marks.markers)  // a marker on the point itself is allowed for
          clear = clear && (dist2(q, e) < 1 || dist2(c, e) >= kMarkerClearance * kMarkerClearance);
        const Rect box = text_box(q[0] + o[0], q[1] + o[1], number.size(), o[0] > 0);
        if (!clear || !clear_of_texts(marks, box)) continue;
        placed.push_back(c);
        marks.texts.push_back(box);
        out += "<text class=\"step-label\" data-step=\"" + number + "\" text-anchor=\"";
        out += o[0] > 0 ? "start" : "end";
        out += '"';
        attr_px(out, "x", q[0] + o[0]);
        attr_px(out, "y", q[1] + o[1]);
        out += ">" + number + "</text>\n";
        break;
      }
    }
    out += "</g>\n";
  }

  // The F of each minimum in the panel beside its marker, where it overlaps
  // no other label and covers no other marker; the least minima first.
  void minimum_labels(std::string& out, const PlotPanel& p, Marks& marks) const {
    const Rect r = rect_of(p.frame);
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < in_.minima.size(); ++k)
      if (in_slice(p, in_.minima[k].x)) order.push_back(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t i, std::size_t j) { return in_.minima[i].f < in_.minima[j].f; });
    const Pixel offsets[4] = {{12, 16}, {-12, 16}, {12, -10}, {-12, -10}};
    for (std::size_t k : order) {
      const Pixel q = pixel(p, in_.minima[k].x);
      if (!r.contains(q)) continue;
      const std::string text = "F = " + readable(in_.minima[k].f);
      for (const Pixel& o : offsets) {
        const bool start = o[0] > 0;
        const Rect box = text_box(q[0] + o[0], q[1] + o[1], text.size(), start);
        if (box.x0 < r.x0 + 2 || box.x1 > r.x1 - 2 || box.y0 < r.y0 + 2 || box.y1 > r.y1 - 2) continue;
        if (!clear_of_texts(marks, box)) continue;
        const Rect guard{box.x0 - kMinimumLabelClearance, box.y0 - kMinimumLabelClearance,
                         box.x1 + kMinimumLabelClearance, box.y1 + kMinimumLabelClearance};
        bool covers = false;
        for (const Pixel& e : marks.markers) covers = covers || (dist2(q, e) >= 1 && guard.contains(e, 0));
        if (covers) continue;
        marks.texts.push_back(box);
        out += "<text class=\"minimum-label\" font-size=\"11\" text-anchor=\"";
        out += start ? "start" : "end";
        out += '"';
        attr_px(out, "x", q[0] + o[0]);
        attr_px(out, "y", q[1] + o[1]);
        out += ">" + text + "</text>\n";
        break;
      }
    }
  }

  // The labels of the run, placed before the level labels so those keep clear of them.
  std::string run_labels(const PlotPanel& p, Marks& marks) const {
    std::string out;
    minimum_labels(out, p, marks);
    step_labels(out, p, marks);
    return out;
  }

  void marker(const PlotPanel& p, const std::array<double, 3>& x, const char* kind) {
    const Pixel q = pixel(p, x);
    if (!rect_of(p.frame).contains(q)) return;
    s_ += "<g class=\"marker ";
    s_ += kind;
    s_ += "\" transform=\"translate(";
    append_pixel(s_, q[0]);
    s_ += ',';
    append_pixel(s_, q[1]);
    s_ += ")\">";
    s_ += shape(kind);
    s_ += "</g>\n";
  }

  static std::string shape(const std::string& kind) {
    const std::string ink = std::string(" stroke=\"") + kInkColour + "\" stroke-width=\"1.2\"";
    if (kind == "start")
      return std::string("<rect x=\"-6.5\" y=\"-6.5\" width=\"13\" height=\"13\" fill=\"") + kStartColour + "\"" +
             ink + "/>";
    if (kind == "end")
      return std::string("<polygon points=\"0,-9 7.8,4.5 -7.8,4.5\" fill=\"") + kEndColour + "\"" + ink + "/>";
    if (kind == "refined")
      return std::string("<polygon points=\"0,-11 11,0 0,11 -11,0\" fill=\"") + kRefinedColour + "\"" + ink +
             "/>";
    if (kind == "continuation-end")
      return std::string("<polygon points=\"0,8 6.9,-4 -6.9,-4\" fill=\"") + kContinuationColour + "\"" + ink + "/>";
    // minimum: a five-pointed star, yellow for a global one
    return std::string(
               "<polygon points=\"0,-10 2.35,-3.24 9.51,-3.09 3.8,1.24 5.88,8.09 0,4 -5.88,8.09 -3.8,1.24 "
               "-9.51,-3.09 -2.35,-3.24\" fill=\"") +
           (kind == "minimum global" ? kGlobalColour : kMinimumColour) + "\"" + ink + "/>";
  }

  void run(const PlotPanel& p, const std::string& labels) {
    s_ += "<g class=\"run\">\n";
    for (std::size_t m = 0; m < in_.continuations.size(); ++m)
      polyline(p, in_.continuations[m],
               "class=\"continuation\" data-index=\"" + std::to_string(m) + "\" fill=\"none\" stroke=\"" +
                   kContinuationColour + "\" stroke-width=\"2\" stroke-dasharray=\"" + kContinuationDash + "\"");
    if (!search())
      polyline(p, in_.path,
               std::string("class=\"path\" fill=\"none\" stroke=\"") + kPathColour +
                   "\" stroke-width=\"2.5\" stroke-linejoin=\"round\"");
    for (const auto& c : in_.continuations) dots(p, c, "continuation-step", kContinuationColour, 2.8);
    dots(p, in_.path, "step", kPathColour, 3.2);
    for (const auto& c : in_.continuations) marker(p, c.back().x, "continuation-end");
    // The refined point is usually next to the end point: its larger diamond
    // goes under the end triangle so that both show.
    if (!search()) marker(p, in_.path.front().x, "start");
    if (in_.refined) marker(p, *in_.refined, "refined");
    if (!search()) marker(p, in_.path.back().x, "end");
    for (const auto& m : in_.minima)
      if (in_slice(p, m.x)) marker(p, m.x, m.global ? "minimum global" : "minimum");
    s_ += labels;
    s_ += "</g>\n";
  }

  // One legend row: a sample of the mark, then its text.
  void legend_row(double x, double& y, const std::string& sample, const std::string& text) {
    s_ += "<g class=\"legend-entry\" transform=\"translate(";
    append_pixel(s_, x);
    s_ += ',';
    append_pixel(s_, y);
    s_ += ")\">" + sample + "<text x=\"34\" y=\"4\">" + text + "</text></g>\n";
    y += kLegendRow;
  }

  void text_line(double x, double& y, const std::string& text, const char* extra = "") {
    s_ += "<text";
    attr_px(s_, "x", x);
    attr_px(s_, "y", y);
    s_ += extra;
    s_ += ">" + text + "</text>\n";
    y += kTextLine;
  }

  std::string coordinates(const std::array<double, 3>& x) const {
    std::string s;
    for (int i = 0; i < in_.a; ++i) {
      if (i) s += ", ";
      s += variable(i) + " = " + readable(x[i]);
    }
    return s;
  }

  // The colour bar of the filled map: one box a band, the highest on top,
  // the levels written at the boundaries.
  void colour_bar(double x, double& y) {
    if (!in_.fill || panel_levels_.empty()) return;
    const std::vector<double>& lv = panel_levels_;
    const std::size_t bands = lv.size() + 1;
    s_ += "<g class=\"colour-bar\" font-size=\"10\">\n";
    text_line(x, y, in_.a == 3 && !has_common_ ? "Colour of F (first slice):" : "Colour of F:",
              " font-weight=\"bold\"");
    y += 4;
    for (std::size_t b = 0; b < bands; ++b) {
      const std::size_t band = bands - 1 - b;
      const double top = y + double(b) * kColourBarBand;
      s_ += "<rect";
      attr_px(s_, "x", x);
      attr_px(s_, "y", top);
      attr_px(s_, "width", kColourBarWidth);
      attr_px(s_, "height", kColourBarBand);
      s_ += " fill=\"" + viridis(double(band) / double(lv.size())) + "\" fill-opacity=\"";
      append_significant(s_, kFillOpacity, 2);
      s_ += "\"/>\n";
      if (band == 0) continue;
      // The boundary below this box is the level band - 1.
      s_ += "<text class=\"colour-bar-label\" data-level=\"";
      append_exact(s_, lv[band - 1]);
      s_ += '"';
      attr_px(s_, "x", x + kColourBarWidth + 6);
      attr_px(s_, "y", top + kColourBarBand + 3.5);
      s_ += ">" + short_label(lv[band - 1]) + "</text>\n";
    }
    s_ += "<rect";
    attr_px(s_, "x", x);
    attr_px(s_, "y", y);
    attr_px(s_, "width", kColourBarWidth);
    attr_px(s_, "height", double(bands) * kColourBarBand);
    s_ += " fill=\"none\" stroke=\"#000000\" stroke-width=\"0.8\"/>\n</g>\n";
    y += double(bands) * kColourBarBand + 12;
  }

  // The lowest y the legend reaches with a colour bar of the most levels:
  // the legend written to scratch.
  double legend_bottom() {
    std::string scratch;
    scratch.swap(s_);
    const std::vector<double> levels = std::move(panel_levels_);
    panel_levels_.assign(std::size_t(kPlotLevelCount), 0.0);
    const double y = legend();
    panel_levels_ = levels;
    s_.swap(scratch);
    return y;
  }

  // The legend; returns the lowest y it reaches.
  double legend() {
    double x, y;
    if (in_.a == 2) {
      x = kPanelLeft + kPanelSize2 + kPanelGap;
      y = kTitleBand + 8;
    } else {
      x = kPanelLeft * 2 + kPanelSize3 + kPanelGap;
      y = kTitleBand + kPanelTopBand + kPanelSize3 + kPanelBottom + kPanelTopBand + 8;
    }
    s_ += "<g class=\"legend\" font-size=\"12\">\n";
    const std::string line = "<line x1=\"0\" y1=\"0\" x2=\"26\" y2=\"0\" ";
    legend_row(x, y, line + "stroke=\"" + (in_.fill ? kLevelOnFillColour : kLevelColour) + "\" stroke-width=\"1.2\"/>",
               "Level curves of F");
    auto sample = [](const char* kind) {
      return std::string("<g transform=\"translate(13,0)\">") + shape(kind) + "</g>";
    };
    if (!search()) {
      legend_row(x, y,
                 line + "stroke=\"" + kPathColour + "\" stroke-width=\"2.5\"/><circle cx=\"13\" cy=\"0\" r=\"3.2\" fill=\"" +
                     kPathColour + "\"/>",
                 in_.a == 3 ? "DFP path, projected onto each slice" : "DFP path, points numbered by step");
      if (!in_.continuations.empty())
        legend_row(x, y,
                   line + "stroke=\"" + kContinuationColour + "\" stroke-width=\"2\" stroke-dasharray=\"" +
                       kContinuationDash + "\"/>",
                   "Continuation after a saddle");
      legend_row(x, y, sample("start"), "Start");
      legend_row(x, y, sample("end"), "DFP end point");
      if (!in_.continuations.empty()) legend_row(x, y, sample("continuation-end"), "End of a continuation");
    }
    if (in_.refined) legend_row(x, y, sample("refined"), "Refined point");
    bool any_global = false, any_local = false;
    for (const auto& m : in_.minima) (m.global ? any_global : any_local) = true;
    if (any_global) legend_row(x, y, sample("minimum global"), "Global minimum, with its F");
    if (any_local) legend_row(x, y, sample("minimum"), any_global ? "Other local minimum, with its F" : "Local minimum, with its F");

    y += 14;
    if (search()) {
      search_lines(x, y);
    } else {
      const PlotPoint& end = in_.path.back();
      const std::size_t steps = in_.path.size() - 1;
      text_line(x, y, "DFP end point after " + std::to_string(steps) + (steps == 1 ? " step:" : " steps:"),
                " font-weight=\"bold\"");
      text_line(x + 10, y, coordinates(end.x));
      text_line(x + 10, y, "F = " + readable(end.f));
      if (in_.refined) {
        y += 6;
        text_line(x, y, "Refined point:", " font-weight=\"bold\"");
        text_line(x + 10, y, coordinates(*in_.refined));
        text_line(x + 10, y, "F = " + readable(refined_f_));
      }
    }
    if (!in_.classification.empty()) {
      y += 6;
      text_line(x, y, search() ? "Search:" : in_.refined ? "Refined point classified as:" : "End point classified as:",
                " font-weight=\"bold\"");
      s_ += "<text class=\"classification\"";
      attr_px(s_, "x", x + 10);
      attr_px(s_, "y", y);
      s_ += ">" + xml_text(in_.classification, kPlotMaxLabelChars) + "</text>\n";
      y += kTextLine;
    }
    if (in_.a == 3 && in_.fill) {
      // Beside the text for a = 3, where the legend shares its cell.
      double bar_y = kTitleBand + kPanelTopBand + kPanelSize3 + kPanelBottom + kPanelTopBand + 8;
      colour_bar(x + kColourBarOffset3, bar_y);
      y = std::max(y, bar_y);
    } else {
      y += 10;
      colour_bar(x, y);
    }
    s_ += "</g>\n";
    return y;
  }

  // The minima of a search, least first, as far as kLegendMinima go.
  void search_lines(double x, double& y) {
    const std::size_t n = in_.minima.size();
    text_line(x, y, std::to_string(n) + (n == 1 ? " minimum found:" : " minima found:"), " font-weight=\"bold\"");
    std::vector<std::size_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t i, std::size_t j) { return in_.minima[i].f < in_.minima[j].f; });
    for (std::size_t k = 0; k < n && k < kLegendMinima; ++k) {
      const PlotMinimum& m = in_.minima[order[k]];
      text_line(x + 10, y, "F = " + readable(m.f) + (m.global ? " (global)" : "") + " at");
      text_line(x + 24, y, coordinates(m.x));
    }
    if (n > kLegendMinima) text_line(x + 10, y, "and " + std::to_string(n - kLegendMinima) + " more");
    if (in_.a == 3) {
      y += 4;
      text_line(x, y, "Each slice shows the minima in it;");
      text_line(x, y, "the others are not projected onto it.");
    }
  }

  const PlotInput& in_;
  std::vector<PlotPanel> panels_;
  std::string s_;
  // Work memory shared by the panels, one after the other.
  SampleWork sample_work_;
  TraceWork trace_work_;
  PlotGrid grid_;
  LevelCurves curves_;
  std::vector<char> points_;
  std::vector<double> lv_;             // the levels of the panel being drawn
  std::vector<double> panel_levels_;   // the levels of the first panel, for the colour bar
  std::vector<double> common_;         // the levels of every panel, when has_common_
  bool has_common_ = false;
  double refined_f_ = 0;               // F at the refined point, evaluated once
};

}  // namespace

Status render_svg(const PlotInput& in, std::string& svg) {
  svg.clear();
  if (Status err = check_plot_input(in); !err) return err;
  svg = Writer(in).run();
  return {};
}

Status write_svg(std::ostream& out, const PlotInput& in) {
  std::string svg;
  if (Status err = render_svg(in, svg); !err) return err;
  out.write(svg.data(), std::streamsize(svg.size()));
  return out ? Status{} : failure("output: the stream failed");
}

}  // namespace dfp
