// Work memory: the allocation seam every routine obtains its work arrays
// through, its state per thread (counters, an injected failure, the stack that
// serves small blocks). Not installed: the library's own sources use it; the
// fast paths stay inline here so nothing is slower for being internal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace dfp {

// Zero-filled block of count * size bytes, or nullptr when it cannot be had
// (or when a test has asked for this allocation to fail). Small blocks come
// from a per-thread stack, larger ones from the heap.
// requires: blocks are released in the reverse order of obtaining, on the
//           thread that obtained them (WorkArray does both).
// ensures:  every non-null block is released exactly once with release().
inline void* allocate_zeroed(std::size_t count, std::size_t size) noexcept;
inline void release(void* block) noexcept;

// One allocation counted as allocate_zeroed counts it, for a routine that
// keeps that array on its own stack instead.
// returns: false when a test has asked for this allocation to fail.
inline bool allocation_granted() noexcept;

namespace detail {

// The calling thread's work memory: its counters and the stack that serves
// its blocks. Work arrays are obtained and released in strict reverse order,
// so a stack suffices; each block sits behind a header that links it to the
// block below. The whole minimiser needs well under 4 KiB at once.
constexpr std::size_t kArenaBytes = 16384;
constexpr std::size_t kArenaAlign = 16;
constexpr std::uint32_t kNoBlock = UINT32_MAX;

struct alignas(kArenaAlign) BlockHeader {
  std::uint32_t below;  // offset of the header of the block below; kNoBlock at the bottom
  std::uint32_t freed;  // released out of order, popped when it reaches the top
};

struct WorkMemory {
  std::size_t attempted = 0;    // allocations since fail_allocation()
  std::size_t failing = 0;      // which of them fails; 0 for none
  std::size_t outstanding = 0;  // blocks not yet released
  std::size_t top = 0;          // bytes of the stack in use
  std::uint32_t last = kNoBlock;  // header of the topmost block
  alignas(kArenaAlign) unsigned char stack[kArenaBytes];
};
extern constinit thread_local WorkMemory work_memory;

// The heap's side of the seam: a block that does not fit the stack, and its
// release. Counted by the callers below.
void* heap_block(std::size_t count, std::size_t size) noexcept;
void heap_release(void* block) noexcept;
void pop_released(WorkMemory& m) noexcept;

}  // namespace detail

inline void* allocate_zeroed(std::size_t count, std::size_t size) noexcept {
  detail::WorkMemory& m = detail::work_memory;
  ++m.attempted;
  if (m.attempted == m.failing) return nullptr;
  // A work array always gets a real block, even for zero entries.
  const std::size_t c = count == 0 ? 1 : count, s = size == 0 ? 1 : size;
  void* block = nullptr;
  if (c <= detail::kArenaBytes / s) {
    const std::size_t bytes = (c * s + detail::kArenaAlign - 1) / detail::kArenaAlign * detail::kArenaAlign;
    if (bytes + sizeof(detail::BlockHeader) <= detail::kArenaBytes - m.top) {
      auto* header = reinterpret_cast<detail::BlockHeader*>(m.stack + m.top);
      header->below = m.last;
      header->freed = 0;
      m.last = static_cast<std::uint32_t>(m.top);
      m.top += sizeof(detail::BlockHeader) + bytes;
      block = header + 1;
      __builtin_memset(block, 0, bytes);
    }
  }
  if (!block) block = detail::heap_block(c, s);
  if (block) ++m.outstanding;
  return block;
}

inline bool allocation_granted() noexcept {
  detail::WorkMemory& m = detail::work_memory;
  ++m.attempted;
  return m.attempted != m.failing;
}

inline void release(void* block) noexcept {
  if (!block) return;
  detail::WorkMemory& m = detail::work_memory;
  --m.outstanding;
  const auto* p = static_cast<const unsigned char*>(block);
  if (p < m.stack || p >= m.stack + detail::kArenaBytes) {
    detail::heap_release(block);
    return;
  }
  auto* header = static_cast<detail::BlockHeader*>(block) - 1;
  const auto offset = static_cast<std::uint32_t>(reinterpret_cast<unsigned char*>(header) - m.stack);
  if (offset == m.last) {  // the usual case: the topmost block
    m.top = offset;
    m.last = header->below;
  } else {
    header->freed = 1;
  }
  if (m.last != detail::kNoBlock && reinterpret_cast<detail::BlockHeader*>(m.stack + m.last)->freed)
    detail::pop_released(m);
}

// A zero-filled array of trivial values, owned for the lifetime of the object.
// Declared one after another, work arrays are released in reverse order.
// Test with operator bool before use; a failed array has size 0.
template <class T>
class WorkArray {
  static_assert(std::is_trivial_v<T>, "work arrays hold plain numbers");

 public:
  explicit WorkArray(std::size_t count)
      : data_(static_cast<T*>(allocate_zeroed(count, sizeof(T)))),
        size_(data_ ? count : 0) {}
  ~WorkArray() { release(data_); }
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;

  explicit operator bool() const noexcept { return data_ != nullptr; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  T* data_;
  std::size_t size_;
};

}  // namespace dfp
