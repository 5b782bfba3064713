// The command line of dfp-solve, read by CLI11. CLI11 splits the arguments
// (long and short forms, "--name=value", grouped flags); every value is taken
// as text and checked here, so each message names the option and the value.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <limits>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "solve.h"

#ifndef DFP_DOC_DIR
// A build may define this itself. It has to be a string literal, because the usage text joins it
// to the literals beside it.
#define DFP_DOC_DIR "/usr/local/share/doc/dfp"
#endif

namespace dfp {

namespace {

// The help of --jobs spells out 1..1024 while its reader checks against kMaxJobs. A changed
// constant stops the build here until the text is changed with it.
static_assert(kMaxJobs == 1024, "the usage text of --jobs names the one limit of threads");

// The number of a batch's first line: 1e12, or what a 32-bit long holds (WebAssembly).
constexpr long kMaxFirstLine = static_cast<long>(std::min<long long>(1000000000000LL, std::numeric_limits<long>::max()));

// Where an option applies: the modes of dfp-solve as bits.
enum ModeBits : unsigned {
  // Each mode is one bit, so an option's modes can be joined with | and check_mode can test one
  // with a single &. kSingle | kGlobal is 5, for example, and 5 & kBatch is 0, which refuses the
  // option in a batch.
  kSingle = 1,  // one polynomial, one run
  kBatch = 2,   // --batch
  kGlobal = 4,  // --global
  kEvery = kSingle | kBatch | kGlobal,
};

// An option of the table below: its CLI11 names, the name of its value in the
// usage text, the help text, and how its value is checked and stored (null
// for a flag); the modes it applies to, whether it shapes the trace (and so
// applies only where a trace is printed), and what it is for, said when it is
// refused.
struct OptionEntry {
  // Comma-separated, as CLI11 takes them. long_name and solve_usage cut up the same string, so it
  // must hold no blanks round the commas, and messages use the first name that starts with "--".
  const char* names;
  const char* value_name;
  const char* help;
  // Whether store is null decides how the entry is treated: define registers an option with a
  // value when it is set and a flag when it is null. store_options then calls set without testing
  // it, so an entry with no store must have a set.
  std::function<bool(const std::string& value, SolveOptions& options, std::string& message)> store;
  std::function<void(SolveOptions& options)> set;  // a flag's effect
  unsigned modes = kEvery;
  bool trace_only = false;
  const char* purpose = "";
};

// The sign is read here and applied after the number, so that "-0.05" is read as a number and then
// refused for not being positive, while "+0.05" is accepted.
bool read_eps(const std::string& value, SolveOptions& options, std::string& message) {
  std::size_t pos = 0;
  bool negative = false;
  // The index moves past the sign in the same step that records whether it was a minus.
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) negative = value[pos++] == '-';
  double v = 0;
  // Reading must end exactly at the end of the value; otherwise "0.05x" would pass as 0.05.
  if (!read_number(value, pos, v) || pos != value.size()) {
    message = "--eps needs a positive finite number, not " + shown(value);
    return false;
  }
  // The check comes after the narrowing, because a positive double can vanish as a float: 1e-60
  // becomes 0 and is refused. Written as !(f > 0), the test also refuses a NaN.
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
  // std::from_chars skips no blanks, takes no plus sign and ignores the locale, so " 5" and "+5"
  // fail without a test of their own.
  long v = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, v);
  // from_chars would accept a minus and leading zeros. This leaves one spelling for each number:
  // "0" goes on to the range test, "007" and "-5" are refused.
  const bool digits_only = !value.empty() && value[0] != '-' && (value.size() == 1 || value[0] != '0');
  // ec reports a value too large for a long, and ptr short of end reports text after the digits,
  // as in "12a". All the failures share one message that gives the range.
  if (ec != std::errc() || ptr != end || !digits_only || v < low || v > high) {
    message = std::string(option) + " must be an integer from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not " + shown(value);
    return false;
  }
  // Written only on success, so a refused value leaves the caller's field as it was.
  out = v;
  return true;
}

