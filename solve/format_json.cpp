// The JSON of a solve and of a line that could not be read.
//
// A batch writes one such line for every problem, so the line is written
// straight into the room of a string: the structure here, numbers in their
// shortest round-trip form as std::to_chars writes them (write_shortest),
// strings escaped by nlohmann-json. The pretty form of a single run is that
// line re-read and indented by the library.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "solve.h"

namespace dfp {

namespace {

// Whether text needs no escape: printable ASCII without '"' and '\\'.
// Eight bytes at a time: a byte is 0x80 or above where its high bit is set,
// below 0x20 where (b | 0x80) - 0x20 clears it, and (b - 1) & ~b & 0x80
// finds a zero byte, so a byte equal to 0x7F, '"' or '\\' after an xor.
bool plain(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  std::size_t k = 0;
  for (; k + 8 <= text.size(); k += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + k, 8);
    const std::uint64_t low = (w | kHigh) - 0x20 * kOnes;
    if ((((~low | w) & kHigh) | has_zero(w ^ (0x7F * kOnes)) | has_zero(w ^ ('"' * kOnes)) |
         has_zero(w ^ ('\\' * kOnes))) != 0) {
      return false;
    }
  }
  for (; k < text.size(); ++k) {
    const char c = text[k];
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

// Writes straight into the room of out past its text, grown ahead of need, so
// a token costs one bounds check; finish() cuts out to what was written.
class JsonLine {
 public:
  explicit JsonLine(std::string& out) : out_(out), at_(out.size()) { grow(kRoom); }
  JsonLine(const JsonLine&) = delete;
  JsonLine& operator=(const JsonLine&) = delete;

  // Ends the text: out holds exactly what was written.
  void finish() { out_.resize(at_); }

  void open(char bracket) {
    put_char(bracket);
    fresh_[++depth_] = true;
  }
  void close(char bracket) {
    put_char(bracket);
    --depth_;
  }
  // A key of the object open now, before its value.
  template <std::size_t N>
  JsonLine& key(const char (&name)[N]) {
    char* p = room(N + 3);
    if (!fresh_[depth_]) *p++ = ',';
    fresh_[depth_] = false;
    *p++ = '"';
    std::memcpy(p, name, N - 1);
    p += N - 1;
    *p++ = '"';
    *p++ = ':';
    at_ = static_cast<std::size_t>(p - out_.data());
    return *this;
  }
  JsonLine& key(std::string_view name) {
    separate();
    put_char('"');
    raw(name.data(), name.size());
    raw("\":", 2);
    return *this;
  }
  // Before each element of the array open now.
  JsonLine& element() {
    separate();
    return *this;
  }

  void boolean(bool v) { v ? raw("true", 4) : raw("false", 5); }
  void integer(long v) { put(v); }
  // A float in the fewest digits that read back to the same float (0.1f is
  // 0.1); a double likewise; null when not finite; a negative zero as 0.
  void number(float v) {
    if (!std::isfinite(v)) raw("null", 4);
    else put(v == 0 ? 0.0f : v);
  }
  void number(double v) {
    if (!std::isfinite(v)) raw("null", 4);
    else put(v == 0 ? 0.0 : v);
  }
  // A string; one that needs no escape (printable ASCII without '"' and
  // '\\', as expressions mostly are) is copied as it is.
  void text(std::string_view v) {
    if (plain(v)) {
      char* p = room(v.size() + 2);
      *p++ = '"';
      std::memcpy(p, v.data(), v.size());
      p[v.size()] = '"';
      at_ += v.size() + 2;
      return;
    }
    const std::string escaped =
        nlohmann::json(std::string(v)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    raw(escaped.data(), escaped.size());
  }
  template <typename T>
  void numbers(const T* v, int count, T sign = 1) {
    open('[');
    for (int k = 0; k < count; ++k) element().number(static_cast<T>(sign * v[k]));
    close(']');
  }

 private:
  // Room past the text: more than any token but a string needs.
  static constexpr std::size_t kRoom = 256;
  static constexpr std::size_t kNumberRoom = 48;
  static_assert(kNumberRoom >= kShortestRoom);

  char* room(std::size_t n) {
    if (out_.size() - at_ < n) grow(n);
    return out_.data() + at_;
  }
  void grow(std::size_t n) { out_.resize(std::max(2 * out_.size(), at_ + n + kRoom)); }
  void raw(const char* text, std::size_t n) {
    std::memcpy(room(n), text, n);
    at_ += n;
  }
  void put_char(char c) {
    *room(1) = c;
    ++at_;
  }
  void separate() {
    if (!fresh_[depth_]) put_char(',');
    fresh_[depth_] = false;
  }
  template <typename T>
  void put(T v) {
    char* p = room(kNumberRoom);
    if constexpr (std::is_floating_point_v<T>) {
      // Whole numbers below 10^5, zeros above all, are their digits: no
      // shorter form exists, and the integer is written far faster.
      if (std::fabs(v) < T(1e5) && v == static_cast<T>(static_cast<long>(v))) {
        at_ = static_cast<std::size_t>(std::to_chars(p, p + kNumberRoom, static_cast<long>(v)).ptr - out_.data());
        return;
      }
      at_ = static_cast<std::size_t>(write_shortest(p, v) - out_.data());
    } else {
      at_ = static_cast<std::size_t>(std::to_chars(p, p + kNumberRoom, v).ptr - out_.data());
    }
  }

  std::string& out_;
  std::size_t at_;  // the end of the text in out_
  bool fresh_[8] = {true};
  int depth_ = 0;
};

std::string indented(const std::string& line) {
  return nlohmann::ordered_json::parse(line).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string format_json(const SolveRequest& request, const SolveOutcome& outcome, long line, bool pretty) {
  std::string out;
  out.reserve(512);
  format_json_into(out, request, outcome, line);
  return pretty ? indented(out) : out;
}

void format_json_into(std::string& out, const SolveRequest& request, const SolveOutcome& outcome, long line) {
  const RunResult& r = outcome.result;
  const Problem& p = request.problem;
  const int a = p.a;
  const bool max = request.maximise;
  const float fs = max ? -1.0f : 1.0f;
  const double ds = max ? -1.0 : 1.0;
  JsonLine j(out);
  j.open('{');
  if (line >= 1) j.key("line").integer(line);
  j.key("input").open('{');
  if (request.has_expression) j.key("expression").text(request.expression);
  j.key("vars").integer(a);
  j.key("degree").integer(p.n);
  j.key("coefficients").numbers(p.coef.data(), layout_length(p.n, a));
  j.close('}');
  j.key("start").numbers(request.start.data(), a);
  j.key("eps").number(request.eps);
  j.key("max_steps").integer(request.max_steps != 0 ? request.max_steps : dfp_step_bound(a));
  j.key("maximise").boolean(max);
  j.key("ending").text(ending_name(r.ending));
  j.key("reached").boolean(outcome.reached);
  j.key("certified").boolean(r.certified);
  if (r.certified) j.key("kind").text(classification_name(r.kind, max));
  j.key("x").numbers(r.x.data(), a);
  j.key("f").number(fs * r.f);
  j.key("gradient").numbers(r.g.data(), a, fs);
  if (r.certified) {
    double eig[kMaxVariables] = {};
    for (int k = 0; k < a; ++k) eig[k] = ds * r.eigenvalues[static_cast<std::size_t>(max ? a - 1 - k : k)];
    j.key("refined").open('{');
    j.key("x").numbers(r.refined_x.data(), a);
    j.key("f").number(ds * r.refined_f);
    j.key("gradient_norm").number(r.refined_gradient_norm);
    j.close('}');
    j.key("eigenvalues").numbers(eig, a);
    j.key("unbounded").boolean(r.unbounded);
    if (r.unbounded) j.key("direction").numbers(r.unbounded_direction.data(), a);
  }
  j.key("steps").integer(outcome.moves);
  j.key("passes").integer(r.steps);
  j.key("restarts").integer(r.restarts);
  j.key("continuations").integer(r.continuations);
  j.key("evaluations").open('{');
  j.key("f").integer(r.evaluations.f);
  j.key("gradient").integer(r.evaluations.gradient);
  j.key("line_search").integer(r.evaluations.line_search);
  j.key("root_finder").integer(r.evaluations.root_finder);
  j.close('}');
  if (request.path) {
    j.key("path").open('[');
    for (const PathPoint& point : outcome.path) {
      j.element().open('{');
      j.key("x").numbers(point.x.data(), a);
      j.key("f").number(point.f);
      if (point.descent > 0) j.key("descent").integer(point.descent);
      j.close('}');
    }
    j.close(']');
    if (outcome.path_dropped > 0) j.key("path_dropped").integer(outcome.path_dropped);
  }
  j.close('}');
  j.finish();
}

std::string format_json_error(long line, std::string_view text, const Status& error) {
  std::string out;
  JsonLine j(out);
  j.open('{');
  j.key("line").integer(line);
  j.key("error").text(error.message);
  if (error.position >= 0) {
    // Columns count characters, as the text messages do.
    long column = 1;
    const std::size_t end = std::min(static_cast<std::size_t>(error.position), text.size());
    for (std::size_t k = 0; k < end; ++k) column += (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80;
    j.key("column").integer(column);
  }
  j.close('}');
  j.finish();
  return out;
}

}  // namespace dfp
