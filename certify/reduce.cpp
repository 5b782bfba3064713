// Degenerate critical points decided by the splitting lemma: F reduced to the
// Hessian's null space, as a power series along the curve of critical points
// in the other directions, and judged by its lowest-order part.
#include <algorithm>
#include <cmath>

#include "internal.h"

namespace dfp::certify_detail {

namespace {

// Where the critical point could not be settled on, it is taken to lie
// within this many times the last estimate of its distance.
constexpr double kShiftMargin = 2;
// The grid the nearest critical point is looked for on, per side, and the
// bisections that pin it.
constexpr int kCriticalGrid = 64;
constexpr int kCriticalBisections = 80;

// Truncated power series in t: value and, term by term, the sum of the
// magnitudes it is formed from (its rounding scale).
constexpr int kTerms = kSeriesOrder + 1;
// Plain data: Series{} is zero, a Series declared without an initialiser is
// not (the work arrays of an evaluation are written before they are read).
struct Series {
  double v[kTerms], m[kTerms];
  int top;  // every term above it is zero (in v and m)
  void find_top() {
    top = kTerms - 1;
    while (top > 0 && v[top] == 0 && m[top] == 0) --top;
  }
};

// The product, truncated after the term of t^order. Products with a term
// known to be zero are left out: adding them would change no sum (every sum
// starts at +0). Only the terms up to out.top are written: out is a work
// series, read to its top alone.
void multiply(const Series& a, const Series& b, Series& out, int order) {
  const int top = std::min(order, a.top + b.top);
  for (int k = 0; k <= top; ++k) {
    double v = 0, m = 0;
    for (int i = std::max(0, k - b.top); i <= std::min(k, a.top); ++i) {
      v += a.v[i] * b.v[k - i];
      m += a.m[i] * b.m[k - i];
    }
    out.v[k] = v;
    out.m[k] = m;
  }
  out.top = top;
}

double binomial(int n, int k) {
  double b = 1;
  for (int i = 1; i <= k; ++i) b = b * (n - k + i) / i;
  return b;
}

double horner(const double* c, int m, double t) {
  double v = c[m];
  for (int i = m - 1; i >= 0; --i) v = v * t + c[i];
  return v;
}

// The curve X(t) = z + sum_P V_P phi_P(t) + t w and F, grad F along it.
struct Curve {
  int a = 0, positives = 0;
  int order = kSeriesOrder;  // the series are formed to t^order (at most kSeriesOrder)
  double z[kMaxVariables] = {}, w[kMaxVariables] = {};
  double vp[kMaxVariables][kMaxVariables] = {};  // vp[P][i]: component i of positive eigenvector P
  double lambda[kMaxVariables] = {};
  Series phi[kMaxVariables] = {};
  Series x[kMaxVariables] = {};
  Series f = {}, g[kMaxVariables] = {};

  // The series to t^upto (at most order); the terms above are left zero.
  void evaluate(const ExactPolynomial& q, int upto) {
    for (int i = 0; i < a; ++i) {
      x[i] = Series{};
      x[i].v[0] = z[i];
      x[i].m[0] = std::fabs(z[i]);
      x[i].v[1] = w[i];
      x[i].m[1] = std::fabs(w[i]);
      for (int p = 0; p < positives; ++p)
        for (int k = 0; k < kTerms; ++k) {
          x[i].v[k] += vp[p][i] * phi[p].v[k];
          x[i].m[k] += std::fabs(vp[p][i]) * phi[p].m[k];
        }
      x[i].find_top();
    }
    const Exponents* ex = layout_exponents(a);
    const int len = layout_length(q.n, a);
    static_assert(kMaxLayoutLength <= 84);
    Series mono[kMaxLayoutLength];  // each written to its top before it is read, and read no further
    mono[0] = Series{};
    mono[0].v[0] = mono[0].m[0] = 1;
    for (int i = 1; i < len; ++i) multiply(mono[ex[i].parent], x[ex[i].var], mono[i], upto);
    f = Series{};
    for (int j = 0; j < a; ++j) g[j] = Series{};
    for (int i = 0; i < len; ++i) {
      const double c = q.c[i];
      if (c == 0) continue;
      for (int k = 0; k <= mono[i].top; ++k) {
        f.v[k] += c * mono[i].v[k];
        f.m[k] += std::fabs(c) * mono[i].m[k];
      }
      for (int j = 0; j < a; ++j) {
        const int d = ex[i].down[j];
        if (d < 0) continue;
        const double cj = c * ex[i].e[j];
        for (int k = 0; k <= mono[d].top; ++k) {
          g[j].v[k] += cj * mono[d].v[k];
          g[j].m[k] += std::fabs(cj) * mono[d].m[k];
        }
      }
    }
    f.find_top();
    for (int j = 0; j < a; ++j) g[j].find_top();
  }

