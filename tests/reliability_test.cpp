// Every work-array allocation of a whole run failing in turn.
//
// A run is made once normally, recording how many bytes of trace it had
// written before each allocation. Then, for every k, the same run is made with
// the k-th allocation failing. Up to that allocation the run is the normal one,
// so its trace must begin with the normal trace written so far, followed at
// once by the failing routine's message (every routine obtains all its arrays
// before it prints or calls anything). The message must be the only one of the
// run, the result one of the stated values, and no work memory may be left.
// Where the effect of the failure value on the rest of the trace follows from
// the contracts alone, the whole expected trace is built from the normal one
// and compared byte for byte.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dfp/driver.h>
#include "support.h"

namespace dfp {
namespace {

using test::cp1251_of;

// ---------------------------------------------------------------------------
// The routines that obtain work memory

enum RoutineId { kOptDfp, kFmx1, kAlfm, kAlxm, kAlyzm, kAlxk, kGorn, kSvpi };

struct Routine {
  const char* name;
  std::string message;
  std::vector<const char*> arrays;  // in the order the routine obtains them
};

// alyzm prints the same text as fmx1; it is told apart by where it is printed.
const std::vector<Routine>& routines() {
  static const std::vector<Routine> table = {
      {"opt_dfp", "\n\t no memory for q, h, g, f, e, d, c or b in opt_dfp\n",
       {"Hy", "g", "reserved", "g1", "d", "A", "H", "c"}},
      {"fmx1", "\n\t no memory for b, d  in fmx1\n", {"nk", "lq", "d"}},
      {"alfm", "\n\t no memory for e or h in alfm\n", {"e", "h", "derivative"}},
      {"alxm", "\n\t no memory for b, nk, lq in alxm\n", {"b", "nk", "lq"}},
      {"alyzm", "\n\t no memory for b, d  in fmx1\n", {"sub-block", "term", "power", "product", "pair", "nk", "lq"}},
      {"alxk", "\n\t no memory for b in alxk\n", {"b"}},
      {"gorn", "\n no memory for  e or f in gorn\n", {"w", "c", "copy"}},
      {"svpi", "\n\tno memory for c, d in svpi\n", {"c", "d"}},
  };
  return table;
}

// ---------------------------------------------------------------------------
// Trace texts and fields

const std::string kIteration = cp1251_of("\n\n\tРешение на ");
const std::string kGradient = cp1251_of("\n\t    Градиент f(x) =");
const std::string kF0Line = "\n\tf0=";
const std::string kAlxmLine = "\n\tp/p alxm: ";
const std::string kAlyzmLine = cp1251_of("\n\tp/p alyzm: Вектор");
const std::string kRootsLine = cp1251_of("\n\tКорни полинома степени ");

std::string printed(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

std::size_t count_of(const std::string& s, const std::string& marker, std::size_t from = 0,
                     std::size_t to = std::string::npos) {
  std::size_t n = 0;
  for (std::size_t at = s.find(marker, from); at != std::string::npos && at < to; at = s.find(marker, at + 1)) ++n;
  return n;
}

// Offset of the j-th (from 0) occurrence of marker, npos when there are fewer.
std::size_t nth(const std::string& s, const std::string& marker, std::size_t j) {
  std::size_t at = s.find(marker);
  for (; at != std::string::npos && j > 0; --j) at = s.find(marker, at + 1);
  return at;
}

// A labelled value on the line at offset line: the text between label and end.
struct Field {
  std::size_t begin = std::string::npos, end = std::string::npos;
  bool found() const { return begin != std::string::npos; }
};
Field field_of(const std::string& s, std::size_t line, const std::string& label, const std::string& end) {
  Field f;
  if (line == std::string::npos) return f;
  const std::size_t at = s.find(label, line);
  if (at == std::string::npos) return f;
  f.begin = at + label.size();
  f.end = s.find(end, f.begin);
  if (f.end == std::string::npos) f.begin = std::string::npos;
  return f;
}
Field al_of(const std::string& s, std::size_t line) { return field_of(s, line, "al=", ";"); }
Field dlt_of(const std::string& s, std::size_t line) { return field_of(s, line, "dlt=", "\n"); }
Field f0_of(const std::string& s, std::size_t line) { return field_of(s, line, "f0=", ";"); }
Field f1_of(const std::string& s, std::size_t line) { return field_of(s, line, "f1=", ".\n"); }
std::string text_of(const std::string& s, Field f) { return s.substr(f.begin, f.end - f.begin); }
void replace(std::string& s, Field f, const std::string& value) { s.replace(f.begin, f.end - f.begin, value); }

// The spans of count values printed one after another, each right-aligned and
// followed by one separator (blank or newline); each span includes its
// separator. Empty when the text does not hold that many values.
std::vector<std::pair<std::size_t, std::size_t>> value_spans(const std::string& s, std::size_t at, int count) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (int i = 0; i < count; ++i) {
    std::size_t p = at;
    while (p < s.size() && s[p] == ' ') ++p;
    const std::size_t token = p;
    while (p < s.size() && s[p] != ' ' && s[p] != '\n') ++p;
    if (p == token || p >= s.size()) return {};
    spans.push_back({at, p + 1});
    at = p + 1;
  }
  return spans;
}

// The line that begins at offset at (with its leading newline), up to the
// next newline, which is included when include_newline is set.
std::string line_at(const std::string& s, std::size_t at, bool include_newline) {
  const std::size_t end = s.find('\n', at + 1);
  if (end == std::string::npos) return s.substr(at);
  return s.substr(at, end - at + (include_newline ? 1 : 0));
}

bool starts_with(const std::string& s, std::size_t at, const std::string& prefix) {
  return s.compare(at, prefix.size(), prefix) == 0;
}

// ---------------------------------------------------------------------------
// Recorded runs

struct RecordedRun {
  int result = 0;
  RunResult summary;
  std::string trace;
  std::vector<std::pair<std::size_t, std::size_t>> pieces;  // (allocations made before it, end offset)
  std::size_t allocations = 0;

