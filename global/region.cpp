// The leading form on the unit sphere and the radius of the ball that holds
// every minimiser (the bound is derived in global.h).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <dfp/certify.h>
#include <dfp/global.h>
#include "certify/sphere.h"

namespace dfp {

using sphere::dot;
using sphere::normalised;
using sphere::tangents;
namespace {

// The monomial exponents of a layout, in its order (objective.h's table).
struct Exponents {
  int count = 0;
  std::array<std::array<int, 3>, kMaxLayoutLength> e{};
};

Exponents exponents_of(int n, int a) {
  Exponents x;
  x.count = layout_length(n, a);
  for (int k = 0; k < x.count; ++k) x.e[k] = layout_monomial(a, k).e;
  return x;
}

// Newton iterations on the sphere, and halvings of a step that does not lower Fn.
// Refinements start from samples at least this far apart (radians, roughly).
constexpr double kSeparation = 0.2;
// Doublings and halvings that bracket a radius.
constexpr int kBracketSteps = 2100;
constexpr int kBisections = 200;
constexpr int kRadialBisections = 24;
// The sweep over the samples only ranks them: 1/256 relative is enough.
constexpr int kRankingBisections = 8;
// Seeds are looked for among this many lowest values before the rest is sorted.
constexpr int kSeedHead = 256;
// The pattern search for the widest radial bound: first and last angular step.
constexpr double kPatternStep = 0.05;
constexpr double kPatternFinest = 1e-6;

// The largest |u^al| on the unit sphere: prod (al_i/d)^(al_i/2).
double monomial_sphere_bound(const std::array<int, 3>& e) {
  const int d = e[0] + e[1] + e[2];
  double b = 1;
  for (int i = 0; i < 3; ++i)
    if (e[i] > 0) b *= std::pow(double(e[i]) / d, 0.5 * e[i]);
  return b;
}


// Fd(u) for d = 0..n at a point of the sphere.
std::array<double, kMaxDegree + 1> forms_at(const ExactPolynomial& p, const Exponents& x,
                                            const std::array<double, 3>& u) {
  double pw[3][kMaxDegree + 1];
  for (int i = 0; i < 3; ++i) {
    pw[i][0] = 1;
    for (int k = 1; k <= p.n; ++k) pw[i][k] = pw[i][k - 1] * u[i];
  }
  std::array<double, kMaxDegree + 1> v{};
  for (int k = 0; k < x.count; ++k) {
    const auto& e = x.e[k];
    v[e[0] + e[1] + e[2]] += p.c[k] * pw[0][e[0]] * pw[1][e[1]] * pw[2][e[2]];
  }
  return v;
}



std::vector<std::array<double, 3>> sphere_samples(int a) {
  std::vector<std::array<double, 3>> s;
  if (a == 2) {
    for (int k = 0; k < kCircleSamples; ++k) {
      const double th = 2 * std::numbers::pi * k / kCircleSamples;
      s.push_back({std::cos(th), std::sin(th), 0});
    }
  } else {
    const double golden = std::numbers::pi * (3 - std::sqrt(5.0));
    for (int k = 0; k < kSphereSamples; ++k) {
      const double z = 1 - (2.0 * k + 1) / kSphereSamples, r = std::sqrt(1 - z * z);
      s.push_back({r * std::cos(golden * k), r * std::sin(golden * k), z});
    }
  }
  return s;
}

// The smallest r > 0 where gap(r) > 0, for gap(r) / r^k increasing in r;
// NaN when no r up to 2^kBracketSteps has it.
template <class Gap>
double first_positive(Gap gap) {
  double lo = 0, hi = 1;
  int steps = 0;
  while (!(gap(hi) > 0)) {
    lo = hi;
    hi *= 2;
    if (++steps > kBracketSteps || !std::isfinite(hi)) return std::nan("");
  }
  for (int i = 0; i < kBisections && hi - lo > 1e-15 * hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    (gap(mid) > 0 ? hi : lo) = mid;
  }
  return hi;
}


// The radius beyond which the radial derivative sum_d d Fd(u) r^(d-1) along
// the unit direction u is positive: the positive root of
// n Fn(u) r^(n-1) = sum_{d<n} d |Fd(u)| r^(d-1); NaN where Fn(u) <= 0.
double radial_bound(const std::array<double, kMaxDegree + 1>& f, int degree, int bisections = kRadialBisections) {
  if (!(f[degree] > 0)) return std::nan("");
  auto gap = [&](double r) {  // divided by r^(n-1), by Horner in 1/r
    const double w = 1 / r;
    double s = 0;
    for (int d = 1; d < degree; ++d) s = (s + d * std::fabs(f[d])) * w;
    return degree * f[degree] - s;
  };
  double lo = 0, hi = 1;
  while (!(gap(hi) > 0)) {
    lo = hi;
    hi *= 2;
    if (!std::isfinite(hi)) return std::nan("");
  }
  for (int i = 0; i < bisections; ++i) {
    const double mid = 0.5 * (lo + hi);
    (gap(mid) > 0 ? hi : lo) = mid;
  }
  return hi;
}

// The lowest values (pairs of value and sample index) whose samples lie at
// least kSeparation apart, at most kSphereRefinements of them: the seeds of
// refinements. Sorts only the head of the list while that suffices.
std::vector<std::array<double, 3>> separated_seeds(std::vector<std::pair<double, int>> order,
                                                   const std::vector<std::array<double, 3>>& samples) {
  std::vector<std::array<double, 3>> seeds;
  const std::size_t head = std::min(order.size(), std::size_t(kSeedHead));
  std::partial_sort(order.begin(), order.begin() + head, order.end());
  for (std::size_t i = 0; i < order.size() && int(seeds.size()) < kSphereRefinements; ++i) {
    if (i == head) std::sort(order.begin() + head, order.end());
    const int k = order[i].second;
    bool apart = true;
    for (const auto& s : seeds) apart = apart && dot(s, samples[k]) < std::cos(kSeparation);
    if (apart) seeds.push_back(samples[k]);
  }
  return seeds;
}

// The largest radial bound over the sphere: over the samples, then by a
// pattern search on the sphere from the largest well-separated ones.
double sampled_stationary_radius(const ExactPolynomial& p, const Exponents& x, int degree, int a,
                                 const std::vector<std::array<double, 3>>& samples,
                                 const std::vector<std::array<double, kMaxDegree + 1>>& forms) {
  std::vector<std::pair<double, int>> order;
  order.reserve(samples.size());
  for (int k = 0; k < int(samples.size()); ++k) {
    const double r = radial_bound(forms[k], degree, kRankingBisections);
    if (!std::isfinite(r)) return r;
    order.push_back({-r, k});
  }
  double widest = 0;
  for (auto u : separated_seeds(std::move(order), samples)) {
    double best = radial_bound(forms_at(p, x, u), degree);
    for (double h = kPatternStep; h > kPatternFinest;) {
      const auto t = tangents(u, a);
      bool moved = false;
      for (int i = 0; i < a - 1 && !moved; ++i)
        for (double sign : {1.0, -1.0}) {
          std::array<double, 3> w = u;
          for (int q = 0; q < 3; ++q) w[q] += sign * h * t[i][q];
          w = normalised(w);
          const double r = radial_bound(forms_at(p, x, w), degree);
          if (!std::isfinite(r)) return r;
          if (r > best) {
            best = r;
            u = w;
            moved = true;
            break;
          }
        }
      if (!moved) h *= 0.5;
    }
    widest = std::max(widest, best);
  }
  return widest;
}

// Every positive root of sum_k q[k] r^k (q[top] > 0) lies below Cauchy's
// bound, the positive root of q[top] r^top = sum_{k < top, q[k] < 0} |q[k]| r^k:
// past it the top term outweighs every negative one. Divided by r^top the gap
// rises with r, so the first r where it is positive is that root.
double cauchy_bound(const double* q, int top) {
  auto gap = [&](double r) {
    const double w = 1 / r;
    double s = 0;  // sum |q[k]| r^(k - top) over the negative q[k], by Horner in 1/r
    for (int k = 0; k < top; ++k) s = (s + (q[k] < 0 ? -q[k] : 0.0)) * w;
    return q[top] - s;
  };
  bool any = false;
  for (int k = 0; k < top; ++k) any = any || q[k] < 0;
  return any ? first_positive(gap) : 0.0;
}

// max over r >= 0 of -(sum_k q[k] r^k), q[top] > 0: at most that of
// sum_{q[k] < 0} |q[k]| r^k - q[top] r^top, which rises to its one peak.
double lowest_fall(const double* q, int top) {
  auto lower = [&](double r, bool derivative) {
    double s = 0;
    for (int k = 1; k < top; ++k)
      if (q[k] < 0) s += derivative ? -k * q[k] * std::pow(r, k - 1) : -q[k] * std::pow(r, k);
    return s;
  };
  const double peak = first_positive([&](double r) { return top * q[top] * std::pow(r, top - 1) - lower(r, true); });
  const double fall = std::isfinite(peak) ? lower(peak, false) - q[top] * std::pow(peak, top) : 0.0;
  return std::max(0.0, fall) + std::max(0.0, -q[0]);
}

}  // namespace

void coordinate_box(const ExactPolynomial& p, GlobalRegion& region) {
  // At a stationary point 0 = sum_i x_i dF/dx_i = sum_alpha |alpha| c_alpha x^alpha.
  // A mixed monomial obeys, by weighted AM-GM in the units u,
  //   |x^alpha| <= u^alpha sum_i (alpha_i / |alpha|) (|x_i| / u_i)^|alpha|,
  // so 0 >= sum_i Q_i(x_i), Q_i the pure terms of x_i times their degree less
  // alpha_i |c_alpha| u^alpha / u_i^|alpha| |x_i|^|alpha| for every mixed alpha.
  // Each Q_i(0) = 0; when its top power is positive on both sides, Q_i >= -G_i,
  // so Q_i(x_i) <= sum_{j != i} G_j bounds |x_i| (Cauchy's root bound).
  const int a = p.a, len = layout_length(p.n, a);
  const auto unit = balanced_units(p);
  double q[kMaxVariables][2][kMaxDegree + 1] = {};
  for (int k = 1; k < len; ++k) {
    const double c = p.c[k];
    if (c == 0) continue;
    const Monomial& m = layout_monomial(a, k);
    int vars = 0, only = 0;
    for (int i = 0; i < a; ++i)
      if (m.e[i] > 0) {
        ++vars;
        only = i;
      }
    if (vars == 1) {
      for (int side = 0; side < 2; ++side)
        q[only][side][m.degree] += m.degree * c * (side == 1 && m.degree % 2 == 1 ? -1.0 : 1.0);
      continue;
    }
    double weight = std::fabs(c);
    for (int i = 0; i < a; ++i) weight *= std::pow(unit[i], m.e[i]);
    for (int i = 0; i < a; ++i) {
      if (m.e[i] == 0) continue;
      const double w = m.e[i] * weight / std::pow(unit[i], m.degree);
      for (int side = 0; side < 2; ++side) q[i][side][m.degree] -= w;
    }
  }
  int top[kMaxVariables][2] = {};
  double fall[kMaxVariables] = {};
  for (int i = 0; i < a; ++i)
    for (int side = 0; side < 2; ++side) {
      int t = p.n;
      while (t > 0 && q[i][side][t] == 0) --t;
      if (t == 0 || !(q[i][side][t] > 0)) return;  // x_i is not bounded this way
      top[i][side] = t;
      fall[i] = std::max(fall[i], lowest_fall(q[i][side], t));
    }
  double total = 0;
  for (int i = 0; i < a; ++i) total += fall[i];
  for (int i = 0; i < a; ++i) {
    double r = 0;
    for (int side = 0; side < 2; ++side) {
      double shifted[kMaxDegree + 1];
      for (int k = 0; k <= p.n; ++k) shifted[k] = q[i][side][k];
      shifted[0] -= total - fall[i];
      r = std::max(r, cauchy_bound(shifted, top[i][side]));
    }
    if (!std::isfinite(r)) return;
    region.coordinate_bound[i] = std::max(r, kSmallestBound);
  }
  region.box_proven = true;
}

GlobalRegion leading_form_region(const double* c, int n, int a) {
  GlobalRegion region;
  if (c == nullptr || !layout_supported(n, a)) return region;
  const int count = layout_length(n, a);
  for (int k = 0; k < count; ++k)
    if (!std::isfinite(c[k])) return region;
  const ExactPolynomial p = exact_of(c, n, a);
  const Exponents ex = exponents_of(n, a);
  int degree = 0;
  for (int k = 0; k < count; ++k) {
    const auto& e = ex.e[k];
    if (p.c[k] != 0) degree = std::max(degree, e[0] + e[1] + e[2]);
  }
  region.degree = degree;
  if (degree == 0) return region;

  ExactPolynomial form = p;
  double form_scale = 0;
  for (int k = 0; k < count; ++k) {
    const auto& e = ex.e[k];
    const int d = e[0] + e[1] + e[2];
    const double b = std::fabs(p.c[k]) * monomial_sphere_bound(e);
    if (d == degree) {
      form_scale += b;
    } else {
      form.c[k] = 0;
      if (d >= 1) region.bounds[d] += b;
    }
  }

  // The least value of the leading form on the sphere: certify's proven bound.
  const auto samples = sphere_samples(a);
  std::vector<std::array<double, kMaxDegree + 1>> forms(samples.size());
  for (int k = 0; k < int(samples.size()); ++k) forms[k] = forms_at(p, ex, samples[k]);
  const FormBound bound = leading_form_bound(p);
  const double best = bound.sign < 0 ? bound.upper : bound.lower;
  std::array<double, 3> argmin = bound.argmin;
  (void)form;
  (void)form_scale;
  region.leading_minimum = best;
  for (int i = 0; i < a; ++i) region.leading_argmin[i] = argmin[i];
  region.leading_positive = bound.sign > 0;
  region.leading_negative = bound.sign < 0;
  coordinate_box(p, region);
  if (!region.leading_positive) return region;

  // G = max over r of q(r) = sum Bd r^d - m r^n: q'(r) / r^(n-1) falls with r,
  // so q rises to its one stationary point and falls after it.
  const double m = best;
  const auto& B = region.bounds;
  auto lower_sum = [&](double r, bool derivative) {
    double s = 0;
    for (int d = 1; d < degree; ++d)
      s += derivative ? d * B[d] * std::pow(r, d - 1) : B[d] * std::pow(r, d);
    return s;
  };
  bool any_lower = false;
  for (int d = 1; d < degree; ++d) any_lower = any_lower || B[d] > 0;
  if (!any_lower) {  // F = F(0) + Fn: the origin is the only stationary point
    region.lower_bound = c[0];
    region.radius = 1;
    region.search_radius = 1;
    region.kind = RegionKind::ball;
    return region;
  }
  const double peak = first_positive([&](double r) { return degree * m * std::pow(r, degree - 1) - lower_sum(r, true); });
  const double G = std::isfinite(peak) ? std::max(0.0, lower_sum(peak, false) - m * std::pow(peak, degree)) : 0.0;
  region.lower_bound = c[0] - G;
  region.radius = first_positive([&](double r) { return m * std::pow(r, degree) - lower_sum(r, false) - G; });
  if (std::isfinite(region.radius) && region.radius > 0) region.kind = RegionKind::ball;
  const double sampled = sampled_stationary_radius(p, ex, degree, a, samples, forms);
  region.search_radius = std::isfinite(sampled) && sampled > 0
                             ? std::min(region.radius, kSearchRadiusMargin * sampled)
                             : region.radius;
  return region;
}

}  // namespace dfp
