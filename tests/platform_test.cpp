// Work memory seam, trace output and the Windows-1251 texts.
#include <string>

#include <dfp/platform.h>
#include "support.h"

namespace dfp {
namespace {

TEST(Cp1251, RussianTextsBecomeWindows1251Bytes) {
  constexpr auto text = cp1251(u8"Метод Д Ф П");
  const unsigned char want[] = {0xCC, 0xE5, 0xF2, 0xEE, 0xE4, ' ', 0xC4, ' ', 0xD4, ' ', 0xCF};
  ASSERT_EQ(text.size, sizeof want);
  for (std::size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(static_cast<unsigned char>(text.bytes[i]), want[i]) << i;
  EXPECT_EQ(text.bytes[text.size], '\0');
}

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
    EXPECT_EQ(blocks_outstanding(), 2u);
  }
  EXPECT_EQ(blocks_outstanding(), 0u);
}

TEST_F(WorkArrays, TheChosenAllocationFailsOnce) {
  fail_allocation(2);
  WorkArray<float> first(3), second(3), third(3);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(second.size(), 0u);
  EXPECT_TRUE(third);
  EXPECT_EQ(allocations_attempted(), 3u);
}

TEST(Trace, FormatsAndWritesThroughTheCurrentWriter) {
  test::TraceCapture out;
  trace("%7.3g|%u|%s", 108.5 / 288.5, 3u, "x");
  EXPECT_EQ(out.bytes(), "  0.376|3|x");
}

TEST(Trace, LongPiecesAreNotCut) {
  test::TraceCapture out;
  const std::string long_text(2000, 'z');
  trace("%s!", long_text.c_str());
  EXPECT_EQ(out.bytes(), long_text + "!");
}

TEST(Trace, NullWriterSilencesAndTheScopeRestores) {
  test::TraceCapture outer;
  {
    ScopedTraceWriter silence(nullptr, nullptr);
    trace("lost");
  }
  trace("kept");
  EXPECT_EQ(outer.bytes(), "kept");
}

}  // namespace
}  // namespace dfp
