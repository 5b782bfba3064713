// Expansion of a polynomial expression in x0, x1, x2 by recursive descent:
//
//   sum     := product (('+' | '-') product)*
//   product := signed (('*' | '/') signed)*     (a divisor is a non-zero constant)
//   signed  := ('+' | '-')* power
//   power   := primary ('^' digits)?
//   primary := number | x0 | x1 | x2 | '(' sum ')'
//
// Every value is a polynomial of degree at most 6 held by its non-zero terms
// in the three-variable layout, so a product costs at most 84 x 84
// multiplications (and only those of the terms present), and the depth of the
// recursion is bounded by the nesting of parentheses.
//
// Two readers share the grammar and the arithmetic. The quick one (below the
// descent) reads well-formed text with values as ordered lists of terms and
// no bookkeeping for messages; it declines at the first doubt. The descent
// reads whatever it declined and is the one that names faults and places.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include <dfp/polynomial.h>

#include "expression.h"

namespace dfp {

namespace {

inline int up_to(int d) { return kEntriesUpTo[d]; }

// The degree of each entry of the three-variable layout.
struct EntryDegrees {
  std::uint8_t of[kMaxLayoutLength];
};

constexpr EntryDegrees make_entry_degrees() {
  EntryDegrees t{};
  for (int i = 0; i < kMaxLayoutLength; ++i) {
    t.of[i] = static_cast<std::uint8_t>(kLayoutMonomials3[static_cast<std::size_t>(i)].degree);
  }
  return t;
}

constexpr EntryDegrees kEntryDegrees = make_entry_degrees();

// A set of entries of the three-variable layout: entry k is bit k % 64 of
// word k / 64, so the entries are visited in the layout's order.
struct Entries {
  static constexpr unsigned kWordBits = 64;
  std::uint64_t word[2] = {0, 0};

  bool has(int k) const { return (word[at(k)] >> bit(k)) & 1; }
  void add(int k) { word[at(k)] |= std::uint64_t{1} << bit(k); }
  void remove(int k) { word[at(k)] &= ~(std::uint64_t{1} << bit(k)); }
  // Adds k when in is true, else removes it: by arithmetic, as which way it
  // goes is the data's and no guess of the processor's.
  void include(int k, bool in) {
    std::uint64_t& w = word[at(k)];
    w = (w & ~(std::uint64_t{1} << bit(k))) | (static_cast<std::uint64_t>(in) << bit(k));
  }
  int count() const { return bits_set(word[0]) + bits_set(word[1]); }
  // The bits set in w, summed in place (std::popcount is a library call on
  // processors the build does not assume a popcnt instruction of).
  static int bits_set(std::uint64_t w) {
    w -= (w >> 1) & 0x5555555555555555ull;
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((w * 0x0101010101010101ull) >> 56);
  }
  static unsigned at(int k) { return static_cast<unsigned>(k) / kWordBits; }
  static unsigned bit(int k) { return static_cast<unsigned>(k) % kWordBits; }
  bool empty() const { return (word[0] | word[1]) == 0; }
  bool only_constant() const { return word[0] == 1 && word[1] == 0; }
  // The highest entry; 0 (the constant) when there is none.
  int last() const {
    return word[1] != 0 ? static_cast<int>(kWordBits) + std::bit_width(word[1]) - 1 : std::bit_width(word[0] | 1) - 1;
  }
};

// Calls f(k) for every entry k of e, in increasing order.
template <class F>
inline void for_each_entry(const Entries& e, F&& f) {
  for (std::uint64_t bits = e.word[0]; bits != 0; bits &= bits - 1) f(std::countr_zero(bits));
  for (std::uint64_t bits = e.word[1]; bits != 0; bits &= bits - 1) {
    f(static_cast<int>(Entries::kWordBits) + std::countr_zero(bits));
  }
}

// A polynomial of the three-variable layout held by its non-zero terms: c[k]
// means something only where terms has k, every other coefficient is zero.
// An expression makes many small values; a value is then neither zeroed nor
// copied whole, and every operation visits only the terms it has. The sign of
// a zero is not kept: no result depends on it, as a zero coefficient is never
// placed and never divides.
struct Poly {
  double c[kMaxLayoutLength];
  Entries terms;  // the entries whose coefficient is non-zero

