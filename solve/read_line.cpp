// The JSON reading of a batch line: its object's fields as written, checked
// one by one, before any problem is built (request.cpp builds it).
//
// Three readers drive one checker of the fields, so they cannot differ in
// what a field means: a plain reader of one pass over the bytes for the
// usual shape of a batch line (numbers, strings, booleans, arrays of
// numbers), simdjson's on-demand parser for the other short plain lines, and
// nlohmann-json's event parser for everything else and for every line the
// fast ones do not take (its messages and positions are the ones users see).
// None builds a tree: a line costs its numbers and its strings, whatever its
// size. The page's build (WebAssembly) has no simdjson and reads every line
// with the reference reader (DFP_NO_SIMDJSON).
#ifndef DFP_NO_SIMDJSON
#include <simdjson.h>
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "solve.h"

namespace dfp {

struct LineScratch::Parts {
  LineFields fields;
#ifndef DFP_NO_SIMDJSON
  simdjson::ondemand::parser parser{kFastJsonLine};
  std::string padded;  // the line with simdjson's padding after it
#endif
};

LineScratch::LineScratch() : parts_(new Parts) {}
LineScratch::~LineScratch() { delete parts_; }
LineFields& LineScratch::fields() { return parts_->fields; }

namespace {

// A JSON number as the reader found it: nlohmann-json's three kinds.
struct Number {
  enum class Kind { integer, unsigned_integer, floating } kind = Kind::integer;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;

  double value() const {
    return kind == Kind::integer ? static_cast<double>(i)
                                 : kind == Kind::unsigned_integer ? static_cast<double>(u) : d;
  }
  // An integer as a signed 64-bit value; one above its range wraps, and so
  // falls outside every range checked below.
  long long integer() const { return kind == Kind::unsigned_integer ? static_cast<long long>(u) : i; }
  bool is_integer() const { return kind != Kind::floating; }
};

// The checker: told each member of the line's object and, for its value,
// each scalar and each bracket met inside it. It keeps the first fault and
// ignores what follows it, so the reader can still find a syntax error later.
class FieldChecker {
 public:
  explicit FieldChecker(LineFields& fields) : f_(fields) { reset(); }

  void key(std::string_view name) {
    if (failed()) return;
    field_ = field_of(name);
    if (field_ == Field::unknown) return fail("unknown field " + shown(name));
    const unsigned bit = 1u << static_cast<unsigned>(field_);
    if (seen_ & bit) return fail("field " + shown(name) + " given twice");
    seen_ |= bit;
    if (field_ == Field::expression || field_ == Field::coefficients) {
      if (f_.has_text) return fail("give either \"expression\" or \"coefficients\", not both");
      f_.has_text = true;
      f_.coefficients = field_ == Field::coefficients;
    }
    depth_ = 0;
    elements_ = 0;
    bad_element_ = false;
    container_ = Container::none;
  }

  void string(std::string_view v) {
    if (scalar_inside()) return;
    if (field_ == Field::expression || field_ == Field::coefficients) {
      f_.text.assign(v.data(), v.size());
      return;
    }
    wrong_type();
  }
  void number(const Number& n) {
    if (failed()) return;
    if (depth_ == 1) return element(&n);
    if (depth_ > 1) return;
    switch (field_) {
      case Field::vars:
      case Field::degree: {
        if (!n.is_integer()) return wrong_type();
        const long long v = n.integer();
        const bool vars = field_ == Field::vars;
        if (vars ? (v != 2 && v != 3) : (v < 1 || v > kMaxDegree)) {
          return fail(vars ? "\"vars\" must be 2 or 3" : "\"degree\" must be from 1 to " + std::to_string(kMaxDegree));
        }
        (vars ? f_.vars : f_.degree) = static_cast<int>(v);
        return;
      }
      case Field::eps: {
        const float e = static_cast<float>(n.value());
        if (!(e > 0) || !std::isfinite(e)) return wrong_type();
        f_.has_eps = true;
        f_.eps = e;
        return;
      }
      case Field::max_steps:
        if (!n.is_integer() || n.integer() < 1 || n.integer() > kMaxStepBound) return wrong_type();
        f_.max_steps = static_cast<long>(n.integer());
        return;
      default:
        return wrong_type();
    }
  }
  void boolean(bool b) {
    if (scalar_inside()) return;
    if (field_ == Field::maximise) {
      f_.has_maximise = true;
      f_.maximise = b;
    } else if (field_ == Field::path) {
      f_.has_path = true;
      f_.path = b;
    } else {
      wrong_type();
    }
  }
  void null() {
    if (!scalar_inside()) wrong_type();
  }
  // An array or an object opens inside a field's value.
  void open(bool array) {
    if (failed()) return;
    if (depth_ == 1) element(nullptr);
    if (depth_ == 0) container_ = array ? Container::array : Container::object;
    ++depth_;
  }
  void close() {
    if (failed()) return;
    if (--depth_ == 0) finish_container();
  }
  // Whether the array about to open is the "coefficients" field's own, whose
  // elements may then be given by coefficient() alone.
  bool opens_coefficients() const { return !failed() && depth_ == 0 && field_ == Field::coefficients; }
  // An element of that array: what number(n) does there, without asking
  // where it stands.
  // requires: open(true) after opens_coefficients(), and no other element or bracket since.
  void coefficient(double v) {
    ++elements_;
    if (f_.values.size() < static_cast<std::size_t>(kMaxLayoutLength)) f_.values.push_back(v);
    ++f_.value_count;
  }