// Accepts 2 or 3 numbers without comparing the count with --vars, which may not have been given.
// start_count keeps the count for whoever knows the number of variables.
bool read_start(const std::string& value, SolveOptions& options, std::string& message) {
  std::vector<double> values;
  const Status error = read_number_list(value, "value", 3, values);
  // A list can be read without error and still be too short, as "1" is. The reader's own reason is
  // added only when there is one.
  if (!error || values.size() < 2) {
    message = "--start needs 2 or 3 numbers (one for each variable), not " + shown(value);
    if (!error.message.empty()) message += ": " + error.message;
    return false;
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    // The start is kept in floats, so a finite double may still be too large: 1e39 lies above the
    // float maximum of about 3.4e38 and is refused rather than stored as infinity.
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

// Four numbers make a box for 2 variables and six for 3, so five are refused even though the list
// itself can be read. The ends stay doubles, unlike the start point.
bool read_box(const std::string& value, SolveOptions& options, std::string& message) {
  std::vector<double> values;
  const Status error = read_number_list(value, "value", 6, values);
  if (!error || (values.size() != 4 && values.size() != 6)) {
    message = "--box needs 4 or 6 numbers (the low and the high end of each variable), not " + shown(value);
    if (!error.message.empty()) message += ": " + error.message;
    return false;
  }
  for (std::size_t k = 0; k + 1 < values.size(); k += 2) {
    // Takes the numbers in pairs, and k / 2 is the variable's index. For "0 1 3 2" the pair at k =
    // 2 fails because 3 is not below 2, and the message names x1. Equal ends are refused too, as
    // the box would have no width there.
    if (!(values[k] < values[k + 1]) || !std::isfinite(values[k]) || !std::isfinite(values[k + 1])) {
      message = "--box: the low end of x" + std::to_string(k / 2) + " must be below its high end, in " + shown(value);
      return false;
    }
  }
  // Copied once every pair has passed, so a refused box leaves the options untouched.
  for (std::size_t k = 0; k < values.size(); ++k) options.box[k] = values[k];
  options.box_count = static_cast<int>(values.size());
  return true;
}

// The result says whether the value was known, and is_second says which group it belongs to. Each
// group can list several spellings of one choice; they are compared exactly, so "JSON" is not
// "json". is_second is left alone when nothing matches.
bool read_choice(const std::string& value, const char* option, std::initializer_list<const char*> first,
                 std::initializer_list<const char*> second, const char* both, bool& is_second,
                 std::string& message) {
  for (const char* v : first)
    if (value == v) {
      is_second = false;
      return true;
    }
  for (const char* v : second)
    if (value == v) {
      is_second = true;
      return true;
    }
  message = std::string(option) + " must be " + both + ", not " + shown(value);
  return false;
}

// The options of dfp-solve, in the order the usage text lists them. A new
// option is one entry here and, when it changes a run, a field of SolveOptions.
const std::vector<OptionEntry>& option_table() {
  // Built on the first call and shared by later ones. An entry's index is also its index in
  // Parsed::values and Parsed::options, so code that walks the three together relies on this order
  // staying the same between calls.
  static const std::vector<OptionEntry> table = {
      {"-f,--file", "FILE", "read the polynomial from FILE (- for standard input)",
       [](const std::string& v, SolveOptions& o, std::string&) {
         // The flag is kept apart from the name so that an empty FILE still counts as a given
         // source in check_sources.
         o.has_file = true;
         o.file = v;
         return true;
       },
       nullptr, kSingle | kGlobal, false, "it names the polynomial's file"},
      {"--coef", "\"c0 c1 ...\"",
       "the coefficient vector in the layout's order instead of a polynomial (needs --vars and --degree)",
       [](const std::string& v, SolveOptions& o, std::string&) {
         // Kept as text here; the numbers are not checked in this file, only the need for --vars
         // and --degree, in check_sources.
         o.has_coefficients = true;
         o.coefficients = v;
         return true;
       },
       nullptr, kSingle | kGlobal, false, "it gives the one polynomial"},
      {"--vars", "A", "number of variables, 2 or 3 (default: 3 when x2 occurs, else 2)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         // Compared as text, so "02" and "+2" are refused. Since a stored value is 2 or 3,
         // check_sources can take 0 to mean that --vars was not given.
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
         // The length test comes first and skips read_integer for "10" or an empty value, which
         // would leave the message unset. The message is therefore written here for both kinds of
         // failure.
         if (v.size() != 1 || !read_integer(v, "--degree", 1, kMaxDegree, d, m)) {
           m = "--degree must be an integer from 1 to " + std::to_string(kMaxDegree) + ", not " + shown(v);
           return false;
         }
         o.degree = static_cast<int>(d);
         return true;
       },
       nullptr},
      {"-s,--start", "\"v0 v1 [v2]\"", "the start point, one number for each variable (default: the origin)",
       read_start, nullptr, kSingle | kBatch, false, "the search chooses its own starts"},
      {"-e,--eps", "E", "stopping tolerance, positive and finite as a float (default 0.05)", read_eps, nullptr},
      {"--max-steps", "N", "the step bound, 1..100000000 (default: 100 for each variable)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         return read_integer(v, "--max-steps", 1, kMaxStepBound, o.max_steps, m);
       },
       nullptr},
      {"--maximise,--maximize", nullptr, "maximise F (minimises -F; F is reported with its own sign)", nullptr,
       [](SolveOptions& o) { o.maximise = true; }, kSingle | kBatch, false,
       "the search finds minima; for the maxima give -F"},
      {"--no-certify", nullptr, "skip the refinement and certification in double (and the continuations)",
       nullptr, [](SolveOptions& o) { o.certify = false; }, kSingle | kBatch, false,
       "every run of the search is certified"},
      {"--format", "FMT", "text (default) or json (one object; no trace)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         bool json = false;
         if (!read_choice(v, "--format", {"text"}, {"json"}, "text or json", json, m)) return false;
         o.format = json ? SolveFormat::json : SolveFormat::text;
         // Records that --format was given at all. check_mode needs this to refuse an explicit
         // "--format text" in a batch while letting the default pass.
         o.has_format = true;
         return true;
       },
       nullptr},
      {"--path", nullptr, "also report every point of the path and F there (at most 100000 points)", nullptr,
       [](SolveOptions& o) { o.path = true; }, kSingle | kBatch, false, "it lists the points of one run"},
      {"--plot", "FILE", "also draw the run into FILE (SVG; PNG for a name ending in .png)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         if (v.empty()) {
           m = "--plot needs a file name";
           return false;
         }
         o.has_plot = true;
         o.plot = v;
         return true;
       },
       nullptr, kSingle | kGlobal, false, "it draws one run"},
      {"--fill", nullptr, "with --plot: colour the picture by F, with a colour bar", nullptr,
       [](SolveOptions& o) { o.plot_fill = true; }, kSingle | kGlobal, false, "it colours the picture"},
      {"--box", "\"lo0 hi0 lo1 hi1 [lo2 hi2]\"",
       "the box of the picture and of --global's search: the low and the high end of each variable", read_box,
       nullptr, kSingle | kGlobal, false, "it is the box of the picture or of the search"},
      {"--global", nullptr, "find every minimum: starts over a region that holds them all", nullptr,
       [](SolveOptions& o) { o.global = true; }, kSingle | kGlobal, false, "it searches one polynomial"},
      {"--starts", "N", "the number of starts of --global, 1..100000 (default 32 a n)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         return read_integer(v, "--starts", 1, kGlobalMaxStarts, o.starts, m);
       },
       nullptr, kGlobal, false, "it is the number of starts of --global"},
      {"-q,--quiet", nullptr, "no trace, only the summary", nullptr, [](SolveOptions& o) { o.quiet = true; }},
      {"--encoding", "ENC", "utf8 (default) or cp1251 (the Russian trace's own bytes)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         bool cp1251 = false;
         if (!read_choice(v, "--encoding", {"utf8", "utf-8", "UTF-8", "UTF8"},
                          {"cp1251", "CP1251", "windows-1251", "Windows-1251"}, "utf8 or cp1251", cp1251, m))
           return false;
         o.encoding = cp1251 ? SolveEncoding::cp1251 : SolveEncoding::utf8;
         return true;
       },
       nullptr, kSingle, true, "it is the trace's encoding"},
      {"--lang", "LANG", "ru (default) or en: the language of the trace",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         bool english = false;
         if (!read_choice(v, "--lang", {"ru"}, {"en"}, "ru or en", english, m)) return false;
         o.language = english ? TraceLanguage::english : TraceLanguage::russian;
         return true;
       },
       nullptr, kSingle, true, "it is the trace's language"},
      {"-b,--batch", "FILE",
       "solve one problem a line of FILE (- for standard input): an expression or a JSON object; "
       "JSON Lines out",
       [](const std::string& v, SolveOptions& o, std::string&) {
         o.has_batch = true;
         o.batch = v;
         return true;
       },
       nullptr, kBatch, false, ""},
      // The text names kMaxJobs, the one limit of threads for batches and searches alike.
      {"-j,--jobs", "N", "threads of a batch or of --global, 1..1024 (default: every core)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         long jobs = 0;
         if (!read_integer(v, "--jobs", 1, kMaxJobs, jobs, m)) return false;
         // The narrowing to int loses nothing, as the value has just been held to 1..kMaxJobs.
         o.jobs = static_cast<int>(jobs);
         return true;
       },
       nullptr, kBatch | kGlobal, false, "it is the number of threads of --batch or --global"},
      {"--first-line", "N", "the number of the batch's first line, for a piece of a larger batch (default 1)",
       [](const std::string& v, SolveOptions& o, std::string& m) {
         return read_integer(v, "--first-line", 1, kMaxFirstLine, o.first_line, m);
       },
       nullptr, kBatch, false, "it numbers the lines of --batch"},
  };
  return table;
}

