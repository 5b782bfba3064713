// Low-discrepancy starts: the Halton sequence in bases 2, 3, 5.
#include <dfp/global.h>

namespace dfp {
namespace {

constexpr int kBases[kMaxVariables] = {2, 3, 5};

// The radical inverse of i in base b: its digits mirrored about the point.
double radical_inverse(long i, int b) {
  double inverse = 0, digit = 1.0 / b;
  for (; i > 0; i /= b, digit /= b) inverse += double(i % b) * digit;
  return inverse;
}

// Halton point i (from 1: point 0 is the corner) in [0, 1)^a.
std::array<double, kMaxVariables> halton(int a, long i) {
  std::array<double, kMaxVariables> u{};
  for (int j = 0; j < a; ++j) u[j] = radical_inverse(i, kBases[j]);
  return u;
}

}  // namespace

std::vector<std::array<double, kMaxVariables>> ball_starts(int a, double radius, int count) {
  std::vector<std::array<double, kMaxVariables>> out;
  if (count <= 0) return out;
  out.reserve(count);
  // Points of the cube [-R, R]^a inside the ball; the ball fills more than half the cube.
  for (long i = 1; int(out.size()) < count; ++i) {
    auto u = halton(a, i);
    double r2 = 0;
    for (int j = 0; j < a; ++j) {
      u[j] = 2 * u[j] - 1;
      r2 += u[j] * u[j];
    }
    if (r2 > 1) continue;
    for (int j = 0; j < a; ++j) u[j] *= radius;
    out.push_back(u);
  }
  return out;
}

std::vector<std::array<double, kMaxVariables>> box_starts(int a, const std::array<double, kMaxVariables>& lo,
                                                          const std::array<double, kMaxVariables>& hi,
                                                          int count) {
  std::vector<std::array<double, kMaxVariables>> out;
  for (long i = 1; i <= count; ++i) {
    auto u = halton(a, i);
    for (int j = 0; j < a; ++j) u[j] = lo[j] + u[j] * (hi[j] - lo[j]);
    out.push_back(u);
  }
  return out;
}

}  // namespace dfp
