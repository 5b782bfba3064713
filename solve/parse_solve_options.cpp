// The command line of dfp-solve, read by CLI11. CLI11 splits the arguments
// (long and short forms, "--name=value", grouped flags); every value is taken
// as text and checked here, so each message names the option and the value.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "solve.h"

namespace dfp {

namespace {

constexpr long kMaxFirstLine = 1000000000000L;  // the number of a batch's first line

// An option of the table below: its CLI11 names, the name of its value in the
// usage text, the help text, and how its value is checked and stored (null
// for a flag).
struct OptionEntry {
  const char* names;
  const char* value_name;
  const char* help;
  std::function<bool(const std::string& value, SolveOptions& options, std::string& message)> store;
  std::function<void(SolveOptions& options)> set;  // a flag's effect
};

bool read_eps(const std::string& value, SolveOptions& options, std::string& message) {
  std::size_t pos = 0;
  bool negative = false;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) negative = value[pos++] == '-';
  double v = 0;
  if (!read_number(value, pos, v) || pos != value.size()) {
    message = "--eps needs a positive finite number, not " + shown(value);
    return false;
  }
  const float f = static_cast<float>(negative ? -v : v);
  if (!(f > 0) || !std::isfinite(f)) {
    message = "--eps must be positive and finite as a float, not " + shown(value);
    return false;
  }
  options.eps = f;
  options.has_eps = true;
  return true;
}

// A whole decimal integer from low to high, or false with the message.
bool read_integer(const std::string& value, const char* option, long low, long high, long& out,
                  std::string& message) {
  long v = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, v);
  const bool digits_only = !value.empty() && value[0] != '-' && (value.size() == 1 || value[0] != '0');
  if (ec != std::errc() || ptr != end || !digits_only || v < low || v > high) {
    message = std::string(option) + " must be an integer from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not " + shown(value);
    return false;
  }
  out = v;
  return true;
}

bool read_start(const std::string& value, SolveOptions& options, std::string& message) {
  std::vector<double> values;
  const Status error = read_number_list(value, "value", 3, values);
  if (!error || values.size() < 2) {
    message = "--start needs 2 or 3 numbers (one for each variable), not " + shown(value);
    if (!error.message.empty()) message += ": " + error.message;
    return false;
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    const float f = static_cast<float>(values[k]);
    if (!std::isfinite(f)) {
      message = "--start value " + std::to_string(k) + " is beyond the range of a float, in " + shown(value);
      return false;
    }
    options.start[k] = f;
  }
  options.start_count = static_cast<int>(values.size());
  return true;
}

bool read_box(const std::string& value, SolveOptions& options, std::string& message) {
  std::vector<double> values;
  const Status error = read_number_list(value, "value", 6, values);
  if (!error || (values.size() != 4 && values.size() != 6)) {
    message = "--box needs 4 or 6 numbers (the low and the high end of each variable), not " + shown(value);
    if (!error.message.empty()) message += ": " + error.message;
    return false;
  }
  for (std::size_t k = 0; k + 1 < values.size(); k += 2) {
    if (!(values[k] < values[k + 1]) || !std::isfinite(values[k]) || !std::isfinite(values[k + 1])) {
      message = "--box: the low end of x" + std::to_string(k / 2) + " must be below its high end, in " + shown(value);
      return false;
    }
  }
  for (std::size_t k = 0; k < values.size(); ++k) options.box[k] = values[k];
  options.box_count = static_cast<int>(values.size());
  return true;
}