// The option's long name as messages give it: "--eps" of "-e,--eps".
std::string long_name(const char* names) {
  std::string all = names;
  const auto at = all.find("--");
  // Without a comma after the long name, find gives npos and the length is far too large; substr
  // cuts it at the end of the string. For "--maximise,--maximize" the result is "--maximise".
  return at == std::string::npos ? all : all.substr(at, all.find(',', at) - at);
}

// What CLI11 writes into while it parses. It holds references to values, polynomial and version,
// so this object must stay in place from define until the parse is over.
struct Parsed {
  std::vector<std::string> values;  // one slot per option of the table
  // The CLI::App owns these, so they are valid only while it lives. The index is that of the
  // option table.
  std::vector<CLI::Option*> options;
  std::string polynomial;
  bool version = false;
};

void define(CLI::App& app, Parsed& parsed) {
  // Arguments CLI11 cannot place are kept for store_polynomial instead of raising an error. That
  // is how a polynomial such as -x0^2 + 1 gets through.
  app.allow_extras();
  app.set_help_flag("-h,--help", "this text, and nothing else is done");
  app.add_flag("--version", parsed.version, "the version, and nothing else is done");
  const auto& table = option_table();
  // Sized before the loop, because add_option keeps a reference to its slot. Growing the vector
  // afterwards could move the strings and leave those references dangling.
  parsed.values.resize(table.size());
  for (std::size_t k = 0; k < table.size(); ++k) {
    const OptionEntry& entry = table[k];
    CLI::Option* option = nullptr;
    if (entry.store) {
      // TakeLast stops CLI11 from reporting a repeated option in its own words. The repeat still
      // shows in count(), and store_options refuses it there, so the last value does not silently
      // win.
      option = app.add_option(entry.names, parsed.values[k], entry.help)
                   ->type_name(entry.value_name)
                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else {
      // Bound to no variable: count() tells store_options that the flag was given, and the entry's
      // set then acts.
      option = app.add_flag(entry.names, entry.help);
    }
    parsed.options.push_back(option);
  }
  app.add_option("POLYNOMIAL", parsed.polynomial, "")->type_name("");
}

// An argument left over by CLI11 that is shaped like an option rather than
// like a polynomial: "--word..." or a dash and one letter.
bool looks_like_option(const std::string& arg) {
  // "--foo" is taken for a mistyped option, and so is "-z". "-5" and "-x0^2" are not, since the
  // first has no letter and the second is longer than two characters. A bare "--" fails both
  // tests.
  if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') return true;
  // The cast is needed because std::isalpha is undefined for negative values, which a plain char
  // can hold for bytes outside ASCII.
  return arg.size() == 2 && arg[0] == '-' && std::isalpha(static_cast<unsigned char>(arg[1]));
}

// ---------------------------------------------------------------------------
// The phases of parse_solve_options.

// --help and --version win over anything else on the line (before "--").
SolveAction early_action(int argc, const char* const* argv) {
  SolveAction action = SolveAction::run;
  for (int i = 1; i < argc && argv[i]; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    // Help returns at once, while --version is only noted and the loop goes on, so "--version
    // --help" gives the help.
    if (arg == "--help" || arg == "-h") return SolveAction::help;
    if (arg == "--version") action = SolveAction::version;
  }
  return action;
}

// The arguments as CLI11 takes them: last first. "--name=" is split into
// "--name" and an empty value, so the value is checked rather than the next
// argument taken in its place.
std::vector<std::string> cli_arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    // Once "--" is seen this stays true, so what follows is passed on unchanged even if it ends in
    // "=".
    options_end = options_end || arg == "--";
    // The first "=" must also be the last character: "--eps=" is split, "--eps=1=" is not. The
    // length test keeps "--=", which has no name, out of it.
    if (!options_end && arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '=' &&
        arg.find('=') == arg.size() - 1) {
      args.push_back(arg.substr(0, arg.size() - 1));
      args.emplace_back();
    } else {
      args.push_back(arg);
    }
  }
  // CLI11's parse takes arguments from the back of the vector. The reversal also turns a split
  // pair round, so the name is still taken before its empty value.
  std::reverse(args.begin(), args.end());
  return args;
}

