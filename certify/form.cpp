// The least value of a homogeneous form on the unit sphere, bounded by branch
// and bound over the faces of the cube: the one test of boundedness.
#include <algorithm>
#include <cmath>
#include <vector>

#include "internal.h"

namespace dfp {

namespace {

// A polynomial in the two free coordinates (s, t) of a face of the cube
// [-1, 1]^a (t unused for a = 2), degree at most kMaxDegree.
constexpr int kFaceTerms = kMaxDegree + 1;
struct FacePolynomial {
  double c[kFaceTerms][kFaceTerms] = {};  // c[i][j] s^i t^j
  int degree = 0;
};

// A box of a face: centre (s, t), half widths (hs, ht), and its lower bound.
struct FaceBox {
  double lower;
  double s, t, hs, ht;
  int face;
  bool operator<(const FaceBox& o) const { return lower > o.lower; }  // a min-heap
};

constexpr double kBinomial[kFaceTerms][kFaceTerms] = {
    {1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1}, {1, 5, 10, 10, 5, 1}, {1, 6, 15, 20, 15, 6, 1}};

// P at (s, t) and its Taylor coefficients about there, b[i][j] u^i v^j.
void taylor_at(const FacePolynomial& p, double s, double t, double (&b)[kFaceTerms][kFaceTerms]) {
  double sp[kFaceTerms], tp[kFaceTerms];
  sp[0] = tp[0] = 1;
  for (int k = 1; k < kFaceTerms; ++k) {
    sp[k] = sp[k - 1] * s;
    tp[k] = tp[k - 1] * t;
  }
  for (int i = 0; i <= p.degree; ++i)
    for (int j = 0; i + j <= p.degree; ++j) b[i][j] = 0;
  for (int i = 0; i <= p.degree; ++i)
    for (int j = 0; i + j <= p.degree; ++j) {
      const double c = p.c[i][j];
      if (c == 0) continue;
      for (int k = 0; k <= i; ++k)
        for (int l = 0; l <= j; ++l) b[k][l] += c * kBinomial[i][k] * kBinomial[j][l] * sp[i - k] * tp[j - l];
    }
}

// The form on face (free coordinates s, t); face f fixes coordinate f to +1.
FacePolynomial face_polynomial(const ExactPolynomial& form, int d, int face) {
  FacePolynomial out;
  out.degree = d;
  const int a = form.a, len = layout_length(form.n, a);
  for (int k = 0; k < len; ++k) {
    const Monomial& m = layout_monomial(a, k);
    if (m.degree != d || form.c[k] == 0) continue;
    int free[2] = {0, 0}, n = 0;
    for (int i = 0; i < a; ++i)
      if (i != face) free[n++] = m.e[i];
    out.c[free[0]][free[1]] += form.c[k];
  }
  return out;
}

// The face point (s, t) of face f as a point of the cube.
std::array<double, kMaxVariables> cube_point(int a, int face, double s, double t) {
  std::array<double, kMaxVariables> u{};
  double free[2] = {s, t};
  for (int i = 0, n = 0; i < a; ++i) u[i] = i == face ? 1.0 : free[n++];
  return u;
}

double sum_squares(const std::array<double, kMaxVariables>& u, int a) {
  double r = 0;
  for (int i = 0; i < a; ++i) r += u[i] * u[i];
  return r;
}

}  // namespace

FormBound form_sphere_bound(const ExactPolynomial& p, int d) {
  FormBound out;
  if (!exact_supported(p) || d < 1 || d > p.n) return out;
  const int a = p.a, len = layout_length(p.n, a);
  ExactPolynomial form = p;
  for (int k = 0; k < len; ++k) {
    const Monomial& m = layout_monomial(a, k);
    if (m.degree != d) form.c[k] = 0;
    if (!std::isfinite(form.c[k])) return out;
    if (m.degree == d) {
      double mu = 1;  // the largest |u^alpha| on the unit sphere
      for (int i = 0; i < a; ++i)
        if (m.e[i] > 0) mu *= std::pow(double(m.e[i]) / d, 0.5 * m.e[i]);
      out.scale += std::fabs(form.c[k]) * mu;
    }
  }
  out.degree = d;
  out.valid = true;
  const double tol = kFormTolerance * out.scale;
  if (out.scale == 0) return out;  // the zero form: sign 0, lower = upper = 0

  // Start from the axes and the centres of the faces; refine the lowest boxes.
  std::vector<FaceBox> heap;
  std::vector<FacePolynomial> faces(a);
  out.upper = HUGE_VAL;
  auto consider = [&](int face, double s, double t) {
    const auto u = cube_point(a, face, s, t);
    const double r2 = sum_squares(u, a);
    const double v = exact_value(form, u.data()) / std::pow(r2, 0.5 * d);
    for (double side : {1.0, -1.0}) {
      const double value = d % 2 == 0 ? v : side * v;
      if (value < out.upper) {
        out.upper = value;
        const double r = std::sqrt(r2);
        for (int i = 0; i < a; ++i) out.argmin[i] = side * u[i] / r;
      }
    }
  };
  // The lower bound of the form over the sphere's part above a face box: P's
  // Taylor expansion about the centre bounds P, and |u|^2 = 1 + s^2 + t^2.
  auto push = [&](int face, double s, double t, double hs, double ht) {
    double b[kFaceTerms][kFaceTerms];
    taylor_at(faces[face], s, t, b);
    double lo = b[0][0], hi = b[0][0], size = std::fabs(b[0][0]);
    double hsp[kFaceTerms], htp[kFaceTerms];
    hsp[0] = htp[0] = 1;
    for (int k = 1; k < kFaceTerms; ++k) {
      hsp[k] = hsp[k - 1] * hs;
      htp[k] = htp[k - 1] * ht;
    }
    for (int i = 0; i <= d; ++i)
      for (int j = 0; i + j <= d; ++j) {
        if (i + j == 0) continue;
        const double w = std::fabs(b[i][j]) * hsp[i] * htp[j];
        lo -= w;
        hi += w;
        size += w;
      }
    lo -= kRoundingMultiple * kDoubleEpsilon * size;
    hi += kRoundingMultiple * kDoubleEpsilon * size;
    // Odd degrees: the opposite face is -P, so the bound is -max |P|.
    if (d % 2 == 1) lo = std::min(lo, -hi);
    const double near = 1 + std::pow(std::max(0.0, std::fabs(s) - hs), 2) + std::pow(std::max(0.0, std::fabs(t) - ht), 2);
    const double far = 1 + std::pow(std::fabs(s) + hs, 2) + std::pow(std::fabs(t) + ht, 2);
    const double lower = lo >= 0 ? lo / std::pow(far, 0.5 * d) : lo / std::pow(near, 0.5 * d);
    heap.push_back({lower, s, t, hs, ht, face});
    std::push_heap(heap.begin(), heap.end());
    consider(face, s, t);
  };
  const double ht0 = a == 3 ? 1.0 : 0.0;
  for (int f = 0; f < a; ++f) {
    faces[f] = face_polynomial(form, d, f);
    push(f, 0, 0, 1, ht0);
  }
  // The lowest box is halved along its wider side until the bound is close
  // enough to the value found, decides the sign, or the work bound is reached.
  int boxes = a;
  while (!heap.empty()) {
    const FaceBox top = heap.front();
    out.lower = top.lower;
    const double gap = out.upper - top.lower;
    if (top.lower > tol && gap <= kFormGap * std::fabs(out.upper)) break;  // positive, m known closely
    if (out.upper < -tol) break;                                            // negative somewhere
    if (gap <= tol) break;                                                  // pinned to rounding
    if (boxes + 2 > kFormBoxes) break;
    std::pop_heap(heap.begin(), heap.end());
    heap.pop_back();
    boxes += 2;
    if (top.hs >= top.ht) {
      push(top.face, top.s - top.hs / 2, top.t, top.hs / 2, top.ht);
      push(top.face, top.s + top.hs / 2, top.t, top.hs / 2, top.ht);
    } else {
      push(top.face, top.s, top.t - top.ht / 2, top.hs, top.ht / 2);
      push(top.face, top.s, top.t + top.ht / 2, top.hs, top.ht / 2);
    }
  }
  if (!heap.empty()) out.lower = std::min(out.lower, heap.front().lower);
  out.lower = std::min(out.lower, out.upper);
  out.boxes = boxes;
  out.sign = out.lower > tol ? 1 : out.upper < -tol ? -1 : 0;
  return out;
}

FormBound leading_form_bound(const ExactPolynomial& p) {
  if (!exact_supported(p)) return FormBound{};
  int d = 0;
  for (int k = 0; k < layout_length(p.n, p.a); ++k)
    if (p.c[k] != 0) d = std::max(d, layout_monomial(p.a, k).degree);
  if (d == 0) {
    FormBound zero;
    zero.valid = true;
    return zero;
  }
  return form_sphere_bound(p, d);
}

}  // namespace dfp
