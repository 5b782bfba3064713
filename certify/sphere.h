// Small geometry of the unit sphere, in double, shared by the bound on a
// form's least value (certify/form.cpp) and the search region (global/).
// Not installed.
#pragma once

#include <array>
#include <cmath>

namespace dfp::sphere {

inline double dot(const std::array<double, 3>& u, const std::array<double, 3>& v) {
  return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

// u / |u|. requires: u != 0.
inline std::array<double, 3> normalised(std::array<double, 3> u) {
  const double r = std::sqrt(dot(u, u));
  for (double& x : u) x /= r;
  return u;
}

// Two unit vectors orthogonal to the unit vector u (one for a = 2).
inline std::array<std::array<double, 3>, 2> tangents(const std::array<double, 3>& u, int a) {
  std::array<std::array<double, 3>, 2> t{};
  if (a == 2) {
    t[0] = {-u[1], u[0], 0};
    return t;
  }
  int k = 0;  // the axis least aligned with u
  for (int i = 1; i < 3; ++i)
    if (std::fabs(u[i]) < std::fabs(u[k])) k = i;
  std::array<double, 3> e{0, 0, 0};
  e[k] = 1;
  t[0] = normalised({u[1] * e[2] - u[2] * e[1], u[2] * e[0] - u[0] * e[2], u[0] * e[1] - u[1] * e[0]});
  t[1] = {u[1] * t[0][2] - u[2] * t[0][1], u[2] * t[0][0] - u[0] * t[0][2], u[0] * t[0][1] - u[1] * t[0][0]};
  return t;
}

}  // namespace dfp::sphere
