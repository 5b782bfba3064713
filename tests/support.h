// Test support: trace capture and work-memory bookkeeping.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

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
