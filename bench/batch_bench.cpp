// Batch throughput of dfp-solve and the cost of its text side.
//
// Two sets of 100,000 seeded lines: 0, expressions as a user writes them
// (quadratics, quartic valleys, three-variable problems, a third of them JSON
// objects); 1, the bounded-below problems of problems.h for a = 2, 3 and
// n = 2, 4, 6 as JSON coefficient lists. BM_Batch runs a set through
// run_batch (read, solved in small runs of lines, written as JSON Lines) on
// 1, 2, 4, 8 and 15 threads and stops with an error if any thread count gives
// other bytes than one thread. BM_RunApi solves the same set's requests
// alone, each thread taking every N-th (as bench/thread_scaling.cpp does), on
// 1 and 15 threads: the library's own thread scaling, for the batch's to be
// set against in the same run. BM_TextSide (reading a line, expanding it,
// writing its JSON) and BM_Solve (the run alone) are timed on the same 10,000
// lines, one thread, so their ratio is the command-line overhead per problem;
// BM_Pipeline does all three on each line in turn, as a batch thread does,
// and times each where it runs (its text_ratio counter).
// BM_LongLine is a batch of 20,000 quick lines with one of 10^6 steps near
// its head, on 15 threads: the others are solved while it runs.
//
// Run: ./build/bench/batch_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "problems.h"
#include "solve.h"