  Poly() {}  // c is set entry by entry as terms are added
  double at(int k) const { return terms.has(k) ? c[k] : 0.0; }
  // The highest degree with a non-zero coefficient; 0 for a constant or for zero.
  int degree() const { return kEntryDegrees.of[terms.last()]; }
  void set(int k, double v) {
    c[k] = v;
    terms.include(k, v != 0);
  }
  void set_constant(double v) {
    terms = Entries{};
    set(0, v);
  }
  void copy_from(const Poly& o) {
    terms = o.terms;
    for_each_entry(terms, [&](int k) { c[k] = o.c[k]; });
  }
};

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

// The entries of x0, x1 and x2 in the three-variable layout.
constexpr int kVariableEntries[kMaxVariables] = {monomial_index(3, 1, 0, 0), monomial_index(3, 0, 1, 0),
                                                 monomial_index(3, 0, 0, 1)};

// r = p * q: every coefficient of r is the sum of the products p[i] * q[j]
// of its non-zero pairs, each added to the sum so far (from 0) in the order
// of p's index, then q's.
// requires: p.degree() + q.degree() <= kMaxDegree; r is neither p nor q.
// returns:  whether every coefficient of r is finite.
bool multiply(const Poly& p, const Poly& q, Poly& r) {
  // q's terms packed, for the inner loop.
  std::uint8_t q_index[kMaxLayoutLength];
  double q_coef[kMaxLayoutLength];
  int q_count = 0;
  for_each_entry(q.terms, [&](int j) {
    q_index[q_count] = static_cast<std::uint8_t>(j);
    q_coef[q_count] = q.c[j];
    ++q_count;
  });
  const int reach = up_to(p.degree() + q.degree());  // entries the product can have
  const int p_count = p.terms.count();
  r.terms = Entries{};
  bool finite = true;
  if (p_count * q_count >= reach) {
    // Dense: every reachable entry is zeroed, summed into and checked.
    std::fill(r.c, r.c + reach, 0.0);
    for_each_entry(p.terms, [&](int i) {
      const double pi = p.c[i];
      const std::uint8_t* row = kProductIndices.at[i];
      for (int t = 0; t < q_count; ++t) {
        double& rk = r.c[row[q_index[t]]];
        rk = pi * q_coef[t] + rk;
      }
    });
    for (int k = 0; k < reach; ++k) {
      r.terms.include(k, r.c[k] != 0);
      finite &= std::isfinite(r.c[k]);
    }
    return finite;
  }
  // Sparse: an entry's first product is stored as it is (the same value as
  // the product added to 0, the sign of a zero aside), so nothing is zeroed.
  Entries reached;
  for_each_entry(p.terms, [&](int i) {
    const double pi = p.c[i];
    const std::uint8_t* row = kProductIndices.at[i];
    for (int t = 0; t < q_count; ++t) {
      const int k = row[q_index[t]];
      const double product = pi * q_coef[t];
      if (reached.has(k)) {
        r.c[k] = product + r.c[k];
      } else {
        r.c[k] = product;
        reached.add(k);
      }
    }
  });
  r.terms = reached;
  for_each_entry(reached, [&](int k) {
    r.terms.include(k, r.c[k] != 0);  // out when cancelled
    finite &= std::isfinite(r.c[k]);
  });
  return finite;
}

// p = p * f for a constant f, in place: each coefficient is p[i] * f + 0, the
// one product multiply forms for it. returns: whether every coefficient is finite.
bool scale(Poly& p, double f) {
  bool finite = true;
  for_each_entry(p.terms, [&](int k) {
    const double v = p.c[k] * f;
    p.set(k, v);
    finite &= std::isfinite(v);
  });
  return finite;
}

// The blanks between tokens: space, tab, newline and carriage return.
struct BlankTable {
  bool of[256];
};

constexpr BlankTable make_blank_table() {
  BlankTable t{};
  t.of[static_cast<unsigned char>(' ')] = t.of[static_cast<unsigned char>('\t')] = true;
  t.of[static_cast<unsigned char>('\n')] = t.of[static_cast<unsigned char>('\r')] = true;
  return t;
}

constexpr BlankTable kBlanks = make_blank_table();

bool is_blank(char c) { return kBlanks.of[static_cast<unsigned char>(c)]; }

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
  Parser(std::string_view text, ExpandedTerms& out, Status& error)
      : text_(text), out_(out), error_(error) {}

  bool run() {
    out_.terms.count = 0;
    out_.occurs[0] = out_.occurs[1] = out_.occurs[2] = false;
    out_.x2_position = -1;
    if (text_.size() > kMaxExpressionBytes) {
      return fail(static_cast<std::ptrdiff_t>(kMaxExpressionBytes),
                  "expression longer than " + std::to_string(kMaxExpressionBytes) + " bytes");
    }
    skip_blanks();
    if (pos_ == text_.size()) {
      error_ = failure("empty expression");
      return false;
    }
    Poly p;
    if (!sum(p)) return false;
    if (pos_ < text_.size()) {
      if (text_[pos_] == ')') return fail(pos_, "')' has no matching '('");
      return operator_expected();
    }
    TermList& t = out_.terms;
    for_each_entry(p.terms, [&](int k) {
      t.entry[t.count] = static_cast<std::uint8_t>(k);
      t.coef[t.count] = p.c[k];
      ++t.count;
    });
    return true;
  }

