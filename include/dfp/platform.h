// Platform layer: the trace sink of a run and the Windows-1251 texts.
//
// Every routine of the system writes every trace line through one output
// function, to the calling thread's trace writer: a thread's writer is its
// own, so runs on many threads never see each other. The work memory behind
// the routines and the trace's own fast path are the library's internals
// (platform/work_memory.h, platform/trace.h, not installed), as are the test
// hooks (platform/test_hooks.h).
#pragma once

#include <array>
#include <cstddef>

namespace dfp {

// ---------------------------------------------------------------------------
// Trace output

// Receives each formatted piece of the trace.
using TraceWriter = void (*)(void* context, const char* bytes, std::size_t size);

// The language a trace is printed in. Russian is the routines' own text, in
// Windows-1251 bytes; English is ASCII, with every number set apart from the
// next and the direction matrix's real size in its heading.
enum class TraceLanguage { russian, english };

// Where a trace goes: a writer and its context; a null writer is no trace.
struct TraceSink {
  TraceWriter writer = nullptr;
  void* context = nullptr;
  TraceLanguage language = TraceLanguage::russian;
};

// Writes to standard output; the default writer of every thread.
void write_to_stdout(void* context, const char* bytes, std::size_t size);

// Sets the calling thread's trace destination; a null writer silences it.
// The two-argument form sets a Russian trace.
void set_trace_writer(TraceWriter writer, void* context) noexcept;
void set_trace_sink(TraceSink sink) noexcept;
TraceSink trace_sink() noexcept;
TraceWriter trace_writer() noexcept;
void* trace_context() noexcept;

// Redirects the calling thread's trace for the lifetime of the object, then
// restores it.
class ScopedTraceWriter {
 public:
  ScopedTraceWriter(TraceWriter writer, void* context) noexcept
      : ScopedTraceWriter(TraceSink{writer, context, TraceLanguage::russian}) {}
  explicit ScopedTraceWriter(TraceSink sink) noexcept : saved_(trace_sink()) { set_trace_sink(sink); }
  ~ScopedTraceWriter() { set_trace_sink(saved_); }
  ScopedTraceWriter(const ScopedTraceWriter&) = delete;
  ScopedTraceWriter& operator=(const ScopedTraceWriter&) = delete;

 private:
  TraceSink saved_;
};

// ---------------------------------------------------------------------------
// Windows-1251 texts

// A NUL-terminated Windows-1251 string made at compile time from UTF-8, so
// the Russian texts stay readable in the source and come out as the bytes
// the trace is defined in.
template <std::size_t N>
struct Cp1251Text {
  std::array<char, N> bytes{};
  std::size_t size = 0;  // without the terminating NUL
  constexpr const char* c_str() const noexcept { return bytes.data(); }
};

namespace detail {
// Windows-1251 byte of a code point; 0 when the code page has none.
constexpr unsigned char cp1251_byte(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(c);
  if (c >= 0x0410 && c <= 0x044F) return static_cast<unsigned char>(0xC0 + (c - 0x0410));
  if (c == 0x0401) return 0xA8;  // Ё
  if (c == 0x0451) return 0xB8;  // ё
  if (c == 0x2116) return 0xB9;  // №
  if (c == 0x00AB) return 0xAB;  // «
  if (c == 0x00BB) return 0xBB;  // »
  if (c == 0x2014) return 0x97;  // em dash
  if (c == 0x2013) return 0x96;  // en dash
  return 0;
}
}  // namespace detail

// Compile-time conversion; a character outside Windows-1251 stops the build.
template <std::size_t N>
consteval Cp1251Text<N> cp1251(const char8_t (&utf8)[N]) {
  Cp1251Text<N> out{};
  std::size_t i = 0;
  while (i + 1 < N) {  // the last char8_t is the terminating NUL
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c = 0;
    if (b < 0x80) {
      c = b;
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = (char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = (char32_t(b & 0x0F) << 12) |
          (char32_t(static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
          (static_cast<unsigned char>(utf8[i + 2]) & 0x3F);
      i += 3;
    } else {
      throw "character outside Windows-1251";
    }
    const unsigned char byte = detail::cp1251_byte(c);
    if (byte == 0 && c != 0) throw "character outside Windows-1251";
    out.bytes[out.size++] = static_cast<char>(byte);
  }
  out.bytes[out.size] = '\0';
  return out;
}

}  // namespace dfp
