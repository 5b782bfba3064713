// A program outside the tree: two threads minimise polynomials of their own
// through the installed library, each with its own trace sink.
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include <dfp/driver.h>

namespace {

void append(void* self, const char* bytes, std::size_t size) {
  static_cast<std::string*>(self)->append(bytes, size);
}

// F = (x0 - c)^2 + 2 (x1 + 2)^2 = c^2 + 8 - 2c x0 + 8 x1 + x0^2 + 2 x1^2.
bool solve(float c, std::string& trace) {
  dfp::Problem p;
  p.a = 2;
  p.n = 2;
  const float coef[6] = {c * c + 8, -2 * c, 8, 1, 0, 2};
  for (int i = 0; i < 6; ++i) p.coef[i] = coef[i];
  dfp::RunOptions options;
  options.eps = 1e-3f;
  options.trace = {&append, &trace};
  const dfp::RunResult r = dfp::minimise(p, options);
  return dfp::reached_minimum(r) && std::fabs(r.x[0] - c) < 1e-3f && std::fabs(r.x[1] + 2) < 1e-3f;
}

}  // namespace

int main() {
  std::string trace1, trace2;
  bool ok1 = false, ok2 = false;
  std::thread t1([&] { ok1 = solve(1, trace1); });
  std::thread t2([&] { ok2 = solve(-3, trace2); });
  t1.join();
  t2.join();
  std::printf("thread 1: %s, %zu trace bytes; thread 2: %s, %zu trace bytes\n", ok1 ? "minimum" : "FAILED",
              trace1.size(), ok2 ? "minimum" : "FAILED", trace2.size());
  return ok1 && ok2 && !trace1.empty() && !trace2.empty() && trace1 != trace2 ? 0 : 1;
}