 private:
  // The failures build their messages out of line, so the paths that read
  // well-formed text carry none of that code.
  [[gnu::cold, gnu::noinline]] bool fail(std::size_t at, std::string message) {
    return fail(static_cast<std::ptrdiff_t>(at), std::move(message));
  }
  [[gnu::cold, gnu::noinline]] bool fail(std::ptrdiff_t at, std::string message) {
    error_ = failure(std::move(message), at);
    return false;
  }
  [[gnu::cold, gnu::noinline]] bool fail(std::size_t at, const char* message) {
    return fail(static_cast<std::ptrdiff_t>(at), std::string(message));
  }
  // "the degree of this product is 7, above 6", what being "product" or "power".
  [[gnu::cold, gnu::noinline]] bool degree_above(std::size_t op, const char* what, long degree) {
    return fail(op, std::string("the degree of this ") + what + " is " + std::to_string(degree) + ", above " +
                        std::to_string(kMaxDegree));
  }

  void skip_blanks() {
    std::size_t k = pos_;  // a local: the stores of a loop through pos_ would alias the text
    while (k < text_.size() && is_blank(text_[k])) ++k;
    pos_ = k;
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  // The byte at pos_, or -1 at the end.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }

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

  // false after setting the error when an operation at op left a coefficient
  // that is not finite; true otherwise.
  bool finite_at(bool finite, std::size_t op) {
    if (finite) return true;
    return fail(op, "the coefficients overflow here: they are not finite");
  }

  bool sum(Poly& p) {
    if (!product(p)) return false;
    for (;;) {
      skip_blanks();
      const int c = peek();
      if (c != '+' && c != '-') return true;
      const std::size_t op = pos_++;
      const bool minus = c == '-';
      Poly q;
      if (!product(q)) return false;
      // p[k] - q[k] or p[k] + q[k] where q has a term; where p has none that
      // is 0 - q[k] or 0 + q[k], which are -q[k] and q[k] as q[k] is not zero.
      // p's other coefficients are unchanged and finite.
      bool finite = true;
      for_each_entry(q.terms, [&](int k) {
        const double qk = q.c[k];
        const double v = p.terms.has(k) ? (minus ? p.c[k] - qk : p.c[k] + qk) : (minus ? -qk : qk);
        p.set(k, v);
        finite &= std::isfinite(v);
      });
      if (!finite_at(finite, op)) return false;
    }
  }

  bool product(Poly& p) {
    if (!signed_power(p)) return false;
    for (;;) {
      skip_blanks();
      const int c = peek();
      if (c == '/') {
        if (!divide(p)) return false;
        continue;
      }
      if (c != '*') return true;
      const std::size_t op = pos_++;
      if (at('*')) return fail(op, "'**' is not an operator: write ^ for a power");
      Poly q;
      if (!signed_power(q)) return false;
      const int degree = p.degree() + q.degree();
      if (degree > kMaxDegree) return degree_above(op, "product", degree);
      if (!finite_at(multiply_into(p, q), op)) return false;
    }
  }

  // p = p * q. A constant factor scales the other's terms in place (the
  // products multiply forms, each added to 0); zero empties p.
  // returns: whether every coefficient of p is finite.
  bool multiply_into(Poly& p, const Poly& q) {
    if (q.terms.empty() || p.terms.empty()) {
      p.terms = Entries{};
      return true;
    }
    if (q.terms.only_constant()) return scale(p, q.c[0]);
    if (p.terms.only_constant()) {
      const double f = p.c[0];
      p.copy_from(q);
      return scale(p, f);  // q[k] * f, the same product as f * q[k]
    }
    Poly& r = scratch_[0];
    const bool finite = multiply(p, q, r);
    p.copy_from(r);
    return finite;
  }

  // p = p / divisor, the divisor a constant: no variable may be named in it,
  // even one that cancels, as in (x0 - x0).
  bool divide(Poly& p) {
    const std::size_t op = pos_++;
    skip_blanks();
    const std::size_t start = pos_;
    const long named = variables_named_;
    Poly q;
    if (!signed_power(q)) return false;
    if (variables_named_ != named) {
      return fail(start, "division by an expression that contains a variable: only a constant may divide");
    }
    const double divisor = q.at(0);
    if (divisor == 0) return fail(start, "division by zero");
    bool finite = true;
    for_each_entry(p.terms, [&](int k) {
      const double v = p.c[k] / divisor;
      p.set(k, v);
      finite &= std::isfinite(v);
    });
    return finite_at(finite, op);
  }

  bool signed_power(Poly& p) {
    bool negative = false;
    for (;;) {
      skip_blanks();
      const int c = peek();
      if (c == '-') negative = !negative;
      else if (c != '+') break;
      ++pos_;
    }
    if (!power(p)) return false;
    if (negative) {
      for_each_entry(p.terms, [&](int k) { p.c[k] = -p.c[k]; });
    }
    return true;
  }

  [[gnu::cold, gnu::noinline]] bool exponent_too_large(std::size_t start) {
    return fail(start, "the exponent is too large: at most " + std::to_string(kMaxWrittenExponent));
  }

  bool power(Poly& p) {
    if (!primary(p)) return false;
    skip_blanks();
    if (!at('^')) return true;
    return exponent(p);
  }

  // The '^' at pos_ and its exponent, applied to p.
  [[gnu::noinline]] bool exponent(Poly& p) {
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
    if (e > kMaxWrittenExponent) return exponent_too_large(start);
    skip_blanks();
    if (at('^')) return fail(pos_, "a chain of '^' is ambiguous: use parentheses, as in (x0^2)^3");
    const int base = p.degree();
    if (base * e > kMaxDegree) return degree_above(op, "power", base * e);
    return finite_at(raise(p, static_cast<int>(e)), op);
  }

  // p = p^e. returns: whether every coefficient is finite.
  bool raise(Poly& p, int e) {
    if (p.degree() == 0) {
      // A constant (or zero): the power of a number; 0^0 is 1, the empty product.
      const double base = p.at(0);
      double v = 1;
      for (int i = 0; i < e; ++i) v = v * base;
      p.set_constant(v);
      return std::isfinite(v);
    }
    if (e == 0) {
      p.set_constant(1);
      return true;
    }
    // base^e as ((base * base) * base) * ...: the product with a leading 1
    // would give the same values, zeros aside. A coefficient that is not
    // finite stays so in every later product, so the first one ends it.
    const Poly* power = &p;
    for (int i = 1; i < e; ++i) {
      Poly& next = scratch_[i % 2];
      if (!multiply(*power, p, next)) return false;
      power = &next;
    }
    if (power != &p) p.copy_from(*power);
    return true;
  }

  bool primary(Poly& p) {
    skip_blanks();
    p.terms = Entries{};
    if (pos_ == text_.size()) return fail(pos_, "the expression ends where an operand is expected");
    const char c = text_[pos_];
    if ((c >= '0' && c <= '9') || c == '.') {
      double v = 0;
      const std::size_t start = pos_;
      if (!read_exact_number(text_, pos_, v)) {
        error_ = read_number(text_, pos_, v);
        if (!error_) return false;
      }
      number_start_ = start;
      number_end_ = pos_;
      p.set_constant(v);
      return true;
    }
    if (c == '(') return parenthesised(p);
    if (c == 'x' && pos_ + 2 <= text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '2' &&
        (pos_ + 2 == text_.size() || !is_name_char(text_[pos_ + 2]))) {
      named(p, text_[pos_ + 1] - '0', pos_);
      pos_ += 2;
      return true;
    }
    return other_operand(p);
  }

  // x0, x1 or x2 (k) read at start.
  void named(Poly& p, int k, std::size_t start) {
    out_.occurs[k] = true;
    ++variables_named_;
    if (k == 2 && out_.x2_position < 0) out_.x2_position = static_cast<std::ptrdiff_t>(start);
    p.terms = Entries{};
    p.set(kVariableEntries[k], 1);
  }

  // The operand at pos_ that is neither a number, nor '(', nor a variable
  // followed by no other name character: a name (x0 itself included), or a fault.
  [[gnu::noinline]] bool other_operand(Poly& p) {
    const char c = text_[pos_];
    if (is_name_char(c)) return variable(p);
    if (c == ')') return fail(pos_, "expected an operand before ')'");
    if (c == '*' || c == '^' || c == '/') {
      return fail(pos_, "expected an operand before '" + std::string(1, c) + "'");
    }
    return fail(pos_, "unexpected " + character_named(text_, pos_));
  }

  [[gnu::cold, gnu::noinline]] bool nested_too_deep(std::size_t open) {
    return fail(open, "parentheses nested deeper than " + std::to_string(kMaxExpressionNesting) + " levels");
  }

  bool parenthesised(Poly& p) {
    const std::size_t open = pos_++;
    if (++depth_ > kMaxExpressionNesting) return nested_too_deep(open);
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
    std::size_t end = pos_;
    while (end < text_.size() && is_name_char(text_[end])) ++end;
    pos_ = end;
    const std::string_view name = text_.substr(start, pos_ - start);
    if (name.size() == 2 && name[0] == 'x' && name[1] >= '0' && name[1] <= '2') {
      named(p, name[1] - '0', start);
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
  ExpandedTerms& out_;
  Status& error_;
  std::size_t pos_ = 0;
  std::size_t number_start_ = std::string_view::npos;  // the last number read: where it starts
  std::size_t number_end_ = std::string_view::npos;    // and just past it
  int depth_ = 0;
  long variables_named_ = 0;  // variables read so far
  Poly scratch_[2];           // the products of one operation; no operation needs more
};


// ---------------------------------------------------------------------------
// The quick reader: the grammar above for well-formed text, in one pass.
// Values are lists of terms (TermList) in the layout's order, and every
// operation forms each coefficient as the descent does, so the results are
// the same bit for bit. At the first thing that would be a fault, or that it
// does not read itself, it declines, and the descent reads the text again to
// name the fault: faults have one reader.

int degree_of(const TermList& p) { return p.count == 0 ? 0 : kEntryDegrees.of[p.entry[p.count - 1]]; }

void set_constant(TermList& p, double v) {
  p.entry[0] = 0;
  p.coef[0] = v;
  p.count = v != 0;
}

// p's terms at [from, end) moved down to the start, the zero ones left out,
// the order of the others kept.
void close_up(TermList& p, int from, int end) {
  int n = 0;
  for (int t = from; t < end; ++t) {
    p.entry[n] = p.entry[t];
    p.coef[n] = p.coef[t];
    n += p.coef[t] != 0;
  }
  p.count = n;
}

void drop_zeros(TermList& p) { close_up(p, 0, p.count); }

// r = many * (d0 m0 + d1 m1), the monomials m0 before m1 in the layout.
// The products with m0 and those with m1 are each in the layout's order, and
// no entry has two of either, so an entry's sum (of one product or two) is
// the same in any order: the two lists are merged. The merge runs from the
// back into 2 * many.count places, so r may be many.
// requires: 2 * many.count <= kMaxLayoutLength; the product's degree at most
//           kMaxDegree. returns: whether every coefficient of r is finite.
bool multiply_binomial(const TermList& many, double d0, int m0, double d1, int m1, TermList& r) {
  const std::uint8_t* row0 = kProductIndices.at[m0];
  const std::uint8_t* row1 = kProductIndices.at[m1];
  int a = many.count, b = many.count, w = 2 * many.count;
  bool finite = true;
  while (b > 0) {
    const int ka = a > 0 ? row0[many.entry[a - 1]] : -1;
    const int kb = row1[many.entry[b - 1]];
    double v;
    int k;
    if (ka > kb) {
      v = many.coef[a - 1] * d0;
      k = ka;
      --a;
    } else if (ka == kb) {
      v = many.coef[b - 1] * d1 + many.coef[a - 1] * d0;
      k = kb;
      --a;
      --b;
    } else {
      v = many.coef[b - 1] * d1;
      k = kb;
      --b;
    }
    --w;
    r.entry[w] = static_cast<std::uint8_t>(k);
    r.coef[w] = v;
    finite &= std::isfinite(v);
  }
  // What is left of the products with m0 comes before every other: the
  // lowest entries, each a product of its own.
  while (a > 0) {
    const double v = many.coef[a - 1] * d0;
    const int k = row0[many.entry[a - 1]];
    --a;
    --w;
    r.entry[w] = static_cast<std::uint8_t>(k);
    r.coef[w] = v;
    finite &= std::isfinite(v);
  }
  close_up(r, w, 2 * many.count);  // over the entries that took two products, and any zero
  return finite;
}

// r = (a0 m0 + a1 m1) * (b0 n0 + b1 n1), m0 before m1 and n0 before n1 in the
// layout: m0 n0 is the lowest entry and m1 n1 the highest, m0 n1 and m1 n0 in
// between, one entry or two. An entry of two products is their one sum,
// the same in either order. r may be p or q: both are read first.
// requires: p.count == q.count == 2; the product's degree at most kMaxDegree.
// returns:  whether every coefficient of r is finite.
bool multiply_two_by_two(const TermList& p, const TermList& q, TermList& r) {
  const double a0 = p.coef[0], a1 = p.coef[1], b0 = q.coef[0], b1 = q.coef[1];
  const std::uint8_t* row0 = kProductIndices.at[p.entry[0]];
  const std::uint8_t* row1 = kProductIndices.at[p.entry[1]];
  const int n0 = q.entry[0], n1 = q.entry[1];
  const std::uint8_t k00 = row0[n0], k01 = row0[n1], k10 = row1[n0], k11 = row1[n1];
  const double v00 = a0 * b0, v01 = a0 * b1, v10 = a1 * b0, v11 = a1 * b1;
  double v[4];
  std::uint8_t k[4];
  int count = 3;
  v[0] = v00;
  k[0] = k00;
  if (k01 == k10) {
    v[1] = v10 + v01;
    k[1] = k01;
  } else {
    const bool order = k01 < k10;
    v[1] = order ? v01 : v10;
    k[1] = order ? k01 : k10;
    v[2] = order ? v10 : v01;
    k[2] = order ? k10 : k01;
    count = 4;
  }
  v[count - 1] = v11;
  k[count - 1] = k11;
  int n = 0;
  bool finite = true;
  for (int t = 0; t < count; ++t) {
    r.entry[n] = k[t];
    r.coef[n] = v[t];
    n += v[t] != 0;
    finite &= std::isfinite(v[t]);
  }
  r.count = n;
  return finite;
}

// r = p * q, by multiply's contract: every coefficient is the sum of the
// products p[i] * q[j] of its pairs, each added to the sum so far (from 0)
// in the order of p's entries, then q's. r may be p or q, or both: every
// term of p and q is read before the one of r in its place is written.
// requires: degree_of(p) + degree_of(q) <= kMaxDegree.
// returns:  whether every coefficient of r is finite.
bool multiply_terms(const TermList& p, const TermList& q, TermList& r) {
  if (p.count == 1 || q.count == 1) {
    // A monomial times a list: one product a coefficient, and the list's
    // order is kept, the layout's being graded lexicographic, an order that
    // multiplying by a monomial preserves.
    const bool left = p.count == 1;
    const TermList& many = left ? q : p;
    const double f = left ? p.coef[0] : q.coef[0];
    const std::uint8_t* row = kProductIndices.at[left ? p.entry[0] : q.entry[0]];
    const int count = many.count;
    int n = 0;
    bool finite = true;
    for (int t = 0; t < count; ++t) {
      const double v = many.coef[t] * f;
      const std::uint8_t k = row[many.entry[t]];
      r.entry[n] = k;
      r.coef[n] = v;
      n += v != 0;  // out when it underflows
      finite &= std::isfinite(v);
    }
    r.count = n;
    return finite;
  }
  if (p.count == 2 && q.count == 2) return multiply_two_by_two(p, q, r);
  if (q.count == 2 && 2 * p.count <= kMaxLayoutLength) {
    return multiply_binomial(p, q.coef[0], q.entry[0], q.coef[1], q.entry[1], r);
  }
  if (p.count == 2 && 2 * q.count <= kMaxLayoutLength) {
    return multiply_binomial(q, p.coef[0], p.entry[0], p.coef[1], p.entry[1], r);
  }
  // An entry's first product is stored as it is (the same value as the
  // product added to 0, the sign of a zero aside, and zeros are dropped).
  double sum[kMaxLayoutLength];
  Entries reached;
  for (int i = 0; i < p.count; ++i) {
    const double pi = p.coef[i];
    const std::uint8_t* row = kProductIndices.at[p.entry[i]];
    for (int j = 0; j < q.count; ++j) {
      const int k = row[q.entry[j]];
      const double product = pi * q.coef[j];
      if (reached.has(k)) {
        sum[k] = product + sum[k];
      } else {
        sum[k] = product;
        reached.add(k);
      }
    }
  }
  int n = 0;
  bool finite = true;
  for_each_entry(reached, [&](int k) {
    const double v = sum[k];
    r.entry[n] = static_cast<std::uint8_t>(k);
    r.coef[n] = v;
    n += v != 0;  // out when cancelled
    finite &= std::isfinite(v);
  });
  r.count = n;
  return finite;
}

// A sum of terms being formed: the coefficients by entry, as the descent
// holds them, so that each operand adds its terms in place. c[k] means
// something only where reached has k; an entry's first term is 0 - q[k] or
// 0 + q[k], formed as such, which are -q[k] and q[k] as the descent forms
// them; an entry that is zero, cancelled, is left out when the sum is read
// back. Only the entries reached are visited, not every one below the highest.
struct DenseSum {
  double c[kMaxLayoutLength];
  Entries reached;

  DenseSum() {}  // c is set entry by entry as terms are added
  void start(const TermList& p) {
    for (int t = 0; t < p.count; ++t) {
      c[p.entry[t]] = p.coef[t];
      reached.add(p.entry[t]);
    }
  }
  // c = c - q (minus) or c + q. returns: whether every coefficient it sets is finite.
  bool add(const TermList& q, bool minus) {
    bool finite = true;
    for (int t = 0; t < q.count; ++t) {
      const int k = q.entry[t];
      const double before = reached.has(k) ? c[k] : 0.0;
      const double v = minus ? before - q.coef[t] : before + q.coef[t];
      c[k] = v;
      reached.add(k);
      finite &= std::isfinite(v);
    }
    return finite;
  }
  void finish(TermList& p) const {
    int n = 0;
    for_each_entry(reached, [&](int k) {
      p.entry[n] = static_cast<std::uint8_t>(k);
      p.coef[n] = c[k];
      n += c[k] != 0;
    });
    p.count = n;
  }
};

// p = p - q (minus) or p + q, each entry's sum formed as a DenseSum forms
// it: p's value where q has none, 0 - q or 0 + q where p has none, p - q or
// p + q where both have one; a cancelled entry is left out. Both lists are
// in the layout's order, so they are merged, from the back into the room
// of p.count + q.count places.
// requires: p.count + q.count <= kMaxLayoutLength.
// returns:  whether every coefficient it forms is finite.
bool add_merged(TermList& p, const TermList& q, bool minus) {
  int a = p.count, b = q.count, w = p.count + q.count;
  bool finite = true;
  while (b > 0) {
    const int ka = a > 0 ? p.entry[a - 1] : -1;
    const int kb = q.entry[b - 1];
    --w;
    if (ka > kb) {
      p.entry[w] = static_cast<std::uint8_t>(ka);
      p.coef[w] = p.coef[a - 1];
      --a;
      continue;
    }
    const double before = ka == kb ? p.coef[a - 1] : 0.0;
    const double v = minus ? before - q.coef[b - 1] : before + q.coef[b - 1];
    a -= ka == kb;
    --b;
    p.entry[w] = static_cast<std::uint8_t>(kb);
    p.coef[w] = v;
    finite &= std::isfinite(v);
  }
  // What is left of p, a terms, is in place; the merged ones, from w on,
  // follow it, with a gap where entries took two values, and without any
  // that cancelled.
  const int end = p.count + q.count;
  int n = a;
  for (int t = w; t < end; ++t) {
    p.entry[n] = p.entry[t];
    p.coef[n] = p.coef[t];
    n += p.coef[t] != 0;
  }
  p.count = n;
  return finite;
}

// p = p / divisor. returns: whether every coefficient is finite.
bool divide_terms(TermList& p, double divisor) {
  bool finite = true;
  bool underflow = false;
  for (int t = 0; t < p.count; ++t) {
    const double v = p.coef[t] / divisor;
    p.coef[t] = v;
    underflow |= v == 0;
    finite &= std::isfinite(v);
  }
  if (underflow) drop_zeros(p);
  return finite;
}

class QuickReader {
 public:
  // Reads text that ends in a NUL, a byte the grammar takes nowhere: the
  // reader stops at it as at any other byte it does not expect, so no read
  // needs a test for the end, and one that stopped short of the end (at a
  // NUL in the text) declines.
  // requires: text.data()[text.size()] == '\0'.
  QuickReader(std::string_view text, ExpandedTerms& out)
      : out_(out), text_(text), begin_(text.data()), end_(text.data() + text.size()), at_(text.data()) {}

  bool run() {
    out_.occurs[0] = out_.occurs[1] = out_.occurs[2] = false;
    out_.x2_position = -1;
    skip_blanks();
    return at_ != end_ && sum(out_.terms) && at_ == end_;
  }

 private:
  // Every step ends here, at_ on a byte that is no blank.
  void skip_blanks() {
    const char* k = at_;
    while (is_blank(*k)) ++k;
    at_ = k;
  }
  int peek() const { return static_cast<unsigned char>(*at_); }

  bool sum(TermList& p) {
    if (!product(p)) return false;
    int c = peek();
    if (c != '+' && c != '-') return true;
    ++at_;
    skip_blanks();
    TermList q;
    if (!product(q)) return false;
    bool minus = c == '-';
    c = peek();
    // Two operands, the common (x0 - 1.5), are merged; more go by entry.
    if (c != '+' && c != '-' && p.count + q.count <= kMaxLayoutLength) return add_merged(p, q, minus);
    DenseSum total;
    total.start(p);
    if (!total.add(q, minus)) return false;
    while (c == '+' || c == '-') {
      ++at_;
      skip_blanks();
      if (!product(q) || !total.add(q, c == '-')) return false;
      c = peek();
    }
    total.finish(p);
    return true;
  }

  bool product(TermList& p) {
    if (!factor(p)) return false;
    for (;;) {
      const int c = peek();
      if (c == '*') {
        ++at_;
        if (*at_ == '*') return false;
        skip_blanks();
        TermList q;
        if (!factor(q) || degree_of(p) + degree_of(q) > kMaxDegree) return false;
        if (p.count == 1 && q.count == 1) {
          // A term times a term (2*x0, x0*x2), multiply_terms' first case in place.
          const double v = p.coef[0] * q.coef[0];
          p.entry[0] = kProductIndices.at[p.entry[0]][q.entry[0]];
          p.coef[0] = v;
          p.count = v != 0;
          if (!std::isfinite(v)) return false;
        } else if (!multiply_terms(p, q, p)) {
          return false;
        }
      } else if (c == '/') {
        if (!divide(p)) return false;
      } else {
        return true;
      }
    }
  }

  // The '/' at at_ and its divisor, a constant that names no variable.
  bool divide(TermList& p) {
    ++at_;
    skip_blanks();
    const long named = variables_named_;
    TermList q;
    if (!factor(q) || variables_named_ != named) return false;
    const double divisor = q.count != 0 ? q.coef[0] : 0.0;  // a constant's one entry
    return divisor != 0 && divide_terms(p, divisor);
  }

  // Signs, a primary and its exponent: the sign applies to the power.
  bool factor(TermList& p) {
    bool negative = false;
    for (int c = peek(); c == '-' || c == '+'; c = peek()) {
      negative ^= c == '-';
      ++at_;
      skip_blanks();
    }
    if (!primary(p, negative)) return false;
    if (peek() == '^' && !exponent(p)) return false;
    if (negative) {
      for (int t = 0; t < p.count; ++t) p.coef[t] = -p.coef[t];
    }
    return true;
  }

  // A number or a variable with no '^' after it takes the sign of its factor
  // here, as its one coefficient (the negated power's, as no rounding is
  // involved), and negative is then cleared.
  [[gnu::always_inline]] bool primary(TermList& p, bool& negative) {
    const int c = peek();
    if ((c >= '0' && c <= '9') || c == '.') {
      double v = 0;
      if (!read_exact_number(at_, v)) {
        std::size_t pos = static_cast<std::size_t>(at_ - begin_);
        if (!read_number(text_, pos, v)) return false;
        at_ = begin_ + pos;
      }
      skip_blanks();
      if (peek() != '^') {
        v = negative ? -v : v;
        negative = false;
      }
      set_constant(p, v);
      return true;
    } else if (c == '(') {
      ++at_;
      if (++depth_ > kMaxExpressionNesting) return false;
      skip_blanks();
      if (!sum(p) || *at_ != ')') return false;
      ++at_;
      --depth_;
    } else if (c == 'x' && at_[1] >= '0' && at_[1] <= '2' && !is_name_char(at_[2])) {
      const int k = at_[1] - '0';
      out_.occurs[k] = true;
      ++variables_named_;
      if (k == 2 && out_.x2_position < 0) out_.x2_position = at_ - begin_;
      p.entry[0] = static_cast<std::uint8_t>(kVariableEntries[k]);
      p.count = 1;
      at_ += 2;
      skip_blanks();
      const bool signed_here = negative && peek() != '^';
      p.coef[0] = signed_here ? -1.0 : 1.0;
      negative &= !signed_here;
      return true;
    } else {
      return false;
    }
    skip_blanks();
    return true;
  }

  // The '^' at at_ and its exponent, applied to p.
  [[gnu::noinline]] bool exponent(TermList& p) {
    ++at_;
    skip_blanks();
    if (*at_ < '0' || *at_ > '9') return false;
    long e = 0;
    for (; *at_ >= '0' && *at_ <= '9'; ++at_) {
      if (e <= kMaxWrittenExponent) e = e * 10 + (*at_ - '0');
    }
    if (*at_ == '.' || *at_ == 'e' || *at_ == 'E') return false;
    if (e > kMaxWrittenExponent) return false;
    skip_blanks();
    if (peek() == '^' || degree_of(p) * e > kMaxDegree) return false;
    return raise(p, static_cast<int>(e));
  }

  // p = p^e, as the descent forms it. returns: whether every coefficient is finite.
  static bool raise(TermList& p, int e) {
    if (degree_of(p) == 0) {
      const double base = p.count != 0 ? p.coef[0] : 0.0;
      double v = 1;
      for (int i = 0; i < e; ++i) v = v * base;
      set_constant(p, v);
      return std::isfinite(v);
    }
    if (e == 0) {
      set_constant(p, 1);
      return true;
    }
    if (e == 2) return multiply_terms(p, p, p);
    // ((p * p) * p) * ...: the base kept apart from the power that grows.
    TermList base;
    base.count = p.count;
    std::copy(p.entry, p.entry + p.count, base.entry);
    std::copy(p.coef, p.coef + p.count, base.coef);
    for (int i = 1; i < e; ++i) {
      if (!multiply_terms(p, base, p)) return false;
    }
    return true;
  }

  ExpandedTerms& out_;
  const std::string_view text_;  // without its NUL
  const char* const begin_;
  const char* const end_;
  const char* at_;  // the next byte to read
  int depth_ = 0;
  long variables_named_ = 0;
};

}  // namespace

Status expand_by_descent(std::string_view text, ExpandedTerms& out) {
  Status error;
  Parser(text, out, error).run();
  return error;
}

bool expand_quickly(std::string_view text, ExpandedTerms& out) {
  if (text.size() > kQuickBytes) {
    out.occurs[0] = out.occurs[1] = out.occurs[2] = false;
    out.x2_position = -1;
    return false;
  }
  char copy[kQuickBytes + 1];  // the text and a NUL
  std::copy(text.data(), text.data() + text.size(), copy);
  copy[text.size()] = '\0';
  return QuickReader(std::string_view(copy, text.size()), out).run();
}

Status expand_terms(std::string_view text, ExpandedTerms& out) {
  if (expand_quickly(text, out)) return {};
  return expand_by_descent(text, out);
}

Status expand_terminated(std::string_view text, ExpandedTerms& out) {
  if (text.size() <= kQuickBytes && QuickReader(text, out).run()) return {};
  return expand_by_descent(text, out);
}

Status expand_expression(std::string_view text, Expansion& out) {
  ExpandedTerms terms;
  if (Status s = expand_terms(text, terms); !s) return s;
  out.coef.fill(0.0);
  const TermList& t = terms.terms;
  for (int i = 0; i < t.count; ++i) out.coef[t.entry[i]] = t.coef[i];
  out.occurs[0] = terms.occurs[0];
  out.occurs[1] = terms.occurs[1];
  out.occurs[2] = terms.occurs[2];
  out.x2_position = terms.x2_position;
  out.degree_bound = degree_of(t);
  return {};
}

}  // namespace dfp