  // Trace bytes written before the k-th allocation.
  std::size_t written_before(std::size_t k) const {
    std::size_t at = 0;
    for (const auto& [made, end] : pieces) {
      if (made >= k) break;
      at = end;
    }
    return at;
  }
};

void record_piece(void* self, const char* bytes, std::size_t size) {
  auto* run = static_cast<RecordedRun*>(self);
  run->trace.append(bytes, size);
  run->pieces.push_back({allocations_attempted(), run->trace.size()});
}

using Problem = std::function<int(RunResult*)>;

RecordedRun run_failing(const Problem& problem, std::size_t k) {
  RecordedRun run;
  fail_allocation(k);
  {
    ScopedTraceWriter writer(&record_piece, &run);
    run.result = problem(&run.summary);
  }
  run.allocations = allocations_attempted();
  fail_allocation(0);
  return run;
}

// ---------------------------------------------------------------------------
// The sweep

struct Failure {
  std::size_t k = 0;
  int routine = -1;
  std::size_t at = 0;  // normal trace written before allocation k
  RecordedRun run;
};

struct SweepReport {
  std::size_t allocations = 0;
  std::set<std::pair<int, int>> sites;  // (routine, array)
  std::map<int, int> results;           // result -> runs
  std::map<std::string, int> classes;   // consequence checked exactly -> runs
};

class AllocationSweep : public test::WorkMemoryTest {
 protected:
  // Runs problem once normally and once for every allocation failing.
  SweepReport sweep(const Problem& problem, int a) {
    SweepReport report;
    normal_ = run_failing(problem, 0);
    report.allocations = normal_.allocations;
    EXPECT_GE(normal_.result, 1);
    // An allocation past the last one changes nothing.
    EXPECT_EQ(run_failing(problem, normal_.allocations + 1).trace, normal_.trace);

    failures_.clear();
    for (std::size_t k = 1; k <= normal_.allocations; ++k) {
      const std::size_t before = blocks_outstanding();
      Failure f;
      f.k = k;
      f.at = normal_.written_before(k);
      f.run = run_failing(problem, k);
      EXPECT_EQ(blocks_outstanding(), before) << "k = " << k << ": work memory leaked";
      f.routine = failing_routine(f);
      if (f.routine < 0) {
        ADD_FAILURE() << "k = " << k << ": no failure message where the allocation was made\n" << f.run.trace;
        continue;
      }
      check_common(f, a);
      ++report.results[f.run.result];
      failures_.push_back(std::move(f));
    }
    if (failures_.size() != normal_.allocations) return report;

    assign_sites(failures_, report);
    classify_fmx1_calls(failures_, a);
    for (std::size_t i = 0; i < failures_.size(); ++i) check_consequence(i, report);
    return report;
  }

