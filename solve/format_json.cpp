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

#include "shortest_number.h"
#include "solve.h"

namespace dfp {

namespace {

// The line is written through a local pointer into a buffer: room() is
// asked once for a stretch of keys and numbers whose length is bounded (the
// k...Text sizes below), so a token costs no bounds check and the keys are
// copied as whole literals, their commas and brackets included.
constexpr std::size_t kFloatText = 16;    // "-1.17549435e-38" and a comma
constexpr std::size_t kDoubleText = 25;   // "-2.2250738585072014e-308" and a comma
constexpr std::size_t kIntegerText = 21;  // "-9223372036854775808" and a comma
constexpr std::size_t kKeysRoom = 320;    // the keys and literals of the longest stretch
// Past every stretch: write_shortest's scratch after the last number.
constexpr std::size_t kSlack = kShortestRoom;

// An answer is written on the stack while it fits, as nearly all do (three
// variables of degree 6 with their result take about 1 700 bytes of room),
// and appended to out at the end; out's own room is not zero-filled for
// every line. A longer one (a long expression, a path) moves into out's room
// past its text, first grown by kFirstRoom more than it asks.
constexpr std::size_t kStackRoom = 4096;
constexpr std::size_t kFirstRoom = 2048;

class LineText {
 public:
  explicit LineText(std::string& out) : out_(out) {}
  LineText(const LineText&) = delete;
  LineText& operator=(const LineText&) = delete;

  char* start() { return stack_; }

  // p, with at least n bytes (and kSlack past them) of room after it.
  char* room(char* p, std::size_t n) { return static_cast<std::size_t>(end_ - p) >= n + kSlack ? p : grow(p, n); }

  // Ends the text at p: out holds what it held and the line after it.
  void finish(char* p) {
    if (!in_out_) {
      out_.append(stack_, static_cast<std::size_t>(p - stack_));
    } else {
      out_.resize(static_cast<std::size_t>(p - out_.data()));
    }
  }

 private:
  [[gnu::noinline]] char* grow(char* p, std::size_t n) {
    std::size_t at = 0;
    if (!in_out_) {
      const auto used = static_cast<std::size_t>(p - stack_);
      at = out_.size() + used;
      out_.resize(at + n + kSlack + kFirstRoom);
      std::memcpy(out_.data() + at - used, stack_, used);
      in_out_ = true;
    } else {
      at = static_cast<std::size_t>(p - out_.data());
      out_.resize(std::max(2 * out_.size(), at + n + kSlack));
    }
    end_ = out_.data() + out_.size();
    return out_.data() + at;
  }