// The options of dfp-solve, in the order the usage text lists them. A new
// option is one entry here and, when it changes a run, a field of SolveOptions.
const std::vector<OptionEntry>& option_table() {
  static const std::vector<OptionEntry> table = {
      {"-f,--file", "FILE", "read the polynomial from FILE (- for standard input)",
       [](const std::string& v, SolveOptions& o, std::string&) {
         o.has_file = true;
         o.file = v;
         return true;
       },
       nullptr},
      {"--coef", "\"c0 c1 ...\"",
       "the coefficient vector in the layout's order instead of a polynomial (needs --vars and --degree)",
       [](const std::string& v, SolveOptions& o, std::string&) {
         o.has_coefficients = true;
         o.coefficients = v;
         return true;
       },
       nullptr},
      {"--vars", "A", "number of variables, 2 or 3 (default: 3 when x2 occurs, else 2)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         if (v != "2" && v != "3") {
           m = "--vars must be 2 or 3, not " + shown(v);
           return false;
         }
         o.vars = v[0] - '0';
         return true;
       },
       nullptr},
      {"--degree", "N", "degree of the run, 1..6 (default: the degree of the polynomial, at least 2)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         long d = 0;
         if (v.size() != 1 || !read_integer(v, "--degree", 1, kMaxDegree, d, m)) {
           m = "--degree must be an integer from 1 to " + std::to_string(kMaxDegree) + ", not " + shown(v);
           return false;
         }
         o.degree = static_cast<int>(d);
         return true;
       },
       nullptr},
      {"-s,--start", "\"v0 v1 [v2]\"", "the start point, one number for each variable (default: the origin)",
       read_start, nullptr},
      {"-e,--eps", "E", "stopping tolerance, positive and finite as a float (default 0.05)", read_eps, nullptr},
      {"--max-steps", "N",
       "the step bound, 1..100000000 (default: 100 for each variable)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         return read_integer(v, "--max-steps", 1, kMaxStepBound, o.max_steps, m);
       },
       nullptr},
      {"--maximise,--maximize", nullptr, "maximise F (minimises -F; F is reported with its own sign)", nullptr,
       [](SolveOptions& o) { o.maximise = true; }},
      {"--format", "FMT", "text (default) or json (one object; no trace)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         if (v == "text") o.format = SolveFormat::text;
         else if (v == "json") o.format = SolveFormat::json;
         else {
           m = "--format must be text or json, not " + shown(v);
           return false;
         }
         return true;
       },
       nullptr},
      {"--path", nullptr, "also report every point of the path and F there (at most 100000 points)", nullptr,
       [](SolveOptions& o) { o.path = true; }},
      {"--plot", "FILE", "also draw the run into FILE (SVG; PNG for a name ending in .png)", [](const std::string& v, SolveOptions& o, std::string& m) {
         if (v.empty()) {
           m = "--plot needs a file name";
           return false;
         }
         o.has_plot = true;
         o.plot = v;
         return true;
       },
       nullptr},
      {"--fill", nullptr, "with --plot: colour the picture by F, with a colour bar", nullptr,
       [](SolveOptions& o) { o.plot_fill = true; }},
      {"--box", "\"lo0 hi0 lo1 hi1 [lo2 hi2]\"",
       "the box of the picture and of --global's search: the low and the high end of each variable", read_box,
       nullptr},
      {"--global", nullptr, "find every minimum: starts over a region that holds them all (see the README)", nullptr,
       [](SolveOptions& o) { o.global = true; }},
      {"--starts", "N", "the number of starts of --global, 1..100000 (default 32 a n)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         return read_integer(v, "--starts", 1, kGlobalMaxStarts, o.starts, m);
       },
       nullptr},
      {"-q,--quiet", nullptr, "no trace, only the summary", nullptr, [](SolveOptions& o) { o.quiet = true; }},
      {"--encoding", "ENC", "utf8 (default) or cp1251 (the trace's own bytes)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         if (v == "utf8" || v == "utf-8" || v == "UTF-8" || v == "UTF8") {
           o.encoding = SolveEncoding::utf8;
         } else if (v == "cp1251" || v == "CP1251" || v == "windows-1251") {
           o.encoding = SolveEncoding::cp1251;
         } else {
           m = "--encoding must be utf8 or cp1251, not " + shown(v);
           return false;
         }
         return true;
       },
       nullptr},
      {"-b,--batch", "FILE",
       "solve one problem a line of FILE (- for standard input): an expression or a JSON object; "
       "JSON Lines out",
       [](const std::string& v, SolveOptions& o, std::string&) {
         o.has_batch = true;
         o.batch = v;
         return true;
       },
       nullptr},
      {"-j,--jobs", "N", "threads of a batch or of --global, 1..256 (default: every core)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         long jobs = 0;
         if (!read_integer(v, "--jobs", 1, kSolveMaxJobs, jobs, m)) return false;
         o.jobs = static_cast<int>(jobs);
         return true;
       },
       nullptr},
      {"--first-line", "N", "the number of the batch's first line, for a piece of a larger batch (default 1)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         return read_integer(v, "--first-line", 1, kMaxFirstLine, o.first_line, m);
       },
       nullptr},
  };
  return table;
}

