// Accuracy statistics of gorn on seeded random polynomials of degree 2..5.
//
// Run (from the source tree; a Release build gives meaningful times):
//   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build --target roots_quality && build/bench/roots_quality
//
// Optional arguments: cases per family and degree (default 5000), seed
// (default 20240601), and "show" to print every separated case that fails.
//
// Each case is a monic polynomial with float coefficients. The reference roots
// are the roots of exactly those float coefficients, found independently in
// long double by the Aberth-Ehrlich iteration with Newton polishing; for the
// families built from known roots the program also reports how far the
// reference lies from the roots the case was built from (float rounding of the
// coefficients moves them). Per family it reports:
//   - ok: fraction of cases whose every root (one to one) is within
//     1e-3 * max(1, |r|) of a reference root r;
//   - sep ok: the same over the cases whose roots are simple and pairwise
//     separated by at least 1e-2 * max(|ri|, |rj|) (target >= 99%); "sep n"
//     counts them. A case built from known roots is classified by those,
//     a case of random coefficients by its reference roots;
//   - bwd: the largest backward error |p(z)| / sum |a_i| |z|^(m-i);
//   - bound: calls whose result was 0 (a factor search ended at its bound);
//   - rev: calls that ended reversed (result -1);
//   - nonfinite: calls that wrote an infinite or not-a-number root or factor;
//   - time: mean and largest time per call.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <dfp/platform.h>
#include <dfp/roots.h>

