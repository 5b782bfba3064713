// Allocation seam and trace output, with their state per thread.
#include <dfp/platform.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "english.h"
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

namespace {

// Formats into a local buffer (or a longer one when it does not fit) and
// hands the bytes to the sink's writer.
void format_to_sink(const TraceSink& sink, const char* format, std::va_list args) noexcept {
  char local[512];
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(local, sizeof local, format, args);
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

void trace_with(const char* format, std::va_list args) noexcept {
  const TraceSink sink = thread_trace_sink;
  if (!sink.writer) return;
  if (sink.language == TraceLanguage::english) {
    // A "%s" format prints a text of the table: its English is printed as it is.
    if (std::strcmp(format, "%s") == 0) {
      std::va_list copy;
      va_copy(copy, args);
      const char* text = va_arg(copy, const char*);
      va_end(copy);
      const char* english = english_trace_format(text);
      sink.writer(sink.context, english, std::strlen(english));
      return;
    }
    format = english_trace_format(format);
  }
  format_to_sink(sink, format, args);
}

}  // namespace

void trace_to_sink(const char* format, ...) noexcept {
  std::va_list args;
  va_start(args, format);
  trace_with(format, args);
  va_end(args);
}

void trace_to_sink_unchecked(const char* format, ...) noexcept {
  std::va_list args;
  va_start(args, format);
  trace_with(format, args);
  va_end(args);
}

// A format without arguments: only "%%" means anything in it.
void trace_text_to_sink(const char* text) noexcept {
  const TraceSink sink = thread_trace_sink;
  if (!sink.writer) return;
  if (sink.language == TraceLanguage::english) text = english_trace_format(text);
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
  detail::thread_trace_sink = TraceSink{writer, context, TraceLanguage::russian};
}
void set_trace_sink(TraceSink sink) noexcept { detail::thread_trace_sink = sink; }
TraceSink trace_sink() noexcept { return detail::thread_trace_sink; }
TraceWriter trace_writer() noexcept { return detail::thread_trace_sink.writer; }
void* trace_context() noexcept { return detail::thread_trace_sink.context; }

}  // namespace dfp
