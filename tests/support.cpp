/*
 * Copies ASCII through and re-encodes each two-byte UTF-8 sequence with the library's encoder,
 * throwing rather than dropping a character that has no mapping.
 */
#include "support.h"

#include <stdexcept>

namespace dfp::test {

std::string cp1251_of(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if ((b & 0xE0) != 0xC0 || i + 1 >= utf8.size()) throw std::invalid_argument("not two-byte UTF-8");
    // Five lead bits above six continuation bits: D0 96 gives 0x10 << 6 | 0x16 = 0x416.
    const unsigned c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
    i += 2;
    const unsigned char byte = detail::cp1251_byte(c);  // the library's own encoder
    // Zero can only mean unmapped here, since a real NUL was copied as ASCII above.
    if (byte == 0) throw std::invalid_argument("outside Windows-1251");
    out += static_cast<char>(byte);
  }
  return out;
}

}  // namespace dfp::test
