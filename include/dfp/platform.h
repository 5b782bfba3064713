// Platform layer: work memory, trace output and the Windows-1251 texts.
//
// Every routine of the system obtains its work arrays through one allocation
// seam and writes every trace line through one output function. Both keep
// their state per thread: a thread's trace writer, its allocation counters and
// its injected failure are its own, so runs on many threads never see each
// other. The test hooks of the seam are in platform/test_hooks.h, which is not
// installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace dfp {

// ---------------------------------------------------------------------------
// Work memory

// Zero-filled block of count * size bytes, or nullptr when it cannot be had
// (or when a test has asked for this allocation to fail). Small blocks come
// from a per-thread stack, larger ones from the heap.
// requires: blocks are released in the reverse order of obtaining, on the
//           thread that obtained them (WorkArray does both).
// ensures:  every non-null block is released exactly once with release().
inline void* allocate_zeroed(std::size_t count, std::size_t size) noexcept;
inline void release(void* block) noexcept;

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
