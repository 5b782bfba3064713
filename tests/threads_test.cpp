// Many runs at once: each thread's trace, work memory and injected failures
// are its own, and every run gives what it gives alone.
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dfp/driver.h>

#include "platform/work_memory.h"
#include "platform/trace.h"
#include "bench/problems.h"
#include "support.h"

namespace dfp {
namespace {

constexpr int kThreads = 8;  // plus one with injected failures

void append_to(void* self, const char* bytes, std::size_t size) {
  static_cast<std::string*>(self)->append(bytes, size);
}

struct Case {
  Problem problem;
  float eps;
  std::array<float, kMaxVariables> start;
  std::size_t failing;  // the allocation that fails in the failure thread; 0 for none
};

// Seeded problems of every layout: bounded below for even degrees, random
// coefficients (any ending) for odd ones, from the origin and elsewhere.
std::vector<Case> cases() {
  std::vector<Case> out;
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  for (int a : {2, 3}) {
    for (int n = 1; n <= kMaxDegree; ++n) {
      for (int i = 0; i < 8; ++i) {
        Case c{};
        c.problem.a = a;
        c.problem.n = n;
        if (n % 2 == 0) {
          c.problem = bench::run_problem(i % 2 ? bench::sum_of_squares(rng, a, n) : bench::bounded_below(rng, a, n));
        } else {
          for (int k = 0; k < layout_length(n, a); ++k) c.problem.coef[k] = u(rng);
        }
        c.eps = i % 4 < 2 ? 1e-4f : 0.05f;
        if (i % 4 == 3)
          for (int j = 0; j < a; ++j) c.start[j] = u(rng);
        c.failing = 1 + out.size() % 40;
        out.push_back(c);
      }
    }
  }
  return out;
}

// What one run gave, to the bit.
struct Outcome {
  RunResult result;
  std::string trace;
  std::size_t outstanding = 0;

  bool operator==(const Outcome& o) const {
    const RunResult &r = result, &q = o.result;
    return r.ending == q.ending && r.cycle == q.cycle && r.steps == q.steps && r.restarts == q.restarts &&
           std::memcmp(r.x.data(), q.x.data(), sizeof r.x) == 0 && std::memcmp(&r.f, &q.f, sizeof r.f) == 0 &&
           std::memcmp(r.H.data(), q.H.data(), sizeof r.H) == 0 && r.certified == q.certified &&
           r.kind == q.kind && std::memcmp(r.refined_x.data(), q.refined_x.data(), sizeof r.refined_x) == 0 &&
           trace == o.trace && outstanding == o.outstanding;
  }
};

// Runs one case on the calling thread: through the run API with its own sink,
// or through opt_dfp with the thread's trace writer, with or without a
// failing allocation.
Outcome run(const Case& c, bool classic, bool inject) {
  Outcome out;
  fail_allocation(inject ? c.failing : 0);
  if (classic) {
    ScopedTraceWriter to(&append_to, &out.trace);
    float xd[kPointDirectionSlots] = {};
    opt_dfp(xd, c.problem.coef.data(), c.eps, c.problem.n, c.problem.a, &out.result);
  } else {
    RunOptions o;
    o.eps = c.eps;
    o.start = c.start;
    o.trace = {&append_to, &out.trace};
    out.result = minimise(c.problem, o);
  }
  fail_allocation(0);
  out.outstanding = blocks_outstanding();
  return out;
}

TEST(Threads, EveryRunOnManyThreadsEqualsItsSerialRun) {
  const std::vector<Case> all = cases();
  // The serial reference: both ways in, with and without the injected failure.
  std::vector<Outcome> api, classic, failing;
  for (const Case& c : all) {
    api.push_back(run(c, false, false));
    classic.push_back(run(c, true, false));
    failing.push_back(run(c, false, true));
  }
  std::vector<std::vector<Outcome>> got(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t <= kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool inject = t == kThreads;
      // Each thread walks the cases from its own offset, so different
      // problems run at the same moment.
      for (std::size_t i = 0; i < all.size(); ++i) {
        const std::size_t k = (i + t * 7) % all.size();
        got[t].push_back(run(all[k], !inject && t % 2 == 1, inject));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t <= kThreads; ++t) {
    const bool inject = t == kThreads;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::size_t k = (i + t * 7) % all.size();
      const Outcome& want = inject ? failing[k] : t % 2 == 1 ? classic[k] : api[k];
      EXPECT_TRUE(got[t][i] == want) << "thread " << t << ", case " << k;
      EXPECT_EQ(got[t][i].outstanding, 0u);
    }
  }
  // The failures really failed something, and only in their own thread.
  int changed = 0;
  for (std::size_t k = 0; k < all.size(); ++k) changed += failing[k] == api[k] ? 0 : 1;
  EXPECT_GT(changed, int(all.size()) / 2);
}

TEST(Threads, CountersAndWritersArePerThread) {
  fail_allocation(0);
  std::string mine;
  ScopedTraceWriter to(&append_to, &mine);
  std::size_t seen_attempted = 99, seen_outstanding = 99;
  bool other_default = false;
  std::thread other([&] {
    // A new thread starts with standard output as its writer and fresh counters.
    other_default = trace_writer() == &write_to_stdout;
    WorkArray<float> block(10);
    seen_attempted = allocations_attempted();
    seen_outstanding = blocks_outstanding();
  });
  WorkArray<float> here(5), there(5);
  other.join();
  EXPECT_TRUE(other_default);
  EXPECT_EQ(seen_attempted, 1u);
  EXPECT_EQ(seen_outstanding, 1u);
  EXPECT_EQ(allocations_attempted(), 2u);
  trace("%d", 7);
  EXPECT_EQ(mine, "7");
}

}  // namespace
}  // namespace dfp
