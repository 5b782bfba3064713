// The guarded power: float(std::pow(double(t), e)) with the negligible guard,
// over every kind of float the system can hand it, and against an exact
// integer computation of the power.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <dfp/objective.h>

#if defined(__SANITIZE_ADDRESS__)
#define DFP_FEWER_SAMPLES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DFP_FEWER_SAMPLES 1
#endif
#endif

namespace dfp {
namespace {

#ifdef DFP_FEWER_SAMPLES
constexpr int kRandomSamples = 300'000;
constexpr int kIntegerStride = 61;
#else
constexpr int kRandomSamples = 3'000'000;
constexpr int kIntegerStride = 1;
#endif

// What the guarded power has always returned.
float reference(float t, int e) {
  if (e == 0) return 1.0f;
  if (negligible(t)) return 0.0f;
  return static_cast<float>(std::pow(static_cast<double>(t), e));
}

// Bit equality: the sign of a zero and of an infinity count.
::testing::AssertionResult same_bits(float t, int e) {
  const float got = guarded_power(t, e);
  const float want = reference(t, e);
  if (std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << "t = " << t << ", e = " << e << ": " << got
                                       << " instead of " << want;
}

// Every exponent the system uses for each value; stops at the first mismatch.
bool all_exponents_match(float t) {
  for (int e = 0; e <= kMaxDegree; ++e) {
    const auto r = same_bits(t, e);
    if (!r) {
      ADD_FAILURE() << r.message();
      return false;
    }
  }
  return true;
}

TEST(GuardedPower, MatchesPowOnRandomBitPatterns) {
  // Uniform bit patterns cover every binade, both signs, subnormals, the
  // infinities and NaNs (negligible, so 0) in proportion to their encodings.
  std::mt19937 rng(20261222);
  for (int i = 0; i < kRandomSamples; ++i)
    if (!all_exponents_match(std::bit_cast<float>(static_cast<std::uint32_t>(rng())))) return;
}

TEST(GuardedPower, MatchesPowOnRandomValuesOfTheWorkingRange) {
  // Points and directions of real runs lie mostly within 1e-3 .. 1e3.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> decade(-3.0, 3.0);
  for (int i = 0; i < kRandomSamples; ++i) {
    const float t = float(std::pow(10.0, decade(rng)));
    if (!all_exponents_match(i % 2 ? -t : t)) return;
  }
}

TEST(GuardedPower, MatchesPowAtTheEdges) {
  std::vector<float> values = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, FLT_MAX, -FLT_MAX, FLT_MIN, FLT_TRUE_MIN,
                               1.0f, -1.0f, 2.0f, 0.5f, 29.0f, 4097.0f};
  // Either side of the negligible threshold.
  float t = 0.001f;
  for (int i = 0; i < 4; ++i) t = std::nextafter(t, 0.0f);
  for (int i = 0; i < 8; ++i, t = std::nextafter(t, 1.0f)) values.insert(values.end(), {t, -t});
  // Where the power crosses the top of the float range, and the double range
  // of the square of FLT_MAX's sixth root.
  for (int e = 1; e <= kMaxDegree; ++e) {
    float r = float(std::pow(double(FLT_MAX), 1.0 / e));
    for (int i = 0; i < 16; ++i) r = std::nextafter(r, 0.0f);
    for (int i = 0; i < 32; ++i, r = std::nextafter(r, INFINITY)) values.insert(values.end(), {r, -r});
  }
  for (float v : values)
    if (!all_exponents_match(v)) return;
}

// The power m^e of an integer m < 2^21 exactly (below 2^126), rounded to the
// nearest float with ties to even by integer arithmetic, independently of pow.
float exact_rounded_power(std::uint32_t m, int e, int scale) {
  unsigned __int128 x = 1;
  for (int i = 0; i < e; ++i) x *= m;
  int top = 127;
  while (!((x >> top) & 1)) --top;
  if (top < 24) return std::ldexp(float(static_cast<std::uint64_t>(x)), scale);
  const int drop = top - 23;  // keep 24 significant bits
  std::uint64_t kept = static_cast<std::uint64_t>(x >> drop);
  const unsigned __int128 rest = x & ((static_cast<unsigned __int128>(1) << drop) - 1);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (drop - 1);
  if (rest > half || (rest == half && (kept & 1))) ++kept;
  // kept has at most 25 bits and is exact in double; the scaled value rounds
  // to float only when it leaves the float range (to infinity).
  return static_cast<float>(std::ldexp(double(kept), drop + scale));
}

struct ExactCounts {
  long halfway = 0;      // m^e exactly between two floats
  long near_halfway = 0; // within 2^-20 of a float spacing of halfway
};

TEST(GuardedPower, RoundsLikeTheExactPowerOfIntegers) {
  // Every m in [2^20, 2^21) (a stride of them under a sanitizer), scaled by
  // powers of two across the float range; halfway and near-halfway powers
  // are where products and pow could disagree.
  ExactCounts counts;
  for (std::uint32_t m = 1u << 20; m < (1u << 21); m += kIntegerStride) {
    for (int e = 2; e <= kMaxDegree; ++e) {
      unsigned __int128 x = 1;
      for (int i = 0; i < e; ++i) x *= m;
      int top = 127;
      while (!((x >> top) & 1)) --top;
      const int drop = top - 23;
      const unsigned __int128 rest = x & ((static_cast<unsigned __int128>(1) << drop) - 1);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (drop - 1);
      const unsigned __int128 distance = rest > half ? rest - half : half - rest;
      const bool halfway = distance == 0;
      const bool near = distance < ((static_cast<unsigned __int128>(1) << drop) >> 20);
      counts.halfway += halfway;
      counts.near_halfway += near;
      // Every halfway or near case at several scales; the rest at one.
      const int scales[] = {0, -29, 17, -9};
      const int used = halfway || near ? 4 : 1;
      for (int k = 0; k < used; ++k) {
        const float t = std::ldexp(float(m), scales[k]);
        const float want = exact_rounded_power(m, e, scales[k] * e);
        for (float s : {t, -t}) {
          const float signed_want = (e % 2 && s < 0) ? -want : want;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(guarded_power(s, e)), std::bit_cast<std::uint32_t>(signed_want))
              << "m = " << m << " * 2^" << scales[k] << ", e = " << e;
          ASSERT_TRUE(same_bits(s, e));
        }
      }
    }
  }
  if (kIntegerStride == 1) {
    EXPECT_GT(counts.halfway, 0);
    EXPECT_GT(counts.near_halfway, 0);
  }
  std::printf("halfway powers %ld, near halfway %ld\n", counts.halfway, counts.near_halfway);
}

TEST(GuardedPower, PowersOfOneValueMatchEachPower) {
  std::mt19937 rng(11);
  for (int i = 0; i < 100'000; ++i) {
    const float t = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    for (int n = 0; n <= kMaxDegree; ++n) {
      float out[kDegreeTableSize + 1];
      out[n + 1] = 12345.0f;
      guarded_powers(t, n, out);
      for (int e = 0; e <= n; ++e)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[e]), std::bit_cast<std::uint32_t>(guarded_power(t, e)))
            << std::hexfloat << t << " ^ " << e;
      ASSERT_EQ(out[n + 1], 12345.0f) << "written past n";
    }
  }
}

}  // namespace
}  // namespace dfp