  // After the whole line has been read.
  Status finish() {
    if (!failed() && !f_.has_text) fail("the object has neither \"expression\" nor \"coefficients\"");
    return failed() ? failure(message_) : Status{};
  }
  bool failed() const { return !message_.empty(); }

 private:
  // Every field back to "not given"; the room of the text and of the values is kept.
  void reset() {
    std::string text = std::move(f_.text);
    std::vector<double> values = std::move(f_.values);
    f_ = LineFields{};
    text.clear();
    values.clear();
    f_.text = std::move(text);
    f_.values = std::move(values);
  }

  enum class Field { expression, coefficients, vars, degree, start, eps, max_steps, maximise, path, unknown };
  enum class Container { none, array, object };

  static Field field_of(std::string_view name) {
    static constexpr std::string_view kNames[] = {"expression", "coefficients", "vars", "degree", "start",
                                                  "eps", "max_steps", "maximise", "path"};
    for (std::size_t k = 0; k < std::size(kNames); ++k) {
      if (name == kNames[k]) return static_cast<Field>(k);
    }
    return Field::unknown;
  }

  void fail(std::string message) {
    if (!failed()) message_ = std::move(message);
  }
  // A string, boolean or null: true when it lies inside an array or object
  // (an element when directly in the field's array), so the caller is done.
  bool scalar_inside() {
    if (failed()) return true;
    if (depth_ == 1) element(nullptr);
    return depth_ > 0;
  }
  // A direct element of the field's array; null for one that is no number.
  void element(const Number* n) {
    ++elements_;
    if (container_ != Container::array) return;
    if (field_ == Field::coefficients) {
      if (!n) return fail("\"coefficients\" must hold numbers only");
      if (f_.values.size() < static_cast<std::size_t>(kMaxLayoutLength)) f_.values.push_back(n->value());
      ++f_.value_count;
    } else if (field_ == Field::start) {
      if (!n) bad_element_ = true;
      else if (elements_ <= 3) f_.start[elements_ - 1] = static_cast<float>(n->value());
    }
  }
  void finish_container() {
    if (container_ == Container::array && field_ == Field::coefficients) {
      f_.has_values = true;
      return;
    }
    if (container_ == Container::array && field_ == Field::start) {
      if (elements_ < 2 || elements_ > 3) return wrong_type();
      if (bad_element_) return fail("\"start\" must hold numbers finite as floats");
      for (std::size_t k = 0; k < elements_; ++k) {
        if (!std::isfinite(f_.start[k])) return fail("\"start\" must hold numbers finite as floats");
      }
      f_.start_count = static_cast<int>(elements_);
      return;
    }
    wrong_type();
  }
  // The field's one message for a value of the wrong type or range.
  void wrong_type() {
    switch (field_) {
      case Field::expression: return fail("\"expression\" must be a string");
      case Field::coefficients: return fail("\"coefficients\" must be a string or an array");
      case Field::vars: return fail("\"vars\" must be an integer");
      case Field::degree: return fail("\"degree\" must be an integer");
      case Field::start: return fail("\"start\" must be an array of 2 or 3 numbers");
      case Field::eps: return fail("\"eps\" must be positive and finite as a float");
      case Field::max_steps:
        return fail("\"max_steps\" must be an integer from 1 to " + std::to_string(kMaxStepBound));
      case Field::maximise: return fail("\"maximise\" must be true or false");
      case Field::path: return fail("\"path\" must be true or false");
      case Field::unknown: return;
    }
  }