namespace {

constexpr int kProblems = 100000;
constexpr int kTextSample = 10000;  // lines of the text-side and solve-only measures

// Seeded lines: positive definite quadratics, quartic valleys and
// three-variable problems, as a user would write them.
std::vector<std::string> expression_lines() {
  std::mt19937 rng(20261222);
  std::uniform_real_distribution<double> centre(-3, 3), weight(0.5, 5), cross(-0.9, 0.9);
  std::vector<std::string> out;
  char text[256];
  for (int i = 0; i < kProblems; ++i) {
    const double a = centre(rng), b = centre(rng), c = centre(rng), w = weight(rng), k = cross(rng);
    switch (i % 3) {
      case 0:
        std::snprintf(text, sizeof text, "(x0 - %.3f)^2 + %.3f*(x1 - %.3f)^2 + %.3f*(x0 - %.3f)*(x1 - %.3f)", a, w, b,
                      k, a, b);
        break;
      case 1:
        std::snprintf(text, sizeof text, "(x0 - %.3f)^4 + %.3f*(x1 - x0^2/4 - %.3f)^2 + x0^2/2", a, w, b);
        break;
      default:
        std::snprintf(text, sizeof text,
                      "{\"expression\": \"(x0 - %.3f)^2 + (x1 - %.3f)^2 + %.3f*(x2 - %.3f)^2 + %.3f*x0*x2\", "
                      "\"start\": [1, 1, 1]}",
                      a, b, w, c, k);
        break;
    }
    out.emplace_back(text);
  }
  return out;
}

// The bounded-below problems of problems.h, every (a, n) in turn, as JSON
// coefficient lists (each float printed so that it reads back to itself).
std::vector<std::string> seeded_lines() {
  std::mt19937 rng(1234);
  std::vector<std::string> out;
  const int shapes[6][2] = {{2, 2}, {2, 4}, {2, 6}, {3, 2}, {3, 4}, {3, 6}};
  for (int i = 0; i < kProblems; ++i) {
    const auto [a, n] = shapes[i % 6];
    const dfp::bench::Problem p = dfp::bench::bounded_below(rng, a, n);
    std::string line = "{\"vars\": " + std::to_string(a) + ", \"degree\": " + std::to_string(n) + ", \"coefficients\": [";
    char number[32];
    for (std::size_t k = 0; k < p.coef.size(); ++k) {
      std::snprintf(number, sizeof number, "%s%.9g", k ? ", " : "", static_cast<double>(p.coef[k]));
      line += number;
    }
    out.push_back(line + "]}");
  }
  return out;
}

const std::vector<std::string>& lines(int set = 0) {
  static const std::vector<std::string> expressions = expression_lines();
  static const std::vector<std::string> seeded = seeded_lines();
  return set == 0 ? expressions : seeded;
}

// The whole program's batch loop, run_batch, as the program runs it: the
// set from a file, the answers to a file (both in /tmp, in the page cache).
// Returns the seconds of run_batch alone and, in digest, a hash of the output.
double run_set(int set, int jobs, std::size_t& digest) {
  static std::FILE* input[2] = {nullptr, nullptr};
  if (!input[set]) {
    input[set] = std::tmpfile();
    for (const std::string& line : lines(set)) {
      std::fputs(line.c_str(), input[set]);
      std::fputc('\n', input[set]);
    }
    std::fflush(input[set]);
  }
  std::rewind(input[set]);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::fopen("/dev/null", "w");
  dfp::SolveOptions options;
  options.jobs = jobs;
  const auto start = std::chrono::steady_clock::now();
  dfp::run_batch(input[set], out, err, nullptr, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(err);
  std::string text;
  std::rewind(out);
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, got);
  std::fclose(out);
  digest = std::hash<std::string>{}(text);
  return seconds;
}

void BM_Batch(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const int jobs = static_cast<int>(state.range(1));
  static std::size_t reference[2] = {0, 0};
  if (reference[set] == 0) run_set(set, 1, reference[set]);
  for (auto _ : state) {
    std::size_t digest = 0;
    state.SetIterationTime(run_set(set, jobs, digest));
    if (digest != reference[set]) {
      state.SkipWithError("the output differs from the output of one thread");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kProblems);
}
BENCHMARK(BM_Batch)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8, 15}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Every request of a set, read once.
const std::vector<dfp::SolveRequest>& all_requests(int set) {
  static std::vector<dfp::SolveRequest> requests[2];
  if (requests[set].empty()) {
    dfp::LineScratch scratch;
    for (const std::string& line : lines(set)) {
      dfp::SolveRequest r;
      if (!dfp::request_of_line(line, dfp::SolveOptions{}, scratch, r)) std::abort();
      requests[set].push_back(r);
    }
  }
  return requests[set];
}

// The runs alone on threads, each taking every N-th request.
void BM_RunApi(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const std::vector<dfp::SolveRequest>& requests = all_requests(set);
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (std::size_t i = static_cast<std::size_t>(t); i < requests.size(); i += static_cast<std::size_t>(threads)) {
          dfp::SolveOutcome o = dfp::solve_request(requests[i]);
          benchmark::DoNotOptimize(o.result.x.data());
        }
      });
    }
    for (std::thread& t : pool) t.join();
  }
  state.SetItemsProcessed(state.iterations() * kProblems);
}
BENCHMARK(BM_RunApi)->ArgsProduct({{0, 1}, {1, 15}})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// One line of 10^6 steps (each a unit along a falling line) as line 3 of
// 20,000 quick ones.
void BM_LongLine(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += i == 2 ? "{\"expression\": \"1e-30*x0^2 + x0\", \"eps\": 1e-9, \"max_steps\": 1000000}\n"
                   : lines(0)[static_cast<std::size_t>(i)] + "\n";
  }
  for (auto _ : state) {
    std::FILE* in = fmemopen(text.data(), text.size(), "r");
    std::FILE* out = std::fopen("/dev/null", "w");
    dfp::SolveOptions options;
    options.jobs = static_cast<int>(state.range(0));
    dfp::run_batch(in, out, out, nullptr, options);
    std::fclose(in);
    std::fclose(out);
  }
}
BENCHMARK(BM_LongLine)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

struct Prepared {
  std::vector<dfp::SolveRequest> requests;
  std::vector<dfp::SolveOutcome> outcomes;
};

Prepared prepare(int set) {
  Prepared out;
  dfp::LineScratch scratch;
  for (int i = 0; i < kTextSample; ++i) {
    dfp::SolveRequest r;
    if (!dfp::request_of_line(lines(set)[static_cast<std::size_t>(i)], dfp::SolveOptions{}, scratch, r)) std::abort();
    out.outcomes.push_back(dfp::solve_request(r));
    out.requests.push_back(r);
  }
  return out;
}

const Prepared& prepared(int set) {
  static const Prepared p[2] = {prepare(0), prepare(1)};
  return p[set];
}

