// The command line of dfp-solve.
#include <cmath>
#include <string>

#include "solve.h"

namespace dfp {

namespace {

std::string shown(std::string_view value) {
  constexpr std::size_t kShown = 40;
  if (value.size() <= kShown) return "'" + std::string(value) + "'";
  return "'" + std::string(value.substr(0, kShown)) + "...'";
}

bool read_eps(std::string_view value, float& eps, std::string& message) {
  std::size_t pos = 0;
  bool negative = false;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) negative = value[pos++] == '-';
  double v = 0;
  SolveError error;
  if (!read_number(value, pos, v, error) || pos != value.size()) {
    message = "--eps needs a positive finite number, not " + shown(value);
    return false;
  }
  const float f = static_cast<float>(negative ? -v : v);
  if (!(f > 0) || !std::isfinite(f)) {
    message = "--eps must be positive and finite as a float, not " + shown(value);
    return false;
  }
  eps = f;
  return true;
}

// The value of an option that takes one: "--name=value" or the next argument.
// given records that the option has been seen; a second time is an error.
bool option_value(std::string_view arg, std::string_view name, int argc, const char* const* argv, int& i,
                  std::string_view& value, bool& matched, bool& given, std::string& message) {
  matched = false;
  if (arg.substr(0, name.size()) != name) return true;
  if (arg.size() != name.size() && arg[name.size()] != '=') return true;
  matched = true;
  if (given) {
    message = std::string(name) + " given twice";
    return false;
  }
  given = true;
  if (arg.size() == name.size()) {
    if (i + 1 >= argc) {
      message = "option " + std::string(name) + " needs a value";
      return false;
    }
    value = argv[++i];
    return true;
  }
  value = arg.substr(name.size() + 1);
  return true;
}

}  // namespace

std::string solve_usage() {
  return "Usage: dfp-solve [options] POLYNOMIAL\n"
         "       dfp-solve [options] --coef \"c0 c1 ...\" --vars A --degree N\n"
         "\n"
         "Minimises a polynomial in x0, x1 (and x2) from the origin by the\n"
         "Davidon-Fletcher-Powell method and prints the trace, then a summary.\n"
         "\n"
         "POLYNOMIAL  an expression of numbers (12, 1.5, 2e-3), x0, x1, x2,\n"
         "            + - * ^ (non-negative integer exponents), unary minus and\n"
         "            parentheses; products and powers of sums are expanded.\n"
         "            Quote it: dfp-solve \"(x0-1)^2 + 10*(x1-x0^2)^2\"\n"
         "\n"
         "Options:\n"
         "  --coef \"c0 c1 ...\"  the coefficient vector in the layout's order instead\n"
         "                      of a POLYNOMIAL (needs --vars and --degree)\n"
         "  --vars A            number of variables, 2 or 3 (default: 3 when x2\n"
         "                      occurs, else 2)\n"
         "  --degree N          degree of the run, 2..6 (default: the degree of the\n"
         "                      expanded polynomial, at least 2)\n"
         "  --eps E             stopping tolerance, positive (default 0.05)\n"
         "  --quiet             no trace, only the summary\n"
         "  --encoding ENC      utf8 (default) or cp1251 (the trace's own bytes)\n"
         "  --help, -h          this text\n"
         "  --version           the version\n"
         "  --                  ends the options (for a polynomial that starts with --)\n"
         "\n"
         "Coefficient order for --coef: the constant, then for each degree D = 1..n\n"
         "the monomials of degree D, the exponent of x0 descending, then that of x1;\n"
         "for 3 variables of degree 2: 1 x0 x1 x2 x0^2 x0*x1 x0*x2 x1^2 x1*x2 x2^2.\n"
         "\n"
         "Exit status: 0 when the run completed, 1 when the minimiser failed, stopped\n"
         "at its pass bound or a non-finite step, or found no stationary point on the\n"
         "descent side (F unbounded below), 2 for a usage or input error.\n";
}

bool parse_solve_options(int argc, const char* const* argv, SolveOptions& options, std::string& message) {
  options = SolveOptions{};
  bool eps_given = false, vars_given = false, degree_given = false, coef_given = false, encoding_given = false;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] ? argv[i] : "";
    if (!options_end && arg == "--") {
      options_end = true;
      continue;
    }
    if (options_end || arg.substr(0, 2) != "--") {
      if (!options_end && arg == "-h") {
        options.action = SolveAction::help;
        continue;
      }
      if (options.has_polynomial) {
        message = "more than one polynomial given (" + shown(options.polynomial) + " and " + shown(arg) +
                  "); write the polynomial as one quoted argument";
        return false;
      }
      options.has_polynomial = true;
      options.polynomial = std::string(arg);
      continue;
    }
    if (arg == "--help") {
      options.action = SolveAction::help;
      continue;
    }
    if (arg == "--version") {
      if (options.action == SolveAction::run) options.action = SolveAction::version;
      continue;
    }
    if (arg == "--quiet") {
      options.quiet = true;
      continue;
    }
    std::string_view value;
    bool matched = false;
    if (!option_value(arg, "--eps", argc, argv, i, value, matched, eps_given, message)) return false;
    if (matched) {
      if (!read_eps(value, options.eps, message)) return false;
      continue;
    }
    if (!option_value(arg, "--vars", argc, argv, i, value, matched, vars_given, message)) return false;
    if (matched) {
      if (value != "2" && value != "3") {
        message = "--vars must be 2 or 3, not " + shown(value);
        return false;
      }
      options.vars = value[0] - '0';
      continue;
    }
    if (!option_value(arg, "--degree", argc, argv, i, value, matched, degree_given, message)) return false;
    if (matched) {
      if (value.size() != 1 || value[0] < '2' || value[0] > '0' + kMaxDegree) {
        message = "--degree must be an integer from 2 to " + std::to_string(kMaxDegree) + ", not " +
                  shown(value);
        return false;
      }
      options.degree = value[0] - '0';
      continue;
    }
    if (!option_value(arg, "--coef", argc, argv, i, value, matched, coef_given, message)) return false;
    if (matched) {
      options.has_coefficients = true;
      options.coefficients = std::string(value);
      continue;
    }
    if (!option_value(arg, "--encoding", argc, argv, i, value, matched, encoding_given, message)) return false;
    if (matched) {
      if (value == "utf8" || value == "utf-8" || value == "UTF-8" || value == "UTF8") {
        options.encoding = SolveEncoding::utf8;
      } else if (value == "cp1251" || value == "CP1251" || value == "windows-1251") {
        options.encoding = SolveEncoding::cp1251;
      } else {
        message = "--encoding must be utf8 or cp1251, not " + shown(value);
        return false;
      }
      continue;
    }
    message = "unknown option " + shown(arg) + " (see --help)";
    return false;
  }
  if (options.action != SolveAction::run) return true;
  if (options.has_polynomial && options.has_coefficients) {
    message = "give either a polynomial or --coef, not both";
    return false;
  }
  if (!options.has_polynomial && !options.has_coefficients) {
    message = "no polynomial given (see --help)";
    return false;
  }
  if (options.has_coefficients && (options.vars == 0 || options.degree == 0)) {
    message = "--coef needs --vars and --degree";
    return false;
  }
  return true;
}

}  // namespace dfp
