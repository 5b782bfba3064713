// Allocation seam and trace output, with their state per thread.
#include <dfp/platform.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "test_hooks.h"
#include "trace.h"
#include "work_memory.h"

namespace dfp {

namespace detail {

constinit thread_local WorkMemory work_memory{};

void* heap_block(std::size_t count, std::size_t size) noexcept {
  if (count > SIZE_MAX / size) return nullptr;
  return std::calloc(count, size);
}

void heap_release(void* block) noexcept { std::free(block); }

// Pops every block released out of order that the stack's top now reaches.
void pop_released(WorkMemory& m) noexcept {
  while (m.last != kNoBlock) {
    auto* top = reinterpret_cast<BlockHeader*>(m.stack + m.last);
    if (!top->freed) return;
    m.top = m.last;
    m.last = top->below;
  }
}

}  // namespace detail

void fail_allocation(std::size_t k) noexcept {
  detail::work_memory.attempted = 0;
  detail::work_memory.failing = k;
}

std::size_t allocations_attempted() noexcept { return detail::work_memory.attempted; }
std::size_t blocks_outstanding() noexcept { return detail::work_memory.outstanding; }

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