  LineFields& f_;
  Field field_ = Field::unknown;
  unsigned seen_ = 0;
  int depth_ = 0;           // brackets open inside the field's value
  std::size_t elements_ = 0;
  bool bad_element_ = false;
  Container container_ = Container::none;
  std::string message_;
};

// Brackets and braces open at one time outside strings, so a deep line is
// refused before a parser sees it.
bool nesting_within(std::string_view line, std::ptrdiff_t& at) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (in_string) {
      if (c == '\\') ++k;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kBatchMaxNesting) {
        at = static_cast<std::ptrdiff_t>(k);
        return false;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The reference reader: nlohmann-json's events.

using nlohmann::json;

class SaxFields final : public nlohmann::json_sax<json> {
 public:
  explicit SaxFields(FieldChecker& checker) : checker_(checker) {}

  bool null() override { return checker_.null(), true; }
  bool boolean(bool v) override { return checker_.boolean(v), true; }
  bool number_integer(number_integer_t v) override {
    Number n;
    n.i = v;
    return checker_.number(n), true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    Number n;
    n.kind = Number::Kind::unsigned_integer;
    n.u = v;
    return checker_.number(n), true;
  }
  bool number_float(number_float_t v, const string_t&) override {
    Number n;
    n.kind = Number::Kind::floating;
    n.d = v;
    return checker_.number(n), true;
  }
  bool string(string_t& v) override { return checker_.string(v), true; }
  bool binary(binary_t&) override { return true; }  // JSON text has none
  bool start_object(std::size_t) override {
    if (depth_++ > 0) checker_.open(false);
    return true;
  }
  bool key(string_t& v) override {
    if (depth_ == 1) checker_.key(v);
    return true;
  }
  bool end_object() override {
    if (--depth_ > 0) checker_.close();
    return true;
  }
  bool start_array(std::size_t) override {
    // A line that starts with '{' cannot hold an array outside its object.
    ++depth_;
    checker_.open(true);
    return true;
  }
  bool end_array() override {
    --depth_;
    checker_.close();
    return true;
  }
  bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& e) override {
    byte_ = byte;
    message_ = e.what();
    id_ = e.id;
    return false;
  }

  std::size_t byte_ = 0;
  std::string message_;
  int id_ = 0;

 private:
  FieldChecker& checker_;
  int depth_ = 0;
};

Status read_reference(std::string_view line, LineFields& fields) {
  FieldChecker checker(fields);
  SaxFields events(checker);
  if (!json::sax_parse(line.begin(), line.end(), &events)) {
    fields = LineFields{};
    const std::string& message = events.message_;
    if (events.id_ >= 101 && events.id_ < 200) {
      // A syntax error: its byte counts from 1; the message names the place too.
      const auto at = message.find("syntax error");
      return failure("not a JSON object: " + (at == std::string::npos ? message : message.substr(at)),
                     events.byte_ > 0
                         ? static_cast<std::ptrdiff_t>(std::min<std::size_t>(events.byte_ - 1, line.size()))
                         : -1);
    }
    // A number beyond a double (1e400) is no syntax error but is refused too.
    const auto at = message.find("] ");
    return failure("not a JSON object: " + (at == std::string::npos ? message : message.substr(at + 2)));
  }
  return checker.finish();
}

#ifndef DFP_NO_SIMDJSON
// ---------------------------------------------------------------------------
// The plain reader, in front of simdjson: the shape nearly every batch line
// has, an object of keys, numbers, strings, true and false, and arrays of
// numbers, read in one pass over the bytes. It gives the line up to simdjson
// at anything else (a nested container, null, an exponent, a long number, any
// fault), so it need not know JSON's corners, only be strict where it takes.
//
// A number it takes is -?D+(.D+)?([eE][+-]?D+)? with at most kPlainDigits
// digits before the exponent. Its significand M (at most 2^53) is then exact
// in a double, and M * 10^e, for |e| <= kExactPowers (10^|e| exact too), one
// correctly rounded product or quotient: the nearest double to the decimal,
// which is what the other two readers give (strtod and simdjson round
// correctly).

constexpr int kPlainDigits = 19;  // M < 10^19 fits in 64 bits
using exact_number::kExactInteger;  // every integer up to it is a double
using exact_number::kExactPowers;   // 10^22, the last power of ten a double holds exactly
using exact_number::kPowersOfTen;
constexpr int kExponentDigits = 3;  // more are given up, so the exponent cannot wrap

// A number as the plain reader scanned it.
struct Scanned {
  std::uint64_t m = 0;    // the digits, the point dropped
  int exponent = 0;       // the value is m * 10^exponent, |exponent| <= kExactPowers
  bool negative = false;
  bool floating = false;  // a point or an exponent; an integer has neither
};

class PlainReader {
 public:
  PlainReader(std::string_view line, FieldChecker& checker)
      : p_(line.data()), end_(line.data() + line.size()), checker_(checker) {}

