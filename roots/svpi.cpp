// Product of a list of factors, optionally listed in the trace.
#include <dfp/platform.h>
#include <dfp/roots.h>

#include "platform/work_memory.h"
#include "platform/trace.h"

namespace dfp {

namespace {
constexpr int kBuffer = 20;  // floats in each work array
}  // namespace

int svpi(float* product, const float* factors, int k, int count, int print) {
  WorkArray<float> c(kBuffer);  // the factor being multiplied in
  WorkArray<float> d(kBuffer);  // the running product
  if (!c || !d) {
    trace("\n\tno memory for c, d in svpi\n");
    return -1;
  }

  for (int i = 0; i < k; ++i) product[i] = d[i] = factors[i];
  int n = k;
  for (int j = 1; j < count; ++j) {
    for (int i = 0; i < k; ++i) c[i] = factors[j * k + i];
    n = pmul(product, d.data(), c.data(), n, k);
    for (int i = 0; i < n; ++i) d[i] = product[i];
  }

  if (print == 1)
    for (int i = 0; i < n; ++i) trace("%7.3g%c", double(product[i]), i % 6 == 5 ? '\n' : ' ');
  return n;
}

}  // namespace dfp
