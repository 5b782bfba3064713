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

bool word_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_';
}

}  // namespace

std::string input_hint(std::string_view text, const SolveError& error) {
  if (error.position < 0 || static_cast<std::size_t>(error.position) > text.size()) return "";
  const auto pos = static_cast<std::size_t>(error.position);
  const std::string_view message = error.message;
  if (message.rfind("missing operator", 0) == 0 && pos < text.size()) {
    // Two operands side by side: "3x1", "2 x1", "x1(x0+1)", "2(x0+1)".
    std::size_t end = pos;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    std::size_t begin = end;
    while (begin > 0 && word_char(text[begin - 1])) --begin;
    std::string left(text.substr(begin, end - begin));
    if (left.empty() && end > 0 && text[end - 1] == ')') left = "(...)";
    std::size_t stop = pos;
    while (stop < text.size() && word_char(text[stop])) ++stop;
    std::string right(text.substr(pos, stop - pos));
    if (right.empty() && text[pos] == '(') right = "(...)";
    if (left.empty() || right.empty()) return "";
    return "write every product with *: " + left + "*" + right + ", not " + left +
           std::string(text.substr(end, pos - end)) + right;
  }
  if (message.rfind("unknown variable", 0) == 0) {
    std::size_t stop = pos;
    while (stop < text.size() && word_char(text[stop])) ++stop;
    std::size_t next = stop;
    while (next < text.size() && text[next] == ' ') ++next;
    if (next < text.size() && text[next] == '(')
      return "'" + std::string(text.substr(pos, stop - pos)) +
             "' is a function; only polynomials are taken: numbers, x0, x1, x2, + - * / ^ and parentheses";
  }
  return "";
}

std::string format_input_error(std::string_view what, std::string_view text, const SolveError& error) {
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
  const std::string hint = input_hint(text, error);
  if (!hint.empty()) out += "  hint: " + hint + "\n";
  return out;
}

}  // namespace dfp