  // False for a line given up; else the checker has seen the whole object.
  // The line must end in '}' (blanks aside), so that no run of digits or
  // blanks inside it needs to look for the end.
  bool read() {
    while (end_ != p_ && end_[-1] == ' ') --end_;
    if (end_ == p_ || end_[-1] != '}') return false;
    blanks();
    if (!take('{')) return false;
    blanks();
    if (at('}')) return false;  // no field: the checker's fault, named elsewhere
    for (;;) {
      std::string_view name;
      if (!string(name, true)) return false;
      blanks();
      if (!take(':')) return false;
      checker_.key(name);
      if (checker_.failed()) return false;
      blanks();
      if (!value() || checker_.failed()) return false;
      blanks();
      if (take('}')) break;
      if (!take(',')) return false;
      blanks();
    }
    return p_ == end_;
  }

 private:
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++p_;
    return true;
  }
  // Only the space: another blank gives the line up.
  void blanks() {
    while (p_ != end_ && *p_ == ' ') ++p_;
  }
  bool matches(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // A string of printable ASCII without escapes, so its bytes as written;
  // only its bytes need the test, as any other byte outside the reader's
  // grammar gives the line up. A key is not tested: the checker takes none
  // but its own names, which are plain.
  bool string(std::string_view& out, bool key = false) {
    if (!take('"')) return false;
    const void* close = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_));
    if (!close) return false;
    const char* q = static_cast<const char*>(close);
    out = std::string_view(p_, static_cast<std::size_t>(q - p_));
    p_ = q + 1;
    return key || plain_ascii(out, false);
  }

  bool value() {
    if (at('[')) return array();
    if (at('"')) {
      std::string_view v;
      if (!string(v)) return false;
      checker_.string(v);
      return true;
    }
    if (matches("true")) return checker_.boolean(true), true;
    if (matches("false")) return checker_.boolean(false), true;
    Scanned s;
    if (!number(s)) return false;
    checker_.number(number_of(s));
    return true;
  }

  // An array of numbers; the coefficients' elements straight to their list.
  bool array() {
    const bool coefficients = checker_.opens_coefficients();
    ++p_;
    checker_.open(true);
    blanks();
    if (!take(']')) {
      for (;;) {
        Scanned s;
        if (!number(s)) return false;
        if (coefficients) checker_.coefficient(s.floating ? decimal(s) : whole(s));
        else checker_.number(number_of(s));
        blanks();
        if (take(']')) break;
        if (!take(',')) return false;
        blanks();
      }
    }
    checker_.close();
    return true;
  }

  // The digits from p_ on, into m; none past the line, which ends in '}'.
  int digit_run(std::uint64_t& m) {
    const char* first = p_;
    for (unsigned d; (d = static_cast<unsigned char>(*p_) - unsigned{'0'}) < 10; ++p_) m = m * 10 + d;
    return static_cast<int>(p_ - first);
  }

