// alxk_from_ladder as an inline function, for alyzm, which reads a power
// from a ladder for nearly every entry of every sub-block.
#pragma once

#include <cstddef>

#include <dfp/linesearch.h>
#include <dfp/platform.h>

#include "platform/work_memory.h"
#include "platform/trace.h"

namespace dfp::detail {

inline constexpr auto kNoMemoryAlxk = cp1251(u8"\n\t no memory for b in alxk\n");

// The contract of alxk_from_ladder in <dfp/linesearch.h>.
inline int power_from_ladder(float* r, const PowerLadder& ladder, int k) {
  if (k < 0) return -1;
  WorkArray<float> b(static_cast<std::size_t>(k) + 2);
  if (!b) {
    trace("%s", kNoMemoryAlxk.c_str());
    return -1;
  }
  if (r)
    for (int t = 0; t <= k + 1; ++t) r[t] = ladder.row[k][t];
  return ladder.degree[k];
}

}  // namespace dfp::detail