// Every option given, checked and stored; false with message at the first bad one.
bool store_options(const Parsed& parsed, SolveOptions& options, std::string& message) {
  const auto& table = option_table();
  // Goes through the table, not the command line, so with two bad values the one whose option
  // stands earlier in the table is reported.
  for (std::size_t k = 0; k < table.size(); ++k) {
    const CLI::Option* option = parsed.options[k];
    if (option->count() == 0) continue;
    // Both spellings of a name share one entry, so --maximise together with --maximize counts as
    // twice.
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
  return true;
}

// The polynomial: CLI11's positional, and anything left over that is no
// option (an expression starting with '-' such as -x0^2 + 1).
bool store_polynomial(const CLI::App& app, const Parsed& parsed, SolveOptions& options, std::string& message) {
  std::vector<std::string> polynomials;
  // The count is tested rather than the text, so an empty argument still counts as a polynomial
  // given.
  if (app.get_option("POLYNOMIAL")->count() > 0) polynomials.push_back(parsed.polynomial);
  for (const std::string& arg : app.remaining()) {
    if (arg == "--") continue;
    if (looks_like_option(arg)) {
      message = "unknown option " + shown(arg) + " (see --help)";
      return false;
    }
    polynomials.push_back(arg);
  }
  // Typical of a missing pair of quotes: x0^2 + x1^2 reaches the program as three arguments. The
  // first two are shown, which is enough to see the split.
  if (polynomials.size() > 1) {
    message = "more than one polynomial given (" + shown(polynomials[0]) + " and " + shown(polynomials[1]) +
              "); write the polynomial as one quoted argument";
    return false;
  }
  if (!polynomials.empty()) {
    options.has_polynomial = true;
    options.polynomial = polynomials[0];
  }
  return true;
}

// Exactly one source of the problem, and what a coefficient list needs.
bool check_sources(const SolveOptions& options, std::string& message) {
  // Each flag counts as 1, so a polynomial together with --batch makes 2 and is refused.
  const int sources = options.has_polynomial + options.has_file + options.has_coefficients + options.has_batch;
  if (sources > 1) {
    message = "give only one of a polynomial, -f FILE, --coef and --batch";
    return false;
  }
  if (sources == 0) {
    message = "no polynomial given (see --help)";
    return false;
  }
  // Zero stands for not given here: the readers store 2 or 3 for --vars and at least 1 for
  // --degree.
  if (options.has_coefficients && (options.vars == 0 || options.degree == 0)) {
    message = "--coef needs --vars and --degree";
    return false;
  }
  return true;
}

// The mode as messages name it, and whether it prints a trace.
const char* mode_name(const SolveOptions& options) {
  if (options.has_batch) return "--batch";
  if (options.global) return "--global";
  return "a single run";
}
// Null means that a trace is printed. Otherwise the result names the reason there is none, the
// mode before --format json and that before --quiet, so one reason is given when several hold.
const char* traceless_mode_name(const SolveOptions& options) {
  if (options.has_batch) return "--batch";
  if (options.global) return "--global";
  if (options.format == SolveFormat::json) return "--format json";
  if (options.quiet) return "--quiet";
  return nullptr;
}

// Every option given that does not apply to the mode is refused the same way:
// "<option> does not apply to <mode>: <what it is for>".
bool check_mode(const Parsed& parsed, const SolveOptions& options, std::string& message) {
  // A batch comes first, so --global with --batch is not a mode of its own: the table does not
  // list kBatch for --global, and the loop below refuses it.
  const unsigned mode = options.has_batch ? kBatch : options.global ? kGlobal : kSingle;
  const auto& table = option_table();
  for (std::size_t k = 0; k < table.size(); ++k) {
    if (parsed.options[k]->count() == 0) continue;
    const OptionEntry& entry = table[k];
    const char* refused_in = nullptr;
    // The mode is tested before the trace. "--lang en -q" passes the first test as a single run
    // and fails the second, giving "--lang does not apply to --quiet: it is the trace's language".
    if (!(entry.modes & mode)) refused_in = mode_name(options);
    else if (entry.trace_only) refused_in = traceless_mode_name(options);
    if (refused_in) {
      message = long_name(entry.names) + " does not apply to " + refused_in + ": " + entry.purpose;
      return false;
    }
  }
  // The table cannot express this one, because --format itself is allowed in a batch and only one
  // of its values is not.
  if (mode == kBatch && options.has_format && options.format == SolveFormat::text) {
    message = "--format text does not apply to --batch: it writes JSON Lines";
    return false;
  }
  if (options.plot_fill && !options.has_plot) {
    message = "--fill does not apply without --plot: it colours the picture";
    return false;
  }
  // A search uses the box with or without a picture, but a single run has no use for it except to
  // frame the picture.
  if (mode == kSingle && options.box_count > 0 && !options.has_plot) {
    message = "--box does not apply to a single run without --plot: it is the box of the picture or of the search";
    return false;
  }
  return true;
}

// Text wrapped at width columns, every line after the first led by indent blanks.
std::string wrapped(const std::string& text, std::size_t first_column, std::size_t indent, std::size_t width) {
  // first_column is where the caller's text already stands on the first line, so that line is
  // measured from there. No newline is added at the end, and an empty text gives an empty string.
  std::string out, line;
  std::size_t column = first_column;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The 1 is the blank before the word: at column 90 with a width of 100, a word of 9 still fits
    // and one of 10 goes to the next line. A word longer than the width gets a line to itself,
    // since an empty line is not broken.
    if (!line.empty() && column + 1 + word.size() > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
      column = indent;
    }
    if (!line.empty()) {
      line += ' ';
      ++column;
    }
    line += word;
    column += word.size();
    at = end + 1;
  }
  return out + line;
}

}  // namespace

