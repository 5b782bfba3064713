// The global search's progress callback: one call per run made, in order of
// completion, and a stop that ends the search with its own status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <dfp/global.h>
#include "support.h"

namespace dfp {
namespace {

// Himmelblau: (x0^2 + x1 - 11)^2 + (x0 + x1^2 - 7)^2, expanded by hand; four minima, F = 0 at each.
Problem himmelblau() {
  return test::problem_of_terms(2, 4, {{170, 0, 0, 0}, {-14, 1, 0, 0}, {-22, 0, 1, 0}, {-21, 2, 0, 0}, {-13, 0, 2, 0},
                                       {2, 2, 1, 0}, {2, 1, 2, 0}, {1, 4, 0, 0}, {1, 0, 4, 0}});
}

constexpr int kStarts = 48;

TEST(GlobalProgress, CalledOncePerRunAndChangesNothing) {
  for (unsigned jobs : {1u, 4u}) {
    GlobalOptions options;
    options.starts = kStarts;
    options.jobs = jobs;
    const GlobalResult plain = global_search(himmelblau(), options);
    std::vector<int> done;
    options.progress = [&](int d, int total) {
      EXPECT_EQ(total, kStarts);
      done.push_back(d);
      return true;
    };
    const GlobalResult watched = global_search(himmelblau(), options);
    ASSERT_EQ(done.size(), std::size_t(kStarts)) << jobs;
    for (int i = 0; i < kStarts; ++i) EXPECT_EQ(done[std::size_t(i)], i + 1);
    EXPECT_EQ(watched.status, GlobalStatus::minima);
    EXPECT_EQ(watched.minima.size(), 4u);
    EXPECT_EQ(global_json(watched), global_json(plain)) << jobs;
  }
}

TEST(GlobalProgress, FalseStopsTheSearchAndSaysSo) {
  for (unsigned jobs : {1u, 4u}) {
    GlobalOptions options;
    options.starts = kStarts;
    options.jobs = jobs;
    constexpr int kStopAt = 3;
    int calls = 0;
    options.progress = [&](int d, int) {
      ++calls;
      return d < kStopAt;
    };
    const GlobalResult r = global_search(himmelblau(), options);
    EXPECT_EQ(calls, kStopAt) << "no call after the one that asked to stop";
    EXPECT_EQ(r.status, GlobalStatus::stopped);
    EXPECT_STREQ(global_status_name(r.status), "stopped");
    EXPECT_EQ(global_exit_status(r), 1) << "a stopped search is no complete answer";
    // One thread makes exactly the runs reported; more may finish runs already begun.
    const RunTally& t = r.tally;
    const int made = t.minimum + t.elsewhere + t.not_certified + t.unbounded;
    if (jobs == 1) {
      EXPECT_EQ(made, kStopAt);
    }
    EXPECT_GE(made, kStopAt);
    EXPECT_LE(made, kStopAt + int(jobs) - 1);
    EXPECT_EQ(made + t.skipped, kStarts);
    EXPECT_LE(int(r.minima.size()), made);
    const std::string json = global_json(r);
    EXPECT_NE(json.find("\"stopped\""), std::string::npos) << json;
    EXPECT_EQ(json.find("global_candidate"), std::string::npos) << json;
  }
}

}  // namespace
}  // namespace dfp
