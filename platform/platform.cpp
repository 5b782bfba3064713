// Allocation seam and trace output, with their state per thread.
#include <dfp/platform.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "test_hooks.h"

namespace dfp {

namespace {

// Work arrays are obtained and released in strict reverse order, so a stack
// serves them: each block sits behind a header that links to the block below.
// The whole minimiser needs well under 4 KiB at once; a block that does not
// fit comes from the heap.
constexpr std::size_t kArenaBytes = 16384;
constexpr std::size_t kArenaAlign = 16;

struct alignas(kArenaAlign) BlockHeader {
  std::uint32_t below;  // offset of the header of the block below; kNone at the bottom
  std::uint32_t freed;  // released out of order, popped when it reaches the top
};
constexpr std::uint32_t kNone = UINT32_MAX;

struct ThreadState {
  std::size_t attempted = 0;    // allocations since fail_allocation()
  std::size_t failing = 0;      // which of them fails; 0 for none
  std::size_t outstanding = 0;  // blocks not yet released
  std::size_t top = 0;          // bytes of the stack in use
  std::uint32_t last = kNone;   // header of the topmost block
  alignas(kArenaAlign) unsigned char stack[kArenaBytes];
};

constinit thread_local ThreadState state{};

bool in_stack(const void* block) {
  const auto* p = static_cast<const unsigned char*>(block);
  return p >= state.stack && p < state.stack + kArenaBytes;
}

void* push_block(std::size_t bytes) {
  const std::size_t rounded = (bytes + kArenaAlign - 1) / kArenaAlign * kArenaAlign;
  if (rounded > kArenaBytes - state.top || kArenaBytes - state.top - rounded < sizeof(BlockHeader))
    return nullptr;
  auto* header = reinterpret_cast<BlockHeader*>(state.stack + state.top);
  header->below = state.last;
  header->freed = 0;
  state.last = static_cast<std::uint32_t>(state.top);
  state.top += sizeof(BlockHeader) + rounded;
  void* block = header + 1;
  std::memset(block, 0, rounded);
  return block;
}

void pop_block(void* block) {
  auto* header = static_cast<BlockHeader*>(block) - 1;
  header->freed = 1;
  // Pop every released block from the top down.
  while (state.last != kNone) {
    auto* top = reinterpret_cast<BlockHeader*>(state.stack + state.last);
    if (!top->freed) break;
    state.top = state.last;
    state.last = top->below;
  }
}

}  // namespace

void* allocate_zeroed(std::size_t count, std::size_t size) noexcept {
  ++state.attempted;
  if (state.attempted == state.failing) return nullptr;
  // A work array always gets a real block, even for zero entries.
  const std::size_t c = count == 0 ? 1 : count, s = size == 0 ? 1 : size;
  if (c > SIZE_MAX / s) return nullptr;
  void* block = push_block(c * s);
  if (!block) block = std::calloc(c, s);
  if (block) ++state.outstanding;
  return block;
}

void release(void* block) noexcept {
  if (!block) return;
  --state.outstanding;
  if (in_stack(block)) pop_block(block);
  else std::free(block);
}

void fail_allocation(std::size_t k) noexcept {
  state.attempted = 0;
  state.failing = k;
}

std::size_t allocations_attempted() noexcept { return state.attempted; }
std::size_t blocks_outstanding() noexcept { return state.outstanding; }

void write_to_stdout(void*, const char* bytes, std::size_t size) {
  std::fwrite(bytes, 1, size, stdout);
}

namespace detail {

constinit thread_local TraceSink thread_trace_sink{&write_to_stdout, nullptr};

void trace_to_sink(const char* format, ...) noexcept {
  const TraceSink sink = thread_trace_sink;
  if (!sink.writer) return;
  char local[512];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(local, sizeof local, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(length) < sizeof local) {
    va_end(again);
    sink.writer(sink.context, local, static_cast<std::size_t>(length));
    return;
  }
  std::vector<char> longer(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(longer.data(), longer.size(), format, again);
  va_end(again);
  sink.writer(sink.context, longer.data(), static_cast<std::size_t>(length));
}

// A format without arguments: only "%%" means anything in it.
void trace_text_to_sink(const char* text) noexcept {
  const TraceSink sink = thread_trace_sink;
  if (!sink.writer) return;
  if (!std::strchr(text, '%')) {
    sink.writer(sink.context, text, std::strlen(text));
    return;
  }
  std::vector<char> plain;
  for (const char* c = text; *c; ++c) {
    plain.push_back(*c);
    if (c[0] == '%' && c[1] == '%') ++c;
  }
  sink.writer(sink.context, plain.data(), plain.size());
}

}  // namespace detail

void set_trace_writer(TraceWriter writer, void* context) noexcept {
  detail::thread_trace_sink = TraceSink{writer, context};
}
TraceWriter trace_writer() noexcept { return detail::thread_trace_sink.writer; }
void* trace_context() noexcept { return detail::thread_trace_sink.context; }

}  // namespace dfp
