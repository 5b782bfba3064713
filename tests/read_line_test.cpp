// The batch line reader's numbers at the edges of its quick paths: each line
// read by read_line_fields and by the reference reader alone, and the values
// checked against the nearest doubles, worked out by hand or by the compiler.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solve.h"

namespace dfp {
namespace {

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// A three-variable linear line, whose four coefficients are the numbers tested.
std::string line_of(const std::string& numbers) {
  return "{\"vars\": 3, \"degree\": 1, \"coefficients\": [" + numbers + "]}";
}

struct Case {
  const char* numbers;
  std::vector<double> values;  // the nearest doubles
};

TEST(ReadLine, NumbersReadAsTheirNearestDoubles) {
  const Case kCases[] = {
      // Plain decimals and integers; an integer's zero is +0, a fraction's keeps its sign.
      {"0.1, -274.883606, 8.71438217, 0.0971847624", {0.1, -274.883606, 8.71438217, 0.0971847624}},
      {"-0, 0, -0.0, 0.000", {0.0, 0.0, -0.0, 0.0}},
      {"7, -12, 100, 1234567", {7.0, -12.0, 100.0, 1234567.0}},
      // 2^53 and 2^53 + 1 (which rounds to even, 2^53), as an integer and as a decimal.
      {"9007199254740992, 9007199254740993, 9007199254740993.0, -9007199254740993",
       {0x1p53, 0x1p53, 0x1p53, -0x1p53}},
      // Nineteen and twenty significant digits; 0.1 written out beyond a double.
      {"0.1000000000000000055, 4.352735273527352735, 0.9681106847503001196922, 0.10000000000000000000001",
       {0.1, 4.352735273527352735, 0.9681106847503001196922, 0.1}},
      // Exponents, and a fraction of 21 digits and of 23 (past 10^22).
      {"1e5, 2.77295458e-05, 0.000000000000000000001, 0.00000000000000000000001",
       {1e5, 2.77295458e-05, 1e-21, 1e-23}},
      // Numbers ending at the array's end, blanks or none around them.
      {" 1.5 ,2.5,  3.5  ,4.5 ", {1.5, 2.5, 3.5, 4.5}},
  };
  LineScratch scratch;
  for (const Case& c : kCases) {
    const std::string line = line_of(c.numbers);
    LineFields fields, reference;
    ASSERT_TRUE(read_line_fields(line, scratch, fields)) << line;
    ASSERT_TRUE(read_line_fields_reference(line, reference)) << line;
    ASSERT_EQ(fields.values.size(), c.values.size()) << line;
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      EXPECT_EQ(bits(fields.values[k]), bits(c.values[k])) << line << " " << k;
      EXPECT_EQ(bits(reference.values[k]), bits(c.values[k])) << line << " " << k;
    }
  }
}

// A start's elements are asked for their kind first: a long significand
// there came out as 0 once.
TEST(ReadLine, StartOfLongSignificandsReadAsFloats) {
  LineScratch scratch;
  LineFields fields;
  ASSERT_TRUE(read_line_fields("{\"expression\": \"x0^2 + x1^2\", \"start\": [4.352735273527352735, -2.5]}", scratch,
                               fields));
  ASSERT_EQ(fields.start_count, 2);
  EXPECT_EQ(fields.start[0], 4.352735273527352735f);
  EXPECT_EQ(fields.start[1], -2.5f);
}

// Text no JSON reader takes, however close to a number or an object it
// comes: the same message and place from both readers.
TEST(ReadLine, NearNumbersRefusedAsTheReferenceRefusesThem) {
  const char* kNumbers[] = {"01, 2, 3, 4", "1., 2, 3, 4",  ".5, 2, 3, 4",  "-, 2, 3, 4",   "+1, 2, 3, 4",
                            "1 2, 3, 4",   "1.5x, 2, 3, 4", "1, 2, 3, 4,", "1, 2, 3, 0x4", "1, 2, 3, -01",
                            "1e, 2, 3, 4", "1, 2, 3, 4 ]"};
  LineScratch scratch;
  for (const char* numbers : kNumbers) {
    const std::string line = line_of(numbers);
    LineFields fields, reference;
    const Status a = read_line_fields(line, scratch, fields), b = read_line_fields_reference(line, reference);
    EXPECT_FALSE(a) << line;
    EXPECT_EQ(a.message, b.message) << line;
    EXPECT_EQ(a.position, b.position) << line;
  }
  const std::string kLines[] = {line_of("1, 2, 3, 4").substr(0, 50), line_of("1, 2, 3, 4") + " x",
                                line_of("1, 2, 3, 4") + "}", "{\"vars\": 3 \"degree\": 1}", "{\"vars\": 3,}"};
  for (const std::string& line : kLines) {
    LineFields fields, reference;
    const Status a = read_line_fields(line, scratch, fields), b = read_line_fields_reference(line, reference);
    EXPECT_FALSE(a) << line;
    EXPECT_EQ(a.message, b.message) << line;
    EXPECT_EQ(a.position, b.position) << line;
  }
}

}  // namespace
}  // namespace dfp
