// A program outside the tree, against the installed package: it parses
// polynomials, minimises them on two threads (each run with its own trace
// sink), searches one for all its minima and draws a run.
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include <dfp/driver.h>
#include <dfp/global.h>
#include <dfp/plot.h>
#include <dfp/polynomial.h>

namespace {

void append(void* self, const char* bytes, std::size_t size) {
  static_cast<std::string*>(self)->append(bytes, size);
}

// F = (x0 - c)^2 + 2 (x1 + 2)^2: the minimum at (c, -2).
bool solve(double c, std::string& trace) {
  dfp::Polynomial p;
  if (!dfp::Polynomial::parse("(x0 - " + std::to_string(c) + ")^2 + 2*(x1 + 2)^2", p)) return false;
  dfp::RunOptions options;
  options.eps = 1e-3f;
  options.trace = {&append, &trace};
  const dfp::RunResult r = dfp::minimise(p, options);
  return dfp::reached_minimum(r) && r.kind == dfp::PointKind::strict_minimum &&
         std::fabs(r.refined_x[0] - c) < 1e-9 && std::fabs(r.refined_x[1] + 2) < 1e-9;
}

// (x0^2 - 1)^2 + x1^4 + x1^2 has its two minima at (-1, 0) and (1, 0), F = 0 at both.
bool search() {
  dfp::Polynomial p;
  if (!dfp::Polynomial::parse("(x0^2 - 1)^2 + x1^4 + x1^2", p)) return false;
  dfp::GlobalOptions options;
  options.starts = 64;
  options.jobs = 2;
  const dfp::GlobalResult r = dfp::global_search(dfp::problem_of(p), options);
  return r.status == dfp::GlobalStatus::minima && r.minima.size() == 2 &&
         std::fabs(std::fabs(r.minima[0].x[0]) - 1) < 1e-9 && std::fabs(r.minima[0].f) < 1e-12;
}

// The picture of a run from (2, 2): a picture, and a refusal of a bad one.
bool draw() {
  dfp::Polynomial p;
  if (!dfp::Polynomial::parse("x0^2 + 3*x1^2 - x0*x1", p)) return false;
  dfp::PlotInput in;
  in.a = 2;
  in.objective = [p](const double* x) { return p.value(x); };
  in.title = p.text();
  dfp::RunOptions options;
  options.start = {2, 2, 0};
  options.observer = [&](const dfp::StepReport& s) {
    if (in.path.empty()) in.path.push_back({{s.start[0], s.start[1], 0}, s.f0});
    in.path.push_back({{s.x[0], s.x[1], 0}, s.f1});
  };
  const dfp::RunResult r = dfp::minimise(p, options);
  in.refined = std::array<double, 3>{r.refined_x[0], r.refined_x[1], 0};
  in.classification = dfp::point_kind_name(r.kind);
  std::string svg;
  if (!dfp::render_svg(in, svg) || svg.find("<svg") == std::string::npos) return false;
  in.path.clear();
  const dfp::Status refused = dfp::render_svg(in, svg);
  return !refused && refused.message == "path: empty";
}

}  // namespace

int main() {
  std::string trace1, trace2;
  bool ok1 = false, ok2 = false;
  std::thread t1([&] { ok1 = solve(1, trace1); });
  std::thread t2([&] { ok2 = solve(-3, trace2); });
  t1.join();
  t2.join();
  const bool traced = !trace1.empty() && !trace2.empty() && trace1 != trace2;
  dfp::Polynomial bad;
  const dfp::Status parse_error = dfp::Polynomial::parse("3x1", bad);
  const bool searched = search(), drawn = draw();
  std::printf("thread 1: %s, %zu trace bytes; thread 2: %s, %zu trace bytes; global: %s; picture: %s; "
              "parse error at %td\n",
              ok1 ? "minimum" : "FAILED", trace1.size(), ok2 ? "minimum" : "FAILED", trace2.size(),
              searched ? "two minima" : "FAILED", drawn ? "drawn" : "FAILED", parse_error.position);
  return ok1 && ok2 && traced && searched && drawn && !parse_error && parse_error.position == 1 ? 0 : 1;
}
