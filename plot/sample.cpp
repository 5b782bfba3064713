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
  if (p.fixed >= 0) x[p.fixed] = p.fixed_value;
  auto node_u = [&](int i) { return g.x_min + (g.x_max - g.x_min) * i / g.cols; };
  auto node_v = [&](int j) { return g.y_min + (g.y_max - g.y_min) * j / g.rows; };
  auto exact = [&](int i, int j) {
    x[p.u] = node_u(i);
    x[p.v] = node_v(j);
    g.f[std::size_t(j) * stride + i] = f(x.data());
  };

  constexpr int S = kPlotSampleStride;
  if (g.cols % S != 0 || g.rows % S != 0 || g.cols / S < 2 || g.rows / S < 2) {
    for (int j = 0; j <= g.rows; ++j)
      for (int i = 0; i <= g.cols; ++i) exact(i, j);
    return;
  }

  // Coarse nodes I = -1 .. cu + 1 (one beyond the box on each side, for the
  // cubic's stencil), stored at I + 1.
  const int cu = g.cols / S, cv = g.rows / S;
  const int cw = cu + 3;
  std::vector<double>& c = work.coarse;
  c.resize(std::size_t(cw) * (cv + 3));
  auto C = [&](int I, int J) -> double& { return c[std::size_t(J + 1) * cw + (I + 1)]; };
  for (int J = -1; J <= cv + 1; ++J)
    for (int I = -1; I <= cu + 1; ++I) {
      x[p.u] = g.x_min + (g.x_max - g.x_min) * (I * S) / g.cols;
      x[p.v] = g.y_min + (g.y_max - g.y_min) * (J * S) / g.rows;
      C(I, J) = f(x.data());
    }

  // The height of the lowest level above the least value, from the coarse values.
  std::vector<double>& finite = work.finite;
  finite.clear();
  for (double v : c)
    if (std::isfinite(v)) finite.push_back(v);
  double tolerance = 0;
  if (finite.size() >= 2) {
    const double p0 = std::pow(1.0 / (kPlotLevelCount + 1), plot_detail::kQuantilePower);
    auto q = finite.begin() + std::ptrdiff_t(p0 * double(finite.size() - 1));
    std::nth_element(finite.begin(), q, finite.end());
    const double least = *std::min_element(finite.begin(), q + 1);
    tolerance = kTrustedShare * (*q - least);
  }

  // Separable interpolation: along u on every coarse row, then along v.
  std::array<std::array<double, 4>, S> w{};
  for (int r = 1; r < S; ++r) w[r] = lagrange(double(r) / S);
  std::vector<double>& rows = work.rows;
  rows.resize(std::size_t(cv + 3) * stride);
  for (int J = -1; J <= cv + 1; ++J) {
    double* out = &rows[std::size_t(J + 1) * stride];
    const double* cr = &c[std::size_t(J + 1) * cw + 1];  // coarse node I at cr[I]
    for (int I = 0; I < cu; ++I) {
      double* o = out + std::size_t(I) * S;
      o[0] = cr[I];
      for (int r = 1; r < S; ++r)
        o[r] = w[r][0] * cr[I - 1] + w[r][1] * cr[I] + w[r][2] * cr[I + 1] + w[r][3] * cr[I + 2];
    }
    out[g.cols] = cr[cu];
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

  // Cells the cubic cannot be trusted on are evaluated at every node: a
  // non-finite value in the stencil, or fourth differences too large.
  auto fourth = [](double a, double b, double m, double d, double e) { return a - 4 * b + 6 * m - 4 * d + e; };
  // |fourth difference| of the five-node windows starting at coarse node
  // (A, B) along u and along v, each shared by the four cells whose stencil
  // holds the window's row or column; stored at (A + 1, B + 1).
  const bool all_finite = finite.size() == c.size();
  std::vector<double>& d4u = work.d4u;
  std::vector<double>& d4v = work.d4v;
  d4u.resize(c.size());
  d4v.resize(c.size());
  auto D = [&](std::vector<double>& d, int A, int B) -> double& { return d[std::size_t(B + 1) * cw + (A + 1)]; };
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
          char& d = done[std::size_t(j) * stride + i];
          if (d || (i % S == 0 && j % S == 0)) continue;  // coarse nodes are exact already
          d = 1;
          exact(i, j);
        }
    }
}

}  // namespace plot_detail

PlotGrid sample_panel(const std::function<double(const double*)>& f, const PlotPanel& p) {
  plot_detail::SampleWork work;
  PlotGrid g;
  plot_detail::sample_panel_into(f, p, work, g);
  return g;
}

}  // namespace dfp