  static void print(const char* title, const SweepReport& r) {
    std::printf("%s: %zu allocations, %zu allocation sites covered\n", title, r.allocations, r.sites.size());
    std::map<int, std::vector<int>> by_routine;
    for (const auto& [routine, array] : r.sites) by_routine[routine].push_back(array);
    for (const auto& [routine, arrays] : by_routine) {
      std::printf("  %-8s", routines()[routine].name);
      for (int i : arrays) std::printf(" %s", routines()[routine].arrays[i]);
      std::printf("\n");
    }
    std::printf("  results:");
    for (const auto& [result, runs] : r.results) std::printf(" %d x%d", result, runs);
    std::printf("\n  traces compared whole or in the changed part:");
    for (const auto& [name, runs] : r.classes) std::printf(" %s %d", name.c_str(), runs);
    std::printf("\n");
  }

 private:
  // The routine whose message stands where allocation k was made.
  int failing_routine(const Failure& f) const {
    const std::string& t = f.run.trace;
    for (int id = 0; id < static_cast<int>(routines().size()); ++id) {
      if (!starts_with(t, f.at, routines()[id].message)) continue;
      if (id == kFmx1 || id == kAlyzm) {
        // alfm calls alyzm right after alxm has printed its line.
        const std::string prefix = normal_.trace.substr(0, f.at);
        const std::size_t line = prefix.rfind('\n');
        const bool after_alxm = line != std::string::npos && starts_with(prefix, line, kAlxmLine);
        return after_alxm ? kAlyzm : kFmx1;
      }
      return id;
    }
    return -1;
  }

  void check_common(const Failure& f, int a) const {
    const std::string& t = f.run.trace;
    const Routine& r = routines()[f.routine];
    SCOPED_TRACE(testing::Message() << "k = " << f.k << ", " << r.name);
    EXPECT_EQ(t.substr(0, f.at), normal_.trace.substr(0, f.at)) << "the run differs before the failure";
    std::set<std::string> texts;
    for (const Routine& each : routines()) texts.insert(each.message);
    std::size_t messages = 0;
    for (const std::string& text : texts) messages += count_of(t, text);
    EXPECT_EQ(messages, 1u) << "one failure, one message";
    if (f.routine == kOptDfp) {
      EXPECT_EQ(f.run.result, -1);
      EXPECT_EQ(t, r.message) << "nothing but the message";
    } else {
      EXPECT_GE(f.run.result, 0);
      EXPECT_LE(f.run.result, a);
      EXPECT_LE(f.run.summary.steps, dfp_step_bound(a));
    }
  }

  // Each routine obtains all its arrays one after another on every call, so
  // within a stretch of consecutive allocations of one routine the array is
  // the position modulo the routine's number of arrays.
  static void assign_sites(const std::vector<Failure>& failures, SweepReport& report) {
    for (std::size_t i = 0; i < failures.size();) {
      std::size_t j = i;
      while (j < failures.size() && failures[j].routine == failures[i].routine) ++j;
      const int id = failures[i].routine;
      const std::size_t arrays = routines()[id].arrays.size();
      EXPECT_EQ((j - i) % arrays, 0u) << "allocations " << failures[i].k << ".." << failures[j - 1].k << " of "
                                      << routines()[id].name << " are not whole calls";
      for (std::size_t p = i; p < j; ++p) report.sites.insert({id, static_cast<int>((p - i) % arrays)});
      i = j;
    }
  }

