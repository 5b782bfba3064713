// Expansion of a polynomial expression in x0, x1, x2 by recursive descent:
//
//   sum     := product (('+' | '-') product)*
//   product := signed (('*' | '/') signed)*     (a divisor is a non-zero constant)
//   signed  := ('+' | '-')* power
//   power   := primary ('^' digits)?
//   primary := number | x0 | x1 | x2 | '(' sum ')'
//
// Every value is a whole polynomial of degree at most 6 held densely in the
// three-variable layout, so a product costs at most 84 x 84 multiplications
// and the depth of the recursion is bounded by the nesting of parentheses.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include <dfp/polynomial.h>

#include "expression.h"

namespace dfp {

namespace {

// Entries of the three-variable layout up to degree d, d = 0 included.
constexpr int kUpTo[kMaxDegree + 1] = {1, 4, 10, 20, 35, 56, 84};
inline int up_to(int d) { return kUpTo[d]; }

// A polynomial of the three-variable layout with its exact degree. The
// layout is ordered by degree, so only the entries below up_to(degree) are
// kept: the rest are zero by definition and are neither stored, copied nor
// read. An expression makes many small values; this keeps each cheap.
struct Poly {
  std::array<double, kMaxLayoutLength> c;  // entries from size() on are not kept
  int degree = 0;

  Poly() { c[0] = 0; }
  Poly(const Poly& o) : degree(o.degree) { std::copy(o.c.begin(), o.c.begin() + o.size(), c.begin()); }
  Poly& operator=(const Poly& o) {
    degree = o.degree;
    std::copy(o.c.begin(), o.c.begin() + o.size(), c.begin());
    return *this;
  }