// The option's long name as messages give it: "--eps" of "-e,--eps".
std::string long_name(const char* names) {
  std::string all = names;
  const auto at = all.find("--");
  return at == std::string::npos ? all : all.substr(at, all.find(',', at) - at);
}

struct Parsed {
  std::vector<std::string> values;  // one slot per option of the table
  std::vector<CLI::Option*> options;
  std::string polynomial;
  bool version = false;
};

void define(CLI::App& app, Parsed& parsed) {
  app.allow_extras();
  app.set_help_flag("-h,--help", "this text, and nothing else is done");
  app.add_flag("--version", parsed.version, "the version, and nothing else is done");
  const auto& table = option_table();
  parsed.values.resize(table.size());
  for (std::size_t k = 0; k < table.size(); ++k) {
    const OptionEntry& entry = table[k];
    CLI::Option* option = nullptr;
    if (entry.store) {
      option = app.add_option(entry.names, parsed.values[k], entry.help)
                   ->type_name(entry.value_name)
                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else {
      option = app.add_flag(entry.names, entry.help);
    }
    parsed.options.push_back(option);
  }
  app.add_option("POLYNOMIAL", parsed.polynomial,
                 "an expression in x0, x1, x2 (- for standard input, @FILE for a file)")
      ->type_name("");
}

// An argument left over by CLI11 that is shaped like an option rather than
// like a polynomial: "--word..." or a dash and one letter.
bool looks_like_option(const std::string& arg) {
  if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') return true;
  return arg.size() == 2 && arg[0] == '-' && std::isalpha(static_cast<unsigned char>(arg[1]));
}

}  // namespace

std::string solve_usage() {
  CLI::App app{"Minimises a polynomial in x0, x1 (and x2) by the Davidon-Fletcher-Powell method\n"
               "and prints the trace, then a summary; or solves a batch of them, one a line.\n",
               "dfp-solve"};
  Parsed parsed;
  define(app, parsed);
  app.footer(
      "POLYNOMIAL is an expression of numbers (12, 1.5, 2e-3), x0, x1, x2, + - * / ^\n"
      "(non-negative integer exponents up to 64; division by a non-zero constant only),\n"
      "unary minus and parentheses (at most 64 open), at most 16384 bytes; products and\n"
      "powers of sums are expanded. Quote it: dfp-solve \"(x0-1)^2 + 10*(x1-x0^2)^2\".\n"
      "A polynomial may start with - (-x0^2 + 1); one that looks like an option goes\n"
      "after --.\n"
      "\n"
      "Coefficient order for --coef: the constant, then for each degree D = 1..n the\n"
      "monomials of degree D, the exponent of x0 descending, then that of x1; for 3\n"
      "variables of degree 2: 1 x0 x1 x2 x0^2 x0*x1 x0*x2 x1^2 x1*x2 x2^2. Numbers are\n"
      "separated by blanks or one comma.\n"
      "\n"
      "A batch line is an expression or a JSON object with the fields expression or\n"
      "coefficients, vars, degree, start, eps, max_steps, maximise, path (the options\n"
      "give the defaults); at most 65536 bytes a line, brackets at most 4 deep, at most\n"
      "100000000 lines, a path of at most 1000 points a line. Every line gives one JSON\n"
      "line, in the input's order, with its number; a line that cannot be read gives\n"
      "{\"line\", \"error\"}. No option may be given twice.\n"
      "\n"
      "Exit status: 0 when a minimum (a maximum with --maximise) was reached, for a\n"
      "batch on every line; 1 when it was not (the minimiser stopped at its step bound,\n"
      "at a non-finite step, or F falls without bound); 2 for a usage or input error, or\n"
      "a batch line that could not be read; 3 when the output could not be written.");
  return app.help();
}

