// The trace's fast path: the calling thread's sink and the formatting entry
// the routines write their lines through. Not installed: callers set a sink
// with <dfp/platform.h>; the test of whether there is one stays inline here.
#pragma once

#include <dfp/platform.h>

namespace dfp {

namespace detail {
// The calling thread's trace destination.
extern constinit thread_local TraceSink thread_trace_sink;
void trace_to_sink(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
void trace_text_to_sink(const char* text) noexcept;
}  // namespace detail

// Formats like printf and hands the bytes to the calling thread's trace
// writer, unchanged (the texts are already Windows-1251). With no writer
// nothing is formatted: the test comes before any argument is used.
template <class... Args>
inline void trace(const char* format, Args... args) noexcept {
  if (!detail::thread_trace_sink.writer) return;
  if constexpr (sizeof...(Args) == 0) detail::trace_text_to_sink(format);
  else detail::trace_to_sink(format, args...);
}

// True when the calling thread has a trace writer.
inline bool tracing() noexcept { return detail::thread_trace_sink.writer != nullptr; }

}  // namespace dfp
