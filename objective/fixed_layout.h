// The layout as compile-time constants, for the evaluations in double of runs
// nobody watches: with a and n fixed every loop bound and every index into the
// coefficient vector is a constant, so the loops unroll and the values stay
// in registers. The operations and their order are those of the loops
// written for a general layout; only the bookkeeping goes.
#pragma once

#include <dfp/objective.h>

namespace dfp::detail {

// Calls f.template operator()<a, n>() for the layout (a, n).
// requires: layout_supported(n, a).
template <class F>
decltype(auto) with_fixed_layout(int a, int n, F&& f) {
  auto for_n = [&]<int A>() -> decltype(auto) {
    switch (n) {
      case 1: return f.template operator()<A, 1>();
      case 2: return f.template operator()<A, 2>();
      case 3: return f.template operator()<A, 3>();
      case 4: return f.template operator()<A, 4>();
      case 5: return f.template operator()<A, 5>();
      default: return f.template operator()<A, kMaxDegree>();
    }
  };
  return a == 3 ? for_n.template operator()<3>() : for_n.template operator()<2>();
}

}  // namespace dfp::detail