bool parse_solve_options(int argc, const char* const* argv, SolveOptions& options, std::string& message) {
  options = SolveOptions{};
  // --help and --version win over anything else on the line.
  for (int i = 1; i < argc && argv[i]; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      options.action = SolveAction::help;
      return true;
    }
    if (arg == "--version") options.action = SolveAction::version;
  }
  if (options.action == SolveAction::version) return true;

  // CLI11 takes the arguments last first. "--name=" is split into "--name"
  // and an empty value, so the value is checked rather than the next argument
  // taken in its place.
  std::vector<std::string> args;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    options_end = options_end || arg == "--";
    if (!options_end && arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '=' &&
        arg.find('=') == arg.size() - 1) {
      args.push_back(arg.substr(0, arg.size() - 1));
      args.emplace_back();
    } else {
      args.push_back(arg);
    }
  }
  std::reverse(args.begin(), args.end());
  CLI::App app{"", "dfp-solve"};
  Parsed parsed;
  define(app, parsed);
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    options.action = SolveAction::help;
    return true;
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11 says "--eps: 1 required TEXT missing".
    const std::string what = e.what();
    message = "option " + what.substr(0, what.find(':')) + " needs a value";
    return false;
  } catch (const CLI::ParseError& e) {
    message = std::string(e.what()) + " (see --help)";
    return false;
  }
  if (parsed.version) {
    options.action = SolveAction::version;
    return true;
  }

  const auto& table = option_table();
  for (std::size_t k = 0; k < table.size(); ++k) {
    const CLI::Option* option = parsed.options[k];
    if (option->count() == 0) continue;
    if (option->count() > 1) {
      message = long_name(table[k].names) + " given twice";
      return false;
    }
    if (table[k].store) {
      if (!table[k].store(parsed.values[k], options, message)) return false;
    } else {
      table[k].set(options);
    }
  }

  // The polynomial: CLI11's positional, and anything left over that is no
  // option (an expression starting with '-' such as -x0^2 + 1).
  std::vector<std::string> polynomials;
  if (app.get_option("POLYNOMIAL")->count() > 0) polynomials.push_back(parsed.polynomial);
  for (const std::string& arg : app.remaining()) {
    if (arg == "--") continue;
    if (looks_like_option(arg)) {
      message = "unknown option " + shown(arg) + " (see --help)";
      return false;
    }
    polynomials.push_back(arg);
  }
  if (polynomials.size() > 1) {
    message = "more than one polynomial given (" + shown(polynomials[0]) + " and " + shown(polynomials[1]) +
              "); write the polynomial as one quoted argument";
    return false;
  }
  if (!polynomials.empty()) {
    options.has_polynomial = true;
    options.polynomial = polynomials[0];
  }

  const int sources = options.has_polynomial + options.has_file + options.has_coefficients + options.has_batch;
  if (sources > 1) {
    message = "give only one of a polynomial, -f FILE, --coef and --batch";
    return false;
  }
  if (sources == 0) {
    message = "no polynomial given (see --help)";
    return false;
  }
  if (options.has_coefficients && (options.vars == 0 || options.degree == 0)) {
    message = "--coef needs --vars and --degree";
    return false;
  }
  if (options.has_batch && app.get_option("--format")->count() > 0 && options.format == SolveFormat::text) {
    message = "--batch writes JSON Lines; --format text does not apply to it";
    return false;
  }
  if (options.has_batch && options.has_plot) {
    message = "--plot draws one run; it does not apply to --batch";
    return false;
  }
  if (options.plot_fill && !options.has_plot) {
    message = "--fill colours the picture; it needs --plot";
    return false;
  }
  if (options.box_count > 0 && !options.has_plot && !options.global) {
    message = "--box is the box of the picture or of the search; it needs --plot or --global";
    return false;
  }
  if (options.global && options.has_batch) {
    message = "--global searches one polynomial; it does not apply to --batch";
    return false;
  }
  if (options.global && options.maximise) {
    message = "--global finds the minima; for the maxima give -F";
    return false;
  }
  if (options.starts > 0 && !options.global) {
    message = "--starts is the number of starts of --global; it needs --global";
    return false;
  }
  if (options.has_batch) options.format = SolveFormat::json;
  return true;
}

}  // namespace dfp
