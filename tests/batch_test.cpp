// dfp-solve batches: lines in, JSON Lines out in the input's order, bad lines
// reported by number, the same bytes on any number of threads, the limits, and
// the same output when GNU parallel splits the batch over processes.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "solve.h"

extern char** environ;

namespace dfp {
namespace {

using nlohmann::json;

struct BatchRun {
  int status = -1;
  std::string out, err, progress;
};

std::string contents(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) s.append(buffer, got);
  std::fclose(f);
  return s;
}

std::FILE* file_of(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

// run_batch on the input with the options of the arguments (after --batch -).
BatchRun batch(const std::string& input, std::vector<std::string> args = {}, const BatchLimits& limits = {},
               bool with_progress = false) {
  args.insert(args.begin(), {"dfp-solve", "--batch", "-"});
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  SolveOptions options;
  std::string message;
  EXPECT_TRUE(parse_solve_options(static_cast<int>(argv.size()), argv.data(), options, message)) << message;
  std::FILE* in = file_of(input);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::FILE* progress = with_progress ? std::tmpfile() : nullptr;
  BatchRun r;
  r.status = run_batch(in, out, err, progress, options, limits);
  std::fclose(in);
  r.out = contents(out);
  r.err = contents(err);
  if (progress) r.progress = contents(progress);
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A generated batch: quadratics (x0 - p)^2 + b (x1 - q)^2 written three ways,
// whose minimum is (p, q) by construction, with bad lines mixed in.
struct Generated {
  std::string text;
  std::map<long, std::string> bad;               // line -> the error it must give
  std::map<long, std::pair<double, double>> minimum;  // line -> (p, q)
};

Generated generate(int count, unsigned seed) {
  const struct {
    const char* line;
    const char* error;
  } kBad[] = {
      {"x0 + y", "unknown variable 'y' (the variables are x0, x1 and x2)"},
      {"{\"expression\": 3}", "\"expression\" must be a string"},
      {"{\"expression\": \"x0^2\"", "not a JSON object: syntax error"},
      {"", "empty expression"},
      {"x0^7 + x1", "the degree of this power is 7, above 6"},
      {"{\"expression\": \"x0^2\", \"colour\": 1}", "unknown field 'colour'"},
      {"{\"coefficients\": [1, 2], \"vars\": 2, \"degree\": 1}",
       "coefficients: the list has 2 coefficients; 2 variables of degree 1 need 3"},
      {"x0/x1", "division by an expression that contains a variable: only a constant may divide"},
  };
  std::mt19937 rng(seed);
  // Centres at least 0.5 from the origin: from the origin, a line search of
  // the classic routine along a small gradient can end the run without a step.
  std::uniform_int_distribution<int> magnitude(50, 300), sign(0, 1), weight(1, 50), kind(0, 2);
  const auto centre = [&](std::mt19937& r) { return (sign(r) ? 1 : -1) * magnitude(r); };
  Generated g;
  for (int i = 1; i <= count; ++i) {
    std::string line;
    if (i % 97 == 13) {
      const auto& b = kBad[(i / 97) % std::size(kBad)];
      g.bad[i] = b.error;
      line = b.line;
    } else {
      const double p = centre(rng) / 100.0, q = centre(rng) / 100.0, w = weight(rng) / 10.0;
      g.minimum[i] = {p, q};
      char text[256];
      const int k = kind(rng);
      if (k == 0) {
        std::snprintf(text, sizeof text, "(x0 - %.2f)^2 + %.1f*(x1 - %.2f)^2", p, w, q);
      } else if (k == 1) {
        std::snprintf(text, sizeof text, "{\"expression\": \"(x0-(%.2f))^2 + %.1f*(x1-(%.2f))^2\", \"start\": [1, -1]}",
                      p, w, q);
      } else {
        // Multiplied out by hand: p^2 + w q^2 - 2p x0 - 2wq x1 + x0^2 + w x1^2.
        std::snprintf(text, sizeof text,
                      "{\"coefficients\": [%.17g, %.17g, %.17g, 1, 0, %.17g], \"vars\": 2, \"degree\": 2}",
                      p * p + w * q * q, -2 * p, -2 * w * q, w);
      }
      line = text;
    }
    g.text += line + "\n";
  }
  return g;
}

TEST(Batch, TenThousandLinesInOrderWithTheBadOnesReportedByNumber) {
  const Generated g = generate(10000, 20261222);
  const BatchRun one = batch(g.text, {"--jobs", "1", "--eps", "1e-5"});
  const BatchRun eight = batch(g.text, {"--jobs", "8", "--eps", "1e-5"});
  EXPECT_EQ(one.status, 2);  // some lines could not be read
  EXPECT_EQ(eight.status, 2);
  EXPECT_EQ(one.err, "");
  EXPECT_TRUE(one.out == eight.out) << "the bytes differ between 1 and 8 threads";
  const std::vector<std::string> lines = lines_of(one.out);
  ASSERT_EQ(lines.size(), 10000u);
  for (long i = 1; i <= 10000; ++i) {
    const json j = json::parse(lines[static_cast<std::size_t>(i - 1)]);
    ASSERT_EQ(j["line"].get<long>(), i);
    if (g.bad.count(i)) {
      ASSERT_TRUE(j.contains("error")) << i;
      EXPECT_EQ(j["error"].get<std::string>().rfind(g.bad.at(i), 0), 0u) << i << ": " << j["error"];
      continue;
    }
    ASSERT_FALSE(j.contains("error")) << i << ": " << j["error"];
    EXPECT_TRUE(j["reached"].get<bool>()) << i;
    const auto [p, q] = g.minimum.at(i);
    EXPECT_NEAR(j["x"][0].get<double>(), p, 1e-3) << i;
    EXPECT_NEAR(j["x"][1].get<double>(), q, 1e-3) << i;
  }
}

TEST(Batch, ExitStatusTellsUnreachedFromUnreadable) {
  EXPECT_EQ(batch("x0^2 + x1^2\n(x0-1)^2 + x1^2\n").status, 0);
  EXPECT_EQ(batch("").status, 0);  // no line, none failed
  EXPECT_EQ(batch("x0^2 + x1^2\nx0 + x1\n").status, 1);  // a plane has no minimum
  EXPECT_EQ(batch("x0 + x1\nx0 + y\n").status, 2);
}

TEST(Batch, LinesEndingsAndNumbering) {
  // CR LF, an empty line in the middle.
  BatchRun r = batch("x0^2 + x1^2\r\n\n(x0-2)^2 + x1^2\n", {"--first-line", "1001"});
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(json::parse(lines[0])["line"], 1001);
  EXPECT_FALSE(json::parse(lines[0]).contains("error")) << lines[0];
  EXPECT_EQ(lines[1], "{\"line\":1002,\"error\":\"empty expression\"}");
  EXPECT_EQ(json::parse(lines[2])["x"][0].get<double>(), 2.0);
  EXPECT_EQ(r.status, 2);
}

TEST(Batch, LastLineWithoutItsNewlineIsReportedNotSolved) {
  // Cut inside a parenthesis the line would be refused anyway; cut after
  // "(x0^2+x1-11)" it is a polynomial of its own, and must not be solved as one.
  const std::string cut = "(x0^2+x1-11)^2 + (x0+x1^2-7)^2\n(x0^2+x1-11)";
  const char* message = "the last line has no newline: it may have been cut short, so it was not solved";
  for (const char* jobs : {"1", "4"}) {
    const BatchRun r = batch(cut, {"--jobs", jobs});
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_FALSE(json::parse(lines[0]).contains("error")) << lines[0];
    EXPECT_EQ(json::parse(lines[1]), json::parse(std::string("{\"line\": 2, \"error\": \"") + message + "\"}"));
    EXPECT_EQ(r.status, 2);
  }
  // A JSON line and a CR without the newline are cut lines too; a last
  // newline leaves no empty line after it.
  EXPECT_EQ(json::parse(lines_of(batch("{\"expression\": \"x0^2\"}").out).at(0))["error"], message);
  EXPECT_EQ(json::parse(lines_of(batch("x0^2\r").out).at(0))["error"], message);
  EXPECT_EQ(lines_of(batch("x0^2\n").out).size(), 1u);
}

TEST(Batch, AnySmallWindowGivesTheSameBytes) {
  // Windows of one line, of a few lines, and one taking no line while 64
  // bytes wait: the lines still come out whole, in order, unchanged.
  const Generated g = generate(600, 31);
  const BatchRun reference = batch(g.text, {"--jobs", "1"});
  ASSERT_EQ(lines_of(reference.out).size(), 600u);
  for (const auto& [lines, bytes] : {std::pair<std::size_t, std::size_t>{1, kBatchWindowBytes}, {5, 1 << 20}, {64, 64}}) {
    BatchLimits limits;
    limits.window_lines = lines;
    limits.window_bytes = bytes;
    const BatchRun r = batch(g.text, {"--jobs", "7"}, limits);
    EXPECT_TRUE(r.out == reference.out) << lines << " lines, " << bytes << " bytes";
    EXPECT_EQ(r.status, reference.status);
  }
}

TEST(Batch, MessagesWithQuotesAndNonAsciiAreEscapedJson) {
  const BatchRun r = batch("x0 + \"y\nx0 + \xc3\xa9\nx0 + \xff\n");
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(json::parse(lines[0])["error"], "unexpected character '\"'");
  EXPECT_EQ(json::parse(lines[1])["error"], "unexpected character '\xc3\xa9'");
  EXPECT_EQ(json::parse(lines[1])["column"], 6);  // columns count characters
  EXPECT_EQ(json::parse(lines[2])["error"], "unexpected byte 0xff");
}

TEST(Batch, OptionsAreTheDefaultsOfEveryLine) {
  const BatchRun r = batch("(x0-1)^2 + x1^2\n{\"expression\": \"(x0-1)^2 + x1^2\", \"eps\": 0.25, \"start\": [0, 3]}\n",
                           {"-e", "0.001", "-s", "5 5", "--max-steps", "40"});
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u);
  const json a = json::parse(lines[0]), b = json::parse(lines[1]);
  EXPECT_EQ(a["eps"], 0.001);
  EXPECT_EQ(a["start"], json::parse("[5.0, 5.0]"));
  EXPECT_EQ(b["eps"], 0.25);
  EXPECT_EQ(b["start"], json::parse("[0.0, 3.0]"));
  EXPECT_EQ(a["max_steps"], 40);
  EXPECT_EQ(b["max_steps"], 40);
}

TEST(Batch, LineAndCountLimits) {
  // A lowered line limit: the limit itself is read, one byte more is refused.
  const std::string at_limit = "x0^2" + std::string(60, ' ');
  BatchRun r = batch(at_limit + "\n" + at_limit + " \n", {}, {64, kBatchMaxLines});
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(json::parse(lines[0]).contains("error")) << lines[0];
  EXPECT_EQ(lines[1], "{\"line\":2,\"error\":\"line longer than 64 bytes\"}");

  // The real limit: a line of kBatchMaxLine bytes reaches the expression's own
  // limit; one more byte is refused as a line.
  const std::string longest(kBatchMaxLine, ' ');
  r = batch(longest + "\n" + longest + " \nx0^2\n");
  lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(json::parse(lines[0])["error"], "expression longer than 16384 bytes");
  EXPECT_EQ(json::parse(lines[1])["error"], "line longer than 65536 bytes");
  EXPECT_FALSE(json::parse(lines[2]).contains("error"));

  // A lowered count limit: the lines beyond it are not read.
  r = batch("x0^2\nx0^2\nx0^2\nx0^2\nx0^2\nx0^2\nx0^2\n", {}, {kBatchMaxLine, 5});
  EXPECT_EQ(lines_of(r.out).size(), 5u);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dfp-solve: --batch: more than 5 lines; the rest was not read\n");
}

TEST(Batch, PathOfALineKeepsAtMostItsLimit) {
  // One unit a step for kBatchMaxPath + 10 steps: start and steps are
  // kBatchMaxPath + 11 points.
  const std::string line = "{\"expression\": \"1e-30*x0^2 + x0\", \"path\": true, \"eps\": 1e-9, \"max_steps\": " +
                           std::to_string(kBatchMaxPath + 10) + "}\n";
  const BatchRun r = batch(line);
  const json j = json::parse(r.out);
  EXPECT_EQ(j["path"].size(), static_cast<std::size_t>(kBatchMaxPath));
  EXPECT_EQ(j["path_dropped"].get<long>(), 11);
}

TEST(Batch, ProgressLineCountsTheLinesOfAFile) {
  const BatchRun r = batch("x0^2\nx1^2 + x0^2\n(x0-1)^2\n", {"-j", "2"}, {}, true);
  EXPECT_NE(r.progress.find("\rdfp-solve: 3/3 lines, "), std::string::npos) << r.progress;
  EXPECT_EQ(r.progress.back(), '\n');
  EXPECT_EQ(r.err, "");
}

TEST(RequestOfLine, FieldsOfAJsonLine) {
  SolveOptions defaults;
  SolveRequest r;
  Status error = request_of_line(
      "  {\"coefficients\": \"1 0 0 1 0 1\", \"vars\": 2, \"degree\": 2, \"start\": [1, 2], \"eps\": 0.5, "
      "\"max_steps\": 9, \"maximise\": true, \"path\": true}",
      defaults, r);
  ASSERT_TRUE(error) << error.message;
  EXPECT_FALSE(r.has_expression);
  EXPECT_EQ(r.problem.a, 2);
  EXPECT_EQ(r.problem.coef[3], 1);
  EXPECT_EQ(r.start[1], 2);
  EXPECT_EQ(r.eps, 0.5f);
  EXPECT_EQ(r.max_steps, 9);
  EXPECT_TRUE(r.maximise);
  EXPECT_TRUE(r.path);
  // Array coefficients keep their doubles exactly.
  error = request_of_line("{\"coefficients\": [0.1, 0, 0, 1, 0, 1], \"vars\": 2, \"degree\": 2}", defaults, r);
  ASSERT_TRUE(error) << error.message;
  EXPECT_EQ(r.problem.exact[0], 0.1);
  EXPECT_EQ(r.problem.coef[0], 0.1f);
  // The highest degree, declared above the polynomial's own.
  error = request_of_line("{\"expression\": \"x0^2 + x1^2\", \"degree\": 6}", defaults, r);
  ASSERT_TRUE(error) << error.message;
  EXPECT_EQ(r.problem.n, 6);
  EXPECT_EQ(r.problem.a, 2);
}

// A batch thread reads every line into one scratch and one request: no field
// of a line (its start, tolerance, coefficients, expression, flags) may stay
// for the next, whatever the kinds of the two lines and whether the first was
// read at all. Each line's request must equal the one a fresh request gets.
TEST(RequestOfLine, OneScratchAndRequestServeLineAfterLine) {
  const std::string kLines[] = {
      "{\"coefficients\": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], \"vars\": 3, \"degree\": 2, \"start\": [1, 2, 3], "
      "\"eps\": 0.25, \"max_steps\": 7, \"maximise\": true, \"path\": true}",
      "{\"coefficients\": [0, 1, 1], \"vars\": 2, \"degree\": 1}",
      "x0^2 + x1^2",
      "{\"expression\": \"(x0 - 1)^4 + x1^2 + x2^2 - 1e-3*x0*x1*x2\", \"start\": [0.5, 0.5, 0.5]}",
      "{\"expression\": \"x0^2\"}",
      "{\"coefficients\": \"1 0 0 1 0 1\", \"vars\": 2, \"degree\": 2}",
      "{\"expression\": \"x0^2\", \"start\": [1, 2], \"eps\": }",  // unreadable
      "(x0 - 2)^2 + (x1 + 3)^2",
      "{\"coefficients\": [0, 1, 1], \"vars\": 2, \"degree\": 1}",
      "x0^7",  // unreadable
      "(x0 + x1)^2",
  };
  SolveOptions defaults;
  defaults.eps = 0.125f;
  LineScratch scratch;
  SolveRequest reused;
  for (const std::string& line : kLines) {
    SolveRequest fresh;
    const Status want = request_of_line(line, defaults, fresh);
    const Status got = request_of_line(line, defaults, scratch, reused);
    EXPECT_EQ(got.message, want.message) << line;
    EXPECT_EQ(got.position, want.position) << line;
    EXPECT_EQ(reused.has_expression, fresh.has_expression) << line;
    EXPECT_EQ(reused.expression, fresh.expression) << line;
    EXPECT_EQ(reused.problem.a, fresh.problem.a) << line;
    EXPECT_EQ(reused.problem.n, fresh.problem.n) << line;
    EXPECT_EQ(std::memcmp(reused.problem.coef.data(), fresh.problem.coef.data(), sizeof fresh.problem.coef), 0) << line;
    EXPECT_EQ(std::memcmp(reused.problem.exact.data(), fresh.problem.exact.data(), sizeof fresh.problem.exact), 0)
        << line;
    EXPECT_EQ(reused.start_count, fresh.start_count) << line;
    EXPECT_EQ(reused.start, fresh.start) << line;
    EXPECT_EQ(reused.eps, fresh.eps) << line;
    EXPECT_EQ(reused.max_steps, fresh.max_steps) << line;
    EXPECT_EQ(reused.maximise, fresh.maximise) << line;
    EXPECT_EQ(reused.path, fresh.path) << line;
    EXPECT_EQ(reused.path_limit, fresh.path_limit) << line;
  }
}

std::string ones(int count);

// The fast reader takes short plain lines, the reference every line; where
// the fast one answers, the two must agree to the bit (the fuzz target
// batch_fuzz checks the same on any bytes).
TEST(RequestOfLine, FastAndReferenceReadersAgree) {
  const auto bits = [](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  const std::string kLines[] = {
      "{\"coefficients\": [-0, 0.0, -0.0, 1e-320, 4.9e-324, 1E5, 0.1, 18446744073709551615, -9223372036854775808, "
      "2.2250738585072014e-308, 0.30000000000000004], \"vars\": 3, \"degree\": 1}",
      // Integers past 2^53 round as a double would; zeros keep an integer's
      // sign rule (-0 is 0) and a fraction's (-0.0 and -0e5 stay negative).
      "{\"coefficients\": [9007199254740993, -9007199254740995, 0e0, -0e5, -0E-0, 1e-400, -1e-400, "
      "1.7976931348623157e308, -4.9e-324], \"vars\": 3, \"degree\": 1}",
      "{\"coefficients\": [123456789012345678901234567890, 1, 2, 3], \"vars\": 3, \"degree\": 1}",
      "{\"expression\": \"x0^2 + x1^2\", \"start\": [1e-46, -3.4028235e38], \"eps\": 1e-45, \"max_steps\": 7}",
      "  {\"path\": false, \"maximise\": true, \"coefficients\": \"1 0 0 1 0 1\", \"vars\": 2, \"degree\": 2}  ",
      "{\"expression\": \"x0\", \"vars\": 2, \"degree\": 1, \"eps\": 0.05}",
      "{\"expression\": \"x0\", \"vars\": 2.0}",
      "{\"expression\": \"x0\", \"eps\": 1e-400}",
      "{\"expression\": \"x0\"} ",
      "{\"expression\": \"x0\"}{}",
      "{\"expression\": \"x0\", \"start\": [1, true]}",
      "{\"expression\": \"x0\", \"path\": tru}",
      "{\"expression\": \"x0\", \"path\": null}",
      "{\"expression\": \"x0\", \"start\": [1, 2], \"start\": [1, 2]}",
      "{\"expression\": \"x0\", \"eps\": 01}",
      "{\"vars\": 3, \"degree\": 1, \"coefficients\": [1, -00, 1, 1]}",
      "{\"expression\": \"x0\", \"eps\": -}",
      // A coefficient array's elements that are no number, a trailing comma,
      // none at all, and more than the longest layout holds.
      "{\"vars\": 2, \"degree\": 2, \"coefficients\": [1, \"2\", 3, 4, 5, 6]}",
      "{\"vars\": 2, \"degree\": 2, \"coefficients\": [1, [2], 3, 4, 5, 6]}",
      "{\"vars\": 2, \"degree\": 2, \"coefficients\": [1, {}, 3, 4, 5, 6]}",
      "{\"vars\": 2, \"degree\": 2, \"coefficients\": [true, null]}",
      "{\"vars\": 2, \"degree\": 2, \"coefficients\": [1, 2, 3, 4, 5, 6,]}",
      "{\"vars\": 2, \"degree\": 2, \"coefficients\": []}",
      "{\"vars\": 3, \"degree\": 6, \"coefficients\": [" + std::string(2 * (kMaxLayoutLength + 6) - 1, ',').replace(0, 1, "1") + "]}",
  };
  LineScratch scratch;
  for (const std::string& line : kLines) {
    LineFields fast, reference;
    const Status a = read_line_fields(line, scratch, fast), b = read_line_fields_reference(line, reference);
    EXPECT_EQ(a.message, b.message) << line;
    EXPECT_EQ(a.position, b.position) << line;
    if (!a || !b) continue;
    EXPECT_EQ(fast.text, reference.text) << line;
    ASSERT_EQ(fast.values.size(), reference.values.size()) << line;
    for (std::size_t k = 0; k < fast.values.size(); ++k) EXPECT_EQ(bits(fast.values[k]), bits(reference.values[k])) << line << " " << k;
    EXPECT_EQ(fast.value_count, reference.value_count);
    EXPECT_EQ(fast.start_count, reference.start_count);
    EXPECT_EQ(std::memcmp(fast.start.data(), reference.start.data(), sizeof fast.start), 0) << line;
    EXPECT_EQ(bits(fast.eps), bits(reference.eps)) << line;
    EXPECT_EQ(fast.max_steps, reference.max_steps);
    EXPECT_EQ(fast.vars, reference.vars);
    EXPECT_EQ(fast.degree, reference.degree);
    EXPECT_EQ(fast.maximise, reference.maximise);
  }
  // A subnormal double and -0 are kept as written: the coefficients' bits.
  LineFields f;
  ASSERT_TRUE(read_line_fields(kLines[0], scratch, f));
  EXPECT_EQ(bits(f.values[0]), bits(0.0));   // "-0" is JSON's integer 0
  EXPECT_EQ(bits(f.values[2]), bits(-0.0));
  EXPECT_EQ(f.values[3], 1e-320);
}

// "1, 1, ..., 1": count numbers.
std::string ones(int count) {
  std::string list;
  for (int k = 0; k < count; ++k) list += k ? ", 1" : "1";
  return list;
}

TEST(RequestOfLine, RejectsBadLinesWithTheirMessage) {
  const struct {
    std::string line;
    std::string message;
    std::ptrdiff_t position;
  } kCases[] = {
      {"{}", "the object has neither \"expression\" nor \"coefficients\"", -1},
      {"{\"expression\": \"x0^2\", \"coefficients\": \"1\"}", "give either \"expression\" or \"coefficients\", not both",
       -1},
      {"{\"coefficients\": [1, 0, 0]}", "\"coefficients\" need \"vars\" and \"degree\"", -1},
      {"{\"coefficients\": [1, \"a\"], \"vars\": 2, \"degree\": 1}", "\"coefficients\" must hold numbers only", -1},
      {"{\"expression\": \"x0\", \"vars\": 4}", "\"vars\" must be 2 or 3", -1},
      {"{\"expression\": \"x0\", \"degree\": 7}", "\"degree\" must be from 1 to 6", -1},
      {"{\"expression\": \"x0\", \"degree\": 2.5}", "\"degree\" must be an integer", -1},
      {"{\"expression\": \"x0\", \"start\": [1]}", "\"start\" must be an array of 2 or 3 numbers", -1},
      {"{\"expression\": \"x0\", \"start\": [1, 1e39]}", "\"start\" must hold numbers finite as floats", -1},
      {"{\"expression\": \"x0^2\", \"start\": [1, 2, 3]}",
       "start: the start has 3 numbers, but the polynomial has 2 variables", -1},
      {"{\"expression\": \"x0\", \"eps\": 0}", "\"eps\" must be positive and finite as a float", -1},
      {"{\"expression\": \"x0\", \"eps\": \"0.1\"}", "\"eps\" must be positive and finite as a float", -1},
      {"{\"expression\": \"x0\", \"max_steps\": 0}", "\"max_steps\" must be an integer from 1 to 100000000", -1},
      {"{\"expression\": \"x0\", \"maximise\": 1}", "\"maximise\" must be true or false", -1},
      // A field given twice, whatever its values, is refused by its name.
      {"{\"expression\":\"x0^2+x1^2\",\"expression\":\"(x0-3)^2+x1^2\"}", "field 'expression' given twice", -1},
      {"{\"expression\": \"x0^2\", \"eps\": 0.1, \"eps\": 0.1}", "field 'eps' given twice", -1},
      {"{\"expr\\u0065ssion\": \"x0^2\", \"expression\": \"x1^2\"}", "field 'expression' given twice", -1},
      {"{\"coefficients\": [1, 0, 0], \"expression\": \"x0\"}",
       "give either \"expression\" or \"coefficients\", not both", -1},
      // An array longer than any layout is counted, not held.
      {"{\"vars\": 2, \"degree\": 1, \"coefficients\": [" + ones(1000) + "]}",
       "coefficients: the list has 1000 coefficients; 2 variables of degree 1 need 3", -1},
      {"{\"expression\": \"x0 + y\"}",
       "expression: unknown variable 'y' (the variables are x0, x1 and x2) (at byte 6 of it)", -1},
      {"[1, 2]", "unexpected character '['", 0},  // not an object: an expression
      {"{\"expression\": \"x0\"} x", "not a JSON object: syntax error", 21},
      {"{\"a\": [[[[1]]]]}", "brackets nested deeper than 4 levels", 9},
      {"{\"a\": [[[1]]], \"s\": \"[[[[[\"}", "unknown field 'a'", -1},  // brackets in strings do not count
      // An escaped quote does not end the string: the brackets after it are still in it.
      {"{\"a\": [[[1]]], \"s\": \"\\\"[[[[[\"}", "unknown field 'a'", -1},
      {"{\"s\": \"\\\\\", \"a\": [[[[1]]]]}", "brackets nested deeper than 4 levels", 20},  // "\\" ends it
      {"x0 + )", "expected an operand before ')'", 5},
      // Numbers the JSON reader refuses or that do not fit the field.
      {"{\"eps\": 1e400, \"expression\": \"x0^2\"}", "not a JSON object: number overflow parsing '1e400'", -1},
      {"{\"vars\": 18446744073709551617, \"expression\": \"x0^2\"}", "\"vars\" must be an integer", -1},
      {"{\"max_steps\": 18446744073709551615, \"expression\": \"x0^2\"}",
       "\"max_steps\" must be an integer from 1 to 100000000", -1},
  };
  for (const auto& c : kCases) {
    SolveOptions defaults;
    SolveRequest r;
    const Status error = request_of_line(c.line, defaults, r);
    EXPECT_FALSE(error) << c.line;
    EXPECT_EQ(error.message.rfind(c.message, 0), 0u) << c.line << ": " << error.message;
    EXPECT_EQ(error.position, c.position) << c.line;
  }
}

// ---------------------------------------------------------------------------
// GNU parallel: the batch split over processes gives the same lines.

std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int shell(const std::string& command) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  int waited = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  if (waitpid(pid, &waited, 0) != pid || !WIFEXITED(waited)) return -1;
  return WEXITSTATUS(waited);
}

TEST(BatchProgram, GnuParallelGivesTheSingleProcessOutputSortedByLine) {
  if (shell("command -v parallel >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  const Generated g = generate(2000, 7);
  char dir[] = "/tmp/dfp_batch_parallel_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/in", single = std::string(dir) + "/single",
                    split = std::string(dir) + "/split";
  std::ofstream(in, std::ios::binary) << g.text;
  const std::string program = DFP_SOLVE_PROGRAM;
  EXPECT_EQ(shell("'" + program + "' --batch '" + in + "' > '" + single + "'"), 2);
  // Each piece of 250 lines is numbered from its place in the whole batch.
  const int status = shell("parallel --will-cite --pipe -N 250 -j 4 \"'" + program +
                           "' --batch - --jobs 1 --first-line \\$(( ({#} - 1) * 250 + 1 ))\" < '" + in +
                           "' > '" + split + "' 2>/dev/null");
  EXPECT_NE(status, 0);  // the bad lines fail their pieces
  std::vector<std::string> pieces = lines_of(file_contents(split));
  ASSERT_EQ(pieces.size(), 2000u);
  std::sort(pieces.begin(), pieces.end(), [](const std::string& a, const std::string& b) {
    return json::parse(a)["line"].get<long>() < json::parse(b)["line"].get<long>();
  });
  EXPECT_TRUE(pieces == lines_of(file_contents(single)));
  shell("rm -rf '" + std::string(dir) + "'");
}


// ---------------------------------------------------------------------------
// Signals: a real dfp-solve, stopped by a real signal while it reads a pipe
// that stays open, leaves only whole lines, 1..K in order, says K, and exits
// with 128 + the signal.

struct Stopped {
  int status = -1;
  std::string out, err;
};

// Feeds lines to dfp-solve --batch - through a pipe kept open, sends the
// signal once `before` answers have come out (with before 0: after
// delay_ms), then reads the rest.
Stopped stop_batch(const std::string& lines, int signal, std::size_t before, int delay_ms = 0) {
  int in[2], out[2], err[2];
  Stopped r;
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  // The feeder may write after the program has ended: this process ignores
  // SIGPIPE meanwhile, the program gets its default back.
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const std::string program = DFP_SOLVE_PROGRAM;
  const char* argv[] = {program.c_str(), "--batch", "-", "--jobs", "4", nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    std::signal(SIGPIPE, old_pipe);
    return r;
  }
  // The lines go in from a thread of their own; the pipe stays open after them.
  std::thread feeder([&] {
    for (std::size_t at = 0; at < lines.size();) {
      const ssize_t put = write(in[1], lines.data() + at, lines.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
  });
  bool sent = false;
  if (before == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(pid, signal);
    sent = true;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    r.out.append(buffer, static_cast<std::size_t>(got));
    if (!sent && static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')) >= before) {
      kill(pid, signal);
      sent = true;
    }
  }
  for (ssize_t got; (got = read(err[0], buffer, sizeof buffer)) > 0;) r.err.append(buffer, static_cast<std::size_t>(got));
  int waited = 0;
  waitpid(pid, &waited, 0);
  feeder.join();  // the program has ended: a write still waiting fails
  close(in[1]);
  close(out[0]);
  close(err[0]);
  std::signal(SIGPIPE, old_pipe);
  r.status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
  return r;
}

TEST(BatchProgram, AStopSignalLeavesOnlyWholeAnsweredLines) {
  // Enough lines that the signal comes while they are being solved, or,
  // when they are all answered, while the program waits for more input.
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "(x0 - " + std::to_string(i % 7) + ")^4 + (x1 + x0^2)^2 + x2^2\n";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const Stopped r = stop_batch(lines, signal, 50);
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n') << "the last line is cut";
    const std::vector<std::string> out = lines_of(r.out);
    EXPECT_GE(out.size(), 50u);
    for (std::size_t k = 0; k < out.size(); ++k) {
      json j;
      ASSERT_NO_THROW(j = json::parse(out[k])) << "line " << k + 1 << ": " << out[k];
      ASSERT_EQ(j["line"].get<long>(), static_cast<long>(k + 1));
      ASSERT_FALSE(j.contains("error")) << out[k];
    }
    const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_NE(r.err.find(std::string("stopped by ") + name + ": " + std::to_string(out.size()) +
                         " input lines answered; the next is line " + std::to_string(out.size() + 1) + "\n"),
              std::string::npos)
        << r.err;
  }
}

TEST(BatchProgram, ALongLineHoldsUpNoOtherLine) {
  // Line 1 takes 3*10^6 steps (each a unit along a falling line: over a
  // second); the 3000 quick lines after it (a few milliseconds of work) are
  // solved meanwhile by the other threads. A stop while line 1 runs finishes
  // it, so every line is answered.
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer slows the quick lines past the stop";
#endif
  std::string lines = "{\"expression\": \"1e-30*x0^2 + x0\", \"eps\": 1e-9, \"max_steps\": 3000000}\n";
  for (int i = 0; i < 3000; ++i) lines += "(x0 - " + std::to_string(i % 5) + ")^2 + x1^2\n";
  const Stopped r = stop_batch(lines, SIGTERM, 0, 300);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  const std::vector<std::string> out = lines_of(r.out);
  ASSERT_EQ(out.size(), 3001u) << r.err;
  EXPECT_EQ(json::parse(out[0])["steps"], 3000000);
  // The 3000 answers waiting behind line 1 (1.4 MB) go out together, in
  // writes of a bounded size: each whole, in order, none lost or repeated.
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(json::parse(out[i])["line"], i + 1) << i;
  EXPECT_NE(r.err.find("stopped by SIGTERM: 3001 input lines answered"), std::string::npos) << r.err;
}

TEST(BatchProgram, MemoryStaysBoundedAtTheMostThreadsWithTheLongestLines) {
  // 1000 lines of 65536 bytes (JSON objects padded with blanks, read by the
  // reference reader) on kMaxJobs threads.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the program's";
#endif
  char dir[] = "/tmp/dfp_batch_memory_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/in";
  {
    std::ofstream file(in, std::ios::binary);
    for (int i = 0; i < 1000; ++i) {
      std::string line = i % 2 ? "{\"expression\": \"(x0-" + std::to_string(i % 10) + ")^2 + x1^2\"}"
                               : "{\"vars\": 2, \"degree\": 2, \"coefficients\": [1, 0, 0, 1, 0, 1]}";
      line.resize(kBatchMaxLine, ' ');
      file << line << '\n';
    }
  }
  const std::string program = DFP_SOLVE_PROGRAM, jobs = std::to_string(kMaxJobs);
  const char* argv[] = {program.c_str(), "--batch", in.c_str(), "--jobs", jobs.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int waited = 0;
  rusage usage{};
  ASSERT_EQ(wait4(pid, &waited, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(waited) && WEXITSTATUS(waited) == 0);
  // The peak resident size in KiB: within 256 MB, the lines alone being 64 MB.
  EXPECT_LE(usage.ru_maxrss, 256L * 1024) << usage.ru_maxrss << " KiB";
  shell("rm -rf '" + std::string(dir) + "'");
}

}  // namespace
}  // namespace dfp