  // A number the reader takes; false for any other text. Past kPlainDigits
  // digits m may have wrapped, but the number is refused then.
  bool number(Scanned& s) {
    s.negative = take('-');
    const char* first = p_;
    const int whole_digits = digit_run(s.m);
    if (whole_digits == 0 || (*first == '0' && whole_digits > 1)) return false;  // a leading zero: no JSON
    int fraction_digits = 0;
    s.floating = take('.');
    if (s.floating && (fraction_digits = digit_run(s.m)) == 0) return false;
    if (whole_digits + fraction_digits > kPlainDigits || s.m > kExactInteger) return false;
    s.exponent = -fraction_digits;
    if (take('e') || take('E')) {
      s.floating = true;
      const bool down = take('-');
      if (!down) take('+');
      std::uint64_t e = 0;
      const int digits = digit_run(e);
      if (digits == 0 || digits > kExponentDigits) return false;
      s.exponent += down ? -static_cast<int>(e) : static_cast<int>(e);
    }
    return s.exponent >= -kExactPowers && s.exponent <= kExactPowers;
  }
  // One rounding: m and 10^|exponent| are exact doubles.
  static double decimal(const Scanned& s) {
    const double m = static_cast<double>(s.m);
    const double d = s.exponent < 0 ? m / kPowersOfTen[-s.exponent]
                                    : m * kPowersOfTen[s.exponent];
    return s.negative ? -d : d;
  }
  // An integer's value; its zero is +0, even "-0", as the reference reader keeps integers.
  static double whole(const Scanned& s) {
    return s.m == 0 ? 0.0 : s.negative ? -static_cast<double>(s.m) : static_cast<double>(s.m);
  }
  // The number as the reference reader tells it: an integer (within 2^53
  // here) or a double.
  static Number number_of(const Scanned& s) {
    Number n;
    if (s.floating) {
      n.kind = Number::Kind::floating;
      n.d = decimal(s);
    } else {
      n.i = s.negative ? -static_cast<long long>(s.m) : static_cast<long long>(s.m);
    }
    return n;
  }

  const char* p_;
  const char* end_;
  FieldChecker& checker_;
};

// ---------------------------------------------------------------------------
// The fast reader: simdjson on demand. Any doubt and it gives the line up to
// the reference reader: false means "not taken", never "bad line".

namespace sj = simdjson::ondemand;

// The most digits before the exponent of a number simdjson is trusted with.
// Its reading of a longer one (version 3.0.1, Debian's) can be far off, with
// no error: 0.9681106847503001196922 came out as 0.0015, and
// 4.352735273527352735 as 0 where its kind was asked for.
constexpr int kSimdjsonDigits = 18;

// Whether a number's text has more than kSimdjsonDigits digits before its
// exponent; the reference reader reads those instead.
bool long_significand(std::string_view token) {
  int digits = 0;
  for (const char c : token) {
    if (c == 'e' || c == 'E') break;
    digits += c >= '0' && c <= '9';
  }
  return digits > kSimdjsonDigits;
}

// A number's kind and value in one parse; false for an element that is no
// number, a number beyond 64 bits (nlohmann-json reads it as a double), or
// one of a long significand.
bool number_of(sj::value value, Number& n) {
  if (long_significand(value.raw_json_token())) return false;
  sj::number number;
  if (value.get_number().get(number)) return false;
  switch (number.get_number_type()) {
    case sj::number_type::signed_integer:
      n.i = number.get_int64();
      return true;
    case sj::number_type::unsigned_integer:
      n.kind = Number::Kind::unsigned_integer;
      n.u = number.get_uint64();
      return true;
    case sj::number_type::floating_point_number:
      n.kind = Number::Kind::floating;
      n.d = number.get_double();
      return true;
    default:
      return false;
  }
}

// The "coefficients" array, most of a coefficient line: each element read
// straight away as a double, not dispatched on its kind. That is the value
// the reference reader gives too (an integer's double rounds to nearest, as
// its decimal does), but for one sign: an integer zero is +0, even "-0". An
// element that is no number gives the line up, as the checker would refuse it
// anyway and the reference reader names the fault.
bool coefficients(sj::array array, FieldChecker& checker) {
  checker.open(true);
  for (auto element : array) {
    sj::value v;
    if (element.get(v)) return false;
    const std::string_view token = v.raw_json_token();
    double d;
    if (long_significand(token) || v.get_double().get(d)) return false;
    if (d == 0 && token.find_first_of(".eE") == std::string_view::npos) d = 0.0;  // an integer's zero
    checker.coefficient(d);
  }
  checker.close();
  return true;
}

