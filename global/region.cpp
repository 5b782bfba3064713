// The leading form on the unit sphere and the radius of the ball that holds
// every minimiser (the bound is derived in global.h).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <dfp/certify.h>
#include <dfp/global.h>

namespace dfp {
namespace {

// The monomial exponents of a layout, in its order.
struct Exponents {
  int count = 0;
  std::array<std::array<int, 3>, kMaxLayoutLength> e{};
};

Exponents exponents_of(int n, int a) {
  Exponents x;
  for (int d = 0; d <= n; ++d)
    for (int e0 = d; e0 >= 0; --e0)
      for (int e1 = d - e0; e1 >= 0; --e1) {
        const int e2 = d - e0 - e1;
        if (a == 2 && e2 != 0) continue;
        x.e[monomial_index(a, e0, e1, e2)] = {e0, e1, e2};
        ++x.count;
      }
  return x;
}

// Newton iterations on the sphere, and halvings of a step that does not lower Fn.
constexpr int kSphereIterations = 60;
constexpr int kHalvings = 40;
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

double dot(const std::array<double, 3>& u, const std::array<double, 3>& v) {
  return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

std::array<double, 3> normalised(std::array<double, 3> u) {
  const double r = std::sqrt(dot(u, u));
  for (double& x : u) x /= r;
  return u;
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

double form_at(const ExactPolynomial& form, const std::array<double, 3>& u) { return exact_value(form, u.data()); }

// Two unit vectors orthogonal to u (one for a = 2).
std::array<std::array<double, 3>, 2> tangents(const std::array<double, 3>& u, int a) {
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

// Newton's method for the minimum of the form on the sphere, in the tangent
// plane at u, with the Riemannian Hessian P H P - (u . g) P; the steepest
// tangent step when that is not positive definite; halved until Fn falls.
std::array<double, 3> refine_on_sphere(const ExactPolynomial& form, std::array<double, 3> u, double& value) {
  const int a = form.a;
  value = form_at(form, u);
  for (int it = 0; it < kSphereIterations; ++it) {
    const PointValues v = exact_values(form, u.data());
    const auto t = tangents(u, a);
    const int dims = a - 1;
    const std::array<double, 3> g{v.g[0], v.g[1], a == 3 ? v.g[2] : 0.0};
    const double ug = dot(u, g);
    double r[2] = {0, 0}, M[2][2] = {{0, 0}, {0, 0}};
    for (int i = 0; i < dims; ++i) {
      r[i] = dot(t[i], g);
      for (int j = 0; j < dims; ++j) {
        double s = 0;
        for (int p = 0; p < a; ++p)
          for (int q = 0; q < a; ++q) s += t[i][p] * v.h[a * p + q] * t[j][q];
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
    for (int h = 0; h < kHalvings && !lowered; ++h, scale *= 0.5) {
      std::array<double, 3> w = u;
      for (int i = 0; i < dims; ++i)
        for (int p = 0; p < a; ++p) w[p] += scale * step[i] * t[i][p];
      w = normalised(w);
      const double fw = form_at(form, w);
      if (fw < value) {
        u = w;
        value = fw;
        lowered = true;
      }
    }
    if (!lowered) break;
  }
  return u;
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

}  // namespace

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

  // The sample, then refinements from its lowest well-separated points.
  const auto samples = sphere_samples(a);
  std::vector<std::pair<double, int>> order;
  order.reserve(samples.size());
  std::vector<std::array<double, kMaxDegree + 1>> forms(samples.size());
  for (int k = 0; k < int(samples.size()); ++k) {
    forms[k] = forms_at(p, ex, samples[k]);
    order.push_back({forms[k][degree], k});
  }
  const auto seeds = separated_seeds(order, samples);
  double best = forms_at(p, ex, seeds.front())[degree];
  std::array<double, 3> argmin = seeds.front();
  for (const auto& s : seeds) {
    double value = 0;
    const auto u = refine_on_sphere(form, s, value);
    if (value < best) {
      best = value;
      argmin = u;
    }
  }
  region.leading_minimum = best;
  for (int i = 0; i < a; ++i) region.leading_argmin[i] = argmin[i];
  region.leading_positive = best > kLeadingTolerance * form_scale;
  region.leading_negative = best < -kLeadingTolerance * form_scale;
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