  std::string& out_;
  bool in_out_ = false;  // the text has moved into out
  char stack_[kStackRoom];
  char* end_ = stack_ + kStackRoom;
};

template <std::size_t N>
inline char* put(char* p, const char (&literal)[N]) {
  std::memcpy(p, literal, N - 1);
  return p + N - 1;
}

inline char* put(char* p, bool v) { return v ? put(p, "true") : put(p, "false"); }

inline char* put(char* p, long v) {
  if (static_cast<unsigned long>(v) < 10) {  // counts are mostly one digit
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  return std::to_chars(p, p + kIntegerText, v).ptr;
}

// A float in the fewest digits that read back to the same float (0.1f is
// 0.1); a double likewise; null when not finite; a negative zero as 0.
// Whole numbers below 10^5, zeros above all, are their digits: no shorter
// form exists, and the integer is written far faster.
template <typename T>
inline long whole_below_1e5(T v) {  // v itself when v is such a whole number
  // One test, not two that each may be guessed wrong.
  return static_cast<long>(std::fabs(v) < T(1e5) ? v : T(0.5));
}

template <typename T>
inline char* put_number(char* p, T v) {
  static_assert(std::is_floating_point_v<T>);
  if (!std::isfinite(v)) return put(p, "null");
  const long whole = whole_below_1e5(v);
  if (v == static_cast<T>(whole)) return put(p, whole);
  return shortest::write_shortest(p, v);
}

// The tolerance most requests keep, the default, and its text, written
// without a conversion.
constexpr char kDefaultEpsText[] = "0.05";

inline char* put_eps(char* p, float eps) { return eps == kDefaultEps ? put(p, kDefaultEpsText) : put_number(p, eps); }

#ifndef DFP_NO_FMT
// Whether put_number writes v's shortest digits.
template <typename T>
inline bool needs_digits(T v) {
  return static_cast<int>(std::isfinite(v)) & static_cast<int>(v != static_cast<T>(whole_below_1e5(v)));
}
#endif

// [v[0], ..., v[count - 1]], each times sign. Floats, the most of a line's
// numbers, go two at a time where both need their digits: both are found
// before either is laid out, so that the processor overlaps the two.
template <typename T>
inline char* put_numbers(char* p, const T* v, int count, T sign = 1) {
  *p++ = '[';
  int k = 0;
#ifndef DFP_NO_FMT
  if constexpr (sizeof(T) == 4) {
    for (; k + 1 < count; k += 2) {
      const T a = static_cast<T>(sign * v[k]);
      const T b = static_cast<T>(sign * v[k + 1]);
      if (static_cast<int>(needs_digits(a)) & static_cast<int>(needs_digits(b))) {
        const auto first = shortest::prepare(a);
        const auto second = shortest::prepare(b);
        p = shortest::emit(p, first);
        *p++ = ',';
        p = shortest::emit(p, second);
      } else {
        p = put_number(p, a);
        *p++ = ',';
        p = put_number(p, b);
      }
      *p++ = ',';
    }
  }
#endif
  for (; k < count; ++k) {
    p = put_number(p, static_cast<T>(sign * v[k]));
    *p++ = ',';
  }
  p -= count > 0;  // the last comma
  *p++ = ']';
  return p;
}

// A name of the program's own (an ending, a kind of point), with room of its
// own: a few printable words that need no escape.
char* put_name(LineText& json, char* p, std::string_view name) {
  p = json.room(p, name.size() + 2);
  *p++ = '"';
  std::memcpy(p, name.data(), name.size());
  p[name.size()] = '"';
  return p + name.size() + 1;
}

// A string, with room of its own; one that needs no escape (printable ASCII
// without '"' and '\\', as expressions mostly are) is copied as it is.
char* put_text(LineText& json, char* p, std::string_view v) {
  if (plain_ascii(v, true)) {  // no escape needed
    p = json.room(p, v.size() + 2);
    *p++ = '"';
    std::memcpy(p, v.data(), v.size());
    p[v.size()] = '"';
    return p + v.size() + 1;
  }
  const std::string escaped =
      nlohmann::json(std::string(v)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  p = json.room(p, escaped.size());
  std::memcpy(p, escaped.data(), escaped.size());
  return p + escaped.size();
}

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
  const Problem& pr = request.problem;
  const int a = pr.a;
  const int length = layout_length(pr.n, a);
  const bool max = request.maximise;
  const float fs = max ? -1.0f : 1.0f;
  const double ds = max ? -1.0 : 1.0;
  LineText json(out);
  char* p = json.room(json.start(), kKeysRoom + kIntegerText);
  if (line >= 1) {
    p = put(p, "{\"line\":");
    p = put(p, line);
    p = put(p, ",\"input\":{");
  } else {
    p = put(p, "{\"input\":{");
  }
  if (request.has_expression) {
    p = put(p, "\"expression\":");
    p = put_text(json, p, request.expression);
    *p++ = ',';  // put_text leaves room for kSlack past the string
  }
  p = json.room(p, kKeysRoom + static_cast<std::size_t>(length + 5) * kFloatText + 3 * kIntegerText);
  p = put(p, "\"vars\":");
  p = put(p, static_cast<long>(a));
  p = put(p, ",\"degree\":");
  p = put(p, static_cast<long>(pr.n));
  p = put(p, ",\"coefficients\":");
  p = put_numbers(p, pr.coef.data(), length);
  p = put(p, "},\"start\":");
  p = put_numbers(p, request.start.data(), a);
  p = put(p, ",\"eps\":");
  p = put_eps(p, request.eps);
  p = put(p, ",\"max_steps\":");
  p = put(p, request.max_steps != 0 ? request.max_steps : dfp_step_bound(a));
  p = put(p, ",\"maximise\":");
  p = put(p, max);
  p = put(p, ",\"ending\":");
  p = put_name(json, p, ending_name(r.ending));
  p = json.room(p, kKeysRoom);
  p = put(p, ",\"reached\":");
  p = put(p, outcome.reached);
  p = put(p, ",\"certified\":");
  p = put(p, r.certified);
  if (r.certified) {
    p = put(p, ",\"kind\":");
    p = put_name(json, p, classification_name(r.kind, max));
  }
  // At most 7 floats, 11 doubles and 8 integers from here to the path.
  p = json.room(p, 2 * kKeysRoom + 7 * kFloatText + 11 * kDoubleText + 8 * kIntegerText);
  p = put(p, ",\"x\":");
  p = put_numbers(p, r.x.data(), a);
  p = put(p, ",\"f\":");
  p = put_number(p, fs * r.f);
  p = put(p, ",\"gradient\":");
  p = put_numbers(p, r.g.data(), a, fs);
  if (r.certified) {
    double eig[kMaxVariables] = {};
    for (int k = 0; k < a; ++k) eig[k] = ds * r.eigenvalues[static_cast<std::size_t>(max ? a - 1 - k : k)];
    p = put(p, ",\"refined\":{\"x\":");
    p = put_numbers(p, r.refined_x.data(), a);
    p = put(p, ",\"f\":");
    p = put_number(p, ds * r.refined_f);
    p = put(p, ",\"gradient_norm\":");
    p = put_number(p, r.refined_gradient_norm);
    p = put(p, "},\"eigenvalues\":");
    p = put_numbers(p, eig, a);
    p = put(p, ",\"unbounded\":");
    p = put(p, r.unbounded);
    if (r.unbounded) {
      p = put(p, ",\"direction\":");
      p = put_numbers(p, r.unbounded_direction.data(), a);
    }
  }
  p = put(p, ",\"steps\":");
  p = put(p, outcome.moves);
  p = put(p, ",\"passes\":");
  p = put(p, r.steps);
  p = put(p, ",\"restarts\":");
  p = put(p, r.restarts);
  p = put(p, ",\"continuations\":");
  p = put(p, static_cast<long>(r.continuations));
  p = put(p, ",\"evaluations\":{\"f\":");
  p = put(p, r.evaluations.f);
  p = put(p, ",\"gradient\":");
  p = put(p, r.evaluations.gradient);
  p = put(p, ",\"line_search\":");
  p = put(p, r.evaluations.line_search);
  p = put(p, ",\"root_finder\":");
  p = put(p, r.evaluations.root_finder);
  *p++ = '}';
  if (request.path) {
    p = put(p, ",\"path\":[");
    bool first = true;
    for (const PathPoint& point : outcome.path) {
      p = json.room(p, kKeysRoom + 4 * kFloatText + kIntegerText);
      if (!first) *p++ = ',';
      first = false;
      p = put(p, "{\"x\":");
      p = put_numbers(p, point.x.data(), a);
      p = put(p, ",\"f\":");
      p = put_number(p, point.f);
      if (point.descent > 0) {
        p = put(p, ",\"descent\":");
        p = put(p, static_cast<long>(point.descent));
      }
      *p++ = '}';
    }
    p = json.room(p, kKeysRoom + kIntegerText);
    *p++ = ']';
    if (outcome.path_dropped > 0) {
      p = put(p, ",\"path_dropped\":");
      p = put(p, outcome.path_dropped);
    }
  }
  *p++ = '}';
  json.finish(p);
}

std::string format_json_error(long line, std::string_view text, const Status& error) {
  std::string out;
  LineText json(out);
  char* p = json.room(json.start(), kKeysRoom + kIntegerText);
  p = put(p, "{\"line\":");
  p = put(p, line);
  p = put(p, ",\"error\":");
  p = put_text(json, p, error.message);
  p = json.room(p, kKeysRoom + kIntegerText);
  if (error.position >= 0) {
    // Columns count characters, as the text messages do.
    long column = 1;
    const std::size_t end = std::min(static_cast<std::size_t>(error.position), text.size());
    for (std::size_t k = 0; k < end; ++k) column += (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80;
    p = put(p, ",\"column\":");
    p = put(p, column);
  }
  *p++ = '}';
  json.finish(p);
  return out;
}

}  // namespace dfp
