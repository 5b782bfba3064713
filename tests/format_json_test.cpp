// The JSON strings of dfp-solve's answers: a string is copied as it is only
// where no byte needs an escape, and escaped by nlohmann-json otherwise, so
// every string must come out as nlohmann-json's own dump of it, whichever
// byte stands wherever in the eight-byte words the check reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "solve.h"

namespace dfp {
namespace {

TEST(FormatJson, StringsAsNlohmannDumpsThem) {
  // Each class of byte: controls, the first and last printable, the two
  // that need a backslash, DEL, bytes of UTF-8 and a lone continuation byte.
  const unsigned char kBytes[] = {0x00, 0x01, 0x09, 0x1F, 0x20, 0x21, '"', '\\', 0x5B, 0x7E, 0x7F, 0x80, 0xC3, 0xFF};
  int checked = 0;
  for (std::size_t length = 1; length <= 19; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const unsigned char byte : kBytes) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        const std::string expected =
            "{\"line\":7,\"error\":" +
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
        ASSERT_EQ(format_json_error(7, "", failure(text)), expected) << "byte " << int(byte) << " at " << at;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 190 * 14);
}

}  // namespace
}  // namespace dfp