// The option list comes from the table, so a new entry appears without a change here. Only -h and
// --version are written by hand, as define registers them outside the table.
std::string solve_usage() {
  constexpr std::size_t kWidth = 100, kHelpColumn = 32;
  std::string out =
      "Usage: dfp-solve [OPTIONS] POLYNOMIAL\n"
      "       dfp-solve [OPTIONS] --batch FILE\n"
      "\n"
      "Minimises a polynomial in x0, x1 (and x2) by the Davidon-Fletcher-Powell method, refines and\n"
      "certifies the end point in double, and prints the trace, then a summary; or finds every minimum\n"
      "(--global), or solves a batch of polynomials, one a line, as JSON Lines.\n"
      "\n"
      "Examples:\n"
      "  dfp-solve -q -s \"-1.2 1\" \"(x0-1)^2 + 100*(x1-x0^2)^2\"\n"
      "  dfp-solve --global --format json \"(x0^2+x1-11)^2 + (x0+x1^2-7)^2\"\n"
      "\n"
      "Options:\n";
  const auto option_line = [&](const std::string& names, const std::string& help) {
    std::string line = "  " + names;
    // At least two blanks must separate the names from the help. A line of 30 characters still has
    // room before column 32; one of 31 sends its help to the next line.
    if (line.size() + 2 > kHelpColumn) line += "\n" + std::string(kHelpColumn, ' ');
    else line += std::string(kHelpColumn - line.size(), ' ');
    out += line + wrapped(help, kHelpColumn, kHelpColumn, kWidth) + "\n";
  };
  option_line("-h, --help", "this text, and nothing else is done");
  option_line("--version", "the version, and nothing else is done");
  for (const OptionEntry& entry : option_table()) {
    std::string names = entry.names;
    // Stepping by 2 passes the comma just put in and its blank, so the same comma is not found
    // again without end. "-f,--file" becomes "-f, --file".
    for (std::size_t at = 0; (at = names.find(',', at)) != std::string::npos; at += 2) names.replace(at, 1, ", ");
    if (entry.value_name) names += std::string(" ") + entry.value_name;
    option_line(names, entry.help);
  }
  // The limits in this text are plain literals tied to no constant, so a changed limit must be
  // changed here by hand.
  out +=
      "\n"
      "POLYNOMIAL is an expression of numbers (12, 1.5, 2e-3), x0, x1, x2, + - * / ^ (non-negative\n"
      "integer exponents up to 64; division by a non-zero constant only), unary minus and parentheses\n"
      "(at most 64 open), at most 16384 bytes; products and powers of sums are expanded. Write every\n"
      "product with * (3*x1, not 3x1). - reads it from standard input, @FILE from a file. One that\n"
      "starts with - is the polynomial (-x0^2 + 1); one that looks like an option goes after --.\n"
      "\n"
      "--coef lists the constant, then for each degree D = 1..n the monomials of degree D, the exponent\n"
      "of x0 descending, then that of x1; for 3 variables of degree 2: 1 x0 x1 x2 x0^2 x0*x1 x0*x2\n"
      "x1^2 x1*x2 x2^2. Numbers are separated by blanks or one comma.\n"
      "\n"
      "A batch line is an expression or a JSON object with the fields expression or coefficients,\n"
      "vars, degree, start, eps, max_steps, maximise, path (the options give the defaults); at most\n"
      "65536 bytes a line, brackets at most 4 deep, at most 100000000 lines, a path of at most 1000\n"
      "points a line. Every line gives one JSON line, in the input's order, with its number; a line\n"
      "that cannot be read gives {\"line\", \"error\"}. No option may be given twice, and an option\n"
      "that does not apply to the mode (a single run, --global, --batch) is refused.\n"
      "\n"
      "Exit status: 0 when a minimum (a maximum with --maximise) was reached, for a batch on every\n"
      "line; 1 when it was not (the step bound, a non-finite step, F unbounded, no certified minimum);\n"
      "2 for a usage or input error, or a batch line that could not be read; 3 when the output could\n"
      "not be written; 128 + the signal when SIGINT, SIGTERM or SIGHUP stopped a batch.\n"
      "\n"
      "More: man dfp-solve, man dfp, and " DFP_DOC_DIR "/README.md.\n";
  return out;
}