  // fmx1 is called by the iteration in three places, told apart by the calls
  // made with nothing printed between them: after the listing, grad's a calls;
  // after a step, F1 and grad's a calls; at the top of a pass, F0 alone.
  enum Fmx1Call { kNotFmx1, kF0, kF1, kGradComponent };
  struct Fmx1Class {
    Fmx1Call call = kNotFmx1;
    int component = 0;
  };

  void classify_fmx1_calls(const std::vector<Failure>& failures, int a) {
    fmx1_.assign(failures.size(), {});
    f0_offsets_.clear();
    for (std::size_t i = 0; i < failures.size();) {
      std::size_t j = i;
      while (j < failures.size() && failures[j].routine == failures[i].routine && failures[j].at == failures[i].at)
        ++j;
      if (failures[i].routine == kFmx1) {
        const std::size_t calls = (j - i) / 3;
        for (std::size_t p = i; p < j; ++p) {
          const int call = static_cast<int>((p - i) / 3);
          if (calls == 1) {
            fmx1_[p] = {kF0, 0};
          } else if (calls == static_cast<std::size_t>(a)) {
            fmx1_[p] = {kGradComponent, call};
          } else if (calls == static_cast<std::size_t>(a) + 1) {
            fmx1_[p] = call == 0 ? Fmx1Class{kF1, 0} : Fmx1Class{kGradComponent, call - 1};
          } else {
            ADD_FAILURE() << calls << " calls of fmx1 with nothing printed between them, at k = " << failures[i].k;
          }
        }
        if (calls == 1) f0_offsets_.push_back(failures[i].at);
      }
      i = j;
    }
  }

  // True when the normal run made a pass after the step of iteration line j:
  // the F0 of that pass is evaluated after the step's trace.
  bool pass_after_step(std::size_t j) const {
    const std::size_t line = nth(normal_.trace, kIteration, j);
    for (std::size_t at : f0_offsets_)
      if (line != std::string::npos && at > line) return true;
    return false;
  }

  void check_consequence(std::size_t i, SweepReport& report) const {
    const Failure& f = failures_[i];
    const std::string& normal = normal_.trace;
    const std::string& t = f.run.trace;
    const Routine& r = routines()[f.routine];
    const std::size_t tail = f.at + r.message.size();  // in t
    SCOPED_TRACE(testing::Message() << "k = " << f.k << ", " << r.name);

    switch (f.routine) {
      case kOptDfp:
        return;  // the whole trace is the message (checked with the result)

      case kFmx1:
        check_fmx1(i, report);
        return;

      case kAlfm: {
        // al = -1 is applied unchanged, so the pass goes on at once to its
        // iteration line, with the dlt of the pass.
        ASSERT_TRUE(starts_with(t, tail, kIteration)) << t.substr(tail);
        EXPECT_EQ(text_of(t, al_of(t, tail)), printed("%7.3g", -1.0));
        const std::size_t next = normal.find(kIteration, f.at);
        if (next != std::string::npos) {
          EXPECT_EQ(text_of(t, dlt_of(t, tail)), text_of(normal, dlt_of(normal, next)));
        }
        ++report.classes["alfm"];
        return;
      }

      case kAlxm: {
        // alyzm does not depend on what alxm produced: its line follows unchanged.
        ASSERT_TRUE(starts_with(normal, f.at, kAlxmLine));
        const std::size_t alyzm = normal.find(kAlyzmLine, f.at);
        ASSERT_NE(alyzm, std::string::npos);
        EXPECT_EQ(line_at(t, tail, false), line_at(normal, alyzm, false));
        ++report.classes["alxm"];
        return;
      }

      case kAlyzm: {
        // alyzm prints nothing besides; alfm goes on with the leading part
        // alone, so what follows is gorn's trace or the pass's outcome.
        const bool next = starts_with(t, tail, kRootsLine) || starts_with(t, tail, kIteration) ||
                          starts_with(t, tail, kAlxmLine) || tail == t.size();
        EXPECT_TRUE(next) << t.substr(tail);
        return;
      }

      case kAlxk:
        // alyzm goes on with a zero power and prints its line next.
        EXPECT_TRUE(starts_with(t, tail, kAlyzmLine)) << t.substr(tail);
        return;

      case kGorn: {
        // No roots, so no step: either a zero step from the identity matrix,
        // or the pass is taken again from the gradient (a new line search or,
        // when the gradient is small enough, the end of the run).
        const bool zero_step = starts_with(t, tail, kIteration) && text_of(t, al_of(t, tail)) == printed("%7.3g", 0.0);
        const bool again = starts_with(t, tail, kAlxmLine) || tail == t.size();
        EXPECT_TRUE(zero_step || again) << t.substr(tail);
        return;
      }

      case kSvpi: {
        // The product listing is all svpi prints, and gorn does not use it:
        // the trace is the normal one with the listing replaced by the message.
        const std::size_t roots = normal.rfind(kRootsLine, f.at);
        ASSERT_NE(roots, std::string::npos);
        const int m = std::atoi(normal.c_str() + roots + kRootsLine.size());
        const auto spans = value_spans(normal, f.at, 2 * (m / 2) + 1);
        ASSERT_FALSE(spans.empty());
        const std::string expected = normal.substr(0, f.at) + r.message + normal.substr(spans.back().second);
        EXPECT_EQ(t, expected);
        ++report.classes["svpi"];
        return;
      }
    }
  }

