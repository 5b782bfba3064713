// Fuzz target: the global search on hostile problems and options with few
// starts. The bytes give a and n (now and then outside the supported
// layouts), the float coefficients and, now and then, the doubles they came
// from, and every option: starts (few, or outside their range), threads,
// a box (NaN, infinities, reversed, beyond the largest region), eps, the step
// bound and the continuations. Besides the sanitizers' checks it traps when:
//   - an out-of-range option or a non-finite coefficient is not refused as
//     invalid arguments with a message, or a valid one is;
//   - a result breaks its contract: minima sorted by F, finite, counted in
//     the tally; an unbounded answer without a unit direction;
//   - the JSON rendering is not one JSON object, or the text is empty;
//   - one thread and three give other renderings.
//
// Input layout (missing bytes read as 0):
//   byte 0   shape: a = 2 + (b & 1), n = 1 + (b >> 1) % 6; with bit 7 set
//            a = 1 + (b >> 1 & 3) and n = b >> 3 & 7 instead
//   byte 1   starts: b % 8 (0 becomes 1); b = 255: -1; b = 254: kMaxStarts + 1
//   byte 2   jobs 1 + b % 3; b = 255: kMaxJobs + 1
//   byte 3   bit 0: a box follows; bit 1: the exact doubles follow the floats;
//            bits 2-3: eps tag (0: 1e-4, 1: a value, 2: NaN, 3: 0)
//   byte 4   step bound: 0 the default, 1..200; 255: -1, 254: kMaxStepBound + 1
//   byte 5   continuations: b % 6, 255: -1
//   values   eps (when tagged), the box (2 a values), the coefficients and,
//            when flagged, the exact doubles: each a tag byte t and its operand,
//            t % 3 = 0: 8 raw bytes of a double; 1: int8 / 4; 2: kSpecial[t / 3 % size]
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include <dfp/driver.h>
#include <dfp/global.h>

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSpecial[] = {0.0, -0.0, 1.0, -1.0, std::numeric_limits<double>::quiet_NaN(), kInf, -kInf,
                               1e38, -1e38, 1e-38, 1e-300, 1e6, -1e6, 2e6, 0.5, 3.0, 1e30, -1e-30};

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  double value() {
    const std::uint8_t t = byte();
    switch (t % 3) {
      case 0: {
        std::uint8_t b[8];
        for (auto& x : b) x = byte();
        double v;
        std::memcpy(&v, b, sizeof v);
        return v;
      }
      case 1:
        return static_cast<std::int8_t>(byte()) / 4.0;
      default:
        return kSpecial[t / 3 % std::size(kSpecial)];
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool valid(const dfp::Problem& p, const dfp::GlobalOptions& o) {
  if (!dfp::layout_supported(p.n, p.a)) return false;
  if (!(o.eps > 0) || !std::isfinite(o.eps)) return false;
  if (o.step_bound < 0 || o.step_bound > dfp::kMaxStepBound || o.max_continuations < 0) return false;
  if (o.starts < 0 || o.starts > dfp::kMaxStarts || o.jobs > unsigned(dfp::kMaxJobs)) return false;
  for (int k = 0; k < dfp::layout_length(p.n, p.a); ++k) {
    if (!std::isfinite(p.coef[k]) || (p.has_exact && !std::isfinite(p.exact[k]))) return false;
  }
  if (o.has_box) {
    for (int j = 0; j < p.a; ++j) {
      const double lo = o.box_lo[j], hi = o.box_hi[j];
      if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi) || std::fabs(lo) > dfp::kMaxRegionSize ||
          std::fabs(hi) > dfp::kMaxRegionSize) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  dfp::Problem problem;
  const std::uint8_t shape = in.byte();
  problem.a = 2 + (shape & 1);
  problem.n = 1 + (shape >> 1) % 6;
  if (shape & 0x80) {
    problem.a = 1 + ((shape >> 1) & 3);
    problem.n = (shape >> 3) & 7;
  }
  dfp::GlobalOptions options;
  const std::uint8_t starts = in.byte(), jobs = in.byte(), flags = in.byte(), steps = in.byte(),
                     continuations = in.byte();
  options.starts = starts == 255 ? -1 : starts == 254 ? dfp::kMaxStarts + 1 : std::max(1, starts % 8);
  options.jobs = jobs == 255 ? unsigned(dfp::kMaxJobs) + 1 : 1u + jobs % 3;
  options.step_bound = steps == 255 ? -1 : steps == 254 ? dfp::kMaxStepBound + 1 : steps % 201;
  options.max_continuations = continuations == 255 ? -1 : continuations % 6;
  switch ((flags >> 2) & 3) {
    case 0: options.eps = 1e-4f; break;
    case 1: options.eps = static_cast<float>(in.value()); break;
    case 2: options.eps = std::numeric_limits<float>::quiet_NaN(); break;
    default: options.eps = 0; break;
  }
  const int a = std::clamp(problem.a, 1, dfp::kMaxVariables);
  if (flags & 1) {
    options.has_box = true;
    for (int j = 0; j < a; ++j) {
      options.box_lo[j] = in.value();
      options.box_hi[j] = in.value();
    }
  }
  const int length = dfp::layout_supported(problem.n, problem.a) ? dfp::layout_length(problem.n, problem.a) : 0;
  for (int k = 0; k < length; ++k) problem.coef[k] = static_cast<float>(in.value());
  if (flags & 2) {
    problem.has_exact = true;
    for (int k = 0; k < length; ++k) problem.exact[k] = in.value();
  }

  const dfp::GlobalResult r = dfp::global_search(problem, options);
  if (!valid(problem, options)) {
    require(r.status == dfp::GlobalStatus::invalid_arguments && !r.message.empty());
    return 0;
  }
  require(r.status != dfp::GlobalStatus::invalid_arguments);
  require(dfp::global_exit_status(r) >= 0 && dfp::global_exit_status(r) <= 2);
  const dfp::RunTally& t = r.tally;
  require(t.minimum >= 0 && t.elsewhere >= 0 && t.not_certified >= 0 && t.unbounded >= 0 && t.skipped >= 0);
  require(t.minimum + t.elsewhere + t.not_certified + t.unbounded + t.skipped == r.starts);
  if (r.status == dfp::GlobalStatus::minima) require(!r.minima.empty());
  if (r.status == dfp::GlobalStatus::no_minimum) require(r.minima.empty());
  int hits = 0;
  for (std::size_t k = 0; k < r.minima.size(); ++k) {
    const dfp::GlobalMinimum& m = r.minima[k];
    require(std::isfinite(m.f) && m.hits >= 1);
    for (int j = 0; j < r.a; ++j) require(std::isfinite(m.x[j]));
    if (k > 0) require(r.minima[k - 1].f <= m.f);
    hits += m.hits;
  }
  require(hits == t.minimum);  // every certified minimum joins one
  if (r.status == dfp::GlobalStatus::unbounded) {
    double norm = 0;
    for (int j = 0; j < r.a; ++j) norm += r.direction[j] * r.direction[j];
    require(std::fabs(std::sqrt(norm) - 1) < 1e-6);
  }
  const std::string json = dfp::global_json(r);
  require(!json.empty() && json.back() == '\n');
  require(nlohmann::json::parse(json, nullptr, false).is_object());
  require(!dfp::global_text(r).empty());

  // The threads change nothing.
  dfp::GlobalOptions other = options;
  other.jobs = options.jobs == 1 ? 3 : 1;
  require(dfp::global_json(dfp::global_search(problem, other)) == json);
  return 0;
}
