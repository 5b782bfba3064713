// Fuzz target: dfp-solve's batch reader. The first bytes choose the threads,
// the window (lines and bytes), the line limit and the line count limit; the
// rest is the batch, split into lines by run_batch itself. Besides the
// sanitizers' checks it traps when:
//   - the fast JSON line reader and the reference reader answer a line
//     differently (fields, message or position);
//   - the output is not whole lines, each one JSON object numbered in turn
//     from --first-line, one for each line read (at most the count limit);
//   - the bytes differ from those of one thread and a window of one line.
// Lines that ask for more than kMaxFuzzSteps steps are not run, so an input
// runs in milliseconds.
//
// Input layout (missing bytes read as 0):
//   byte 0  threads 1 + b % 8
//   byte 1  window lines 1 + b % 32; bit 7 set: kBatchWindowLines
//   byte 2  window bytes 2^(b % 24)
//   byte 3  line limit 1 + b (at most 256 bytes a line); 0: kBatchMaxLine
//   byte 4  count limit 1 + b % 64
//   rest    the batch
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "solve.h"

namespace {

constexpr long kMaxFuzzSteps = 2000;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

bool same(const dfp::LineFields& a, const dfp::LineFields& b) {
  return a.has_text == b.has_text && a.coefficients == b.coefficients && a.has_values == b.has_values &&
         a.text == b.text && a.values.size() == b.values.size() &&
         std::equal(a.values.begin(), a.values.end(), b.values.begin(),
                    [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }) &&
         a.value_count == b.value_count && a.vars == b.vars && a.degree == b.degree &&
         a.start_count == b.start_count && std::memcmp(a.start.data(), b.start.data(), sizeof a.start) == 0 &&
         a.has_eps == b.has_eps && std::memcmp(&a.eps, &b.eps, sizeof a.eps) == 0 && a.max_steps == b.max_steps &&
         a.has_maximise == b.has_maximise && a.maximise == b.maximise && a.has_path == b.has_path &&
         a.path == b.path;
}

// The fast reader against the reference on one line; false for a line too
// costly to run.
bool check_line(std::string_view line, dfp::LineScratch& scratch) {
  dfp::LineFields fast, reference;
  const dfp::Status fast_status = dfp::read_line_fields(line, scratch, fast);
  const dfp::Status reference_status = dfp::read_line_fields_reference(line, reference);
  require(fast_status.message == reference_status.message && fast_status.position == reference_status.position);
  if (fast_status) require(same(fast, reference));
  dfp::SolveRequest request;
  if (!dfp::request_of_line(line, dfp::SolveOptions{}, scratch, request)) return true;
  return request.max_steps <= kMaxFuzzSteps;
}

std::string run(const std::string& input, int jobs, const dfp::BatchLimits& limits, int& status) {
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  if (input.empty()) in = std::fopen("/dev/null", "r");
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  std::FILE* err = std::fopen("/dev/null", "w");
  require(in && out && err);
  dfp::SolveOptions options;
  options.jobs = jobs;
  options.first_line = 7;
  status = dfp::run_batch(in, out, err, nullptr, options, limits);
  std::fclose(in);
  std::fclose(err);
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto byte = [&](std::size_t k) { return k < size ? data[k] : std::uint8_t{0}; };
  const int jobs = 1 + byte(0) % 8;
  dfp::BatchLimits limits;
  limits.window_lines = byte(1) & 0x80 ? dfp::kBatchWindowLines : 1u + byte(1) % 32;
  limits.window_bytes = std::size_t{1} << (byte(2) % 24);
  limits.max_line = byte(3) == 0 ? dfp::kBatchMaxLine : 1u + byte(3);
  limits.max_lines = 1 + byte(4) % 64;
  const std::string input(reinterpret_cast<const char*>(data) + std::min<std::size_t>(size, 5),
                          size - std::min<std::size_t>(size, 5));

  // Every line through both readers; the costly ones keep the batch from running.
  dfp::LineScratch scratch;
  long lines = 0;
  bool cheap = true;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string_view line(input.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    cheap = check_line(line, scratch) && cheap;
    ++lines;
    start = end + 1;
  }
  if (!cheap) return 0;

  int status = 0, one_status = 0;
  const std::string out = run(input, jobs, limits, status);
  dfp::BatchLimits one = limits;
  one.window_lines = 1;
  const std::string reference = run(input, 1, one, one_status);
  require(out == reference && status == one_status);
  require(status >= 0 && status <= 2);

  // Whole lines, each a JSON object numbered in turn.
  require(out.empty() || out.back() == '\n');
  long count = 0;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    const nlohmann::json j = nlohmann::json::parse(out.begin() + static_cast<long>(start),
                                                   out.begin() + static_cast<long>(end), nullptr, false);
    require(j.is_object() && j.contains("line") && j["line"] == 7 + count);
    ++count;
    start = end + 1;
  }
  require(count == std::min(lines, limits.max_lines));
  return 0;
}
