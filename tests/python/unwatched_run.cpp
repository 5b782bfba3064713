// The C++ side of the Python suite's bit-for-bit test: one run of the run
// API as dfp.minimize makes it -- minimise on the parsed polynomial (negated
// to maximise), no trace and no observer -- printed as one JSON object with
// every number in its shortest round-trip form. dfp-solve cannot serve here:
// it always watches its runs, and a watched run's float descent may differ
// in the last bits (driver.h).
//
// usage: unwatched_run EXPRESSION EPS MAXIMIZE(0|1) [X0 X1 [X2]]
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dfp/certify.h>
#include <dfp/driver.h>
#include <dfp/polynomial.h>

namespace {

template <typename T>
std::string number(T v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

template <typename T, std::size_t N>
std::string list(const std::array<T, N>& v, int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) s += ',';
    s += number(v[static_cast<std::size_t>(i)]);
  }
  s += ']';
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  dfp::Polynomial p;
  if (!dfp::Polynomial::parse(argv[1], p)) return 2;
  dfp::RunOptions options;
  options.eps = std::strtof(argv[2], nullptr);
  for (int k = 0; k + 4 < argc && k < p.variables(); ++k) options.start[static_cast<std::size_t>(k)] = std::strtof(argv[k + 4], nullptr);
  const dfp::RunResult r = dfp::minimise(std::string(argv[3]) == "1" ? p.negated() : p, options);
  const int a = r.a;
  std::printf(
      "{\"x\":%s,\"f\":%s,\"refined_x\":%s,\"refined_f\":%s,\"eigenvalues\":%s,\"kind\":\"%s\",\"ending\":\"%s\","
      "\"steps\":%ld,\"f_evaluations\":%ld,\"gradients\":%ld,\"continuations\":%d,\"restarts\":%ld,"
      "\"unbounded\":%s,\"direction\":%s,\"reached\":%s}\n",
      list(r.x, a).c_str(), number(r.f).c_str(), list(r.refined_x, a).c_str(), number(r.refined_f).c_str(),
      list(r.eigenvalues, a).c_str(), dfp::point_kind_name(r.kind), dfp::ending_name(r.ending), r.steps,
      r.evaluations.f, r.evaluations.gradient, r.continuations, r.restarts, r.unbounded ? "true" : "false",
      list(r.unbounded_direction, a).c_str(), dfp::reached_minimum(r) ? "true" : "false");
  return 0;
}