namespace {

using Real = long double;
using Complex = std::complex<Real>;
constexpr Real kPi = 3.141592653589793238462643383279502884L;

// ---------------------------------------------------------------------------
// Reference: Aberth-Ehrlich in long double on the descending coefficients.

Complex eval(const std::vector<Real>& a, Complex z, Complex* derivative) {
  Complex p = a[0];
  Complex d = 0;
  for (std::size_t i = 1; i < a.size(); ++i) {
    d = d * z + p;
    p = p * z + a[i];
  }
  if (derivative) *derivative = d;
  return p;
}

std::vector<Complex> reference_roots(const std::vector<float>& coef) {
  const int m = static_cast<int>(coef.size()) - 1;
  std::vector<Real> a(coef.begin(), coef.end());
  for (Real& v : a) v /= Real(coef[0]);
  std::vector<Complex> z;
  // Zero roots are exact; take them out first.
  int n = m;
  while (n > 0 && a[n] == 0) {
    z.push_back(0);
    --n;
  }
  a.resize(n + 1);
  if (n == 0) return z;

  // Start on a circle of the geometric-mean radius, off the real axis.
  const Real radius = std::pow(std::fabs(a[n]), Real(1) / n);
  std::vector<Complex> w(n);
  for (int k = 0; k < n; ++k) w[k] = std::polar(radius, 2 * kPi * k / n + 0.4L);
  for (int iter = 0; iter < 1000; ++iter) {
    Real change = 0;
    for (int k = 0; k < n; ++k) {
      Complex d;
      const Complex p = eval(a, w[k], &d);
      if (p == Complex(0)) continue;
      const Complex ratio = p / d;
      Complex sum = 0;
      for (int j = 0; j < n; ++j)
        if (j != k) sum += Real(1) / (w[k] - w[j]);
      const Complex step = ratio / (Real(1) - ratio * sum);
      w[k] -= step;
      change = std::max(change, std::abs(step) / std::max(Real(1e-300L), std::abs(w[k])));
    }
    if (change < 1e-17L) break;
  }
  // Newton polish on the full polynomial.
  for (Complex& r : w) {
    for (int i = 0; i < 5; ++i) {
      Complex d;
      const Complex p = eval(a, r, &d);
      if (d == Complex(0)) break;
      const Complex next = r - p / d;
      if (!(std::abs(eval(a, next, nullptr)) < std::abs(p))) break;
      r = next;
    }
  }
  z.insert(z.end(), w.begin(), w.end());
  return z;
}

// ---------------------------------------------------------------------------
// Measures

// Largest of |z_i - r_pi(i)| / (1e-3 max(1, |r|)) under the best one-to-one
// matching pi; <= 1 means every root is within the accuracy bound.
Real matched_error(const std::vector<Complex>& z, const std::vector<Complex>& r) {
  std::vector<int> perm(r.size());
  std::iota(perm.begin(), perm.end(), 0);
  Real best = INFINITY;
  do {
    Real worst = 0;
    for (std::size_t i = 0; i < z.size(); ++i) {
      const Complex ref = r[perm[i]];
      worst = std::max(worst, std::abs(z[i] - ref) / (1e-3L * std::max(Real(1), std::abs(ref))));
      if (!(worst < best)) break;
    }
    best = std::min(best, worst);
  } while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

Real backward_error(const std::vector<float>& coef, Complex z) {
  Complex p = 0;
  Real scale = 0;
  const Real az = std::abs(z);
  for (float c : coef) {
    p = p * z + Real(c);
    scale = scale * az + std::fabs(Real(c));
  }
  return scale == 0 ? 0 : std::abs(p) / scale;
}

bool separated(const std::vector<Complex>& r, Real relative) {
  for (std::size_t i = 0; i < r.size(); ++i)
    for (std::size_t j = i + 1; j < r.size(); ++j)
      if (!(std::abs(r[i] - r[j]) >= relative * std::max(std::abs(r[i]), std::abs(r[j])))) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Families

struct Case {
  std::vector<float> coef;      // descending, monic
  std::vector<Complex> known;   // the roots it was built from (empty if none)
};

using Rng = std::mt19937_64;

Real uniform(Rng& g, Real lo, Real hi) { return std::uniform_real_distribution<Real>(lo, hi)(g); }
Real log_uniform(Rng& g, Real lo, Real hi) { return std::exp(uniform(g, std::log(lo), std::log(hi))); }
Real random_sign(Rng& g) { return std::bernoulli_distribution(0.5)(g) ? 1 : -1; }

Case from_roots(const std::vector<Complex>& roots) {
  std::vector<Complex> c{1};
  for (Complex r : roots) {
    std::vector<Complex> next(c.size() + 1, 0);
    for (std::size_t i = 0; i < c.size(); ++i) {
      next[i] += c[i];
      next[i + 1] -= c[i] * r;
    }
    c = next;
  }
  Case out;
  for (Complex v : c) out.coef.push_back(float(v.real()));
  out.known = roots;
  return out;
}

// Appends a conjugate pair of modulus rho when two places remain, else a real root.
void add_pair_or_real(Rng& g, std::vector<Complex>& roots, int m, Real rho) {
  if (int(roots.size()) + 2 <= m) {
    const Real angle = uniform(g, 0.05L, kPi - 0.05L);
    roots.push_back(std::polar(rho, angle));
    roots.push_back(std::polar(rho, -angle));
  } else {
    roots.push_back(random_sign(g) * rho);
  }
}

Case random_coefficients(Rng& g, int m) {
  Case c;
  c.coef.push_back(1.0f);
  for (int i = 1; i <= m; ++i) c.coef.push_back(float(uniform(g, -10, 10)));
  return c;
}

Case separated_real(Rng& g, int m) {
  for (;;) {
    std::vector<Complex> r;
    for (int i = 0; i < m; ++i) r.push_back(uniform(g, -10, 10));
    bool ok = true;
    for (int i = 0; i < m && ok; ++i)
      for (int j = i + 1; j < m && ok; ++j)
        ok = std::abs(r[i] - r[j]) >= 0.1L * std::max({Real(1), std::abs(r[i]), std::abs(r[j])});
    if (ok) return from_roots(r);
  }
}

// Two or three roots within a relative spread of 1e-4..1e-2 of one centre.
Case clustered(Rng& g, int m) {
  std::vector<Complex> r;
  const Real centre = random_sign(g) * uniform(g, 0.2L, 5);
  const int size = std::min(m, std::uniform_int_distribution<int>(2, 3)(g));
  const Real spread = log_uniform(g, 1e-4L, 1e-2L);
  for (int i = 0; i < size; ++i) r.push_back(centre * (1 + spread * (i - (size - 1) / Real(2))));
  while (int(r.size()) < m) add_pair_or_real(g, r, m, uniform(g, 0.2L, 5));
  return from_roots(r);
}

Case double_root(Rng& g, int m) {
  std::vector<Complex> r;
  const Real root = random_sign(g) * uniform(g, 0.2L, 5);
  r.push_back(root);
  r.push_back(root);
  while (int(r.size()) < m) add_pair_or_real(g, r, m, random_sign(g) * uniform(g, 0.2L, 5));
  return from_roots(r);
}

Case real_and_complex(Rng& g, int m) {
  std::vector<Complex> r;
  while (int(r.size()) < m) {
    if (std::bernoulli_distribution(0.5)(g))
      add_pair_or_real(g, r, m, uniform(g, 0.3L, 5));
    else
      r.push_back(random_sign(g) * uniform(g, 0.3L, 5));
  }
  return from_roots(r);
}

Case wide_spread(Rng& g, int m) {
  std::vector<Complex> r;
  while (int(r.size()) < m) {
    const Real rho = log_uniform(g, 1e-2L, 1e2L);
    if (std::bernoulli_distribution(0.3)(g))
      add_pair_or_real(g, r, m, rho);
    else
      r.push_back(random_sign(g) * rho);
  }
  return from_roots(r);
}

struct Family {
  const char* name;
  Case (*make)(Rng&, int);
};

constexpr Family kFamilies[] = {
    {"random coefficients", random_coefficients},
    {"separated real roots", separated_real},
    {"clustered roots", clustered},
    {"double roots", double_root},
    {"real and complex", real_and_complex},
    {"spread 1e-2..1e2", wide_spread},
};

struct Stats {
  long cases = 0, ok = 0, sep_cases = 0, sep_ok = 0, bound = 0, reversed = 0, nonfinite = 0;
  Real worst_bwd = 0, worst_known = 0;
  double seconds = 0, worst_call = 0;
  void add(const Stats& s) {
    cases += s.cases;
    ok += s.ok;
    sep_cases += s.sep_cases;
    sep_ok += s.sep_ok;
    bound += s.bound;
    reversed += s.reversed;
    nonfinite += s.nonfinite;
    worst_bwd = std::max(worst_bwd, s.worst_bwd);
    worst_known = std::max(worst_known, s.worst_known);
    seconds += s.seconds;
    worst_call = std::max(worst_call, s.worst_call);
  }
};

bool show_failures = false;
const char* current_family = "";

Stats run_case(const Case& c) {
  const int m = static_cast<int>(c.coef.size()) - 1;
  std::array<float, 40> roots;
  std::array<float, 40> T;
  roots.fill(0.0f);
  T.fill(0.0f);

  const auto start = std::chrono::steady_clock::now();
  const int result = dfp::gorn(c.coef.data(), roots.data(), T.data(), m);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Stats s;
  s.cases = 1;
  s.seconds = seconds;
  s.worst_call = seconds;
  s.bound = result == 0;
  s.reversed = result == -1;
  bool finite = true;
  for (int i = 0; i < 2 * m; ++i) finite = finite && std::isfinite(roots[i]);
  for (int i = 0; i < 3 * ((m + 1) / 2); ++i) finite = finite && std::isfinite(T[i]);
  s.nonfinite = !finite;

  std::vector<Complex> z;
  for (int i = 0; i < m; ++i) z.emplace_back(roots[2 * i], roots[2 * i + 1]);
  const std::vector<Complex> ref = reference_roots(c.coef);
  const bool good = finite && matched_error(z, ref) <= 1;
  s.ok = good;
  // A case built from known roots is classified by those roots (float
  // rounding of the coefficients can split a cluster into roots that look
  // separated but are as ill-conditioned as the cluster); the others by the
  // reference roots.
  if (separated(c.known.empty() ? ref : c.known, 1e-2L)) {
    s.sep_cases = 1;
    s.sep_ok = good;
    if (!good && show_failures) {
      std::printf("  fail in %s (result %d):", current_family, result);
      for (float v : c.coef) std::printf(" %.9g", double(v));
      std::printf("\n    got:");
      for (Complex v : z) std::printf(" (%.7Lg, %.7Lg)", v.real(), v.imag());
      std::printf("\n    ref:");
      for (Complex v : ref) std::printf(" (%.7Lg, %.7Lg)", v.real(), v.imag());
      std::printf("\n");
    }
  }
  for (Complex r : z) s.worst_bwd = std::max(s.worst_bwd, finite ? backward_error(c.coef, r) : Real(INFINITY));
  if (!c.known.empty()) {
    // How far the reference lies from the roots the case was built from,
    // in units of 1e-3 max(1, |r|).
    s.worst_known = matched_error(ref, c.known);
  }
  return s;
}

void print_row(const char* name, const Stats& s) {
  char sep[16] = "        -";
  if (s.sep_cases) std::snprintf(sep, sizeof sep, "%8.3f%%", 100.0 * s.sep_ok / s.sep_cases);
  std::printf("%-22s %7ld %8.3f%% %9s %7ld %9.2Le %6ld %5ld %5ld %8.2f %8.2f\n", name, s.cases,
              100.0 * s.ok / s.cases, sep, s.sep_cases, s.worst_bwd, s.bound, s.reversed, s.nonfinite,
              1e6 * s.seconds / s.cases, 1e6 * s.worst_call);
}

}  // namespace

int main(int argc, char** argv) {
  const long per_degree = argc > 1 ? std::atol(argv[1]) : 5000;
  const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20240601UL;
  show_failures = argc > 3 && std::string(argv[3]) == "show";
  dfp::set_trace_writer(nullptr, nullptr);

  std::printf("gorn on monic float polynomials of degree 2..5, %ld cases per family and degree, seed %lu\n",
              per_degree, seed);
  std::printf("%-22s %7s %9s %9s %7s %9s %6s %5s %5s %8s %8s\n", "family", "cases", "ok", "sep ok", "sep n",
              "bwd max", "bound", "rev", "nan", "us/call", "us max");

  bool target_met = true;
  Stats all;
  std::vector<Real> known_gap;
  for (const Family& family : kFamilies) {
    Stats total;
    std::vector<Stats> by_degree;
    current_family = family.name;
    for (int m = 2; m <= 5; ++m) {
      Rng g(seed * 131 + static_cast<unsigned long>(&family - kFamilies) * 17 + m);
      Stats s;
      for (long i = 0; i < per_degree; ++i) s.add(run_case(family.make(g, m)));
      by_degree.push_back(s);
      total.add(s);
    }
    print_row(family.name, total);
    for (int m = 2; m <= 5; ++m) print_row(("  degree " + std::to_string(m)).c_str(), by_degree[m - 2]);
    known_gap.push_back(total.worst_known);
    if (total.sep_cases && 100.0 * total.sep_ok / total.sep_cases < 99.0) target_met = false;
    if (total.nonfinite) target_met = false;
    all.add(total);
  }
  print_row("all", all);

  std::printf("\nreference vs the roots the case was built from (largest, in units of 1e-3 max(1,|r|)):\n");
  for (std::size_t i = 1; i < known_gap.size(); ++i)
    std::printf("  %-22s %10.3Lg\n", kFamilies[i].name, known_gap[i]);
  std::printf("\ntargets (>= 99%% sep ok in every family, no non-finite result): %s\n",
              target_met ? "met" : "NOT met");
  return target_met ? 0 : 1;
}
