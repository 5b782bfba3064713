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
// trace_to_sink without the compiler's check of the arguments against the
// format, for trace_sized, whose English format takes more of them.
void trace_to_sink_unchecked(const char* format, ...) noexcept;
}  // namespace detail

// Formats like printf and hands the bytes to the calling thread's trace
// writer, unchanged (the texts are already Windows-1251). With no writer
// nothing is formatted: the test comes before any argument is used. For an
// English sink the format, and the text of a "%s" format, are replaced by
// their English counterparts (a format without one is used as it is).
template <class... Args>
inline void trace(const char* format, Args... args) noexcept {
  if (!detail::thread_trace_sink.writer) return;
  if constexpr (sizeof...(Args) == 0) detail::trace_text_to_sink(format);
  else detail::trace_to_sink(format, args...);
}

// trace() for a heading about an a-by-a matrix: the Russian text names a
// fixed size; the English one takes the real size as two more arguments.
template <class... Args>
inline void trace_sized(const char* format, unsigned size, Args... args) noexcept {
  if (!detail::thread_trace_sink.writer) return;
  if (detail::thread_trace_sink.language == TraceLanguage::english)
    detail::trace_to_sink_unchecked(format, args..., size, size);
  else
    detail::trace_to_sink_unchecked(format, args...);
}

// True when the calling thread has a trace writer.
inline bool tracing() noexcept { return detail::thread_trace_sink.writer != nullptr; }

}  // namespace dfp
