// The JSON strings of dfp-solve's answers: a string is copied as it is only
// where no byte needs an escape, and escaped by nlohmann-json otherwise, so
// every string must come out as nlohmann-json's own dump of it, whichever
// byte stands wherever in the eight-byte words or sixteen-byte blocks the
// check reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "solve.h"

namespace dfp {
namespace {

TEST(FormatJson, StringsAsNlohmannDumpsThem) {
  // Each class of byte: controls, the first and last printable, the two
  // that need a backslash, DEL, bytes of UTF-8 and a lone continuation byte.
  const unsigned char kBytes[] = {0x00, 0x01, 0x09, 0x1F, 0x20, 0x21, '"', '\\', 0x5B, 0x7E, 0x7F, 0x80, 0xC3, 0xFF};
  int checked = 0;
  for (std::size_t length = 1; length <= 40; ++length) {  // words; one, two and three blocks
    for (std::size_t at = 0; at < length; ++at) {
      for (const unsigned char byte : kBytes) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        const std::string expected =
            "{\"line\":7,\"error\":" +
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
        ASSERT_EQ(format_json_error(7, "", failure(text)), expected) << "byte " << int(byte) << " at " << at;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 820 * 14);
}


// An answer whose every number takes its longest text (a float of nine
// digits and a two-digit exponent, a double of seventeen and three, counts
// of 19 digits), in the largest layout, with a full path: the room of the
// line is asked for in pieces, so each piece must hold its longest text.
// The line must read back, as JSON, to every value written, in order.
TEST(FormatJson, LongestNumbersEverywhereReadBack) {
  const float kLongFloat = -1.20000004e-20f;             // "-1.20000004e-20"
  const double kLongDouble = -2.2250738585072014e-308;    // "-2.2250738585072014e-308"
  const auto length = [](auto v) {
    char text[64];
    return std::to_chars(text, text + sizeof text, v).ptr - text;
  };
  ASSERT_EQ(length(kLongFloat), 15);
  ASSERT_EQ(length(kLongDouble), 24);
  SolveRequest request;
  request.has_expression = true;
  request.expression = "x0^6 + x1^6 + x2^6";
  request.problem.a = 3;
  request.problem.n = 6;
  request.problem.coef.fill(kLongFloat);
  request.start = {kLongFloat, kLongFloat, kLongFloat};
  request.eps = kLongFloat;
  request.max_steps = LONG_MIN;
  request.path = true;
  SolveOutcome outcome;
  RunResult& r = outcome.result;
  r.a = 3;
  r.x = r.g = {kLongFloat, kLongFloat, kLongFloat};
  r.f = kLongFloat;
  r.certified = true;
  r.kind = PointKind::strict_minimum;
  r.refined_x = r.eigenvalues = r.unbounded_direction = {kLongDouble, kLongDouble, kLongDouble};
  r.refined_f = r.refined_gradient_norm = kLongDouble;
  r.unbounded = true;
  r.steps = r.restarts = LONG_MIN;
  r.continuations = INT_MIN;
  r.evaluations.f = r.evaluations.gradient = r.evaluations.line_search = r.evaluations.root_finder = LONG_MIN;
  outcome.moves = outcome.path_dropped = LONG_MAX;
  outcome.path.assign(static_cast<std::size_t>(kBatchMaxPath), PathPoint{{kLongFloat, kLongFloat, kLongFloat}, kLongFloat, INT_MAX});
  std::string line = "prefix ";  // appended to, as a batch's reused string is
  format_json_into(line, request, outcome, LONG_MAX);
  ASSERT_EQ(line.rfind("prefix ", 0), 0u);
  const auto j = nlohmann::json::parse(line.substr(7));
  const auto floats = [&](const nlohmann::json& v, std::size_t n) {
    ASSERT_EQ(v.size(), n);
    for (const auto& x : v) EXPECT_EQ(x.get<float>(), kLongFloat);
  };
  EXPECT_EQ(j["line"], LONG_MAX);
  floats(j["input"]["coefficients"], 84);
  floats(j["start"], 3);
  EXPECT_EQ(j["eps"].get<float>(), kLongFloat);
  EXPECT_EQ(j["max_steps"], LONG_MIN);
  floats(j["x"], 3);
  floats(j["gradient"], 3);
  for (const auto& v : {j["refined"]["x"], j["eigenvalues"], j["direction"]}) {
    ASSERT_EQ(v.size(), 3u);
    for (const auto& x : v) EXPECT_EQ(x.get<double>(), kLongDouble);
  }
  EXPECT_EQ(j["refined"]["gradient_norm"].get<double>(), kLongDouble);
  EXPECT_EQ(j["passes"], LONG_MIN);
  EXPECT_EQ(j["continuations"], INT_MIN);
  EXPECT_EQ(j["evaluations"]["root_finder"], LONG_MIN);
  ASSERT_EQ(j["path"].size(), static_cast<std::size_t>(kBatchMaxPath));
  for (const auto& point : j["path"]) {
    floats(point["x"], 3);
    EXPECT_EQ(point["descent"], INT_MAX);
  }
  EXPECT_EQ(j["path_dropped"], LONG_MAX);
  // The one-line form is the pretty form's text without its layout.
  EXPECT_EQ(nlohmann::ordered_json::parse(format_json(request, outcome, LONG_MAX, true)).dump(), line.substr(7));
}

// An answer longer than the writer's first buffer moves into the string's
// room wherever that happens: expressions of every length across a few
// kilobytes, plain or with escapes, appended after a prefix, must come out
// whole, the rest of the line as it is with a short expression.
TEST(FormatJson, LongExpressionsComeOutWhole) {
  SolveRequest request;
  request.has_expression = true;
  request.problem.a = 2;
  request.problem.n = 2;
  request.expression = "x";
  const std::string short_line = format_json(request, SolveOutcome{}, 3, false);
  const std::string tail = short_line.substr(short_line.find("\"x\",") + 4);
  for (const char* fill : {"x0+", "\"\\"}) {
    for (std::size_t length = 3900; length <= 4400; ++length) {
      std::string expression;
      while (expression.size() < length) expression += fill;
      expression.resize(length);
      request.expression = expression;
      std::string line = "prefix ";
      format_json_into(line, request, SolveOutcome{}, 3);
      ASSERT_EQ(line.rfind("prefix ", 0), 0u);
      const std::string dumped = nlohmann::json(expression).dump();
      const std::string head = "{\"line\":3,\"input\":{\"expression\":";
      ASSERT_EQ(line.substr(7, head.size()), head) << length;
      ASSERT_EQ(line.substr(7 + head.size(), dumped.size()), dumped) << length;
      ASSERT_EQ(line.substr(7 + head.size() + dumped.size() + 1), tail) << length;
    }
  }
}

// A list's floats are written two at a time where both need their digits,
// one at a time otherwise: every mix of kinds at both places of a pair, in
// lists of odd and even length, must read as each value alone does (null
// when not finite, 0 for either zero, std::to_chars's text otherwise), with
// the list's sign applied (a maximised run's gradient).
TEST(FormatJson, ListsOfEveryMixAsEachValueAlone) {
  const float kKinds[] = {0.1f,   -1.5e-7f, 123456.79f, 1e5f, 3.0f, -0.0f, 99999.0f,
                          std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                          -3.4028235e38f, 1.17549435e-38f, 0.30000001f};
  const auto alone = [](float v) -> std::string {
    if (!std::isfinite(v)) return "null";
    if (v == 0) return "0";
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
  };
  const auto list_in = [](const std::string& line, const std::string& key) {
    const std::size_t at = line.find("\"" + key + "\":[") + key.size() + 4;
    return line.substr(at, line.find(']', at) - at);
  };
  for (const int a : {2, 3}) {
    for (int n = 1; n <= 6; ++n) {
      const int length = layout_length(n, a);
      for (const float first : kKinds) {
        for (const float second : kKinds) {
          SolveRequest request;
          request.problem.a = a;
          request.problem.n = n;
          request.maximise = true;
          SolveOutcome outcome;
          outcome.result.a = a;
          std::string coefficients;
          std::string gradient;
          for (int k = 0; k < length; ++k) {
            const float v = k % 2 == 0 ? first : second;
            request.problem.coef[static_cast<std::size_t>(k)] = v;
            coefficients += (k > 0 ? "," : "") + alone(v);
            if (k < a) {
              outcome.result.g[static_cast<std::size_t>(k)] = v;
              gradient += (k > 0 ? "," : "") + alone(-v);
            }
          }
          const std::string line = format_json(request, outcome, 1, false);
          ASSERT_EQ(list_in(line, "coefficients"), coefficients) << line;
          ASSERT_EQ(list_in(line, "gradient"), gradient) << line;
        }
      }
    }
  }
}

// The usual tolerance is written from a literal; it and its neighbours must
// read as std::to_chars writes them.
TEST(FormatJson, TolerancesAsToCharsWritesThem) {
  const float usual = SolveRequest{}.eps;
  const float kCases[] = {usual, std::nextafter(usual, 0.0f), std::nextafter(usual, 1.0f), 0.5f, 1e-7f};
  for (const float eps : kCases) {
    SolveRequest request;
    request.eps = eps;
    char text[64];
    const std::string expected(text, std::to_chars(text, text + sizeof text, eps).ptr);
    const std::string line = format_json(request, SolveOutcome{}, 1, false);
    EXPECT_NE(line.find(",\"eps\":" + expected + ","), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace dfp