  double& operator[](int i) { return c[static_cast<std::size_t>(i)]; }
  double operator[](int i) const { return c[static_cast<std::size_t>(i)]; }
  double get(int i) const { return i < size() ? (*this)[i] : 0.0; }
  int size() const { return up_to(degree); }
  void clear() {
    degree = 0;
    c[0] = 0;
  }
  // Room up to degree d, the new entries zero; the degree is then a bound.
  void grow(int d) {
    if (d <= degree) return;
    std::fill(c.begin() + size(), c.begin() + up_to(d), 0.0);
    degree = d;
  }
  // The exact degree again, from an upper bound, after terms may have cancelled.
  void settle(int bound) {
    int d = bound;
    while (d > 0) {
      bool zero = true;
      for (int i = up_to(d - 1), end = up_to(d); zero && i < end; ++i) zero = c[static_cast<std::size_t>(i)] == 0;
      if (!zero) break;
      --d;
    }
    degree = d;
  }
};

// Highest degree with a non-zero coefficient; 0 for a constant or for zero.
int degree_of(const Poly& p) { return p.degree; }

bool all_finite(const Poly& p) {
  for (int i = 0, n = p.size(); i < n; ++i) {
    if (!std::isfinite(p[i])) return false;
  }
  return true;
}

// The index of the product of the monomials at i and j of the three-variable
// layout, for every pair whose degrees add up to at most kMaxDegree (0 for the
// others, which no product reaches): a product then costs no index arithmetic.
struct ProductIndices {
  std::uint8_t at[kMaxLayoutLength][kMaxLayoutLength];
};

constexpr ProductIndices make_product_indices() {
  ProductIndices t{};
  for (int i = 0; i < kMaxLayoutLength; ++i) {
    const Monomial& mi = kLayoutMonomials3[static_cast<std::size_t>(i)];
    for (int j = 0; j < kMaxLayoutLength; ++j) {
      const Monomial& mj = kLayoutMonomials3[static_cast<std::size_t>(j)];
      const int k = monomial_index(3, mi.e[0] + mj.e[0], mi.e[1] + mj.e[1], mi.e[2] + mj.e[2]);
      t.at[i][j] = static_cast<std::uint8_t>(k < 0 ? 0 : k);
    }
  }
  return t;
}

constexpr ProductIndices kProductIndices = make_product_indices();

// r = p * q, the terms summed in the order of p's index, then q's.
// requires: degree_of(p) + degree_of(q) <= 6; r is neither p nor q.
void multiply(const Poly& p, const Poly& q, Poly& r) {
  r.clear();
  r.grow(p.degree + q.degree);
  const int p_size = p.size(), q_size = q.size();
  for (int i = 0; i < p_size; ++i) {
    const double pi = p[i];
    if (pi == 0) continue;
    const std::uint8_t* row = kProductIndices.at[i];
    for (int j = 0; j < q_size; ++j) {
      const double qj = q[j];
      if (qj == 0) continue;
      double& rk = r[row[j]];
      rk = pi * qj + rk;
    }
  }
  r.settle(p.degree + q.degree);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool starts_operand(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '(' || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

bool is_name_char(char c) { return starts_operand(c) && c != '.' && c != '('; }

// The character at text[pos] as a message names it: 'c' when it is printable
// (a whole UTF-8 sequence included), else its byte value.
std::string character_named(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b >= 0x21 && b < 0x7F) return "character '" + std::string(1, text[pos]) + "'";
  const std::size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  bool whole = length > 0 && pos + length <= text.size();
  for (std::size_t k = 1; whole && k < length; ++k) {
    whole = (static_cast<unsigned char>(text[pos + k]) & 0xC0) == 0x80;
  }
  if (whole) return "character '" + std::string(text.substr(pos, length)) + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[b >> 4] + kHex[b & 15];
}

bool equals_ignoring_case(std::string_view name, std::string_view word) {
  if (name.size() != word.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

class Parser {
 public:
  Parser(std::string_view text, Expansion& out, Status& error)
      : text_(text), out_(out), error_(error) {}

  bool run() {
    out_ = Expansion{};
    if (text_.size() > kMaxExpressionBytes) {
      return fail(static_cast<std::ptrdiff_t>(kMaxExpressionBytes),
                  "expression longer than " + std::to_string(kMaxExpressionBytes) + " bytes");
    }
    skip_blanks();
    if (pos_ == text_.size()) {
      error_ = failure("empty expression");
      return false;
    }
    Poly p{};
    if (!sum(p)) return false;
    if (pos_ < text_.size()) {
      if (text_[pos_] == ')') return fail(pos_, "')' has no matching '('");
      return operator_expected();
    }
    std::copy(p.c.begin(), p.c.begin() + p.size(), out_.coef.begin());
    out_.degree_bound = p.degree;
    return true;
  }

 private:
  bool fail(std::size_t at, std::string message) {
    return fail(static_cast<std::ptrdiff_t>(at), std::move(message));
  }
  bool fail(std::ptrdiff_t at, std::string message) {
    error_ = failure(std::move(message), at);
    return false;
  }

  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // The text at pos_ follows a complete operand and is no operator. A number
  // before a name or a '(' ("3x1", "2 (x0+1)") is taken for the implicit
  // product it was meant as, and the message shows how to write it.
  bool operator_expected() {
    const char c = text_[pos_];
    if (!starts_operand(c)) return fail(pos_, "unexpected " + character_named(text_, pos_));
    bool after_number = number_end_ != std::string_view::npos && number_end_ <= pos_;
    for (std::size_t k = number_end_; after_number && k < pos_; ++k) after_number = is_blank(text_[k]);
    if (after_number && (c == '(' || (is_name_char(c) && !(c >= '0' && c <= '9')))) {
      std::size_t end = pos_ + 1;
      while (c != '(' && end < text_.size() && is_name_char(text_[end])) ++end;
      const std::string number(text_.substr(number_start_, number_end_ - number_start_));
      const std::string next = c == '(' ? "(...)" : std::string(text_.substr(pos_, end - pos_));
      return fail(pos_, "missing operator: write " + shown(number + "*" + next) + " for a product");
    }
    return fail(pos_, "missing operator: expected +, -, *, / or ^ here");
  }

  bool overflowed(const Poly& p, std::size_t op) {
    if (all_finite(p)) return false;
    fail(op, "the coefficients overflow here: they are not finite");
    return true;
  }

  bool sum(Poly& p) {
    if (!product(p)) return false;
    for (;;) {
      skip_blanks();
      if (!at('+') && !at('-')) return true;
      const std::size_t op = pos_;
      const bool minus = text_[pos_++] == '-';
      Poly q{};
      if (!product(q)) return false;
      const int degree = std::max(p.degree, q.degree);
      p.grow(degree);
      const int n = up_to(degree), q_size = q.size();
      for (int i = 0; i < n; ++i) {
        const double qi = i < q_size ? q[i] : 0.0;
        p[i] = minus ? p[i] - qi : p[i] + qi;
      }
      p.settle(degree);
      if (overflowed(p, op)) return false;
    }
  }

  bool product(Poly& p) {
    if (!signed_power(p)) return false;
    for (;;) {
      skip_blanks();
      if (at('/')) {
        if (!divide(p)) return false;
        continue;
      }
      if (!at('*')) return true;
      const std::size_t op = pos_++;
      if (at('*')) return fail(op, "'**' is not an operator: write ^ for a power");
      Poly q{};
      if (!signed_power(q)) return false;
      const int degree = degree_of(p) + degree_of(q);
      if (degree > kMaxDegree) {
        return fail(op, "the degree of this product is " + std::to_string(degree) + ", above " +
                            std::to_string(kMaxDegree));
      }
      Poly r{};
      multiply(p, q, r);
      p = r;
      if (overflowed(p, op)) return false;
    }
  }

  // p = p / divisor, the divisor a constant: no variable may be named in it,
  // even one that cancels, as in (x0 - x0).
  bool divide(Poly& p) {
    const std::size_t op = pos_++;
    skip_blanks();
    const std::size_t start = pos_;
    const long named = variables_named_;
    Poly q{};
    if (!signed_power(q)) return false;
    if (variables_named_ != named) {
      return fail(start, "division by an expression that contains a variable: only a constant may divide");
    }
    if (q[0] == 0) return fail(start, "division by zero");
    const double divisor = q[0];
    for (int i = 0, n = p.size(); i < n; ++i) p[i] = p[i] / divisor;
    p.settle(p.degree);
    return !overflowed(p, op);
  }

  bool signed_power(Poly& p) {
    bool negative = false;
    for (;;) {
      skip_blanks();
      if (at('-')) negative = !negative;
      else if (!at('+')) break;
      ++pos_;
    }
    if (!power(p)) return false;
    if (negative) {
      for (int i = 0, n = p.size(); i < n; ++i) p[i] = -p[i];
    }
    return true;
  }

  bool power(Poly& p) {
    if (!primary(p)) return false;
    skip_blanks();
    if (!at('^')) return true;
    const std::size_t op = pos_++;
    skip_blanks();
    const std::size_t start = pos_;
    if (!(pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')) {
      if (pos_ == text_.size()) return fail(pos_, "the expression ends where an exponent is expected");
      return fail(pos_, "the exponent must be a non-negative integer written in digits");
    }
    long e = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (e <= kMaxWrittenExponent) e = e * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (at('.') || at('e') || at('E')) {
      return fail(start, "the exponent must be a non-negative integer written in digits");
    }
    if (e > kMaxWrittenExponent) {
      return fail(start, "the exponent is too large: at most " + std::to_string(kMaxWrittenExponent));
    }
    skip_blanks();
    if (at('^')) return fail(pos_, "a chain of '^' is ambiguous: use parentheses, as in (x0^2)^3");
    const int base = degree_of(p);
    if (base * e > kMaxDegree) {
      return fail(op, "the degree of this power is " + std::to_string(base * e) + ", above " +
                          std::to_string(kMaxDegree));
    }
    return !overflowed_power(p, static_cast<int>(e), op);
  }

  // p = p^e; true (after setting the error) when the coefficients overflow.
  bool overflowed_power(Poly& p, int e, std::size_t op) {
    if (degree_of(p) == 0) {
      // A constant (or zero): the power of a number; 0^0 is 1, the empty product.
      double v = 1;
      for (int i = 0; i < e; ++i) v = v * p[0];
      p.clear();
      p[0] = v;
      return overflowed(p, op);
    }
    if (e == 0) {
      p.clear();
      p[0] = 1;
      return false;
    }
    // base^e as base * base * ...: the product with a leading 1 would give
    // the same values, zeros aside.
    const Poly base = p;
    for (int i = 1; i < e; ++i) {
      Poly r{};
      multiply(p, base, r);
      p = r;
    }
    return overflowed(p, op);
  }

  bool primary(Poly& p) {
    skip_blanks();
    p.clear();
    if (pos_ == text_.size()) return fail(pos_, "the expression ends where an operand is expected");
    const char c = text_[pos_];
    if ((c >= '0' && c <= '9') || c == '.') {
      double v = 0;
      const std::size_t start = pos_;
      error_ = read_number(text_, pos_, v);
      if (!error_) return false;
      number_start_ = start;
      number_end_ = pos_;
      p[0] = v;
      return true;
    }
    if (c == '(') return parenthesised(p);
    if (is_name_char(c)) return variable(p);
    if (c == ')') return fail(pos_, "expected an operand before ')'");
    if (c == '*' || c == '^' || c == '/') {
      return fail(pos_, "expected an operand before '" + std::string(1, c) + "'");
    }
    return fail(pos_, "unexpected " + character_named(text_, pos_));
  }

  bool parenthesised(Poly& p) {
    const std::size_t open = pos_++;
    if (++depth_ > kMaxExpressionNesting) {
      return fail(open, "parentheses nested deeper than " + std::to_string(kMaxExpressionNesting) + " levels");
    }
    if (!sum(p)) return false;
    skip_blanks();
    if (pos_ == text_.size()) return fail(open, "this '(' is not closed");
    if (!at(')')) return operator_expected();
    ++pos_;
    --depth_;
    return true;
  }

  bool variable(Poly& p) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    const std::string_view name = text_.substr(start, pos_ - start);
    if (name.size() == 2 && name[0] == 'x' && name[1] >= '0' && name[1] <= '2') {
      const int k = name[1] - '0';
      out_.occurs[k] = true;
      ++variables_named_;
      if (k == 2 && out_.x2_position < 0) out_.x2_position = static_cast<std::ptrdiff_t>(start);
      p.clear();
      p.grow(1);
      p[monomial_index(3, k == 0, k == 1, k == 2)] = 1;
      return true;
    }
    if (equals_ignoring_case(name, "inf") || equals_ignoring_case(name, "infinity") ||
        equals_ignoring_case(name, "nan")) {
      return fail(start, "'" + std::string(name) + "' is not a finite number");
    }
    bool index = name.size() >= 2 && name[0] == 'x' && name[1] != '0';
    for (std::size_t i = 1; index && i < name.size(); ++i) index = name[i] >= '0' && name[i] <= '9';
    if (index) {
      return fail(start, "more than three variables: " + shown(name) + " (the variables are x0, x1 and x2)");
    }
    std::size_t next = pos_;
    while (next < text_.size() && is_blank(text_[next])) ++next;
    if (next < text_.size() && text_[next] == '(') {
      return fail(start, "unknown function " + shown(name) +
                             ": only polynomials in x0, x1 and x2 are accepted, with + - * / ^");
    }
    return fail(start, "unknown variable " + shown(name) + " (the variables are x0, x1 and x2)");
  }

  std::string_view text_;
  Expansion& out_;
  Status& error_;
  std::size_t pos_ = 0;
  std::size_t number_start_ = std::string_view::npos;  // the last number read: where it starts
  std::size_t number_end_ = std::string_view::npos;    // and just past it
  int depth_ = 0;
  long variables_named_ = 0;  // variables read so far
};

}  // namespace

Status expand_expression(std::string_view text, Expansion& out) {
  Status error;
  Parser(text, out, error).run();
  return error;
}

}  // namespace dfp