// depth: the brackets and braces open around value, the line's object
// included; a line deeper than kBatchMaxNesting is given up, so that the
// reference reader names the place.
bool walk(sj::value value, FieldChecker& checker, int depth) {
  sj::json_type type;
  if (value.type().get(type)) return false;
  switch (type) {
    case sj::json_type::array: {
      sj::array array;
      if (depth >= kBatchMaxNesting || value.get_array().get(array)) return false;
      if (checker.opens_coefficients()) return coefficients(array, checker);
      checker.open(true);
      for (auto element : array) {
        sj::value v;
        if (element.get(v) || !walk(v, checker, depth + 1)) return false;
      }
      checker.close();
      return true;
    }
    case sj::json_type::object: {
      sj::object object;
      if (depth >= kBatchMaxNesting || value.get_object().get(object)) return false;
      checker.open(false);
      for (auto member : object) {
        sj::field field;
        std::string_view name;
        if (std::move(member).get(field) || field.unescaped_key().get(name) ||
            !walk(field.value(), checker, depth + 1)) {
          return false;
        }
      }
      checker.close();
      return true;
    }
    case sj::json_type::number: {
      Number n;
      if (!number_of(value, n)) return false;
      checker.number(n);
      return true;
    }
    case sj::json_type::string: {
      std::string_view v;
      if (value.get_string().get(v)) return false;
      checker.string(v);
      return true;
    }
    case sj::json_type::boolean: {
      bool v;
      if (value.get_bool().get(v)) return false;
      checker.boolean(v);
      return true;
    }
    case sj::json_type::null: {
      bool is_null = false;
      if (value.is_null().get(is_null) || !is_null) return false;
      checker.null();
      return true;
    }
  }
  return false;
}

// Lines the fast reader takes: short, printable ASCII, no escapes (so its
// strings and keys are the bytes written, and no control byte needs telling).
bool plain(std::string_view line) { return line.size() <= kFastJsonLine && plain_ascii(line, false); }

// False for a line not taken; else true with status the line's answer.
bool read_fast(std::string_view line, LineScratch::Parts& parts, LineFields& fields, Status& status) {
  if (line.size() > kFastJsonLine) return false;
  {
    FieldChecker checker(fields);
    if (PlainReader(line, checker).read()) {
      status = checker.finish();
      return status.ok();
    }
  }
  if (!plain(line)) return false;
  parts.padded.assign(line.data(), line.size());
  parts.padded.append(simdjson::SIMDJSON_PADDING, ' ');
  FieldChecker checker(fields);
  sj::document document;
  if (parts.parser.iterate(parts.padded.data(), line.size(), parts.padded.size()).get(document)) return false;
  sj::object object;
  if (document.get_object().get(object)) return false;
  for (auto member : object) {
    sj::field field;
    std::string_view name;
    if (std::move(member).get(field) || field.unescaped_key().get(name)) return false;
    checker.key(name);
    if (checker.failed() || !walk(field.value(), checker, 1) || checker.failed()) return false;
  }
  // Nothing may follow the object.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return false;
  status = checker.finish();
  return status.ok();
}
#endif  // DFP_NO_SIMDJSON

}  // namespace

Status read_line_fields_reference(std::string_view line, LineFields& fields) {
  std::ptrdiff_t deep = -1;
  if (!nesting_within(line, deep)) {
    fields = LineFields{};
    return failure("brackets nested deeper than " + std::to_string(kBatchMaxNesting) + " levels", deep);
  }
  return read_reference(line, fields);
}

Status read_line_fields(std::string_view line, LineScratch& scratch, LineFields& fields) {
  // The fast reader takes no line nested too deep (walk), so the nesting is
  // checked only before the reference reader, and wins over its errors.
#ifndef DFP_NO_SIMDJSON
  Status status;
  if (read_fast(line, scratch.parts(), fields, status)) return status;
#else
  (void)scratch;
#endif
  return read_line_fields_reference(line, fields);
}

}  // namespace dfp