  void check_fmx1(std::size_t i, SweepReport& report) const {
    const Failure& f = failures_[i];
    const std::string& normal = normal_.trace;
    const std::string& t = f.run.trace;
    const std::string& message = routines()[kFmx1].message;
    const std::size_t tail = f.at + message.size();
    const Fmx1Class c = fmx1_[i];
    const std::string zero8 = printed("%8.3g", 0.0);

    switch (c.call) {
      case kNotFmx1:
        return;

      case kGradComponent: {
        // The component is 0 and is printed as such; the other components
        // are those of the normal run.
        ASSERT_TRUE(starts_with(normal, f.at, kGradient));
        std::string line = line_at(normal, f.at, true);
        const auto spans = value_spans(line, kGradient.size(), c.component + 1);
        ASSERT_FALSE(spans.empty());
        line.replace(spans.back().first, spans.back().second - spans.back().first, printed("%9.4g ", 0.0));
        EXPECT_EQ(t.substr(tail, line.size()), line);
        ++report.classes["grad"];
        return;
      }

      case kF0: {
        // F0 enters only the f0 printed and the dlt after the step: 0 makes
        // the relative change |F1 - 0| / 0 infinite. The path is the normal
        // one as long as the normal run also went on after that step.
        const std::size_t j = count_of(normal, kIteration, 0, f.at);  // steps before the pass
        const std::size_t step = nth(normal, kIteration, j);
        const std::size_t first_alxm = normal.find(kAlxmLine, f.at);
        const std::size_t second_alxm =
            first_alxm == std::string::npos ? std::string::npos : normal.find(kAlxmLine, first_alxm + 1);
        std::string expected = normal;
        if (step != std::string::npos && second_alxm > step) {
          if (!pass_after_step(j)) return;  // the run now goes on where it ended
          replace(expected, f0_of(expected, nth(expected, kF0Line, j)), zero8);
          const Field dlt = dlt_of(expected, nth(expected, kIteration, j + 1));
          if (dlt.found()) replace(expected, dlt, printed("%7.3g", HUGE_VAL));
        }  // otherwise the pass takes no step and its F0 is never used
        expected.insert(f.at, message);
        EXPECT_EQ(t, expected);
        ++report.classes["F0"];
        return;
      }

      case kF1: {
        // F1 enters only the f1 printed and the dlt after the step: with
        // F1 = 0 the relative change |0 - F0| / F0 is 1 (F0 > 0), so dlt is
        // at least 1 and the run goes on along the normal path.
        ASSERT_TRUE(starts_with(normal, f.at, kGradient));
        const std::size_t j = count_of(normal, kIteration, 0, f.at) - 1;  // the step just taken
        EXPECT_EQ(t.substr(tail, line_at(normal, f.at, true).size()), line_at(normal, f.at, true));
        if (!pass_after_step(j)) return;
        std::string expected = normal;
        replace(expected, f1_of(expected, nth(expected, kF0Line, j)), zero8);
        const Field dlt = dlt_of(expected, nth(expected, kIteration, j + 1));
        if (dlt.found()) {
          const Field failing_dlt = dlt_of(t, nth(t, kIteration, j + 1));
          ASSERT_TRUE(failing_dlt.found());
          const std::string value = text_of(t, failing_dlt);
          EXPECT_GE(std::strtod(value.c_str(), nullptr), 1.0) << value;
          replace(expected, dlt, value);
        }
        expected.insert(f.at, message);
        EXPECT_EQ(t, expected);
        ++report.classes["F1"];
        return;
      }
    }
  }

