// The canonical text of a polynomial: what parse reads back to the same
// coefficients, bit for bit.
#include <dfp/polynomial.h>

#include <charconv>
#include <cmath>
#include <string>

#include "expression.h"

namespace dfp {

namespace {

// The fewest digits that read back to the same double (std::to_chars without
// a precision gives exactly those).
std::string shortest(double v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

}  // namespace

std::string Polynomial::text() const {
  // The parser reads "c*m" as c times a product of ones and "- c*m" as 0 - c
  // on a monomial no other term has, so every coefficient comes back as written.
  std::string out;
  const int length = layout_length(n_, a_);
  for (int d = n_; d >= 0; --d) {
    for (int i = 0; i < length; ++i) {
      const Monomial& m = layout_monomial(a_, i);
      const double c = exact_[static_cast<std::size_t>(i)];
      if (m.degree != d || c == 0) continue;
      if (!out.empty()) out += std::signbit(c) ? " - " : " + ";
      else if (std::signbit(c)) out += '-';
      const double size = std::fabs(c);
      if (d == 0) {
        out += shortest(size);
        continue;
      }
      if (size != 1) out += shortest(size) + "*";
      out += monomial_name(m.e);
    }
  }
  return out.empty() ? "0" : out;
}

}  // namespace dfp
