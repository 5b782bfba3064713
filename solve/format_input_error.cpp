// An input error with the text and a caret under the offending character.
#include <string>

#include "solve.h"

namespace dfp {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters (UTF-8 sequences) in text[from, to).
std::size_t characters(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  for (std::size_t k = from; k < to; ++k) count += !continuation(text[k]);
  return count;
}

// A printable copy of a piece of the text: blanks and control bytes become
// one space each (or '?'), so the caret line stays aligned.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\t' || b == '\n' || b == '\r') out += ' ';
    else if (b < 0x20 || b == 0x7F) out += '?';
    else out += c;
  }
  return out;
}

}  // namespace

std::string format_input_error(std::string_view what, std::string_view text, const Status& error) {
  std::string out = "dfp-solve: " + std::string(what);
  if (error.position < 0) return out + ": " + error.message + "\n";
  const std::size_t pos = static_cast<std::size_t>(error.position) < text.size()
                              ? static_cast<std::size_t>(error.position)
                              : text.size();
  out += ", column " + std::to_string(characters(text, 0, pos) + 1) + ": " + error.message + "\n";

  // A window of a long text around the position, cut at character boundaries.
  constexpr std::size_t kBefore = 40;
  constexpr std::size_t kAfter = 30;
  std::size_t from = pos > kBefore ? pos - kBefore : 0;
  while (from > 0 && from < text.size() && continuation(text[from])) --from;
  std::size_t to = text.size() - pos > kAfter ? pos + kAfter : text.size();
  while (to < text.size() && continuation(text[to])) ++to;
  const std::string lead = from > 0 ? "..." : "";
  out += "  " + lead + printable(text.substr(from, to - from)) + (to < text.size() ? "..." : "") + "\n";
  out += "  " + std::string(lead.size() + characters(text, from, pos), ' ') + "^\n";
  return out;
}

}  // namespace dfp
