// Regression guard for the whole minimiser: every trace byte, result, summary
// and final point of a few thousand seeded runs of every layout, folded into
// one digest per (a, n) and compared with tests/golden/trace_digest.txt.
//
// The stored digests were made once and are never regenerated: a change that
// moves one float bit or one trace byte anywhere in these runs fails here.
// On a mismatch the test prints the digests it computed.
//
// The problems: bounded-below and sum-of-squares problems (n >= 2), uniform
// random coefficients (mostly unbounded below, so many runs go to the pass
// bound) and hostile ones whose coefficients span 1e-30 .. 1e30, have zero
// entries or sit at the 0.001 threshold; eps alternates 0.05 and 1e-4.
// Sanitizer builds check the digest of the first kShortCount problems only.
//
// Two digests per group. The sign of a NaN is not fixed by the source: the
// compiler may exchange the operands of a commutative operation, and x86
// passes on the first NaN operand, so an unoptimised build prints "-nan" where
// the optimised one prints "nan". The nan-sign-free digest, checked in every
// build, hashes each NaN as one quiet NaN and "-nan" as " nan"; the exact
// digest, checked in optimised builds without a sanitizer (the Release
// build with this compiler), hashes the bytes as they are.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dfp/driver.h>
#include <dfp/objective.h>
#include "../bench/problems.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#define DFP_DIGEST_SHORT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DFP_DIGEST_SHORT 1
#endif
#endif
#if defined(__OPTIMIZE__) && defined(NDEBUG) && !defined(DFP_DIGEST_SHORT)
#define DFP_DIGEST_EXACT 1
#endif