  RecordedRun normal_;
  std::vector<Failure> failures_;
  std::vector<Fmx1Class> fmx1_;
  std::vector<std::size_t> f0_offsets_;
};

// ---------------------------------------------------------------------------
// The sweeps

// The built-in problem has degree 2: its run reaches opt_dfp, fmx1 and the
// line search, never the root finder.
TEST_F(AllocationSweep, BuiltinRunSurvivesEveryAllocationFailing) {
  const SweepReport r = sweep([](RunResult*) { return solve_builtin_problem(); }, 3);
  // opt_dfp's 8 arrays; grad at the origin, 3 calls of fmx1 with 3 arrays
  // each; F0 in each of the 4 passes; per step alfm 3, alxm 3, alyzm 7, four
  // powers by alxk for the one sub-block x1^2, x1 x2, x2^2 (x1^2, x1, x2 and
  // x2^2), F1 and grad: 3 + 3 + 7 + 4 + 3 + 9 = 29, and three steps.
  EXPECT_EQ(r.allocations, 8u + 9u + 4u * 3u + 3u * 29u);
  // Every array of those six routines: 8 + 3 + 3 + 3 + 7 + 1.
  EXPECT_EQ(r.sites.size(), 25u);
  print("built-in problem", r);
}

// F = 2 + (x0 - 1)^2 + (x1 - 0.5)^2 + (x0^4 + x1^4) / 2 in two variables,
// degree 4: bounded below by 2; its minimiser solves x0^3 + x0 = 1 and
// x1^3 + x1 = 1/2. Each line search factorises a cubic derivative, so gorn
// (with nwtn for the odd degree) and svpi are reached too.
constexpr float kQuartic[15] = {3.25f, -2, -1, 1, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
constexpr float kQuarticEps = 0.001f;

int solve_quartic(RunResult* summary, float* x) {
  return opt_dfp(x, kQuartic, kQuarticEps, 4, 2, summary);
}

TEST_F(AllocationSweep, QuarticRunReachesItsMinimiser) {
  test::TraceCapture out;
  float x[kPointDirectionSlots] = {};
  RunResult summary;
  EXPECT_EQ(solve_quartic(&summary, x), 1);
  EXPECT_EQ(summary.ending, DfpEnding::direction_test);
  EXPECT_NEAR(x[0], 0.6823278, 1e-3);
  EXPECT_NEAR(x[1], 0.4238537, 1e-3);
  EXPECT_GT(count_of(out.bytes(), kRootsLine), 0u);
}

TEST_F(AllocationSweep, QuarticRunSurvivesEveryAllocationFailing) {
  const SweepReport r = sweep(
      [](RunResult* summary) {
        float x[kPointDirectionSlots] = {};
        return solve_quartic(summary, x);
      },
      2);
  // Every allocation site of the system: the 25 above, gorn's 3 and svpi's 2.
  EXPECT_EQ(r.sites.size(), 30u);
  print("quartic, a = 2, n = 4", r);
}

}  // namespace
}  // namespace dfp
