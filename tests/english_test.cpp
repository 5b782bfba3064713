// The English trace (platform/english.cpp): a run with an English sink prints
// the run the Russian sink prints, in ASCII, every number apart from the one
// before it, the direction matrix's real size in its heading; the Russian
// trace keeps its bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <dfp/driver.h>
#include <dfp/platform.h>

#include "platform/trace.h"
#include "support.h"

namespace dfp {
namespace {

void append(void* self, const char* bytes, std::size_t size) { static_cast<std::string*>(self)->append(bytes, size); }

struct Traced {
  std::string text;
  RunResult result;
};

Traced traced_run(const Problem& p, TraceLanguage language, std::array<float, 3> start = {}, long step_bound = 0) {
  Traced t;
  RunOptions o;
  o.start = start;
  o.step_bound = step_bound;
  o.certify = false;
  o.trace = TraceSink{&append, &t.text, language};
  t.result = minimise(p, o);
  return t;
}

// The problems: the built-in one (a = 3), a quartic of two variables with
// coefficients whose listing overflows its field in Russian (-0.0191 beside
// 0.000623), and a sextic, whose line derivatives go through gorn.
std::vector<Problem> problems() {
  using test::problem_of_terms;
  return {
      problem_of_terms(3, 2, {{28, 0, 0, 0}, {-6.5, 1, 0, 0}, {-6, 0, 1, 0}, {-5.5, 0, 0, 1}, {1, 2, 0, 0},
                              {1, 1, 0, 1}, {1, 0, 2, 0}, {1, 0, 0, 2}}),
      problem_of_terms(2, 4, {{1, 0, 0, 0}, {-0.0191, 2, 0, 0}, {0.000623, 1, 1, 0}, {1, 0, 2, 0}, {1, 4, 0, 0},
                              {1, 0, 4, 0}, {-1, 1, 0, 0}}),
      problem_of_terms(2, 6, {{1, 6, 0, 0}, {-3, 2, 0, 0}, {1, 0, 2, 0}, {0.5, 1, 1, 0}, {0.25, 1, 0, 0}}),
  };
}

// A token that starts like a number must be one number, up to the
// punctuation that may follow it.
bool one_number(const std::string& token) {
  std::string t = token;
  while (!t.empty() && (t.back() == ';' || t.back() == ',' || t.back() == '.' || t.back() == '+')) t.pop_back();
  if (t.empty()) return true;
  const bool numeric = std::isdigit(static_cast<unsigned char>(t[0])) ||
                       (t.size() > 1 && (t[0] == '-' || t[0] == '+') && std::isdigit(static_cast<unsigned char>(t[1])));
  if (!numeric) return true;
  char* end = nullptr;
  std::strtod(t.c_str(), &end);
  return *end == '\0';
}

TEST(EnglishTrace, IsAsciiWithEveryNumberApart) {
  for (const Problem& p : problems()) {
    const Traced en = traced_run(p, TraceLanguage::english, {0.5f, -0.25f, 1});
    ASSERT_FALSE(en.text.empty());
    for (const char c : en.text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "a Russian byte is left:\n" << en.text;
    std::istringstream words(en.text);
    for (std::string token; words >> token;) EXPECT_TRUE(one_number(token)) << token << " in\n" << en.text;
    EXPECT_NE(en.text.find("The D F P method"), std::string::npos);
    EXPECT_NE(en.text.find("Gradient f(x) ="), std::string::npos);
    // Stopped at a bound of one step: the pass bound's line too.
    const Traced bounded = traced_run(p, TraceLanguage::english, {0.5f, -0.25f, 1}, 1);
    for (const char c : bounded.text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << bounded.text;
  }
}

TEST(EnglishTrace, SeparatesWhatTheRussianTraceFuses) {
  const Problem p = problems()[1];
  const Traced ru = traced_run(p, TraceLanguage::russian);
  const Traced en = traced_run(p, TraceLanguage::english);
  // "%7.3g" of -0.0191 fills its field; 0.000623 then needs 8 columns.
  EXPECT_NE(ru.text.find("-0.01910.000623"), std::string::npos) << ru.text;
  EXPECT_NE(en.text.find("-0.0191 0.000623"), std::string::npos) << en.text;
}

TEST(EnglishTrace, HeadsTheMatrixWithItsRealSize) {
  const std::vector<Problem> ps = problems();
  const Traced two = traced_run(ps[1], TraceLanguage::english);
  const Traced three = traced_run(ps[0], TraceLanguage::english);
  EXPECT_NE(two.text.find("Direction matrix - H(2,2)\n"), std::string::npos) << two.text;
  EXPECT_EQ(two.text.find("H(3,3)"), std::string::npos);
  EXPECT_NE(three.text.find("Direction matrix - H(3,3)\n"), std::string::npos) << three.text;
  // The Russian heading says 3,3 whatever the size, as it always has.
  const Traced ru = traced_run(ps[1], TraceLanguage::russian);
  EXPECT_NE(ru.text.find(cp1251(u8"Матрица направления - H(3,3) \n").c_str()), std::string::npos);
}

TEST(EnglishTrace, TheLanguageChangesNothingButTheText) {
  for (const Problem& p : problems()) {
    const Traced ru = traced_run(p, TraceLanguage::russian);
    const Traced en = traced_run(p, TraceLanguage::english);
    EXPECT_EQ(en.result.ending, ru.result.ending);
    EXPECT_EQ(en.result.x, ru.result.x);
    EXPECT_EQ(en.result.steps, ru.result.steps);
    // The same run: as many step headings in each.
    std::size_t ru_steps = 0, en_steps = 0;
    for (std::size_t at = 0; (at = ru.text.find("al=", at)) != std::string::npos; ++at) ++ru_steps;
    for (std::size_t at = 0; (at = en.text.find("al = ", at)) != std::string::npos; ++at) ++en_steps;
    EXPECT_EQ(en_steps, ru_steps);
    EXPECT_EQ(static_cast<long>(en_steps), ru.result.steps);
  }
  // The thread's sink is its own again after the run: a Russian default.
  test::TraceCapture after;
  trace(cp1251(u8"\n\t    Градиент f(x) =").c_str());
  EXPECT_EQ(after.bytes(), cp1251(u8"\n\t    Градиент f(x) =").c_str());
}

}  // namespace
}  // namespace dfp
