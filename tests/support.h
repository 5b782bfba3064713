// Test support: trace capture and work-memory bookkeeping.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>

#include <dfp/driver.h>
#include <dfp/platform.h>
#include "platform/test_hooks.h"

namespace dfp::test {

// Collects every trace byte written while it lives.
class TraceCapture {
 public:
  TraceCapture() : scope_(&TraceCapture::append, this) {}
  const std::string& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  static void append(void* self, const char* bytes, std::size_t size) {
    static_cast<TraceCapture*>(self)->bytes_.append(bytes, size);
  }
  std::string bytes_;
  ScopedTraceWriter scope_;
};

// One term c x0^e0 x1^e1 x2^e2 of a polynomial written out by hand.
struct Term {
  double c;
  int e0, e1, e2;
};

// The problem of a sum of terms: the doubles as written, the floats rounded
// from them.
inline Problem problem_of_terms(int a, int n, std::initializer_list<Term> terms) {
  Problem p;
  p.a = a;
  p.n = n;
  p.has_exact = true;
  for (const Term& t : terms) p.exact[monomial_index(a, t.e0, t.e1, t.e2)] += t.c;
  for (int k = 0; k < kMaxLayoutLength; ++k) p.coef[k] = float(p.exact[k]);
  return p;
}

// Windows-1251 bytes of a UTF-8 text, for expected trace output.
std::string cp1251_of(const std::string& utf8);

// Fixture: no allocation fails unless a test asks, and every test must
// release all the work memory it obtained.
class WorkMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fail_allocation(0);
    outstanding_ = blocks_outstanding();
  }
  void TearDown() override {
    fail_allocation(0);
    EXPECT_EQ(blocks_outstanding(), outstanding_) << "work memory leaked";
  }

 private:
  std::size_t outstanding_ = 0;
};

// Number of work-memory allocations one call of f makes.
template <class F>
std::size_t allocations_of(F&& f) {
  fail_allocation(0);
  f();
  const std::size_t n = allocations_attempted();
  fail_allocation(0);
  return n;
}

}  // namespace dfp::test
