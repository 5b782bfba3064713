// The least value of a homogeneous form on the unit sphere, bounded by branch
// and bound over the faces of the cube: the one test of boundedness.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "internal.h"
#include "sphere.h"

namespace dfp {

using sphere::dot;
using sphere::normalised;
using sphere::tangents;
using certify_detail::with_fixed_layout;

namespace {

// The first layout index of the monomials of degree d (the layout keeps them
// together, in increasing degree): those of degree d are the indices
// degree_begin(a, d) .. degree_begin(a, d + 1) - 1.
constexpr int degree_begin(int a, int d) { return a == 3 ? d * (d + 1) * (d + 2) / 6 : d * (d + 1) / 2; }
static_assert(degree_begin(3, kMaxDegree + 1) == kMaxLayoutLength && degree_begin(2, 1) == 1);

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

// The directions tried for a witness before the boxes: a Fibonacci spread of
// half the sphere (two variables are decided by p's stationary points).
constexpr int kSphereWitnesses = 128;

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
      // At s = 0 (t = 0) only k = i (l = j) adds anything but a zero, and a
      // zero leaves each sum as it is (none is -0: each starts at +0).
      for (int k = s == 0 ? i : 0; k <= i; ++k)
        for (int l = t == 0 ? j : 0; l <= j; ++l) b[k][l] += c * kBinomial[i][k] * kBinomial[j][l] * sp[i - k] * tp[j - l];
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

using Point = std::array<double, kMaxVariables>;

// The most terms of one degree: those of degree kMaxDegree in three variables.
constexpr int kMaxFormTerms = degree_begin(3, kMaxDegree + 1) - degree_begin(3, kMaxDegree);

// The terms of degree D in A variables, term k being layout index kBegin + k.
template <int A, int D>
struct FixedForm {
  static constexpr int kBegin = degree_begin(A, D);
  static constexpr int kCount = degree_begin(A, D + 1) - kBegin;
  static_assert(kCount <= kMaxFormTerms);
  // The exponents of term k.
  static constexpr std::array<std::array<int, kMaxVariables>, kCount> kExponents = [] {
    std::array<std::array<int, kMaxVariables>, kCount> e{};
    for (int k = 0; k < kCount; ++k) e[k] = layout_monomial(A, kBegin + k).e;
    return e;
  }();
};
// Enough to unroll the loops over a form's terms fully, so that every exponent
// and every test on one is a constant.
#define DFP_UNROLL_TERMS _Pragma("GCC unroll 32")

// u_i^k for k = 0..D.
template <int D>
[[gnu::always_inline]] inline void powers_of(const Point& u, double (&pw)[kMaxVariables][D + 1]) {
  for (int i = 0; i < kMaxVariables; ++i) {
    pw[i][0] = 1;
    for (int k = 1; k <= D; ++k) pw[i][k] = pw[i][k - 1] * u[i];
  }
}

// The form at u, its terms (coefficients c, zero ones skipped) summed in layout
// order, each formed as c u0^e0 u1^e1 u2^e2 from the left. With the exponents
// constants, a factor u_i^0 = 1 and a derivative factor 0 drop out exactly:
// the value is the same bits a loop over the nonzero terms gives.
template <int A, int D>
double fixed_value(const double* c, const Point& u) {
  using F = FixedForm<A, D>;
  double pw[kMaxVariables][D + 1];
  powers_of<D>(u, pw);
  double v = 0;
  DFP_UNROLL_TERMS
  for (int k = 0; k < F::kCount; ++k) {
    const auto& x = F::kExponents[k];
    if (c[k] != 0) v += c[k] * pw[0][x[0]] * pw[1][x[1]] * pw[2][x[2]];
  }
  return v;
}

// The form, its gradient and its Hessian (row-major, 3 x 3) at u, each sum
// over the terms in layout order; a term whose derivative is 0 adds nothing.
template <int A, int D>
double fixed_derivatives(const double* c, const Point& u, std::array<double, 3>& g, std::array<double, 9>& h) {
  using F = FixedForm<A, D>;
  double pw[kMaxVariables][D + 1];
  powers_of<D>(u, pw);
  g = {};
  h = {};
  double v = 0;
  DFP_UNROLL_TERMS
  for (int k = 0; k < F::kCount; ++k) {
    if (c[k] == 0) continue;
    const auto& x = F::kExponents[k];
    double m[kMaxVariables], m1[kMaxVariables], m2[kMaxVariables];
    for (int i = 0; i < kMaxVariables; ++i) {
      m[i] = pw[i][x[i]];
      m1[i] = x[i] >= 1 ? x[i] * pw[i][x[i] - 1] : 0.0;
      m2[i] = x[i] >= 2 ? x[i] * (x[i] - 1) * pw[i][x[i] - 2] : 0.0;
    }
    const double ck = c[k];
    v += ck * m[0] * m[1] * m[2];
    if (x[0] >= 1) g[0] += ck * m1[0] * m[1] * m[2];
    if (x[1] >= 1) g[1] += ck * m[0] * m1[1] * m[2];
    if (x[2] >= 1) g[2] += ck * m[0] * m[1] * m1[2];
    if (x[0] >= 2) h[0] += ck * m2[0] * m[1] * m[2];
    if (x[1] >= 2) h[4] += ck * m[0] * m2[1] * m[2];
    if (x[2] >= 2) h[8] += ck * m[0] * m[1] * m2[2];
    if (x[0] >= 1 && x[1] >= 1) h[1] += ck * m1[0] * m1[1] * m[2];
    if (x[0] >= 1 && x[2] >= 1) h[2] += ck * m1[0] * m[1] * m1[2];
    if (x[1] >= 1 && x[2] >= 1) h[5] += ck * m[0] * m1[1] * m1[2];
  }
  h[3] = h[1];
  h[6] = h[2];
  h[7] = h[5];
  return v;
}

// The terms of degree d of a form in a variables, for evaluations of F_d alone
// (far cheaper than exact_values over the whole layout, which forms every
// scale too): the coefficients of the degree's block and its evaluation.
struct FormTerms {
  int a = 0, d = 0;
  double c[kMaxFormTerms] = {};
  double (*value)(const double*, const Point&) = nullptr;
  double at(const Point& u) const { return value(c, u); }
};

// The terms of degree d of form. requires: 1 <= d <= kMaxDegree.
FormTerms terms_of(const ExactPolynomial& form, int d) {
  FormTerms terms;
  terms.a = form.a;
  terms.d = d;
  const int begin = degree_begin(form.a, d), count = degree_begin(form.a, d + 1) - begin;
  for (int k = 0; k < count; ++k) terms.c[k] = form.c[begin + k];
  with_fixed_layout(form.a, d, [&]<int A, int D>() { terms.value = &fixed_value<A, D>; });
  return terms;
}

// Newton iterations on the sphere, and halvings of a step that does not lower the form.
constexpr int kSphereIterations = 60;
// The least exponent e with 2^-e a double (DBL_MAX_EXP is 1024).
constexpr int kMinPowerExponent = -1023;
// The descent's steps and halvings when only the sign is asked for.
constexpr int kSignSteps = 2;
constexpr int kSignHalvings = 8;
constexpr int kHalvings = 40;

// refine_on_sphere for the form of degree D in A variables with coefficients c.
template <int A, int D>
Point refine_fixed(const double* c, Point u, double& value, int iterations, int halvings) {
  value = fixed_value<A, D>(c, u);
  for (int it = 0; it < iterations; ++it) {
    std::array<double, 3> g;
    std::array<double, 9> hess;
    fixed_derivatives<A, D>(c, u, g, hess);
    const auto t = tangents(u, A);
    constexpr int dims = A - 1;
    const double ug = dot(u, g);
    double r[2] = {0, 0}, M[2][2] = {{0, 0}, {0, 0}};
    for (int i = 0; i < dims; ++i) {
      r[i] = dot(t[i], g);
      for (int j = 0; j < dims; ++j) {
        double s = 0;
        for (int p = 0; p < A; ++p)
          for (int q = 0; q < A; ++q) s += t[i][p] * hess[3 * p + q] * t[j][q];
        M[i][j] = s - (i == j ? ug : 0.0);
      }
    }
    double step[2] = {-r[0], -r[1]};
    if (dims == 1 && M[0][0] > 0) {
      step[0] = -r[0] / M[0][0];
    } else if (dims == 2) {
      const double det = M[0][0] * M[1][1] - M[0][1] * M[1][0];
      if (M[0][0] > 0 && det > 0) {
        step[0] = -(M[1][1] * r[0] - M[0][1] * r[1]) / det;
        step[1] = -(M[0][0] * r[1] - M[1][0] * r[0]) / det;
      }
    }
    bool lowered = false;
    double scale = 1;
    for (int h = 0; h < halvings && !lowered; ++h, scale *= 0.5) {
      Point w = u;
      for (int i = 0; i < dims; ++i)
        for (int p = 0; p < A; ++p) w[p] += scale * step[i] * t[i][p];
      // A step too short to move u leaves it unmoved at every shorter one
      // (rounding is monotone): the halvings left would try this w again.
      const bool unmoved = w == u;
      w = normalised(w);
      const double fw = fixed_value<A, D>(c, w);
      if (fw < value) {
        u = w;
        value = fw;
        lowered = true;
      } else if (unmoved) {
        break;
      }
    }
    if (!lowered) break;
  }
  return u;
}

// Newton's method for the minimum of the form on the sphere, in the tangent
// plane at u, with the Riemannian Hessian P H P - (u . g) P; the steepest
// tangent step when that is not positive definite; halved until Fn falls.
// At most iterations steps, each halved at most halvings times.
Point refine_on_sphere(const FormTerms& form, Point u, double& value, int iterations = kSphereIterations,
                       int halvings = kHalvings) {
  return with_fixed_layout(form.a, form.d, [&]<int A, int D>() {
    return refine_fixed<A, D>(form.c, u, value, iterations, halvings);
  });
}

// True when the top pure powers outweigh every mixed term of degree d by
// AM-GM, |u^alpha| <= sum_i (alpha_i / d) |u_i|^d: then Fd >= sum_i (c_i - m_i) |u_i|^d
// with every c_i - m_i > 0, and Fd >= min_i (c_i - m_i) a^(1 - d/2) on the sphere.
double dominant_pure_bound(const ExactPolynomial& form, int d) {
  if (d % 2 == 1) return -HUGE_VAL;
  const int a = form.a;
  // The pure powers' coefficients, and each variable's share of the mixed terms.
  double pure[kMaxVariables] = {}, mixed[kMaxVariables] = {};
  const double* c = form.c.data() + degree_begin(a, d);
  with_fixed_layout(a, d, [&]<int A, int D>() {
    using F = FixedForm<A, D>;
    DFP_UNROLL_TERMS
    for (int k = 0; k < F::kCount; ++k) {
      if (c[k] == 0) continue;
      const auto& x = F::kExponents[k];
      const int vars = (x[0] > 0) + (x[1] > 0) + (x[2] > 0);
      if (vars == 1) {
        pure[x[0] > 0 ? 0 : x[1] > 0 ? 1 : 2] += c[k];
      } else {
        for (int i = 0; i < A; ++i)
          if (x[i] > 0) mixed[i] += std::fabs(c[k]) * x[i] / D;
      }
    }
  });
  double least = HUGE_VAL;
  for (int i = 0; i < a; ++i) least = std::min(least, pure[i] - mixed[i] * (1 + 8 * kDoubleEpsilon));
  // sum_i w |u_i|^d >= w a^(1 - d/2) on the sphere (power means).
  return least > 0 ? least * std::pow(double(a), 1 - 0.5 * d) : -HUGE_VAL;
}

// True when P - mu (1 + s^2 + t^2)^(d/2) >= 0 on every face (d even), shown
// by halving boxes whose Taylor bound is negative, within budget boxes
// (counted into used); false when a centre falls below or the budget ends.
bool level_holds(const std::vector<FacePolynomial>& faces, int a, int d, double mu, int budget, int& used) {
  const int k = d / 2;
  std::vector<FaceBox> stack;
  for (int f = 0; f < a; ++f) {
    FacePolynomial r = faces[f];
    // (1 + s^2 + t^2)^k = sum k! / (i! j! (k-i-j)!) s^2i t^2j.
    for (int i = 0; i <= k; ++i)
      for (int j = 0; i + j <= k; ++j) {
        if (a == 2 && j > 0) continue;
        r.c[2 * i][2 * j] -= mu * kBinomial[k][i] * kBinomial[k - i][j];
      }
    stack.clear();
    stack.push_back({0, 0, 0, 1, a == 3 ? 1.0 : 0.0, f});
    while (!stack.empty()) {
      const FaceBox b = stack.back();
      stack.pop_back();
      ++used;
      if (budget-- <= 0) return false;
      double t[kFaceTerms][kFaceTerms];
      taylor_at(r, b.s, b.t, t);
      if (t[0][0] < 0) return false;
      double lo = t[0][0], size = std::fabs(t[0][0]), hsp = 1;
      for (int i = 0; i <= d; ++i, hsp *= b.hs) {
        double htp = 1;
        for (int j = 0; i + j <= d; ++j, htp *= b.ht) {
          if (i + j == 0) continue;
          const double w = std::fabs(t[i][j]) * hsp * htp;
          lo -= w;
          size += w;
        }
      }
      if (lo - kRoundingMultiple * kDoubleEpsilon * size >= 0) continue;
      if (b.hs >= b.ht) {
        stack.push_back({0, b.s - b.hs / 2, b.t, b.hs / 2, b.ht, f});
        stack.push_back({0, b.s + b.hs / 2, b.t, b.hs / 2, b.ht, f});
      } else {
        stack.push_back({0, b.s, b.t - b.ht / 2, b.hs, b.ht / 2, f});
        stack.push_back({0, b.s, b.t + b.ht / 2, b.hs, b.ht / 2, f});
      }
    }
  }
  return true;
}

FormBound bound_of(const ExactPolynomial& form, int d, bool sign_only, FormBound out);

// For every monomial of both layouts, the largest |u^alpha| on the unit sphere:
// the square root of prod_i (alpha_i / |alpha|)^alpha_i. Formed once, never
// changed after.
struct MonomialPeaks {
  double peak[2][kMaxLayoutLength];
};
const MonomialPeaks& monomial_peaks() {
  static const MonomialPeaks table = [] {
    MonomialPeaks out{};
    for (int a = 2; a <= 3; ++a)
      for (int k = 0; k < layout_length(kMaxDegree, a); ++k) {
        const Monomial& m = layout_monomial(a, k);
        double mu2 = 1;
        for (int i = 0; i < a; ++i)
          for (int j = 0; j < m.e[i]; ++j) mu2 *= double(m.e[i]) / m.degree;
        out.peak[a - 2][k] = std::sqrt(mu2);
      }
    return out;
  }();
  return table;
}

}  // namespace

FormBound form_sphere_bound(const ExactPolynomial& p, int d, bool sign_only) {
  FormBound out;
  if (!exact_supported(p) || d < 1 || d > p.n) return out;
  const int a = p.a, begin = degree_begin(a, d), end = degree_begin(a, d + 1);
  ExactPolynomial form;  // the terms of degree d alone
  form.a = a;
  form.n = p.n;
  const double* peak = monomial_peaks().peak[a - 2];
  for (int k = begin; k < end; ++k) {
    form.c[k] = p.c[k];
    if (!std::isfinite(form.c[k])) return out;
    out.scale += std::fabs(form.c[k]) * peak[k];
  }
  out.degree = d;
  out.valid = true;
  if (out.scale == 0) return out;  // the zero form: sign 0, lower = upper = 0
  // Worked on with scale near 1 (a power of two, so exactly), far from overflow.
  const int exponent = std::ilogb(out.scale);
  // A product with a power of two rounds as ldexp does; 2^-exponent is a
  // double unless the scale is far into the subnormal range.
  if (exponent > kMinPowerExponent) {
    const double down = std::ldexp(1.0, -exponent);
    for (int k = begin; k < end; ++k) form.c[k] *= down;
  } else {
    for (int k = begin; k < end; ++k) form.c[k] = std::ldexp(form.c[k], -exponent);
  }
  const double scale = out.scale;
  out.scale = std::ldexp(out.scale, -exponent);
  const FormBound unit = bound_of(form, d, sign_only, out);
  out = unit;
  out.scale = scale;
  out.lower = std::ldexp(unit.lower, exponent);
  out.upper = std::ldexp(unit.upper, exponent);
  return out;
}

namespace {

// The witness directions (a Fibonacci spread of half the sphere) and every
// monomial of the three-variable layout at each, witness by witness in the
// last index: the same for every form, so formed once and never changed after.
struct SphereWitnesses {
  std::array<double, kMaxVariables> u[kSphereWitnesses];
  double monomial[kMaxLayoutLength][kSphereWitnesses];
};
const SphereWitnesses& sphere_witnesses() {
  static const SphereWitnesses table = [] {
    SphereWitnesses out{};
    for (int k = 0; k < kSphereWitnesses; ++k) {
      constexpr double kGolden = 2.399963229728653;  // pi (3 - sqrt 5)
      const double z = (k + 0.5) / kSphereWitnesses, r = std::sqrt(1 - z * z);
      out.u[k] = {r * std::cos(kGolden * k), r * std::sin(kGolden * k), z};
      for (int m = 0; m < layout_length(kMaxDegree, 3); ++m) {
        const Monomial& mono = layout_monomial(3, m);
        double v = 1;
        for (int i = 0; i < kMaxVariables; ++i)
          for (int j = 0; j < mono.e[i]; ++j) v *= out.u[k][i];
        out.monomial[m][k] = v;
      }
    }
    return out;
  }();
  return table;
}

// The three-variable form of degree d at every witness: a block of witnesses
// at a time, summed term by term in layout order, so the block's sums stay in
// registers; then the first witness with the least finite value among them
// (-1 when none is finite), kLeastVectors * kLanes minima kept side by side.
// Inlined into each of the two versions below, with as many witnesses a block
// as that processor's registers hold. Lanes are four doubles worked on lane by
// lane: each lane's sum is formed exactly as a loop over one witness forms it.
using certify_detail::kLanes;
using certify_detail::Lanes;
constexpr int kLeastVectors = 2;
static_assert(kSphereWitnesses % (kLeastVectors * kLanes) == 0);
template <int kVectors>
[[gnu::always_inline]] inline int witness_sums(const int* index, const double* c, int count, const SphereWitnesses& w,
                                               double (&v)[kSphereWitnesses]) {
  constexpr int kBlock = kVectors * kLanes;
  static_assert(kSphereWitnesses % kBlock == 0);
  const double* rows[kMaxLayoutLength];
  for (int t = 0; t < count; ++t) rows[t] = w.monomial[index[t]];
  for (int k0 = 0; k0 < kSphereWitnesses; k0 += kBlock) {
    Lanes sum[kVectors];
    for (int q = 0; q < kVectors; ++q) sum[q] = Lanes{0, 0, 0, 0};
    for (int t = 0; t < count; ++t) {
      const double* at = rows[t] + k0;
      const double ct = c[t];
      for (int q = 0; q < kVectors; ++q) {
        Lanes m;
        std::memcpy(&m, at + kLanes * q, sizeof m);
        sum[q] += ct * m;
      }
    }
    for (int q = 0; q < kVectors; ++q) std::memcpy(v + k0 + kLanes * q, &sum[q], sizeof(Lanes));
  }
  // Not finite (|x| < inf fails, also for NaN): +inf, never the least.
  const Lanes inf = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
  Lanes low[kLeastVectors];
  for (int q = 0; q < kLeastVectors; ++q) low[q] = inf;
  for (int k0 = 0; k0 < kSphereWitnesses; k0 += kLeastVectors * kLanes)
    for (int q = 0; q < kLeastVectors; ++q) {
      Lanes x;
      std::memcpy(&x, v + k0 + kLanes * q, sizeof x);
      const Lanes size = x < 0 ? -x : x;
      x = size < inf ? x : inf;
      low[q] = x < low[q] ? x : low[q];
    }
  double least = HUGE_VAL;
  for (int q = 0; q < kLeastVectors; ++q)
    for (int j = 0; j < kLanes; ++j) least = low[q][j] < least ? low[q][j] : least;
  if (!(least < HUGE_VAL)) return -1;
  // The first witness with it lies in a lane whose least it is: those lanes
  // alone are scanned, block by block from the first.
  constexpr int kStride = kLeastVectors * kLanes;
  int lanes[kStride], holding = 0;
  for (int q = 0; q < kLeastVectors; ++q)
    for (int j = 0; j < kLanes; ++j)
      if (low[q][j] == least) lanes[holding++] = kLanes * q + j;
  for (int k0 = 0; k0 < kSphereWitnesses; k0 += kStride)
    for (int i = 0; i < holding; ++i)
      if (v[k0 + lanes[i]] == least) return k0 + lanes[i];
  return -1;  // not reached: least is some witness's value
}

// Two doubles a register: sixteen witnesses in eight registers.
constexpr int kPlainVectors = 4;
int witness_sums_plain(const int* index, const double* c, int count, const SphereWitnesses& w,
                       double (&v)[kSphereWitnesses]) {
  return witness_sums<kPlainVectors>(index, c, count, w, v);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define DFP_WIDE_WITNESS_SUMS 1
// The same operations compiled for processors with AVX2 (four witnesses an
// instruction instead of two), chosen at run time: 32 witnesses in eight registers.
constexpr int kWideVectors = 8;
__attribute__((target("avx2"))) int witness_sums_wide(const int* index, const double* c, int count,
                                                      const SphereWitnesses& w, double (&v)[kSphereWitnesses]) {
  return witness_sums<kWideVectors>(index, c, count, w, v);
}
#endif

// The form of degree d at every witness into v; returns the first witness
// with the least finite value (-1 when none is finite).
int at_witnesses(const ExactPolynomial& form, int d, const SphereWitnesses& w, double (&v)[kSphereWitnesses]) {
  int count = 0, index[kMaxLayoutLength];
  double c[kMaxLayoutLength];
  for (int m = degree_begin(3, d); m < degree_begin(3, d + 1); ++m)
    if (form.c[m] != 0) {
      index[count] = m;
      c[count++] = form.c[m];
    }
#ifdef DFP_WIDE_WITNESS_SUMS
  if (__builtin_cpu_supports("avx2")) return witness_sums_wide(index, c, count, w, v);
#endif
  return witness_sums_plain(index, c, count, w, v);
}

// The value of the form of terms at the unit vector along axis i: its pure
// power's coefficient (every other term is 0 there), +0 when that is zero.
double axis_value(const FormTerms& terms, int i) {
  int e[kMaxVariables] = {0, 0, 0};
  e[i] = terms.d;
  const double c = terms.c[monomial_index(terms.a, e[0], e[1], e[2]) - degree_begin(terms.a, terms.d)];
  return c != 0 ? c : 0.0;
}

FormBound bound_of(const ExactPolynomial& form, int d, bool sign_only, FormBound out) {
  const int a = form.a;
  if (d < 1 || d > kMaxDegree) return out;  // (form_sphere_bound has checked)
  const double tol = kFormTolerance * out.scale;
  if (sign_only) {
    const double quick = dominant_pure_bound(form, d);
    if (quick > tol) {
      out.lower = quick;
      out.upper = HUGE_VAL;  // not looked for
      out.sign = 1;
      return out;
    }
  }
  // Two variables: p(s) = Fd(1, s) and the real roots of p', where p's
  // extremes in the chart lie (besides s -> infinity).
  double pc[kFaceTerms] = {}, roots[kFaceTerms] = {};
  int found = 0;
  if (a == 2 && d >= 2) {
    double slope[kFaceTerms] = {};
    for (int j = 0; j <= d && j < kFaceTerms; ++j) {
      const int k = monomial_index(2, d - j, j, 0);
      pc[j] = k >= 0 ? form.c[std::size_t(k)] : 0.0;
    }
    for (int j = 1; j <= d && j < kFaceTerms; ++j) slope[j - 1] = j * pc[j];
    int m = d - 1;
    while (m > 0 && slope[m] == 0) --m;
    found = m > 0 ? real_roots(slope, m, roots) : 0;
  }
  // Two variables, even degree: Fd(cos t, sin t) = cos^d t p(tan t), so the
  // sign on the circle is that of p's least value, which lies at a root of p'
  // or is p's top coefficient (t -> pi/2): decided exactly, without boxes. A
  // positive form needs no witness, so none is looked for.
  double least = HUGE_VAL;
  if (a == 2 && d % 2 == 0 && sign_only) {
    least = std::fmin(pc[0], pc[d]);
    for (int r = 0; r < found; ++r) {
      double v = pc[d];
      for (int j = d - 1; j >= 0; --j) v = v * roots[r] + pc[j];
      // (1 + r^2)^(d / 2), d / 2 = 1, 2 or 3, by products.
      const double w = 1 + roots[r] * roots[r];
      double wk = w;
      for (int k = 2; k <= d / 2; ++k) wk *= w;
      least = std::fmin(least, v / wk);
    }
    if (least > tol) {
      out.sign = 1;
      out.lower = least;
      out.upper = HUGE_VAL;  // not looked for
      return out;
    }
  }
  const FormTerms terms = terms_of(form, d);
  out.upper = HUGE_VAL;
  // A unit direction u where the form is v: the least value seen is kept, and
  // for an odd degree -u too, where the form is -v.
  const auto offer = [&](const std::array<double, kMaxVariables>& u, double v) {
    for (double side : {1.0, -1.0}) {
      const double value = d % 2 == 0 ? v : side * v;
      if (std::isfinite(value) && value < out.upper) {
        out.upper = value;
        for (int i = 0; i < a; ++i) out.argmin[i] = side * u[i];
      }
    }
  };
  // A spread of directions first: a witness of a negative form is found at
  // once where the negative cap is not too narrow.
  double at_witness[kSphereWitnesses];
  if (a == 3) {
    const SphereWitnesses& w = sphere_witnesses();
    const int least = at_witnesses(form, d, w, at_witness);
    if (d % 2 == 0) {  // only the least can be kept: offered alone
      if (least >= 0) offer(w.u[least], at_witness[least]);
    } else {
      for (int k = 0; k < kSphereWitnesses; ++k) offer(w.u[k], at_witness[k]);
    }
  }
  // Three variables, the sign alone: the axes too, then a short descent on the
  // sphere from the lowest direction seen, which finds a negative cap narrower
  // than the witnesses' spacing when one lies near it. A positive form is not
  // proven here (a handful of boxes never closes on one): lower stays -inf.
  if (a == 3 && sign_only) {
    for (int i = 0; i < a; ++i) {
      std::array<double, kMaxVariables> u{};
      u[i] = 1;
      offer(u, axis_value(terms, i));
    }
    if (!(out.upper < -tol)) {
      double value = 0;
      const auto u = refine_on_sphere(terms, out.argmin, value, kSignSteps, kSignHalvings);
      if (value < out.upper) {
        out.upper = value;
        out.argmin = u;
      }
    }
    out.lower = -HUGE_VAL;
    out.sign = out.upper < -tol ? -1 : 0;
    return out;
  }
  // Two variables: the form's extremes on the circle in the chart (1, s) lie
  // among the stationary points of p(s) = Fd(1, s) scaled, and its sign is
  // that of p's least value: the real roots of p' are tried too.
  for (int r = 0; r < found; ++r) {
    const double len = std::sqrt(1 + roots[r] * roots[r]);
    const std::array<double, kMaxVariables> u{1 / len, roots[r] / len, 0};
    offer(u, terms.at(u));
  }
  if (a == 2 && d % 2 == 0 && sign_only && out.upper < -tol) {
    out.sign = -1;
    out.lower = std::fmin(least, out.upper);
    return out;
  }
  // Start from the centres of the faces; refine the lowest boxes.
  std::vector<FaceBox> heap;
  std::vector<FacePolynomial> faces(a);
  auto consider = [&](int face, double s, double t) {
    auto u = cube_point(a, face, s, t);
    const double r2 = sum_squares(u, a);
    const double v = terms.at(u) / std::pow(r2, 0.5 * d);
    const double r = std::sqrt(r2);
    for (int i = 0; i < a; ++i) u[i] /= r;
    offer(u, v);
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
    if (top.lower > tol) break;     // positive (the level test below closes the gap)
    if (out.upper < -tol) break;    // negative somewhere
    if (gap <= tol) break;                                                  // pinned to rounding
    if (boxes + 2 > (sign_only ? kSignBoxes : kFormBoxes)) break;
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
  // The least value found, polished by Newton's method on the sphere.
  if (!sign_only && a >= 2) {
    double value = 0;
    const auto u = refine_on_sphere(terms, out.argmin, value);
    if (value < out.upper) {
      out.upper = value;
      out.argmin = u;
    }
  }
  out.lower = std::min(out.lower, out.upper);
  // Even degree: the least value is at least mu = (least found) - gap when
  // R = P - mu |u|^d >= 0 on every face; R's gradient vanishes at the
  // minimiser, so its Taylor bound closes in quadratically there.
  if (!sign_only && d % 2 == 0 && out.upper > out.lower) {
    const double mu = out.upper - std::fmax(kFormGap * std::fabs(out.upper), tol);
    if (mu > out.lower && level_holds(faces, a, d, mu, kFormBoxes - boxes, boxes)) out.lower = mu;
  }
  out.boxes = boxes;
  out.sign = out.lower > tol ? 1 : out.upper < -tol ? -1 : 0;
  return out;
}

}  // namespace

FormBound leading_form_bound(const ExactPolynomial& p, bool sign_only) {
  if (!exact_supported(p)) return FormBound{};
  // The highest degree with a nonzero coefficient, looked for from the top.
  const auto zero_block = [&](int degree) {
    const double* c = p.c.data();
    return std::all_of(c + degree_begin(p.a, degree), c + degree_begin(p.a, degree + 1), [](double v) { return v == 0; });
  };
  int d = p.n;
  while (d > 0 && zero_block(d)) --d;
  if (d == 0) {
    FormBound zero;
    zero.valid = true;
    return zero;
  }
  return form_sphere_bound(p, d, sign_only);
}

}  // namespace dfp
