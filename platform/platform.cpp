// Allocation seam and trace output.
#include <dfp/platform.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace dfp {

namespace {
std::size_t attempted = 0;     // allocations since fail_allocation()
std::size_t failing = 0;       // which of them fails; 0 for none
std::size_t outstanding = 0;   // blocks not yet released

TraceWriter current_writer = write_to_stdout;
void* current_context = nullptr;
}  // namespace

void* allocate_zeroed(std::size_t count, std::size_t size) noexcept {
  ++attempted;
  if (attempted == failing) return nullptr;
  // calloc(0, …) may return nullptr; a work array always gets a real block.
  void* block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (block) ++outstanding;
  return block;
}

void release(void* block) noexcept {
  if (!block) return;
  --outstanding;
  std::free(block);
}

void fail_allocation(std::size_t k) noexcept {
  attempted = 0;
  failing = k;
}

std::size_t allocations_attempted() noexcept { return attempted; }
std::size_t blocks_outstanding() noexcept { return outstanding; }

void write_to_stdout(void*, const char* bytes, std::size_t size) {
  std::fwrite(bytes, 1, size, stdout);
}

void set_trace_writer(TraceWriter writer, void* context) noexcept {
  current_writer = writer;
  current_context = context;
}
TraceWriter trace_writer() noexcept { return current_writer; }
void* trace_context() noexcept { return current_context; }

void trace(const char* format, ...) noexcept {
  if (!current_writer) return;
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
    current_writer(current_context, local, static_cast<std::size_t>(length));
    return;
  }
  std::vector<char> longer(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(longer.data(), longer.size(), format, again);
  va_end(again);
  current_writer(current_context, longer.data(), static_cast<std::size_t>(length));
}

}  // namespace dfp