  // Fixed-point iteration for phi: V_P . grad F(X(t)) = 0, each pass exact to
  // one more order (the Jacobian is diag(lambda) up to O(t)). A term of order
  // k depends only on the terms of phi up to k, so pass it forms the series
  // only to the order it can settle, with kSettleMargin to spare: the
  // terms above are not yet near their values.
  void solve(const ExactPolynomial& q) {
    constexpr int kSettleMargin = 2;
    for (int it = 0; it <= order + 1; ++it) {
      const int upto = std::min(order, it + kSettleMargin);
      evaluate(q, upto);
      double change = 0, size = 0;
      for (int p = 0; p < positives; ++p)
        for (int k = 0; k <= upto; ++k) {
          double r = 0;
          for (int i = 0; i < a; ++i) {
            r += vp[p][i] * g[i].v[k];
          }
          const double step = r / lambda[p];
          phi[p].v[k] -= step;
          phi[p].m[k] = std::fabs(phi[p].v[k]);  // its own rounding is carried by f
          change = std::fmax(change, std::fabs(step));
          size = std::fmax(size, std::fabs(phi[p].v[k]));
        }
      if (upto == order && (change == 0 || change <= kDoubleEpsilon * kDoubleEpsilon * size)) break;
    }
    evaluate(q, order);
  }

