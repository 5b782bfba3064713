// Symmetric eigen-decomposition of a 2x2 or 3x3 matrix by cyclic Jacobi rotations.
#include <cmath>
#include <limits>
#include <utility>

#include "internal.h"

namespace dfp {

namespace {
// Cyclic Jacobi converges quadratically; a 3x3 matrix needs a handful of sweeps.
constexpr int kJacobiSweeps = 50;
// An off-diagonal entry this many times smaller than a diagonal one's rounding
// is negligible beside it.
constexpr double kNegligibleFactor = 100;

// A rotation below this tangent has cosine 1 in double (1 + t^2 rounds to 1
// when t^2 < eps / 2, and 2^-28 squared is 2^-56).
constexpr double kTinyTangent = 0x1p-28;
// Below this tangent t and c are their series in x = apq / d cut after the
// x^5 and t^4 terms: the first terms left out, 5 x^7 and 5 t^6 / 16, are
// below 2^-60 of the kept ones, far inside a rounding.
constexpr double kSmallTangent = 0x1p-10;

// The rotation (tangent t, cosine c, sine s) that zeroes apq beside the
// diagonal difference d = A[q][q] - A[p][p]: t is the smaller root of
// t^2 + 2 theta t - 1 = 0, theta = d / (2 apq), the sign of theta's (+ for d = 0).
// Formed with the fewest dependent square roots and divisions, which set the
// cost of a 3x3 sweep: with r = |(d, 2 apq)| and w = |d| + r, t = 2|apq| / w,
// and since w^2 + 4 apq^2 = 2 r w, c = w / sqrt(2 r w) and s = t c. A late
// sweep's rotations are small: t = x - x^3 + 2 x^5 - ... for x = apq / d, and
// c = 1 - t^2 / 2 + 3 t^4 / 8 - ..., without a root; a tiny one has c = 1.
[[gnu::always_inline]] inline void rotation(double d, double apq, double& t, double& c, double& s) {
  const double e = 2 * std::fabs(apq), ad = std::fabs(d);
  const bool negative = (d < 0) != (apq < 0) && d != 0;
  if (e < kSmallTangent * ad) {
    const double x = apq / d;
    if (e < kTinyTangent * ad) {
      t = x;
      c = 1;
    } else {
      const double x2 = x * x;
      t = x * (1 - x2 * (1 - 2 * x2));
      const double t2 = t * t;
      c = 1 - t2 * (0.5 - 0.375 * t2);
    }
    s = t * c;
    return;
  }
  const double r = std::sqrt(ad * ad + e * e);
  if (std::isfinite(r) && r > 0 && std::isfinite(2 * r * (ad + r))) {
    const double w = ad + r;
    t = e / w;
    c = w / std::sqrt(2 * r * w);
  } else {  // entries near the double range: through theta, which stays in it
    const double theta = ad / e;
    t = std::isfinite(theta * theta) ? 1 / (theta + std::sqrt(theta * theta + 1)) : 0.5 / theta;
    c = 1 / std::sqrt(t * t + 1);
  }
  if (negative) t = -t;
  s = t * c;
}

// One rotation of the cyclic sweep in the plane (p, q) of an a x a matrix,
// with every index a constant so that A and V stay in registers.
template <int a, int p, int q>
[[gnu::always_inline]] inline void rotate(double (&A)[kMaxVariables][kMaxVariables],
                                          double (&V)[kMaxVariables][kMaxVariables]) {
  const double apq = A[p][q];
  if (apq == 0) return;
  // An entry below the rounding of both diagonal entries is set to zero
  // rather than rotated: the eigenvalues move by less than their rounding.
  const double gp = std::fabs(A[p][p]), gq = std::fabs(A[q][q]);
  if (gp + kNegligibleFactor * std::fabs(apq) == gp && gq + kNegligibleFactor * std::fabs(apq) == gq) {
    A[p][q] = A[q][p] = 0;
    return;
  }
  double t, c, s;
  rotation(A[q][q] - A[p][p], apq, t, c, s);
  // Rotate rows and columns p, q of A, kept symmetric: the rotation that
  // zeroes A[p][q] moves the diagonal by -+ t A[p][q] (the usual form, the
  // least rounding), then columns p, q of V.
  A[p][p] -= t * apq;
  A[q][q] += t * apq;
  A[p][q] = A[q][p] = 0;
  if constexpr (a == 3) {
    constexpr int k = 3 - p - q;
    const double akp = A[k][p], akq = A[k][q];
    A[k][p] = A[p][k] = c * akp - s * akq;
    A[k][q] = A[q][k] = s * akp + c * akq;
  }
  [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((always_inline)) {
    const auto column_pair = [&](double& vkp, double& vkq) __attribute__((always_inline)) {
      const double kp = vkp, kq = vkq;
      vkp = c * kp - s * kq;
      vkq = s * kp + c * kq;
    };
    (column_pair(V[k][p], V[k][q]), ...);
  }(std::make_integer_sequence<int, a>{});
}

// The decomposition for a fixed size, so its loops unroll.
template <int a>
bool eigen_of(const double* m, std::array<double, kMaxVariables>& values, std::array<double, kMaxMatrix>& vectors) {
  double A[kMaxVariables][kMaxVariables] = {}, V[kMaxVariables][kMaxVariables] = {};
  for (int i = 0; i < a; ++i)
    for (int j = i; j < a; ++j) {
      if (!std::isfinite(m[a * i + j])) return false;
      A[i][j] = A[j][i] = m[a * i + j];
    }
  for (int i = 0; i < kMaxVariables; ++i) V[i][i] = 1;
  for (int sweep = 0; sweep < kJacobiSweeps; ++sweep) {
    if constexpr (a == 2) {
      if (A[0][1] == 0) break;
      rotate<2, 0, 1>(A, V);
    } else if constexpr (a == 3) {
      if (A[0][1] == 0 && A[0][2] == 0 && A[1][2] == 0) break;
      rotate<3, 0, 1>(A, V);
      rotate<3, 0, 2>(A, V);
      rotate<3, 1, 2>(A, V);
    } else {
      break;
    }
  }
  int order[kMaxVariables] = {0, 1, 2};
  for (int i = 0; i < a; ++i)
    for (int j = i + 1; j < a; ++j)
      if (A[order[j]][order[j]] < A[order[i]][order[i]]) std::swap(order[i], order[j]);
  values.fill(0);
  vectors.fill(0);
  for (int k = 0; k < a; ++k) {
    values[k] = A[order[k]][order[k]];
    for (int i = 0; i < a; ++i) vectors[3 * i + k] = V[i][order[k]];
  }
  return true;
}

}  // namespace

bool symmetric_eigen(const double* m, int a, std::array<double, kMaxVariables>& values, std::array<double, kMaxMatrix>& vectors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  values.fill(nan);
  vectors.fill(nan);
  if (m == nullptr || a < 1 || a > kMaxVariables) return false;
  switch (a) {
    case 1: return eigen_of<1>(m, values, vectors);
    case 2: return eigen_of<2>(m, values, vectors);
    default: return eigen_of<3>(m, values, vectors);
  }
}

}  // namespace dfp
