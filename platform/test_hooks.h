// Test hooks of the work-memory seam: the calling thread's allocation count,
// an injected failure and the blocks outstanding. Not installed: tests and
// fuzz targets use them, callers of the library do not.
#pragma once

#include <cstddef>

namespace dfp {

// Allocations of the calling thread are numbered from 1 since its last call
// of fail_allocation(); the k-th then fails (once). k = 0 disables the
// failure. Other threads are not affected.
void fail_allocation(std::size_t k) noexcept;
// Allocations the calling thread attempted since its last fail_allocation().
std::size_t allocations_attempted() noexcept;
// Blocks the calling thread obtained and has not yet released (0 when
// nothing leaks).
std::size_t blocks_outstanding() noexcept;

}  // namespace dfp
