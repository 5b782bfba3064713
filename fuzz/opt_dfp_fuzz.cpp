// Fuzz target: opt_dfp on arbitrary problems. The bytes give a and n (now and
// then outside the supported layouts), eps, the coefficient vector (raw float
// bits, small and scaled values, NaN, infinities, the largest and smallest
// floats, values at the 0.001 threshold) and optionally an allocation that
// fails. The trace is formatted and thrown away. Besides the sanitizers'
// checks it traps when a run breaks the contract of opt_dfp: a result outside
// the stated values, an ending that does not match it, more steps than the
// pass bound, a point that is not finite although no step left it so, or work
// memory left behind.
//
// Input layout (missing bytes read as 0):
//   byte 0   shape: a = 2 + (b & 1), n = 1 + (b >> 1) % 6; with bit 7 set
//            a = 1 + (b >> 1 & 3) and n = b >> 3 & 7 instead (a = 1..4, n = 0..7)
//   byte 1   the allocation that fails, counted from the start of the run (0: none)
//   eps      tag byte t: t < 128 gives 10^-(t % 8); otherwise 4 raw bytes follow
//   coefficients, layout_length(n, a) of them (none for an unsupported layout),
//            each a tag byte t and its operand:
//            t % 4 = 0: 4 raw bytes of a float
//            t % 4 = 1: one byte v, the value int8(v) / 8
//            t % 4 = 2: no operand, kSpecial[(t >> 2) % size]
//            t % 4 = 3: one byte v, the value int8(v) * 10^((t >> 2) % 16 - 8)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include <dfp/driver.h>
#include <dfp/objective.h>
#include <dfp/platform.h>
#include "platform/test_hooks.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kSpecial[] = {
    0.0f, -0.0f, 1.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), kInf, -kInf,
    std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
    std::numeric_limits<float>::denorm_min(), 0.001f, -0.001f, 0.0005f, 1e-5f, 1e30f, -1e30f, 1e19f, 1e-19f,
    0.5f, 2.0f, 100.0f};

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  float raw_float() {
    std::uint8_t b[4] = {byte(), byte(), byte(), byte()};
    float v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }
  float coefficient() {
    const std::uint8_t t = byte();
    switch (t % 4) {
      case 0:
        return raw_float();
      case 1:
        return float(static_cast<std::int8_t>(byte())) / 8.0f;
      case 2:
        return kSpecial[(t >> 2) % (sizeof kSpecial / sizeof kSpecial[0])];
      default:
        return float(double(static_cast<std::int8_t>(byte())) * std::pow(10.0, (t >> 2) % 16 - 8));
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Formats every trace line and keeps none of it.
void discard(void*, const char*, std::size_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::uint8_t shape = in.byte();
  int a = 2 + (shape & 1), n = 1 + (shape >> 1) % 6;
  if (shape & 0x80) {
    a = 1 + ((shape >> 1) & 3);
    n = (shape >> 3) & 7;
  }
  const std::size_t failing = in.byte();
  const std::uint8_t eps_tag = in.byte();
  const float eps = eps_tag < 128 ? float(std::pow(10.0, -(eps_tag % 8))) : in.raw_float();

  float coef[dfp::layout_length(dfp::kMaxDegree, 3)] = {};
  const int length = dfp::layout_length(n, a);
  for (int i = 0; i < length; ++i) coef[i] = in.coefficient();

  float xd[dfp::kPointDirectionSlots];
  for (float& v : xd) v = 7.0f;  // the run must not depend on what the buffer held

  const std::size_t outstanding = dfp::blocks_outstanding();
  dfp::ScopedTraceWriter silence(&discard, nullptr);
  dfp::fail_allocation(failing);
  dfp::RunResult summary;
  const int result = dfp::opt_dfp(xd, coef, eps, n, a, &summary);
  dfp::fail_allocation(0);
  require(dfp::blocks_outstanding() == outstanding);

  const bool supported = dfp::layout_supported(n, a) && eps > 0;
  if (!supported) {
    require(result == -2 && summary.ending == dfp::DfpEnding::invalid_arguments);
    return 0;
  }
  if (result == -1) {
    require(failing >= 1 && failing <= 8 && summary.ending == dfp::DfpEnding::no_memory);
    require(xd[0] == 7.0f);  // left untouched
    return 0;
  }
  require(result >= 0 && result <= a);
  require(summary.steps >= 0 && summary.steps <= dfp::dfp_step_bound(a));
  using dfp::DfpEnding;
  if (result >= 1) {
    require(summary.ending == DfpEnding::direction_test || summary.ending == DfpEnding::progress_test ||
            summary.ending == DfpEnding::no_step);
  } else {
    require(summary.ending == DfpEnding::pass_bound || summary.ending == DfpEnding::non_finite);
  }
  if (summary.ending == DfpEnding::pass_bound) require(summary.steps == dfp::dfp_step_bound(a));
  // Only a step that left the point non-finite ends the run with it so.
  if (summary.ending != DfpEnding::non_finite)
    for (int j = 0; j < a; ++j) require(std::isfinite(xd[j]));
  // A run that reached a minimum (the one ending policy) ended on a finite
  // gradient: a NaN never passes the direction test as a stationary point.
  if (dfp::reached_minimum(summary)) {
    require(result >= 1 && summary.ending != DfpEnding::no_step);
    for (int j = 0; j < a; ++j) require(std::isfinite(summary.g[j]));
  }
  // The run API from the origin repeats the same run bit for bit.
  if (failing == 0) {
    dfp::Problem problem;
    problem.a = a;
    problem.n = n;
    for (int i = 0; i < length; ++i) problem.coef[i] = coef[i];
    dfp::RunOptions options;
    options.eps = eps;
    options.certify = false;
    // Watched, so the run keeps opt_dfp's float arithmetic (driver.h).
    options.observer = [](const dfp::StepReport&) {};
    const dfp::RunResult again = dfp::minimise(problem, options);
    // The run API refuses what opt_dfp takes silently (an infinite eps).
    if (!dfp::check_run_options(problem, options)) {
      require(again.ending == dfp::DfpEnding::invalid_arguments);
      return 0;
    }
    require(again.cycle == result && again.ending == summary.ending && again.steps == summary.steps);
    for (int j = 0; j < a; ++j) require(std::memcmp(&again.x[j], &xd[j], sizeof(float)) == 0);
    // Unwatched (the path in double), with the work in double after it:
    // whatever the coefficients, it ends, and a reported minimum has finite
    // values and is no unbounded one.
    options.observer = nullptr;
    options.certify = true;
    const dfp::RunResult certified = dfp::minimise(problem, options);
    require(certified.certified || certified.ending == dfp::DfpEnding::no_memory);
    require(certified.continuations >= 0 && certified.continuations <= options.max_continuations);
    if (dfp::reached_minimum(certified)) {
      require(!certified.unbounded && std::isfinite(certified.refined_f));
      for (int j = 0; j < a; ++j) require(std::isfinite(certified.refined_x[j]));
    }
  }
  return 0;
}
