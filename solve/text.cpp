// Lists of numbers, as --start and --coef take them; text a JSON string holds as it is.
#include <cstdint>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "solve.h"

namespace dfp {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Eight bytes at a time (the portable form, and text shorter than a
// 16-byte block): a byte is 0x80 or above where its high bit is set,
// below 0x20 where (b | 0x80) - 0x20 clears it, and (b - 1) & ~b & 0x80
// finds a zero byte, so a byte equal to 0x7F, '\\' or '"' after an xor. The
// words' findings are gathered, not tested one by one, and the last word
// overlaps the one before it rather than leaving bytes to a loop.
bool plain_ascii_words(std::string_view text, bool quotes_too) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t quote = quotes_too ? '"' * kOnes : '\\' * kOnes;  // '\\' again: no extra byte
  const auto unplain = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + at, 8);
    const std::uint64_t low = (w | kHigh) - 0x20 * kOnes;
    return ((~low | w) & kHigh) | has_zero(w ^ (0x7F * kOnes)) | has_zero(w ^ ('\\' * kOnes)) |
           has_zero(w ^ quote);
  };
  const std::size_t n = text.size();
  if (n < 8) {
    for (const char c : text) {
      if (c < 0x20 || c > 0x7E || c == '\\' || (quotes_too && c == '"')) return false;
    }
    return true;
  }
  std::uint64_t found = unplain(n - 8);
  for (std::size_t k = 0; k + 8 <= n; k += 8) found |= unplain(k);
  return found == 0;
}

}  // namespace

Status read_number_list(std::string_view text, std::string_view noun, std::size_t max_count,
                        std::vector<double>& values, std::vector<std::size_t>* starts) {
  values.clear();
  if (starts) starts->clear();
  std::size_t pos = 0;
  const auto skip_blanks = [&] {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
  };
  const auto index = [&] { return std::string(noun) + " " + std::to_string(values.size()); };
  skip_blanks();
  if (pos == text.size()) return {};
  for (;;) {
    if (text[pos] == ',') return failure(index() + " is empty", static_cast<std::ptrdiff_t>(pos));
    const std::size_t start = pos;
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-') negative = text[pos++] == '-';
    double v = 0;
    if (Status number = read_number(text, pos, v); !number) {
      if (number.kind == StatusKind::no_number) {
        return failure(index() + " is not a number", static_cast<std::ptrdiff_t>(start), StatusKind::no_number);
      }
      return number;
    }
    if (pos < text.size() && !is_blank(text[pos]) && text[pos] != ',') {
      return failure(index() + " is followed by text that is not a separator", static_cast<std::ptrdiff_t>(pos));
    }
    if (values.size() == max_count) {
      return failure("more than " + std::to_string(max_count) + " numbers", static_cast<std::ptrdiff_t>(start));
    }
    values.push_back(negative ? -v : v);
    if (starts) starts->push_back(start);
    skip_blanks();
    if (pos == text.size()) return {};
    if (text[pos] == ',') {
      ++pos;
      skip_blanks();
      if (pos == text.size()) {
        return failure(index() + " is empty (the list ends with a comma)", static_cast<std::ptrdiff_t>(pos));
      }
    }
  }
}

#ifdef __SSE2__
// Sixteen bytes at a time (SSE2, every x86-64): as signed bytes, those of
// 0x80 and above are negative, so one comparison below 0x20 finds them and
// the control bytes; 0x7F, '\\' and '"' are compared for. As with words,
// the findings are gathered and the last block overlaps the one before it.
bool plain_ascii(std::string_view text, bool quotes_too) {
  const std::size_t n = text.size();
  if (n < 16) return plain_ascii_words(text, quotes_too);
  const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F), backslash = _mm_set1_epi8('\\');
  const __m128i quote = _mm_set1_epi8(quotes_too ? '"' : '\\');  // '\\' again: no extra byte
  const auto unplain = [&](std::size_t at) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    return _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(w, space), _mm_cmpeq_epi8(w, del)),
                        _mm_or_si128(_mm_cmpeq_epi8(w, backslash), _mm_cmpeq_epi8(w, quote)));
  };
  __m128i found = unplain(n - 16);
  for (std::size_t k = 0; k + 16 <= n; k += 16) found = _mm_or_si128(found, unplain(k));
  return _mm_movemask_epi8(found) == 0;
}
#else
bool plain_ascii(std::string_view text, bool quotes_too) { return plain_ascii_words(text, quotes_too); }
#endif

}  // namespace dfp