// Reading, expanding and checking a line, and writing its JSON line.
void BM_TextSide(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const Prepared& p = prepared(set);
  // As a batch's thread does it: one reader's scratch, one answer string reused.
  dfp::LineScratch scratch;
  std::string json;
  for (auto _ : state) {
    for (int i = 0; i < kTextSample; ++i) {
      dfp::SolveRequest r;
      benchmark::DoNotOptimize(
          dfp::request_of_line(lines(set)[static_cast<std::size_t>(i)], dfp::SolveOptions{}, scratch, r).ok());
      json.clear();
      dfp::format_json_into(json, r, p.outcomes[static_cast<std::size_t>(i)], i + 1);
      benchmark::DoNotOptimize(json.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kTextSample);
}
BENCHMARK(BM_TextSide)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole of a line as one batch thread does it -- read, solve, write --
// on the same lines, each phase timed where it runs: the counters read_ns,
// solve_ns and write_ns a line, and text_ratio, (read + write) / solve, the
// text side measured in place, with the request and the outcome just formed
// in the cache as a batch has them (BM_TextSide reads every outcome back
// cold). Each phase's time holds one reading of the clock (20-30 ns here),
// which is measured first and taken off each phase.
using Clock = std::chrono::steady_clock;

// The time of one Clock::now(), the median of a few runs of many.
Clock::duration clock_reading() {
  constexpr int kReadings = 100000, kRuns = 7;
  std::vector<Clock::duration> runs;
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    for (int k = 0; k < kReadings; ++k) last = Clock::now();
    runs.push_back((last - start) / kReadings);
  }
  std::sort(runs.begin(), runs.end());
  return runs[kRuns / 2];
}

void BM_Pipeline(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  dfp::LineScratch scratch;
  dfp::SolveRequest r;
  std::string json;
  Clock::duration read{}, solve{}, write{};
  for (auto _ : state) {
    for (int i = 0; i < kTextSample; ++i) {
      const Clock::time_point t0 = Clock::now();
      if (!dfp::request_of_line(lines(set)[static_cast<std::size_t>(i)], dfp::SolveOptions{}, scratch, r)) std::abort();
      const Clock::time_point t1 = Clock::now();
      const dfp::SolveOutcome o = dfp::solve_request(r);
      const Clock::time_point t2 = Clock::now();
      json.clear();
      dfp::format_json_into(json, r, o, i + 1);
      benchmark::DoNotOptimize(json.data());
      const Clock::time_point t3 = Clock::now();
      read += t1 - t0;
      solve += t2 - t1;
      write += t3 - t2;
    }
  }
  const double lines_done = static_cast<double>(state.iterations()) * kTextSample;
  const double reading = std::chrono::duration<double, std::nano>(clock_reading()).count();
  const auto ns = [&](Clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count() / lines_done - reading;
  };
  state.counters["read_ns"] = ns(read);
  state.counters["solve_ns"] = ns(solve);
  state.counters["write_ns"] = ns(write);
  state.counters["text_ratio"] = (ns(read) + ns(write)) / ns(solve);
  state.SetItemsProcessed(state.iterations() * kTextSample);
}
BENCHMARK(BM_Pipeline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The two halves of the text side apart; reading for expression lines
// (argument 0) and JSON object lines (argument 1) apart too.
void BM_ReadLine(benchmark::State& state) {
  const bool objects = state.range(0) == 1;
  std::vector<std::string> sample;
  for (int i = 0; i < kTextSample; ++i) {
    const std::string& line = lines()[static_cast<std::size_t>(i)];
    if ((line[0] == '{') == objects) sample.push_back(line);
  }
  dfp::LineScratch scratch;
  for (auto _ : state) {
    for (const std::string& line : sample) {
      dfp::SolveRequest r;
      benchmark::DoNotOptimize(dfp::request_of_line(line, dfp::SolveOptions{}, scratch, r).ok());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(sample.size()));
}
BENCHMARK(BM_ReadLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WriteJson(benchmark::State& state) {
  const Prepared& p = prepared(0);
  std::string json;
  for (auto _ : state) {
    for (int i = 0; i < kTextSample; ++i) {
      json.clear();
      dfp::format_json_into(json, p.requests[static_cast<std::size_t>(i)], p.outcomes[static_cast<std::size_t>(i)], i + 1);
      benchmark::DoNotOptimize(json.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kTextSample);
}
BENCHMARK(BM_WriteJson)->Unit(benchmark::kMillisecond);

// The run alone on the same requests.
void BM_Solve(benchmark::State& state) {
  const Prepared& p = prepared(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const dfp::SolveRequest& r : p.requests) {
      dfp::SolveOutcome o = dfp::solve_request(r);
      benchmark::DoNotOptimize(o.result.x.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kTextSample);
}
BENCHMARK(BM_Solve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
