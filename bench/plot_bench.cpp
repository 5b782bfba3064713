// The cost of a picture against the cost of the solve it illustrates.
//
// Run: cmake --build build --target plot_bench && ./build/bench/plot_bench
//      --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// The picture draws F as the caller would pass it: the coefficient vector
// evaluated in double. The target is a picture at most 20 solves.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include <dfp/driver.h>
#include <dfp/objective.h>
#include <dfp/platform.h>
#include <dfp/plot.h>

namespace {

// A polynomial of the layout, evaluated in double: a table of powers of each
// variable, then one product per monomial, summed in storage order.
class DoublePolynomial {
 public:
  DoublePolynomial(std::vector<float> coef, int n, int a) : coef_(std::move(coef)), a_(a) {
    for (int k = 0; k < dfp::layout_length(n, a); ++k) {
      const auto& e = dfp::layout_monomial(a, k).e;
      terms_.push_back({double(coef_[static_cast<std::size_t>(k)]), e[0], e[1], e[2]});
    }
  }
  double operator()(const double* x) const {
    double pw[3][dfp::kDegreeTableSize];
    for (int i = 0; i < 3; ++i) {
      const double xi = i < a_ ? x[i] : 0;
      pw[i][0] = 1;
      for (int e = 1; e < dfp::kDegreeTableSize; ++e) pw[i][e] = pw[i][e - 1] * xi;
    }
    double s = 0;
    for (const Term& t : terms_) s += t.c * pw[0][t.e0] * pw[1][t.e1] * pw[2][t.e2];
    return s;
  }
  const std::vector<float>& coef() const { return coef_; }

 private:
  struct Term {
    double c;
    int e0, e1, e2;
  };
  std::vector<float> coef_;
  int a_;
  std::vector<Term> terms_;
};

// Himmelblau's function (x0^2+x1-11)^2 + (x0+x1^2-7)^2, n = 4, a = 2.
DoublePolynomial himmelblau() { return {{170, -14, -22, -21, 0, -13, 0, 2, 2, 0, 1, 0, 0, 0, 1}, 4, 2}; }

// (x0-1)^4 + (x1+0.5)^2 (x1-1)^2 + x2^2 + x0 x1 + 0.5 x1 x2, n = 4, a = 3.
DoublePolynomial quartic3() {
  std::vector<float> c(dfp::layout_length(4, 3), 0.0f);
  auto set = [&](int e0, int e1, int e2, float v) { c[dfp::monomial_index(3, e0, e1, e2)] = v; };
  set(0, 0, 0, 1.25f);
  set(1, 0, 0, -4);
  set(0, 1, 0, 0.5f);
  set(2, 0, 0, 6);
  set(1, 1, 0, 1);
  set(0, 2, 0, -0.75f);
  set(0, 1, 1, 0.5f);
  set(0, 0, 2, 1);
  set(3, 0, 0, -4);
  set(0, 3, 0, -1);
  set(4, 0, 0, 1);
  set(0, 4, 0, 1);
  return {c, 4, 3};
}

dfp::PlotInput input_of(const DoublePolynomial& p, int a, std::vector<std::array<double, 3>> path) {
  dfp::PlotInput in;
  in.a = a;
  in.objective = [p](const double* x) { return p(x); };
  in.title = a == 2 ? "(x0^2+x1-11)^2+(x0+x1^2-7)^2" : "(x0-1)^4 + (x1+0.5)^2*(x1-1)^2 + x2^2 + x0*x1 + 0.5*x1*x2";
  for (const auto& x : path) in.path.push_back({x, p(x.data())});
  in.refined = path.back();
  in.classification = "strict minimum";
  return in;
}

void BM_PictureHimmelblau(benchmark::State& state) {
  const auto in = input_of(himmelblau(), 2, {{0, 0, 0}, {1.6, 2.5, 0}, {2.7, 2.3, 0}, {3.05, 1.95, 0}, {3, 2, 0}});
  std::string svg;
  for (auto _ : state) {
    dfp::render_svg(in, svg);
    benchmark::DoNotOptimize(svg.data());
  }
  state.counters["bytes"] = double(svg.size());
}
BENCHMARK(BM_PictureHimmelblau);

// One evaluation of F as the picture makes it, through the std::function.
void BM_EvaluateHimmelblau(benchmark::State& state) {
  const auto in = input_of(himmelblau(), 2, {{0, 0, 0}});
  double x[3] = {0.25, -1.5, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(in.objective(x));
    x[0] += 1e-9;
  }
}
BENCHMARK(BM_EvaluateHimmelblau);

void BM_SolveHimmelblau(benchmark::State& state) {
  dfp::set_trace_writer(nullptr, nullptr);
  const auto p = himmelblau();
  for (auto _ : state) {
    float xd[dfp::kPointDirectionSlots] = {};
    benchmark::DoNotOptimize(dfp::opt_dfp(xd, p.coef().data(), 0.05f, 4, 2));
  }
}
BENCHMARK(BM_SolveHimmelblau);

void BM_PictureQuartic3(benchmark::State& state) {
  const auto in = input_of(quartic3(), 3, {{0, 0, 0}, {0.6, -0.4, 0.2}, {0.9, -0.7, 0.3}, {0.75, -0.62, 0.16}});
  std::string svg;
  for (auto _ : state) {
    dfp::render_svg(in, svg);
    benchmark::DoNotOptimize(svg.data());
  }
  state.counters["bytes"] = double(svg.size());
}
BENCHMARK(BM_PictureQuartic3);

void BM_SolveQuartic3(benchmark::State& state) {
  dfp::set_trace_writer(nullptr, nullptr);
  const auto p = quartic3();
  for (auto _ : state) {
    float xd[dfp::kPointDirectionSlots] = {};
    benchmark::DoNotOptimize(dfp::opt_dfp(xd, p.coef().data(), 0.05f, 4, 3));
  }
}
BENCHMARK(BM_SolveQuartic3);

// The solve as dfp-solve makes it before it draws: the run API with its work
// in double after the descent (refinement, certification).
void solve_certified(benchmark::State& state, const std::vector<float>& coef, int n, int a) {
  dfp::Problem p;
  p.a = a;
  p.n = n;
  for (std::size_t k = 0; k < coef.size(); ++k) p.coef[k] = coef[k];
  for (auto _ : state) benchmark::DoNotOptimize(dfp::minimise(p));
}
void BM_SolveHimmelblauCertified(benchmark::State& state) { solve_certified(state, himmelblau().coef(), 4, 2); }
BENCHMARK(BM_SolveHimmelblauCertified);
void BM_SolveQuartic3Certified(benchmark::State& state) { solve_certified(state, quartic3().coef(), 4, 3); }
BENCHMARK(BM_SolveQuartic3Certified);

}  // namespace

BENCHMARK_MAIN();
