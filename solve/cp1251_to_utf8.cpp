// Windows-1251 to UTF-8, for the trace on a UTF-8 terminal.
#include <string>

#include "solve.h"

namespace dfp {

namespace {

// Code points of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F.
constexpr char16_t kUpper[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98 (undefined)
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
};

constexpr char16_t code_point(unsigned char b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return static_cast<char16_t>(0x0410 + (b - 0xC0));
  return kUpper[b - 0x80];
}

// The trace's own texts are made by platform.h's encoder; every character it
// encodes must come back as itself here, so the two directions cannot drift.
constexpr bool agrees_with_the_encoder() {
  for (int b = 0; b < 256; ++b) {
    const char16_t c = code_point(static_cast<unsigned char>(b));
    const unsigned char back = detail::cp1251_byte(c);
    if ((back != 0 || b >= 0xC0) && back != b) return false;
  }
  return true;
}
static_assert(agrees_with_the_encoder(), "Windows-1251 decoder and encoder disagree");

// Appends the UTF-8 of c (below U+10000) to out; returns the bytes written.
std::size_t put_utf8(char16_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (c >> 12));
  out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (c & 0x3F));
  return 3;
}

}  // namespace

char16_t cp1251_code_point(unsigned char byte) { return code_point(byte); }

std::string cp1251_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  char piece[3];
  for (char b : bytes) out.append(piece, put_utf8(code_point(static_cast<unsigned char>(b)), piece));
  return out;
}

void Utf8TraceWriter::write(void* self, const char* bytes, std::size_t size) {
  const auto* writer = static_cast<const Utf8TraceWriter*>(self);
  if (!writer->next) return;
  // Transcoded in pieces, so a trace line of any length needs no heap.
  constexpr std::size_t kPiece = 256;
  char buffer[3 * kPiece];
  for (std::size_t start = 0; start < size; start += kPiece) {
    const std::size_t end = size - start > kPiece ? start + kPiece : size;
    std::size_t length = 0;
    for (std::size_t k = start; k < end; ++k) {
      length += put_utf8(code_point(static_cast<unsigned char>(bytes[k])), buffer + length);
    }
    writer->next(writer->next_context, buffer, length);
  }
}

void FileTraceWriter::write(void* self, const char* bytes, std::size_t size) {
  std::fwrite(bytes, 1, size, static_cast<const FileTraceWriter*>(self)->file);
}

}  // namespace dfp
