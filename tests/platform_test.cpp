// Work memory seam, trace output and the Windows-1251 texts.
#include <string>

#include <dfp/platform.h>

#include "platform/work_memory.h"
#include "platform/trace.h"
#include "support.h"

namespace dfp {
namespace {

// Each Cyrillic capital or small letter lands at 0xC0 plus its distance from U+0410: "М" is
// U+041C, 12 further on, hence 0xCC. The bytes are compared as unsigned char because plain char
// may be signed, which would turn 0xCC into -52.
TEST(Cp1251, RussianTextsBecomeWindows1251Bytes) {
  constexpr auto text = cp1251(u8"Метод Д Ф П");
  const unsigned char want[] = {0xCC, 0xE5, 0xF2, 0xEE, 0xE4, ' ', 0xC4, ' ', 0xD4, ' ', 0xCF};
  ASSERT_EQ(text.size, sizeof want);
  for (std::size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(static_cast<unsigned char>(text.bytes[i]), want[i]) << i;
  // The terminator exists but is not counted in size.
  EXPECT_EQ(text.bytes[text.size], '\0');
}

// А, Я, а and я are the ends of the two contiguous letter runs; Ё and ё lie outside them, at 0xA8
// and 0xB8, so they need a mapping of their own.
TEST(Cp1251, CoversTheWholeAlphabetAndKeepsAscii) {
  constexpr auto text = cp1251(u8"АЯаяЁё\t%7.3g\n");
  const std::string got(text.c_str(), text.size);
  EXPECT_EQ(got, std::string("\xC0\xDF\xE0\xFF\xA8\xB8\t%7.3g\n"));
}

class WorkArrays : public test::WorkMemoryTest {};

TEST_F(WorkArrays, AreZeroFilledAndReleased) {
  {
    WorkArray<float> f(25);
    WorkArray<int> i(7);
    ASSERT_TRUE(f && i);
    EXPECT_EQ(f.size(), 25u);
    for (std::size_t k = 0; k < f.size(); ++k) EXPECT_EQ(f[k], 0.0f);
    for (std::size_t k = 0; k < i.size(); ++k) EXPECT_EQ(i[k], 0);
    // One block per array; closing the scope must bring the count back to zero.
    EXPECT_EQ(blocks_outstanding(), 2u);
  }
  EXPECT_EQ(blocks_outstanding(), 0u);
}

// The argument picks the request counted from this call. The refusal is used up by the second
// array, so the third succeeds, yet the refused request still counts as attempted.
TEST_F(WorkArrays, TheChosenAllocationFailsOnce) {
  fail_allocation(2);
  WorkArray<float> first(3), second(3), third(3);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(second.size(), 0u);
  EXPECT_TRUE(third);
  EXPECT_EQ(allocations_attempted(), 3u);
}

TEST_F(WorkArrays, ReusedMemoryIsZeroFilledAgain) {
  float* first = nullptr;
  {
    WorkArray<float> a(40);
    ASSERT_TRUE(a);
    first = a.data();
    // Dirties the block so that zeros in the second array can only come from clearing it again.
    for (std::size_t k = 0; k < a.size(); ++k) a[k] = 7;
  }
  WorkArray<float> again(40);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.data(), first) << "the stack serves the same place";
  for (std::size_t k = 0; k < again.size(); ++k) EXPECT_EQ(again[k], 0.0f) << k;
}

TEST_F(WorkArrays, OutOfOrderReleaseFreesEverythingOnceTheTopGoes) {
  void* bottom = allocate_zeroed(10, 4);
  void* middle = allocate_zeroed(10, 4);
  void* top = allocate_zeroed(10, 4);
  ASSERT_TRUE(bottom && middle && top);
  release(middle);  // out of order: kept until the top goes
  // The count drops at release, even though the space of the middle block is not yet reusable.
  EXPECT_EQ(blocks_outstanding(), 2u);
  void* next = allocate_zeroed(10, 4);
  EXPECT_NE(next, middle) << "a block below a live one is not handed out";
  release(next);
  release(top);
  release(bottom);
  EXPECT_EQ(blocks_outstanding(), 0u);
  void* fresh = allocate_zeroed(10, 4);
  EXPECT_EQ(fresh, bottom) << "the whole stack was popped";
  release(fresh);
}

TEST_F(WorkArrays, LargeBlocksComeFromTheHeapAndHugeOnesFail) {
  WorkArray<double> big(100000);  // far beyond the per-thread stack
  ASSERT_TRUE(big);
  EXPECT_EQ(big[99999], 0.0);
  EXPECT_EQ(blocks_outstanding(), 1u);
  // The true product is about twice what size_t can hold; the refused request must leave the count
  // unchanged.
  EXPECT_EQ(allocate_zeroed(SIZE_MAX / 2, 4), nullptr) << "count * size overflows";
  EXPECT_EQ(blocks_outstanding(), 1u);
}

TEST(Trace, FormatsAndWritesThroughTheCurrentWriter) {
  test::TraceCapture out;
  // 108.5 / 288.5 is 0.37608, which three significant digits and width 7 turn into two spaces and
  // "0.376".
  trace("%7.3g|%u|%s", 108.5 / 288.5, 3u, "x");
  EXPECT_EQ(out.bytes(), "  0.376|3|x");
}

TEST(Trace, LongPiecesAreNotCut) {
  test::TraceCapture out;
  const std::string long_text(2000, 'z');
  trace("%s!", long_text.c_str());
  EXPECT_EQ(out.bytes(), long_text + "!");
}

// The formatted path keeps a local buffer of 512 bytes and takes a longer one
// beyond it; a format without arguments is written as it is, "%%" as one '%'.
TEST(Trace, TextsAroundTheLocalBufferAndPercentSignsArriveWhole) {
  // With its terminator, a text of 511 exactly fills the 512 bytes; 512 is the first length that
  // does not fit.
  for (const std::size_t size : {std::size_t{511}, std::size_t{512}, std::size_t{513}}) {
    const std::string text(size, 'q');
    test::TraceCapture formatted;
    trace("%s", text.c_str());
    EXPECT_EQ(formatted.bytes(), text) << size;
    formatted.clear();
    trace((text + "%%").c_str());  // no arguments: only "%%" means anything
    EXPECT_EQ(formatted.bytes(), text + "%") << size;
    formatted.clear();
    // The output is two characters longer than the text, so even the shortest case, 513, exceeds
    // the local buffer.
    trace((text + "|%u").c_str(), 7u);
    EXPECT_EQ(formatted.bytes(), text + "|7") << size;
  }
  const struct {
    const char* format;
    const char* shown;
  } kCases[] = {{"%%", "%"}, {"100%% done\n", "100% done\n"}, {"%%%%", "%%"}, {"no sign", "no sign"}};
  for (const auto& c : kCases) {
    test::TraceCapture out;
    trace(c.format);
    EXPECT_EQ(out.bytes(), c.shown) << c.format;
  }
}

TEST(Trace, NullWriterSilencesAndTheScopeRestores) {
  test::TraceCapture outer;
  {
    // The null writer replaces the outer capture only until this scope ends; what is traced
    // meanwhile is dropped, not delivered later.
    ScopedTraceWriter silence(nullptr, nullptr);
    trace("lost");
  }
  trace("kept");
  EXPECT_EQ(outer.bytes(), "kept");
}

}  // namespace
}  // namespace dfp
