// The polynomial in double for the global search: F, its gradient and Hessian
// from a table of monomial exponents, with the scale of each quantity (the sum
// of the magnitudes of its terms) for rounding tolerances.
#pragma once

#include <array>
#include <cfloat>

#include <dfp/objective.h>

namespace dfp::global_detail {

constexpr double kEpsilon = DBL_EPSILON;
// Rounding errors of the sums below stay within this many epsilons of their scale.
constexpr double kRounding = 64;

struct Polynomial {
  int a = 2, n = 0, count = 0;
  std::array<double, kMaxLayoutLength> c{};
  std::array<std::array<int, 3>, kMaxLayoutLength> e{};  // exponents in layout order
};

// requires: layout_supported(n, a); c has layout_length(n, a) entries.
inline Polynomial make_polynomial(const double* c, int n, int a) {
  Polynomial p;
  p.a = a;
  p.n = n;
  for (int d = 0; d <= n; ++d)
    for (int e0 = d; e0 >= 0; --e0)
      for (int e1 = d - e0; e1 >= 0; --e1) {
        const int e2 = d - e0 - e1;
        if (a == 2 && e2 != 0) continue;
        const int k = monomial_index(a, e0, e1, e2);
        p.e[k] = {e0, e1, e2};
        p.c[k] = c[k];
        ++p.count;
      }
  return p;
}

struct Values {
  double f = 0, f_scale = 0;
  std::array<double, 3> g{}, g_scale{};
  std::array<double, 9> h{}, h_scale{};  // 3x3 row-major, first a*a... stride 3
};

// F, g, H at x (a entries read); want_h false leaves h zero.
inline Values evaluate(const Polynomial& p, const double* x, bool want_h = true) {
  double pw[3][kMaxDegree + 1];
  for (int i = 0; i < 3; ++i) {
    pw[i][0] = 1;
    const double xi = i < p.a ? x[i] : 0.0;
    for (int k = 1; k <= p.n; ++k) pw[i][k] = pw[i][k - 1] * xi;
  }
  Values v;
  for (int k = 0; k < p.count; ++k) {
    const double c = p.c[k];
    if (c == 0) continue;
    const auto& e = p.e[k];
    const double t = c * pw[0][e[0]] * pw[1][e[1]] * pw[2][e[2]];
    v.f += t;
    v.f_scale += std::fabs(t);
    for (int i = 0; i < p.a; ++i) {
      if (e[i] == 0) continue;
      int ei[3] = {e[0], e[1], e[2]};
      ei[i] -= 1;
      const double gi = c * e[i] * pw[0][ei[0]] * pw[1][ei[1]] * pw[2][ei[2]];
      v.g[i] += gi;
      v.g_scale[i] += std::fabs(gi);
      if (!want_h) continue;
      for (int j = i; j < p.a; ++j) {
        if (ei[j] == 0) continue;
        int eij[3] = {ei[0], ei[1], ei[2]};
        const double m = ei[j];
        eij[j] -= 1;
        const double hij = c * e[i] * m * pw[0][eij[0]] * pw[1][eij[1]] * pw[2][eij[2]];
        v.h[3 * i + j] += hij;
        v.h_scale[3 * i + j] += std::fabs(hij);
      }
    }
  }
  for (int i = 0; i < p.a; ++i)
    for (int j = 0; j < i; ++j) {
      v.h[3 * i + j] = v.h[3 * j + i];
      v.h_scale[3 * i + j] = v.h_scale[3 * j + i];
    }
  return v;
}

// Eigenvalues (ascending) and unit eigenvectors (vectors[3*i + k]: component
// i of vector k) of the symmetric a x a matrix m (stride 3) by cyclic Jacobi.
inline void symmetric_eigen(const std::array<double, 9>& m, int a, std::array<double, 3>& values,
                            std::array<double, 9>& vectors) {
  std::array<double, 9> s = m;
  vectors = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0;
    for (int i = 0; i < a; ++i)
      for (int j = i + 1; j < a; ++j) off += s[3 * i + j] * s[3 * i + j];
    if (off == 0) break;
    for (int p = 0; p < a; ++p)
      for (int q = p + 1; q < a; ++q) {
        const double apq = s[3 * p + q];
        if (apq == 0) continue;
        const double theta = (s[3 * q + q] - s[3 * p + p]) / (2 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
        for (int k = 0; k < a; ++k) {  // columns p, q
          const double skp = s[3 * k + p], skq = s[3 * k + q];
          s[3 * k + p] = c * skp - sn * skq;
          s[3 * k + q] = sn * skp + c * skq;
        }
        for (int k = 0; k < a; ++k) {  // rows p, q
          const double spk = s[3 * p + k], sqk = s[3 * q + k];
          s[3 * p + k] = c * spk - sn * sqk;
          s[3 * q + k] = sn * spk + c * sqk;
        }
        for (int k = 0; k < a; ++k) {
          const double vkp = vectors[3 * k + p], vkq = vectors[3 * k + q];
          vectors[3 * k + p] = c * vkp - sn * vkq;
          vectors[3 * k + q] = sn * vkp + c * vkq;
        }
      }
  }
  values = {0, 0, 0};
  for (int i = 0; i < a; ++i) values[i] = s[3 * i + i];
  for (int i = 0; i < a; ++i)  // selection sort, vectors along
    for (int j = i + 1; j < a; ++j)
      if (values[j] < values[i]) {
        std::swap(values[i], values[j]);
        for (int k = 0; k < 3; ++k) std::swap(vectors[3 * k + i], vectors[3 * k + j]);
      }
}

}  // namespace dfp::global_detail