namespace dfp {
namespace {

constexpr int kFullCount = 3000;   // problems per (a, n)
constexpr int kShortCount = 200;   // the prefix a sanitizer build checks
#ifdef DFP_DIGEST_SHORT
constexpr bool kShort = true;
#else
constexpr bool kShort = false;
#endif
#ifdef DFP_DIGEST_EXACT
constexpr bool kExact = true;
#else
constexpr bool kExact = false;
#endif

// FNV-1a, 64 bits.
struct Fnv1a {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void add(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
      h ^= p[i];
      h *= 0x100000001b3ull;
    }
  }
  template <class T>
  void add_value(const T& v) {
    add(&v, sizeof v);
  }
};

// Problem i of the group (a, n): the family cycles with i, the seed is fixed.
struct Generated {
  std::vector<float> coef;
  float eps;
};

Generated problem_of(std::mt19937& rng, int a, int n, int i) {
  Generated g;
  g.eps = i % 2 == 0 ? 0.05f : 1e-4f;
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> decade(-30.0, 30.0);
  const int length = layout_length(n, a);
  const int family = n >= 2 ? i % 5 : 2 + i % 3;
  switch (family) {
    case 0:
      g.coef = bench::bounded_below(rng, a, n).coef;
      break;
    case 1:
      g.coef = bench::sum_of_squares(rng, a, n).coef;
      break;
    case 2:
      for (int k = 0; k < length; ++k) g.coef.push_back(float(unit(rng)));
      break;
    case 3:  // magnitudes across the whole float range, some entries zero
      for (int k = 0; k < length; ++k) {
        const double v = unit(rng) < -0.6 ? 0.0 : std::copysign(std::pow(10.0, decade(rng)), unit(rng));
        g.coef.push_back(float(v));
      }
      break;
    default:  // near the negligible threshold, or a few large entries
      for (int k = 0; k < length; ++k) {
        const double u = unit(rng);
        const double v = u < -0.5 ? 0.001 * (1.0 + 0.01 * unit(rng)) : u < 0.5 ? unit(rng) : 1e6 * unit(rng);
        g.coef.push_back(float(v));
      }
      break;
  }
  return g;
}

// A change applied to one run's record before it is hashed, so the test can
// show that one byte or one bit anywhere changes the digest.
struct Mutation {
  int problem = -1;
  std::size_t trace_byte = 0;  // flipped in the trace when flip_trace
  bool flip_trace = true;      // otherwise the lowest bit of x[0] is flipped
};

// One run's record with every NaN made the same quiet NaN, printed or stored.
void drop_nan_signs(std::string& trace, float* xd, float& f) {
  for (std::size_t at = trace.find("-nan"); at != std::string::npos; at = trace.find("-nan", at)) trace[at] = ' ';
  for (int i = 0; i < 12; ++i)
    if (std::isnan(xd[i])) xd[i] = std::numeric_limits<float>::quiet_NaN();
  if (std::isnan(f)) f = std::numeric_limits<float>::quiet_NaN();
}

struct Record {
  int result;
  DfpSummary summary;
  float xd[kPointDirectionSlots];
  std::string trace;
};

void add_record(Fnv1a& hash, const Record& r) {
  hash.add_value(r.result);
  hash.add_value(static_cast<int>(r.summary.ending));
  hash.add_value(r.summary.steps);
  hash.add_value(r.summary.restarts);
  hash.add_value(r.summary.f);
  hash.add(r.xd, sizeof r.xd);
  hash.add_value(r.trace.size());
  hash.add(r.trace.data(), r.trace.size());
}

// The digests of the first kShortCount problems and of the first count, exact
// and nan-sign-free.
struct Digests {
  std::uint64_t prefix = 0, whole = 0;                // exact
  std::uint64_t prefix_free = 0, whole_free = 0;      // nan-sign-free
};

Digests group_digests(int a, int n, int count, const Mutation& mutation = {}) {
  std::mt19937 rng(1000u * a + n);
  Fnv1a hash, hash_free;
  Digests out;
  for (int i = 0; i < count; ++i) {
    if (i == kShortCount) {
      out.prefix = hash.h;
      out.prefix_free = hash_free.h;
    }
    const Generated g = problem_of(rng, a, n, i);
    float xd[kPointDirectionSlots] = {};
    DfpSummary summary;
    test::TraceCapture capture;
    const int result = opt_dfp(xd, g.coef.data(), g.eps, n, a, &summary);
    std::string trace = capture.bytes();
    if (i == mutation.problem) {
      if (mutation.flip_trace) {
        trace[mutation.trace_byte % trace.size()] ^= 1;
      } else {
        std::uint32_t bits;
        std::memcpy(&bits, &xd[0], sizeof bits);
        bits ^= 1u;
        std::memcpy(&xd[0], &bits, sizeof bits);
      }
    }
    Record r{result, summary, {}, std::move(trace)};
    std::memcpy(r.xd, xd, sizeof xd);
    add_record(hash, r);
    drop_nan_signs(r.trace, r.xd, r.summary.f);
    add_record(hash_free, r);
  }
  if (count <= kShortCount) {
    out.prefix = hash.h;
    out.prefix_free = hash_free.h;
  }
  out.whole = hash.h;
  out.whole_free = hash_free.h;
  return out;
}

std::uint64_t group_digest(int a, int n, int count, const Mutation& mutation = {}) {
  const Digests d = group_digests(a, n, count, mutation);
  return kExact ? d.whole : d.whole_free;
}

struct Group {
  int a, n;
};
std::vector<Group> groups() {
  std::vector<Group> out;
  for (int a : {2, 3})
    for (int n = 1; n <= kMaxDegree; ++n) out.push_back({a, n});
  return out;
}

std::string line_of(int a, int n, int count, const char* kind, std::uint64_t digest) {
  std::ostringstream s;
  s << a << ' ' << n << ' ' << count << ' ' << kind << ' ' << std::hex << digest;
  return s.str();
}

std::vector<std::string> stored_lines() {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "golden" / "trace_digest.txt";
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

bool stored(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// Reference values of FNV-1a 64 published with the algorithm.
TEST(TraceDigest, HashMatchesPublishedValues) {
  struct Case {
    const char* text;
    std::uint64_t digest;
  };
  constexpr Case kCases[] = {{"", 0xcbf29ce484222325ull}, {"a", 0xaf63dc4c8601ec8cull},
                             {"foobar", 0x85944171f73967e8ull}};
  for (const Case& c : kCases) {
    Fnv1a h;
    h.add(c.text, std::strlen(c.text));
    EXPECT_EQ(h.h, c.digest) << '"' << c.text << '"';
  }
}

TEST(TraceDigest, EveryLayoutReproducesTheStoredRuns) {
  fail_allocation(0);
  const auto lines = stored_lines();
  EXPECT_FALSE(lines.empty()) << "tests/golden/trace_digest.txt missing";
  std::printf("checking the %s digests of %d runs per layout\n", kExact ? "exact and nan-sign-free" : "nan-sign-free",
              kShort ? kShortCount : kFullCount);
  std::string computed;
  bool all = true;
  for (const Group& g : groups()) {
    const Digests d = group_digests(g.a, g.n, kShort ? kShortCount : kFullCount);
    for (int count : {kShortCount, kFullCount}) {
      if (kShort && count != kShortCount) continue;
      for (bool exact : {false, true}) {
        if (exact && !kExact) continue;
        const bool prefix = count == kShortCount;
        const std::uint64_t digest = exact ? (prefix ? d.prefix : d.whole) : (prefix ? d.prefix_free : d.whole_free);
        const std::string line = line_of(g.a, g.n, count, exact ? "exact" : "nan-sign-free", digest);
        computed += line + "\n";
        const bool ok = stored(lines, line);
        EXPECT_TRUE(ok) << "a = " << g.a << ", n = " << g.n << ", " << count << " problems, "
                        << (exact ? "exact" : "nan-sign-free");
        all = all && ok;
      }
    }
  }
  if (!all) std::printf("computed digests:\n%s", computed.c_str());
}

// The digest is worth something only if it moves: one trace byte of one run,
// or the lowest bit of one final coordinate, must change it.
TEST(TraceDigest, OneByteOrOneBitChangesTheDigest) {
  constexpr int kCount = 12;
  for (const Group& g : {Group{2, 4}, Group{3, 6}}) {
    const std::uint64_t clean = group_digest(g.a, g.n, kCount);
    EXPECT_EQ(group_digest(g.a, g.n, kCount), clean) << "the runs are not repeatable";
    for (int problem : {0, 7, kCount - 1}) {
      for (std::size_t byte : {std::size_t{0}, std::size_t{97}, std::size_t{100003}}) {
        EXPECT_NE(group_digest(g.a, g.n, kCount, {problem, byte, true}), clean)
            << "trace byte " << byte << " of problem " << problem;
      }
      EXPECT_NE(group_digest(g.a, g.n, kCount, {problem, 0, false}), clean) << "x[0] of problem " << problem;
    }
  }
}

}  // namespace
}  // namespace dfp