// True means that options.action says what to do, which may be to show the help or the version
// with the other fields at their defaults. False means that message holds the one reason, and
// options may be partly filled.
bool parse_solve_options(int argc, const char* const* argv, SolveOptions& options, std::string& message) {
  // Starts from the defaults, so nothing from an earlier call with the same object remains.
  options = SolveOptions{};
  options.action = early_action(argc, argv);
  if (options.action != SolveAction::run) return true;

  // Declared before parsed, which holds pointers to the options this object owns.
  CLI::App app{"", "dfp-solve"};
  Parsed parsed;
  define(app, parsed);
  try {
    app.parse(cli_arguments(argc, argv));
  } catch (const CLI::CallForHelp&) {
    // early_action matches whole arguments, so a grouped "-qh" gets past it; CLI11 splits the
    // group and reports the request for help here.
    options.action = SolveAction::help;
    return true;
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11 says "--eps: 1 required TEXT missing".
    const std::string what = e.what();
    // Keeps what stands before the colon, the option's name, giving "option --eps needs a value".
    // ArgumentMismatch is itself a ParseError, so its handler must come before the general one.
    message = "option " + what.substr(0, what.find(':')) + " needs a value";
    return false;
  } catch (const CLI::ParseError& e) {
    message = std::string(e.what()) + " (see --help)";
    return false;
  }
  if (parsed.version) {
    // Reached by forms that early_action does not match as a whole argument, such as
    // "--version=true".
    options.action = SolveAction::version;
    return true;
  }
  // The order matters: the last two checks read what the first two have stored, and || stops at
  // the first failure, so a later step cannot overwrite its message.
  if (!store_options(parsed, options, message) || !store_polynomial(app, parsed, options, message) ||
      !check_sources(options, message) || !check_mode(parsed, options, message))
    return false;
  // Set after check_mode, which has to see the format as the user gave it in order to refuse
  // "--format text".
  if (options.has_batch) options.format = SolveFormat::json;
  return true;
}

}  // namespace dfp
