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
    double off = 0;
    for (int i = 0; i < a; ++i)
      for (int j = i + 1; j < a; ++j) off += std::fabs(A[i][j]);
    if (off == 0) break;
    for (int p = 0; p < a; ++p)
      for (int q = p + 1; q < a; ++q) {
        const double apq = A[p][q];
        if (apq == 0) continue;
        // An entry below the rounding of both diagonal entries is set to zero
        // rather than rotated: the eigenvalues move by less than their rounding.
        const double gp = std::fabs(A[p][p]), gq = std::fabs(A[q][q]);
        if (gp + kNegligibleFactor * std::fabs(apq) == gp && gq + kNegligibleFactor * std::fabs(apq) == gq) {
          A[p][q] = A[q][p] = 0;
          continue;
        }
        const double theta = (A[q][q] - A[p][p]) / (2 * apq);
        double t = 1 / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        if (!std::isfinite(theta * theta)) t = 0.5 / std::fabs(theta);
        if (theta < 0) t = -t;
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        // Rotate rows and columns p, q of A, kept symmetric: the rotation that
        // zeroes A[p][q] moves the diagonal by -+ t A[p][q] (the usual form,
        // the least rounding), then columns p, q of V.
        A[p][p] -= t * apq;
        A[q][q] += t * apq;
        A[p][q] = A[q][p] = 0;
        for (int k = 0; k < a; ++k) {
          if (k == p || k == q) continue;
          const double akp = A[k][p], akq = A[k][q];
          A[k][p] = A[p][k] = c * akp - s * akq;
          A[k][q] = A[q][k] = s * akp + c * akq;
        }
        for (int k = 0; k < a; ++k) {
          const double vkp = V[k][p], vkq = V[k][q];
          V[k][p] = c * vkp - s * vkq;
          V[k][q] = s * vkp + c * vkq;
        }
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