  std::array<double, kMaxVariables> at(double t) const {
    std::array<double, kMaxVariables> out{};
    for (int i = 0; i < a; ++i) out[i] = horner(x[i].v, kSeriesOrder, t);
    return out;
  }
};

// Tolerance of the coefficient of t^j of F along the curve: its rounding, and
// what a move of the centre by delta (the point's own uncertainty) could make
// of the higher terms.
double coefficient_tolerance(const Series& f, int j, double delta) {
  constexpr double k = kRoundingMultiple * kDoubleEpsilon;
  double tol = k * f.m[j];
  double power = 1;
  for (int i = j + 1; i < kTerms; ++i) {
    power *= delta;
    tol += binomial(i, j) * std::fabs(f.v[i]) * power;
  }
  return tol;
}

// The radius where a term c t^j of degree j >= 2 has a slope j |c| t^(j-1)
// of `level`: within it, a slope that small leaves the critical point unseen.
double radius_of_slope(double level, int j, double c) { return std::pow(level / (j * std::fabs(c)), 1.0 / (j - 1)); }

// How far along the curve the critical point is hidden by rounding: the slope
// g'(t) ~ sum_j j g_j t^(j-1) is known only once some term exceeds the
// rounding of g_1, i.e. beyond min_j (rounding / (j |g_j|))^(1 / (j - 1)).
double unresolved_radius(const Series& f) {
  const double noise = kRoundingMultiple * kDoubleEpsilon * f.m[1];
  if (!(noise > 0)) return 0;
  double r = HUGE_VAL;
  for (int j = 2; j < kTerms; ++j)
    if (f.v[j] != 0) r = std::fmin(r, radius_of_slope(noise, j, f.v[j]));
  return std::isfinite(r) ? r : 0;
}

// The local minimiser of F along the curve nearest t = 0, within reach: the
// slope g'(t) on a geometric grid t = +-reach 2^-k, each side, and bisection
// where it turns from negative to positive (robust where roots cluster, as
// about a degenerate minimum slightly off the point). 0 when none is found.
double nearest_critical(const Series& f, double reach) {
  double d1[kTerms] = {};
  for (int k = 1; k < kTerms; ++k) d1[k - 1] = k * f.v[k];
  auto slope = [&](double t) { return horner(d1, kSeriesOrder - 1, t); };
  double grid[2 * kCriticalGrid + 1];
  int count = 0;
  for (int k = 0; k < kCriticalGrid; ++k) grid[count++] = -reach * std::ldexp(1.0, -k);
  grid[count++] = 0;
  for (int k = kCriticalGrid - 1; k >= 0; --k) grid[count++] = reach * std::ldexp(1.0, -k);
  double best = 0;
  bool found = false;
  for (int i = 0; i + 1 < count; ++i) {
    double lo = grid[i], hi = grid[i + 1];
    if (!(slope(lo) < 0 && slope(hi) > 0)) continue;
    for (int it = 0; it < kCriticalBisections; ++it) {
      const double mid = 0.5 * (lo + hi);
      (slope(mid) < 0 ? lo : hi) = mid;
    }
    const double t = 0.5 * (lo + hi);
    if (!found || std::fabs(t) < std::fabs(best)) best = t;
    found = true;
  }
  return best;
}

// The lowest j >= 1 whose coefficient exceeds its tolerance; 0 when none does.
int lowest_order(const Series& f, double delta) {
  for (int j = 1; j < kTerms; ++j)
    if (std::fabs(f.v[j]) > coefficient_tolerance(f, j, delta)) return j;
  return 0;
}

// True when F(y) < F(z) beyond rounding (the change formed term by term).
bool lower_at(const ExactPolynomial& q, const double* z, const double* y) {
  const ValueChange change = value_change(q, z, y);
  return change.value < -change.bound;
}

// The farthest point of the curve, t = sign * rho 2^-k, where F is lower.
bool descent_on(const ExactPolynomial& q, const Curve& curve, const double* z, double sign, double rho,
                std::array<double, kMaxVariables>& out) {
  double r = kDescentReach * rho;
  for (int k = 0; k < kDescentHalvings; ++k, r *= 0.5) {
    const auto y = curve.at(sign * r);
    if (lower_at(q, z, y.data())) {
      out = y;
      return true;
    }
  }
  return false;
}

// When phi is a polynomial of degree e with n e <= kSeriesOrder, F along the
// curve is the series itself: unbounded when its top term is of odd degree or
// negative. The far direction is that of X's top coefficient.
bool curve_unbounded(const ExactPolynomial& q, const Curve& c, std::array<double, kMaxVariables>& direction) {
  constexpr double k = kRoundingMultiple * kDoubleEpsilon;
  int e = 1;
  for (int p = 0; p < c.positives; ++p)
    for (int j = 2; j < kTerms; ++j)
      if (std::fabs(c.phi[p].v[j]) > k * c.phi[p].m[j]) e = std::max(e, j);
  if (q.n * e > kSeriesOrder) return false;
  int top = 0;
  for (int j = 1; j < kTerms; ++j)
    if (std::fabs(c.f.v[j]) > k * c.f.m[j]) top = j;
  if (top == 0 || (top % 2 == 0 && c.f.v[top] > 0)) return false;
  // F falls as t -> side * infinity.
  const double side = top % 2 == 1 ? (c.f.v[top] > 0 ? -1.0 : 1.0) : 1.0;
  double len = 0;
  for (int i = 0; i < c.a; ++i) {
    direction[i] = c.x[i].v[e] * (e % 2 == 1 ? side : 1.0);
    len += direction[i] * direction[i];
  }
  len = std::sqrt(len);
  if (!(len > 0)) return false;
  for (int i = 0; i < c.a; ++i) direction[i] /= len;
  return true;
}

// Every null direction: the Taylor expansion of F about z; its lowest
// significant form decided on the sphere.
Reduction reduce_all_null(const ExactPolynomial& q, const double* z, double rho, double gradient_tolerance) {
  Reduction out;
  const int a = q.a, len = layout_length(q.n, a);
  double delta = kRoundingMultiple * kDoubleEpsilon * rho;
  constexpr double k = kRoundingMultiple * kDoubleEpsilon;
  ExactPolynomial t = q;
  double mag[kMaxLayoutLength] = {};
  for (int b = 0; b < len; ++b) {
    const Monomial& mb = layout_monomial(a, b);
    double v = 0, m = 0;
    for (int i = 0; i < len; ++i) {
      const Monomial& mi = layout_monomial(a, i);
      if (q.c[i] == 0) continue;
      double term = q.c[i];
      bool divides = true;
      for (int j = 0; j < a; ++j) {
        if (mi.e[j] < mb.e[j]) divides = false;
        else term *= binomial(mi.e[j], mb.e[j]) * std::pow(z[j], mi.e[j] - mb.e[j]);
      }
      if (!divides) continue;
      v += term;
      m += std::fabs(term);
    }
    t.c[b] = v;
    mag[b] = m;
  }
  // The point is stationary only to within the gradient tolerance, so its
  // centre is known to the radius where some form's gradient reaches it.
  double resolved = HUGE_VAL;
  for (int d = 2; d <= q.n; ++d) {
    double largest = 0;
    for (int b = 0; b < len; ++b)
      if (layout_monomial(a, b).degree == d) largest = std::fmax(largest, std::fabs(t.c[b]));
    if (largest > 0) resolved = std::fmin(resolved, radius_of_slope(gradient_tolerance, d, largest));
  }
  if (std::isfinite(resolved)) delta = std::fmax(delta, resolved);
  // The lowest degree with a coefficient beyond rounding and the centre's move.
  int degree = 0;
  for (int d = 1; d <= q.n && degree == 0; ++d)
    for (int b = 0; b < len; ++b) {
      const Monomial& mb = layout_monomial(a, b);
      if (mb.degree != d) continue;
      double tol = k * mag[b];
      for (int g = 0; g < len; ++g) {
        const Monomial& mg = layout_monomial(a, g);
        if (mg.degree <= d) continue;
        double w = std::fabs(t.c[g]);
        bool above = true;
        for (int j = 0; j < a && above; ++j) {
          if (mg.e[j] < mb.e[j]) above = false;
          else w *= binomial(mg.e[j], mb.e[j]);
        }
        if (above) tol += w * std::pow(delta, mg.degree - d);
      }
      if (std::fabs(t.c[b]) > tol) degree = d;
    }
  if (degree == 0) {
    out.verdict = Reduction::not_isolated;  // F constant about z
    return out;
  }
  out.order = degree;
  if (degree < 2) return out;  // undecided: a slope the stationarity test let pass
  // Only the sign is used: for two variables it is decided exactly (by the
  // stationary points on the circle), without the boxes of a tight bound.
  const FormBound bound = form_sphere_bound(t, degree, a == 2);
  if (bound.sign > 0 && degree % 2 == 0) {
    out.verdict = Reduction::minimum;
    return out;
  }
  if (bound.sign < 0 || degree % 2 == 1) {
    out.verdict = Reduction::not_minimum;
    double r = kDescentReach * rho;
    for (int s = 0; s < kDescentHalvings && !out.has_descent; ++s, r *= 0.5) {
      std::array<double, kMaxVariables> y{};
      for (int i = 0; i < a; ++i) y[i] = z[i] + r * bound.argmin[i];
      if (lower_at(q, z, y.data())) {
        out.has_descent = true;
        out.descent = y;
      }
    }
  }
  return out;
}

// The curve of critical points along the null direction w, P the others, to t^order.
Curve curve_along(const ExactPolynomial& q, const double* z, const Certificate& c, const bool* null, const double* w,
                  int order = kSeriesOrder) {
  Curve curve;
  curve.a = q.a;
  curve.order = order;
  for (int i = 0; i < q.a; ++i) {
    curve.z[i] = z[i];
    curve.w[i] = w[i];
  }
  for (int k = 0; k < q.a; ++k) {
    if (null[k]) continue;
    for (int i = 0; i < q.a; ++i) curve.vp[curve.positives][i] = c.eigenvectors[3 * i + k];
    curve.lambda[curve.positives++] = c.eigenvalues[k];
  }
  curve.solve(q);
  return curve;
}

// The rays' series are formed to this order: the forms judged are of degree
// kMaxDegree at most, and the terms beyond enter only the allowance for a move
// of the centre, times the third and higher powers of its uncertainty.
constexpr int kTwoNullOrder = kMaxDegree + 2;

// Two null directions n1, n2 beside a positive one. Along each ray n1 + s n2
// the curve's series is the reduced polynomial g(y1, y2) on that ray, so the
// coefficient of t^j at kBinaryNodes values of s interpolates g's form of
// degree j, g_j(1, s); the lowest significant form is judged on the circle.
Reduction reduce_two_null(const ExactPolynomial& q, const double* z, const Certificate& c, double rho) {
  Reduction out;
  const int a = q.a;
  bool null[kMaxVariables] = {};
  int n1 = -1, n2 = -1;
  for (int k = 0; k < a; ++k)
    if (std::fabs(c.eigenvalues[k]) <= c.curvature_tolerance) {
      null[k] = true;
      (n1 < 0 ? n1 : n2) = k;
    }
  constexpr int kNodes = kMaxDegree + 1;
  double s_at[kNodes], coef[kNodes][kTerms];
  Series along[kNodes];
  for (int i = 0; i < kNodes; ++i) {
    s_at[i] = std::cos(3.14159265358979323846 * (2 * i + 1) / (2 * kNodes));  // Chebyshev nodes
    double w[kMaxVariables] = {};
    for (int r = 0; r < a; ++r) w[r] = c.eigenvectors[3 * r + n1] + s_at[i] * c.eigenvectors[3 * r + n2];
    along[i] = curve_along(q, z, c, null, w, kTwoNullOrder).f;
    for (int j = 0; j < kTerms; ++j) coef[i][j] = along[i].v[j];
  }
  // The point is stationary only to within the gradient tolerance, so on the
  // null plane its centre is known only to the radius where the reduced
  // polynomial's gradient reaches that tolerance (there is no curve to move
  // along onto it, as with one null direction): the terms a move of the
  // centre by that much could make are not significant. Otherwise a point a
  // rounding away from a degenerate minimum shows a slope, an odd order.
  double delta = kRoundingMultiple * kDoubleEpsilon * rho, resolved = HUGE_VAL;
  for (int i = 0; i < kNodes; ++i)
    for (int j = 2; j < kTerms; ++j)
      if (along[i].v[j] != 0)
        resolved = std::fmin(resolved, radius_of_slope(c.gradient_tolerance, j, along[i].v[j]));
  if (std::isfinite(resolved)) delta = std::fmax(delta, resolved);
  double tol[kNodes][kTerms];
  for (int i = 0; i < kNodes; ++i)
    for (int j = 0; j < kTerms; ++j) tol[i][j] = coefficient_tolerance(along[i], j, delta);
  int order = 0;
  for (int j = 1; j <= kMaxDegree && order == 0; ++j)
    for (int i = 0; i < kNodes; ++i)
      if (std::fabs(coef[i][j]) > tol[i][j]) order = j;
  if (order == 0) return out;  // undecided: flat to degree 6 along every ray
  out.order = order;
  // g_order(1, s) = sum_k b_k s^k through the nodes (Newton's divided differences).
  double b[kNodes];
  for (int i = 0; i < kNodes; ++i) b[i] = coef[i][order];
  for (int k = 1; k < kNodes; ++k)
    for (int i = kNodes - 1; i >= k; --i) b[i] = (b[i] - b[i - 1]) / (s_at[i] - s_at[i - k]);
  double mono[kNodes] = {};  // expanded to powers of s
  for (int k = kNodes - 1; k >= 0; --k) {
    for (int m = kNodes - 1; m >= 1; --m) mono[m] = mono[m - 1] - s_at[k] * mono[m];
    mono[0] = -s_at[k] * mono[0];
    mono[0] += b[k];
  }
  ExactPolynomial form;
  form.a = 2;
  form.n = order;
  for (int k = 0; k <= order; ++k) form.c[monomial_index(2, order - k, k, 0)] = mono[k];
  const FormBound bound = form_sphere_bound(form, order, true);  // two variables: the sign exactly
  if (!bound.valid || bound.sign == 0) return out;
  if (bound.sign > 0 && order % 2 == 0) {
    out.verdict = Reduction::minimum;
    return out;
  }
  out.verdict = Reduction::not_minimum;
  double w[kMaxVariables] = {};
  for (int r = 0; r < a; ++r)
    w[r] = bound.argmin[0] * c.eigenvectors[3 * r + n1] + bound.argmin[1] * c.eigenvectors[3 * r + n2];
  const Curve curve = curve_along(q, z, c, null, w);
  out.has_descent = descent_on(q, curve, z, 1.0, rho, out.descent);
  return out;
}

}  // namespace

Reduction reduce_degenerate(const ExactPolynomial& q, const double* z, const Certificate& c, double rho,
                            double& shift, bool may_recentre) {
  const int a = q.a;
  int nulls = 0, null_index = -1;
  for (int k = 0; k < a; ++k)
    if (std::fabs(c.eigenvalues[k]) <= c.curvature_tolerance) {
      ++nulls;
      null_index = k;
    }
  if (nulls == a) return reduce_all_null(q, z, rho, c.gradient_tolerance);
  if (nulls == 2) return reduce_two_null(q, z, c, rho);

  Reduction out;
  Curve curve;
  curve.a = a;
  for (int i = 0; i < a; ++i) {
    curve.z[i] = z[i];
    curve.w[i] = c.eigenvectors[3 * i + null_index];
  }
  for (int k = 0; k < a; ++k) {
    if (k == null_index) continue;
    for (int i = 0; i < a; ++i) curve.vp[curve.positives][i] = c.eigenvectors[3 * i + k];
    curve.lambda[curve.positives++] = c.eigenvalues[k];
  }
  curve.solve(q);

  // A point off the critical point along the curve is moved onto it first,
  // while each move at least halves the last; where rounding keeps it from
  // settling, the critical point is known only to within the last move.
  double delta = std::fmax(kRoundingMultiple * kDoubleEpsilon * rho, unresolved_radius(curve.f));
  const double t = nearest_critical(curve.f, kRecentreReach * rho);
  if (std::fabs(t) > delta && std::fabs(t) <= kRecentreReach * rho) {
    const auto y = curve.at(t);
    const ValueChange change = value_change(q, z, y.data());
    if (may_recentre && (shift == 0 || std::fabs(t) < 0.5 * shift) && change.value <= change.bound) {
      shift = std::fabs(t);
      out.recentre = true;
      out.centre = y;
      return out;
    }
    delta = std::fmax(delta, kShiftMargin * std::fabs(t));
  }
  out.order = lowest_order(curve.f, delta);
  if (out.order == 0) {
    out.verdict = Reduction::not_isolated;
    return out;
  }
  const double lead = curve.f.v[out.order];
  if (out.order % 2 == 0 && lead > 0) {
    out.verdict = Reduction::minimum;
    return out;
  }
  out.verdict = Reduction::not_minimum;
  out.unbounded = curve_unbounded(q, curve, out.direction);
  const double sign = out.order % 2 == 1 ? (lead > 0 ? -1.0 : 1.0) : 1.0;
  out.has_descent = descent_on(q, curve, z, sign, rho, out.descent) ||
                    (out.order % 2 == 0 && descent_on(q, curve, z, -sign, rho, out.descent));
  return out;
}

}  // namespace dfp::certify_detail
