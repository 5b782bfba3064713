// Lists of numbers, as --start and --coef take them.
#include <string>

#include "solve.h"

namespace dfp {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

}  // namespace dfp
