// F on a panel's grid: evaluated on every third node, interpolated between.
#include <algorithm>
#include <cmath>

#include <dfp/plot.h>

#include "contour.h"
#include "layout.h"

namespace dfp {

namespace {

// Cubic Lagrange weights for the nodes -1, 0, 1, 2 at t in (0, 1).
std::array<double, 4> lagrange(double t) {
  return {-t * (t - 1) * (t - 2) / 6, (t + 1) * (t - 1) * (t - 2) / 2, -(t + 1) * t * (t - 2) / 2,
          (t + 1) * t * (t - 1) / 6};
}

// The cubic's error is at most (9/16)/24 h^4 |F''''| per direction, and the
// weights at 1/3 and 2/3 sum in magnitude to 11/9; a fourth difference is
// h^4 F'''' to leading order.
constexpr double kCubicErrorFactor = 9.0 / 16.0 / 24.0;
constexpr double kWeightSum = 11.0 / 9.0;
// An interpolated cell is trusted when its error estimate is below this share
// of the height of the lowest level above the least value.
constexpr double kTrustedShare = 0.05;

}  // namespace

namespace plot_detail {

namespace {

constexpr int S = kPlotSampleStride;

// The coarse samples of a panel: node I = -1 .. cu + 1 along u (one beyond the
// box on each side, for the cubic's stencil), J likewise along v, stored at
// (I + 1, J + 1) in rows of cw values.
struct Coarse {
  int cu, cv, cw;
  std::vector<double>& c;
  double& at(int I, int J) const { return c[std::size_t(J + 1) * std::size_t(cw) + std::size_t(I + 1)]; }
};

// F at every coarse node.
void coarse_samples(const std::function<double(const double*)>& f, const PlotPanel& p, const PlotGrid& g,
                    const Coarse& co) {
  std::array<double, 3> x{};
  if (p.fixed >= 0) x[std::size_t(p.fixed)] = p.fixed_value;
  co.c.resize(std::size_t(co.cw) * std::size_t(co.cv + 3));
  for (int J = -1; J <= co.cv + 1; ++J)
    for (int I = -1; I <= co.cu + 1; ++I) {
      x[std::size_t(p.u)] = g.x_min + (g.x_max - g.x_min) * (I * S) / g.cols;
      x[std::size_t(p.v)] = g.y_min + (g.y_max - g.y_min) * (J * S) / g.rows;
      co.at(I, J) = f(x.data());
    }
}

// The error an interpolated value may have: a share of the height of the
// lowest level above the least value, from the coarse values (the lowest
// level is their quantile at ((1 / (count + 1))^kQuantilePower whether the
// levels above it are quantiles or steps), so interpolation never moves a
// curve across a level's neighbour. 0 (nothing trusted) without two finite values.
double trusted_error(const std::vector<double>& c, std::vector<double>& finite) {
  finite.clear();
  for (double v : c)
    if (std::isfinite(v)) finite.push_back(v);
  if (finite.size() < 2) return 0;
  const double p0 = std::pow(1.0 / (kPlotLevelCount + 1), kQuantilePower);
  auto q = finite.begin() + std::ptrdiff_t(p0 * double(finite.size() - 1));
  std::nth_element(finite.begin(), q, finite.end());
  const double least = *std::min_element(finite.begin(), q + 1);
  return kTrustedShare * (*q - least);
}

// Separable cubic interpolation of every node: along u on every coarse row,
// then along v.
void interpolate(const Coarse& co, PlotGrid& g, std::vector<double>& rows) {
  const std::size_t stride = std::size_t(g.cols) + 1;
  std::array<std::array<double, 4>, S> w{};
  for (int r = 1; r < S; ++r) w[std::size_t(r)] = lagrange(double(r) / S);
  rows.resize(std::size_t(co.cv + 3) * stride);
  for (int J = -1; J <= co.cv + 1; ++J) {
    double* out = &rows[std::size_t(J + 1) * stride];
    const double* cr = &co.at(0, J);  // coarse node I at cr[I]
    for (int I = 0; I < co.cu; ++I) {
      double* o = out + std::size_t(I) * S;
      o[0] = cr[I];
      for (int r = 1; r < S; ++r)
        o[r] = w[r][0] * cr[I - 1] + w[r][1] * cr[I] + w[r][2] * cr[I + 1] + w[r][3] * cr[I + 2];
    }
    out[g.cols] = cr[co.cu];
  }
  for (int j = 0; j <= g.rows; ++j) {
    const int J = j / S, s = j % S;
    double* out = &g.f[std::size_t(j) * stride];
    const double* r0 = &rows[std::size_t(J) * stride];  // coarse row J - 1
    if (s == 0) {
      std::copy(r0 + stride, r0 + 2 * stride, out);
      continue;
    }
    const double w0 = w[s][0], w1 = w[s][1], w2 = w[s][2], w3 = w[s][3];
    const double *r1 = r0 + stride, *r2 = r1 + stride, *r3 = r2 + stride;
    for (std::size_t i = 0; i < stride; ++i) out[i] = w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + w3 * r3[i];
  }
}

// Cells the cubic cannot be trusted on, evaluated at every node: a
// non-finite value in the stencil, or fourth differences too large.
template <class Exact>
void evaluate_untrusted(const Coarse& co, double tolerance, bool all_finite, SampleWork& work, PlotGrid& g,
                        Exact&& exact) {
  const std::size_t stride = std::size_t(g.cols) + 1;
  const int cu = co.cu, cv = co.cv;
  auto C = [&](int I, int J) { return co.at(I, J); };
  auto fourth = [](double a, double b, double m, double d, double e) { return a - 4 * b + 6 * m - 4 * d + e; };
  // |fourth difference| of the five-node windows starting at coarse node
  // (A, B) along u and along v, each shared by the four cells whose stencil
  // holds the window's row or column; stored at (A + 1, B + 1).
  std::vector<double>& d4u = work.d4u;
  std::vector<double>& d4v = work.d4v;
  d4u.resize(co.c.size());
  d4v.resize(co.c.size());
  auto D = [&](std::vector<double>& d, int A, int B) -> double& {
    return d[std::size_t(B + 1) * std::size_t(co.cw) + std::size_t(A + 1)];
  };
  for (int B = -1; B <= cv + 1; ++B)
    for (int A = -1; A + 4 <= cu + 1; ++A)
      D(d4u, A, B) = std::fabs(fourth(C(A, B), C(A + 1, B), C(A + 2, B), C(A + 3, B), C(A + 4, B)));
  for (int B = -1; B + 4 <= cv + 1; ++B)
    for (int A = -1; A <= cu + 1; ++A)
      D(d4v, A, B) = std::fabs(fourth(C(A, B), C(A, B + 1), C(A, B + 2), C(A, B + 3), C(A, B + 4)));
  std::vector<char>& done = work.done;  // nodes already evaluated, so neighbouring cells share their edges' calls
  bool any_done = false;
  for (int J = 0; J < cv; ++J)
    for (int I = 0; I < cu; ++I) {
      bool trusted = true;
      if (!all_finite)
        for (int b = J - 1; b <= J + 2 && trusted; ++b)
          for (int a = I - 1; a <= I + 2 && trusted; ++a) trusted = std::isfinite(C(a, b));
      if (trusted) {
        const int a0 = I + 3 <= cu + 1 ? I - 1 : I - 2;  // a five-node window inside the samples
        const int b0 = J + 3 <= cv + 1 ? J - 1 : J - 2;
        double du = 0, dv = 0;
        for (int k = 0; k < 4; ++k) {
          const int b = J - 1 + k, a = I - 1 + k;
          du = std::max(du, D(d4u, a0, b));
          dv = std::max(dv, D(d4v, a, b0));
        }
        const double estimate = kCubicErrorFactor * (kWeightSum * du + dv);
        trusted = std::isfinite(estimate) && estimate <= tolerance;
      }
      if (trusted) continue;
      if (!any_done) {
        done.assign(g.f.size(), 0);
        any_done = true;
      }
      for (int j = J * S; j <= (J + 1) * S; ++j)
        for (int i = I * S; i <= (I + 1) * S; ++i) {
          char& d = done[std::size_t(j) * stride + std::size_t(i)];
          if (d || (i % S == 0 && j % S == 0)) continue;  // coarse nodes are exact already
          d = 1;
          exact(i, j);
        }
    }
}

}  // namespace

void sample_panel_into(const std::function<double(const double*)>& f, const PlotPanel& p, SampleWork& work,
                       PlotGrid& g) {
  g.cols = p.cells_u;
  g.rows = p.cells_v;
  g.x_min = p.frame.x_min;
  g.x_max = p.frame.x_max;
  g.y_min = p.frame.y_min;
  g.y_max = p.frame.y_max;
  g.f.clear();
  if (g.cols < 1 || g.rows < 1) return;
  const std::size_t stride = std::size_t(g.cols) + 1;
  g.f.resize(stride * std::size_t(g.rows + 1));  // every value is written below
  std::array<double, 3> x{};
  if (p.fixed >= 0) x[std::size_t(p.fixed)] = p.fixed_value;
  auto exact = [&](int i, int j) {
    x[std::size_t(p.u)] = g.x_min + (g.x_max - g.x_min) * i / g.cols;
    x[std::size_t(p.v)] = g.y_min + (g.y_max - g.y_min) * j / g.rows;
    g.f[std::size_t(j) * stride + std::size_t(i)] = f(x.data());
  };
  if (g.cols % S != 0 || g.rows % S != 0 || g.cols / S < 2 || g.rows / S < 2) {
    for (int j = 0; j <= g.rows; ++j)
      for (int i = 0; i <= g.cols; ++i) exact(i, j);
    return;
  }
  const Coarse co{g.cols / S, g.rows / S, g.cols / S + 3, work.coarse};
  coarse_samples(f, p, g, co);
  const double tolerance = trusted_error(co.c, work.finite);
  const bool all_finite = work.finite.size() == co.c.size();
  interpolate(co, g, work.rows);
  evaluate_untrusted(co, tolerance, all_finite, work, g, exact);
}

}  // namespace plot_detail

PlotGrid sample_panel(const std::function<double(const double*)>& f, const PlotPanel& p) {
  plot_detail::SampleWork work;
  PlotGrid g;
  plot_detail::sample_panel_into(f, p, work, g);
  return g;
}

}  // namespace dfp
