// dfp-solve: coefficient lists, options, messages,
// the UTF-8 trace and whole runs, in process and as programs.
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <dfp/driver.h>
#include <dfp/objective.h>

#include "platform/trace.h"
#include "bad_expressions.h"
#include "solve.h"
#include "support.h"

// Checks dfp-solve at three depths: its functions for coefficient lists, options, messages and
// transcoding called directly, run_solve called in this process on temporary streams, and the
// built programs spawned as processes. In process, run_uncaptured builds argv and the streams, and
// run wraps it to split the output into the trace and the summary that follows it. The table of
// option_errors feeds two tests, one of the parser and one of the whole run, so a changed message
// is edited once. Exit statuses follow one scheme: 0 for a minimum or maximum reached, 1 for none,
// 2 for bad input and 3 for output that cannot be written. POSIX leaves the declaration of environ
// to the program, and run_program hands it to the child.
extern char** environ;

namespace dfp {
namespace {

// The problem dfp-solve runs for an expression.
Problem problem_of_text(const std::string& text) {
  Polynomial polynomial;
  const Status status = Polynomial::parse(text, polynomial);
  // The check is EXPECT and not ASSERT because ASSERT returns from the function without a value,
  // which does not compile where a Problem is returned. After a failed parse the test is marked
  // failed but still goes on with whatever the polynomial holds.
  EXPECT_TRUE(status.ok()) << text << ": " << status.message;
  return problem_of(polynomial);
}

// ---------------------------------------------------------------------------
// Coefficient lists.

TEST(ProblemOfCoefficients, ReadsTheLayoutInOrder) {
  Problem p;
  // One list mixes the separators and number forms that are accepted: a comma with a space, plain
  // spaces, a tab, blanks at both ends, an explicit plus sign and an exponent. Three variables of
  // degree 2 need 10 coefficients: 1 constant, 3 linear and 6 quadratic.
  const Status error = problem_of_coefficients(" 28, -6.5 -6\t-5.5 1 0 +1 1 0 1e0 ", 3, 2, p);
  // A Status converts to true on success, so the variable named error is true when there is none.
  // The later EXPECT_FALSE(error) therefore asks for a failure.
  ASSERT_TRUE(error) << error.message;
  // The order is the constant, then x0, x1, x2, then x0^2, x0*x1, x0*x2, x1^2, x1*x2, x2^2. These
  // are the coefficients of kBuiltinExpression, whose zeros fall on x0*x1 and x1*x2.
  const float expected[10] = {28, -6.5f, -6, -5.5f, 1, 0, 1, 1, 0, 1};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p.coef[i], expected[i]) << i;
  EXPECT_EQ(p.a, 3);
  EXPECT_EQ(p.n, 2);
}

// Covers a wrong count, entries that are no number, values outside the float range and a bad
// shape. The counts wanted follow from the number of monomials: 2 variables of degree 2 have 6, 3
// of degree 2 have 10, and 3 of degree 6 have 84. In the rows where the shape is 0 the message
// says that the value is needed, as for an option not given.
TEST(ProblemOfCoefficients, RejectsBadLists) {
  const struct {
    const char* list;
    int vars, degree;
    const char* message;
    // A zero-based byte offset into the list, or -1 where no single character is to blame, as with
    // a wrong count. In "1 2 x 4 5 6" the x is at 4. For a comma at the end the offset is the
    // length of the text: 6 in "1 2 3,".
    std::ptrdiff_t position;
  } kCases[] = {
      {"1 2 3 4 5", 2, 2, "the list has 5 coefficients; 2 variables of degree 2 need 6", -1},
      {"1 2 3 4 5 6 7", 2, 2, "the list has 7 coefficients; 2 variables of degree 2 need 6", -1},
      {"", 3, 2, "the list has 0 coefficients; 3 variables of degree 2 need 10", -1},
      {"1", 3, 6, "the list has 1 coefficient; 3 variables of degree 6 need 84", -1},
      {"1 2 x 4 5 6", 2, 2, "coefficient 2 is not a number", 4},
      {"1 2 3- 4 5 6", 2, 2, "coefficient 2 is followed by text that is not a separator", 5},
      {"1 2 3 4 5 1e39", 2, 2, "coefficient 5 is beyond the range of a float", 10},
      {"1 2 3 4 5 -1e-50", 2, 2, "coefficient 5 is too small for a float (it would become 0)", 10},
      {"1 2 3 4 5 1e400", 2, 2, "number '1e400' is not finite: it is beyond the range of a double", 10},
      {"1 2 3 4 5 6", 0, 2, "a coefficient list needs the number of variables and the degree (--vars and --degree)", -1},
      {"1 2 3 4 5 6", 4, 2, "the number of variables must be 2 or 3", -1},
      {"1 2 3", 2, 0, "a coefficient list needs the number of variables and the degree (--vars and --degree)", -1},
      {"1 2 3", 2, 7, "the degree must be from 1 to 6", -1},
      {"1,,2 3", 2, 1, "coefficient 1 is empty", 2},
      {",1 2 3", 2, 1, "coefficient 0 is empty", 0},
      {"1 2 3,", 2, 1, "coefficient 3 is empty (the list ends with a comma)", 6},
  };
  for (const auto& c : kCases) {
    // A fresh Problem for each row, since the check of has_exact below would mean nothing on one
    // that an earlier row had filled.
    Problem p;
    const Status error = problem_of_coefficients(c.list, c.vars, c.degree, p);
    EXPECT_FALSE(error) << c.list;
    EXPECT_EQ(error.message, c.message) << c.list;
    EXPECT_EQ(error.position, c.position) << c.list;
    EXPECT_FALSE(p.has_exact) << c.list;  // nothing half made
  }
}

// ---------------------------------------------------------------------------
// Options.

bool parse(std::vector<std::string> args, SolveOptions& options, std::string& message) {
  // The parser is given a C-style argv, so the program's name must come first. It is inserted
  // before the pointers are taken, because an insertion moves the strings and would leave earlier
  // c_str() pointers dangling.
  args.insert(args.begin(), "dfp-solve");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  // The pointers in argv stay good for the duration of this call, as args lives until the function
  // returns. No null pointer ends the array; the count passed beside it is what bounds it.
  return parse_solve_options(static_cast<int>(argv.size()), argv.data(), options, message);
}

// One SolveOptions serves several calls on purpose. The first call sets quiet and the second does
// not, and quiet is then expected to be false; eps goes from 0.1 back to 0.05 in the third. So a
// parse has to start from the defaults and not from what the object held before.
TEST(ParseSolveOptions, ReadsEveryOptionInBothForms) {
  SolveOptions o;
  std::string message;
  ASSERT_TRUE(parse({"--eps=0.1", "--quiet", "--vars", "3", "--degree=4", "x0^2"}, o, message)) << message;
  EXPECT_TRUE(o.certify);
  // No --lang was given: the trace is Russian unless English is asked for.
  EXPECT_EQ(o.language, TraceLanguage::russian);
  ASSERT_TRUE(parse({"--eps=0.1", "--vars", "3", "--degree=4", "--encoding", "cp1251", "x0^2"}, o, message))
      << message;
  EXPECT_EQ(o.eps, 0.1f);
  EXPECT_FALSE(o.quiet);
  EXPECT_EQ(o.vars, 3);
  EXPECT_EQ(o.degree, 4);
  EXPECT_EQ(o.encoding, SolveEncoding::cp1251);
  EXPECT_EQ(o.polynomial, "x0^2");

  ASSERT_TRUE(parse({"--coef", "1 0 0 1 0 1", "--vars=2", "--degree", "2"}, o, message)) << message;
  // The source of the polynomial is kept as flags beside the texts, so a run can tell a
  // coefficient list from an expression. The call before this one gave an expression, so the flag
  // for it must have been cleared too.
  EXPECT_TRUE(o.has_coefficients);
  EXPECT_FALSE(o.has_polynomial);
  EXPECT_EQ(o.eps, 0.05f);  // the built-in run's tolerance
  EXPECT_EQ(o.encoding, SolveEncoding::utf8);

  // The code page's own name, the English trace, no certification, the
  // highest degree.
  ASSERT_TRUE(parse({"--encoding", "windows-1251", "--lang=en", "--no-certify", "--degree", "6", "x0^2"}, o,
                    message))
      << message;
  EXPECT_EQ(o.encoding, SolveEncoding::cp1251);
  EXPECT_EQ(o.language, TraceLanguage::english);
  EXPECT_FALSE(o.certify);
  EXPECT_EQ(o.degree, 6);
  // --no-certify, --path and --maximise are accepted together with --batch, while the table in
  // option_errors has the same three refused with --global.
  ASSERT_TRUE(parse({"--batch", "-", "--no-certify", "--path", "--maximise"}, o, message)) << message;
  EXPECT_FALSE(o.certify);
}

// An argument that starts with a minus is not an option just for that: "-x0 + x0^2" is taken as
// the expression, whereas "-z" is refused as an unknown option. A text with two minus signs in
// front needs the "--" before it to be read as a polynomial.
TEST(ParseSolveOptions, ALeadingMinusIsThePolynomialAndDoubleDashEndsOptions) {
  SolveOptions o;
  std::string message;
  ASSERT_TRUE(parse({"-x0 + x0^2"}, o, message)) << message;
  EXPECT_EQ(o.polynomial, "-x0 + x0^2");
  ASSERT_TRUE(parse({"--quiet", "--", "--x0 + x0^2"}, o, message)) << message;
  EXPECT_EQ(o.polynomial, "--x0 + x0^2");
  ASSERT_TRUE(parse({"-h"}, o, message));
  EXPECT_EQ(o.action, SolveAction::help);
  ASSERT_TRUE(parse({"--version"}, o, message));
  EXPECT_EQ(o.action, SolveAction::version);
}

// In "-qe0.01" the q is a flag, so the group goes on, and e takes a value, so the rest of the
// argument, 0.01, is that value.
TEST(ParseSolveOptions, ShortFormsGroupedFlagsAndTheNewOptions) {
  SolveOptions o;
  std::string message;
  ASSERT_TRUE(parse({"-qe0.01", "-s", "1, -2", "--max-steps=50", "--maximise", "--format", "json", "--path",
                     "x0^2"},
                    o, message))
      << message;
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.eps, 0.01f);
  // The start is split as a list of numbers, with a comma and a space as one separator: "1, -2"
  // gives two values, and the minus belongs to the second. Whether two is the right count is
  // settled later, once the polynomial and its number of variables are known.
  EXPECT_EQ(o.start_count, 2);
  EXPECT_EQ(o.start[0], 1);
  EXPECT_EQ(o.start[1], -2);
  EXPECT_EQ(o.max_steps, 50);
  EXPECT_TRUE(o.maximise);
  EXPECT_TRUE(o.path);
  EXPECT_EQ(o.format, SolveFormat::json);

  ASSERT_TRUE(parse({"--batch", "-", "-j", "3", "--first-line", "1001"}, o, message)) << message;
  EXPECT_TRUE(o.has_batch);
  EXPECT_EQ(o.batch, "-");
  EXPECT_EQ(o.jobs, 3);
  EXPECT_EQ(o.first_line, 1001);
  EXPECT_EQ(o.format, SolveFormat::json);  // a batch is always JSON Lines

  ASSERT_TRUE(parse({"-f", "poly.txt", "--degree=1"}, o, message)) << message;
  EXPECT_TRUE(o.has_file);
  EXPECT_EQ(o.file, "poly.txt");
  EXPECT_EQ(o.degree, 1);  // the layout has degree 1
  // A lone "-" is kept as the text of the polynomial here; the run is what turns it into reading
  // standard input.
  ASSERT_TRUE(parse({"-"}, o, message)) << message;
  EXPECT_EQ(o.polynomial, "-");
}

// The rows pair --help or --version with mistakes that would be refused without them: an unknown
// option, a flag given twice, two polynomials, and an option whose value would be the word --help
// itself. The mistake may come before or after. Where both are given, help wins over version,
// though it comes second in the row.
TEST(ParseSolveOptions, HelpAndVersionWinOverEverythingElse) {
  const struct {
    std::vector<std::string> args;
    SolveAction action;
  } kCases[] = {
      {{"--help", "--bogus"}, SolveAction::help},
      {{"--bogus", "-h"}, SolveAction::help},
      {{"--eps", "--help"}, SolveAction::help},
      {{"--quiet", "--quiet", "--help"}, SolveAction::help},
      {{"--version", "--bogus", "x0", "x1"}, SolveAction::version},
      {{"--version", "--help"}, SolveAction::help},
  };
  for (const auto& c : kCases) {
    SolveOptions o;
    std::string message;
    // The parse must succeed, not just choose the action: the unknown or repeated options on the
    // line may not turn it into a failure.
    EXPECT_TRUE(parse(c.args, o, message)) << c.args[0] << ": " << message;
    EXPECT_EQ(o.action, c.action) << c.args[0];
  }
  // After "--" they are the polynomial.
  SolveOptions o;
  std::string message;
  // The look for --help has to stop at the "--", or an expression after it could never begin with
  // such a text.
  ASSERT_TRUE(parse({"--", "--help"}, o, message));
  EXPECT_EQ(o.action, SolveAction::run);
  EXPECT_EQ(o.polynomial, "--help");
}

// One command line without the program's name, and the exact message for it. The message has no
// "dfp-solve: " in front and no newline at its end, since the parser returns it bare and run_solve
// adds both when it prints.
struct OptionErrorCase {
  std::vector<std::string> args;
  std::string message;
};

// Shared by RejectsBadCommandLines, which asks the parser alone, and BadCommandLinesExitTwo, which
// sends the same rows through run_solve. A new row is therefore checked at both levels, and it
// must be a mistake that can be seen from the command line without reading the polynomial.
const std::vector<OptionErrorCase>& option_errors() {
  // A local static is built at the first call and lasts to the end of the program, so the
  // reference returned stays valid for both tests.
  static const std::vector<OptionErrorCase> cases = {
      {{}, "no polynomial given (see --help)"},
      {{"--quiet"}, "no polynomial given (see --help)"},
      {{"--box", "0 1 0 1", "x0^2"},
       "--box does not apply to a single run without --plot: it is the box of the picture or of the search"},
      {{"--global", "--batch", "-"}, "--global does not apply to --batch: it searches one polynomial"},
      {{"--global", "--maximise", "x0^2"},
       "--maximise does not apply to --global: the search finds minima; for the maxima give -F"},
      // Every option outside the modes it applies to is refused the same way.
      {{"--global", "--path", "x0^2"}, "--path does not apply to --global: it lists the points of one run"},
      {{"--global", "--no-certify", "x0^2"}, "--no-certify does not apply to --global: every run of the search is certified"},
      {{"--global", "-s", "1 2", "x0^2"}, "--start does not apply to --global: the search chooses its own starts"},
      {{"--jobs", "2", "x0^2"},
       "--jobs does not apply to a single run: it is the number of threads of --batch or --global"},
      {{"--first-line", "5", "x0^2"}, "--first-line does not apply to a single run: it numbers the lines of --batch"},
      {{"--first-line", "5", "--global", "x0^2"}, "--first-line does not apply to --global: it numbers the lines of --batch"},
      {{"--batch", "-", "--starts", "5"}, "--starts does not apply to --batch: it is the number of starts of --global"},
      {{"--batch", "-", "--lang", "en"}, "--lang does not apply to --batch: it is the trace's language"},
      {{"--format", "json", "--encoding", "cp1251", "x0^2"},
       "--encoding does not apply to --format json: it is the trace's encoding"},
      {{"-q", "--lang", "en", "x0^2"}, "--lang does not apply to --quiet: it is the trace's language"},
      {{"--global", "--lang", "en", "x0^2"}, "--lang does not apply to --global: it is the trace's language"},
      {{"--lang", "de", "x0^2"}, "--lang must be ru or en, not 'de'"},
      {{"--no-certify", "--no-certify", "x0^2"}, "--no-certify given twice"},
      {{"--starts", "8", "x0^2"}, "--starts does not apply to a single run: it is the number of starts of --global"},
      {{"--global", "--starts", "0", "x0^2"}, "--starts must be an integer from 1 to 100000, not '0'"},
      {{"--plot", "p.svg", "--box", "0 1 0", "x0^2"},
       "--box needs 4 or 6 numbers (the low and the high end of each variable), not '0 1 0'"},
      {{"--plot", "p.svg", "--box", "1 0 0 1", "x0^2"},
       "--box: the low end of x0 must be below its high end, in '1 0 0 1'"},
      {{"--plot", "p.svg", "--batch", "-"}, "--plot does not apply to --batch: it draws one run"},
      {{"--plot=", "x0^2"}, "--plot needs a file name"},
      {{"x0^2", "--eps"}, "option --eps needs a value"},
      {{"--eps", "0", "x0^2"}, "--eps must be positive and finite as a float, not '0'"},
      {{"--eps", "-0.1", "x0^2"}, "--eps must be positive and finite as a float, not '-0.1'"},
      {{"--eps=1e39", "x0^2"}, "--eps must be positive and finite as a float, not '1e39'"},
      {{"--eps=1e-50", "x0^2"}, "--eps must be positive and finite as a float, not '1e-50'"},
      {{"--eps=inf", "x0^2"}, "--eps needs a positive finite number, not 'inf'"},
      {{"--eps=nan", "x0^2"}, "--eps needs a positive finite number, not 'nan'"},
      {{"--eps", "0.1x", "x0^2"}, "--eps needs a positive finite number, not '0.1x'"},
      {{"--eps", "1e400", "x0^2"}, "--eps needs a positive finite number, not '1e400'"},
      {{"--eps=0.1", "--eps=0.2", "x0^2"}, "--eps given twice"},
      {{"--vars", "4", "x0^2"}, "--vars must be 2 or 3, not '4'"},
      {{"--vars=", "x0^2"}, "--vars must be 2 or 3, not ''"},
      {{"--degree", "7", "x0^2"}, "--degree must be an integer from 1 to 6, not '7'"},
      {{"--degree", "0", "x0^2"}, "--degree must be an integer from 1 to 6, not '0'"},
      {{"--degree", "02", "x0^2"}, "--degree must be an integer from 1 to 6, not '02'"},
      {{"--encoding", "latin1", "x0^2"}, "--encoding must be utf8 or cp1251, not 'latin1'"},
      {{"--frobnicate", "x0^2"}, "unknown option '--frobnicate' (see --help)"},
      {{"--epsilon=1", "x0^2"}, "unknown option '--epsilon=1' (see --help)"},
      {{"x0^2", "+", "x1^2"},
       "more than one polynomial given ('x0^2' and '+'); write the polynomial as one quoted argument"},
      {{"--coef", "1 0 0 1 0 1", "--vars", "2", "--degree", "2", "x0^2"},
       "give only one of a polynomial, -f FILE, --coef and --batch"},
      {{"--coef", "1 0 0 1 0 1", "--degree", "2"}, "--coef needs --vars and --degree"},
      {{"--coef", "1 0 0 1 0 1", "--vars", "2"}, "--coef needs --vars and --degree"},
      // No option may be repeated, flags included.
      {{"--quiet", "--quiet", "x0^2"}, "--quiet given twice"},
      {{"-q", "--quiet", "x0^2"}, "--quiet given twice"},
      {{"-qq", "x0^2"}, "--quiet given twice"},
      {{"-e", "0.1", "--eps=0.2", "x0^2"}, "--eps given twice"},
      {{"-z", "x0^2"}, "unknown option '-z' (see --help)"},
      {{"x0^2", "-e"}, "option --eps needs a value"},
      {{"--start", "1", "x0^2"}, "--start needs 2 or 3 numbers (one for each variable), not '1'"},
      {{"--start", "", "x0^2"}, "--start needs 2 or 3 numbers (one for each variable), not ''"},
      {{"--start=1 2 3 4", "x0^2"},
       "--start needs 2 or 3 numbers (one for each variable), not '1 2 3 4': more than 3 numbers"},
      {{"-s", "1,,2", "x0^2"}, "--start needs 2 or 3 numbers (one for each variable), not '1,,2': value 1 is empty"},
      {{"-s", "1 y", "x0^2"},
       "--start needs 2 or 3 numbers (one for each variable), not '1 y': value 1 is not a number"},
      {{"-s", "1 1e39", "x0^2"}, "--start value 1 is beyond the range of a float, in '1 1e39'"},
      {{"--max-steps", "0", "x0^2"}, "--max-steps must be an integer from 1 to 100000000, not '0'"},
      {{"--max-steps", "100000001", "x0^2"}, "--max-steps must be an integer from 1 to 100000000, not '100000001'"},
      {{"--max-steps=1.5", "x0^2"}, "--max-steps must be an integer from 1 to 100000000, not '1.5'"},
      {{"--max-steps=-3", "x0^2"}, "--max-steps must be an integer from 1 to 100000000, not '-3'"},
      {{"--max-steps=99999999999999999999", "x0^2"},
       "--max-steps must be an integer from 1 to 100000000, not '99999999999999999999'"},
      {{"--format", "xml", "x0^2"}, "--format must be text or json, not 'xml'"},
      {{"--jobs", "0", "--batch", "lines"}, "--jobs must be an integer from 1 to 1024, not '0'"},
      {{"-j", "1025", "--batch", "lines"}, "--jobs must be an integer from 1 to 1024, not '1025'"},
      {{"--first-line", "0", "--batch", "lines"},
       "--first-line must be an integer from 1 to 1000000000000, not '0'"},
      {{"--batch", "lines", "--format", "text"}, "--format text does not apply to --batch: it writes JSON Lines"},
      {{"--batch", "lines", "x0^2"}, "give only one of a polynomial, -f FILE, --coef and --batch"},
      {{"-f", "file", "x0^2"}, "give only one of a polynomial, -f FILE, --coef and --batch"},
  };
  return cases;
}

TEST(ParseSolveOptions, RejectsBadCommandLines) {
  for (const auto& c : option_errors()) {
    SolveOptions o;
    std::string message;
    EXPECT_FALSE(parse(c.args, o, message)) << c.message;
    // The whole message is compared, so the value echoed in quotes, the range and the reason are
    // all pinned, not just the fact of a refusal.
    EXPECT_EQ(message, c.message);
  }
}

// ---------------------------------------------------------------------------
// Messages.

TEST(FormatInputError, PutsTheCaretUnderTheOffendingCharacter) {
  // The position is a zero-based byte offset and the column printed counts from 1, so 5 becomes
  // column 6. The text is indented by two, which puts the caret after 2 + 5 = 7 spaces. In the
  // case with the two-byte letter, offset 5 has only 4 characters before it, hence column 5 and 2
  // + 4 = 6 spaces.
  EXPECT_EQ(format_input_error("polynomial", "x0 + y", {"unknown variable 'y'", 5}),
            "dfp-solve: polynomial, column 6: unknown variable 'y'\n"
            "  x0 + y\n"
            "       ^\n");
  // At the end of the text the caret stands just past it.
  EXPECT_EQ(format_input_error("polynomial", "x0 +", {"ends", 4}),
            "dfp-solve: polynomial, column 5: ends\n  x0 +\n      ^\n");
  // Tabs and newlines are shown as one space each, so the caret stays aligned.
  EXPECT_EQ(format_input_error("polynomial", "x0\t+\ny", {"m", 5}),
            "dfp-solve: polynomial, column 6: m\n  x0 + y\n       ^\n");
  // A multi-byte character counts as one column.
  EXPECT_EQ(format_input_error("polynomial", "\xc3\xa9 + y", {"m", 5}),
            "dfp-solve: polynomial, column 5: m\n  \xc3\xa9 + y\n      ^\n");
  // With position -1 there is no place to point at, so the column, the echoed text and the caret
  // are all left out and the message is a single line.
  EXPECT_EQ(format_input_error("--coef", "1 2", {"too few", -1}), "dfp-solve: --coef: too few\n");
}

TEST(FormatInputError, ShowsAWindowOfALongText) {
  // The text has 201 characters and the error is at offset 100, too far from either end for the
  // line to be shown whole. The window keeps 40 characters before the position, the character
  // itself and 29 after it, 70 in all, with dots at each cut end. The leading dots take 3 columns,
  // so the caret stands 3 + 40 = 43 past the indent, while the column in the message still counts
  // from the start of the full text.
  const std::string text = std::string(100, '1') + "y" + std::string(100, '2');
  const std::string shown = format_input_error("polynomial", text, {"m", 100});
  EXPECT_EQ(shown, "dfp-solve: polynomial, column 101: m\n"
                   "  ..." + std::string(40, '1') + "y" + std::string(29, '2') + "...\n"
                   "  " + std::string(43, ' ') + "^\n");
}

// The polynomial the summary echoes, expanded by hand.
TEST(CanonicalPolynomial, HighestDegreeFirstWithTheUsersDoubles) {
  // The rows cover the merging of like terms, terms that cancel, a coefficient of 1 or -1 that is
  // not written, and the sign of the first term. The row with x1^2/3 prints 16 digits, which a
  // float could not hold: the echo comes from the double coefficients.
  const struct {
    const char* text;
    // The declared number of variables, 0 where none is declared and the text decides. The row
    // with 3 shows that a declared variable that does not occur adds nothing to the echo.
    int vars;
    const char* shown;
  } kCases[] = {
      {"x0^2 + x1*2", 0, "x0^2 + 2*x1"},  // meant x1^2: the echo shows it
      {"(x0+1)^2", 0, "x0^2 + 2*x0 + 1"},
      {"x2 - x0*x1*x2", 0, "-x0*x1*x2 + x2"},
      {"0.1 - x1^2/3 + x0*x1", 0, "x0*x1 - 0.3333333333333333*x1^2 + 0.1"},
      {"x0 - x0 + x1^2", 3, "x1^2"},
      {"(x0 + x1)^2 - x0^2 - 2*x0*x1 - x1^2 + 2", 0, "2"},
  };
  for (const auto& c : kCases) {
    SolveOptions options;
    options.vars = c.vars;
    SolveRequest request;
    std::string what;
    const Status made = request_of_text(c.text, false, options, request, what);
    ASSERT_TRUE(made) << c.text << ": " << made.message;
    EXPECT_EQ(canonical_polynomial(request.problem), c.shown) << c.text;
  }
  // The zero polynomial built by hand: no coefficient is set, only the flag that the exact ones
  // are there. The result must be "0", as a sum that leaves out its zero terms would otherwise be
  // an empty text.
  Problem zero;
  zero.a = 2;
  zero.n = 2;
  zero.has_exact = true;
  EXPECT_EQ(canonical_polynomial(zero), "0");
}

// The outcome is filled in by hand and no solver runs. The numbers need not fit together: at (2.5,
// 3, 1.5) this polynomial is 6.25 - 12.5 + 0.75 = -5.5, yet 6.75 is stored and 6.75 is expected.
// So the formatter has to print what the result holds and not evaluate F again.
TEST(FormatSummary, NamesThePointFTheStepsAndTheEnding) {
  SolveRequest request;
  request.problem.a = 3;
  request.problem.n = 2;
  request.problem.exact[monomial_index(3, 2, 0, 0)] = 1;  // x0^2 - 5 x0 + 0.5 x2
  request.problem.exact[monomial_index(3, 1, 0, 0)] = -5;
  request.problem.exact[monomial_index(3, 0, 0, 1)] = 0.5;
  request.certify = false;
  SolveOutcome o;
  // A reference into o, so each change to s below changes the outcome that the next call formats.
  // The cases build on one another, and their order matters.
  RunResult& s = o.result;
  s.a = 3;
  s.x = {2.5f, 3, 1.5f};
  s.ending = DfpEnding::direction_test;
  s.steps = 3;
  o.moves = 3;
  o.reached = true;
  s.f = 6.75f;
  // The counters stand in the order in which the work line prints them: evaluations of F,
  // gradients, line searches and factorisations.
  s.evaluations = {7, 4, 3, 3};
  EXPECT_EQ(format_summary(request, o),
            "\nSummary:\n"
            "  polynomial: x0^2 - 5*x0 + 0.5*x2\n"
            "  DFP iteration, in float arithmetic:\n"
            "    point: x0 = 2.5, x1 = 3, x2 = 1.5\n"
            "    F:     6.75\n"
            "    gradient: g0 = 0, g1 = 0, g2 = 0\n"
            "    steps: 3\n"
            "    ended: direction test (no component of the direction above eps = 0.05)\n"
            "    work:  7 evaluations of F, 4 gradients, 3 line searches, 3 factorisations, 0 restarts\n"
            "  refinement in double: none (--no-certify)\n"
            "  result: minimum reached (by the DFP iteration's own test; not certified)\n");
  s.ending = DfpEnding::progress_test;
  // Only the line of interest is searched for from here on, since the full layout was pinned by
  // the comparison above.
  EXPECT_NE(format_summary(request, o).find("    ended: progress test (dlt no longer above eps = 0.05)\n"),
            std::string::npos);
  request.problem.a = s.a = 2;
  s.ending = DfpEnding::pass_bound;
  EXPECT_NE(format_summary(request, o).find("pass bound (200 steps"), std::string::npos);
  request.max_steps = 17;  // the bound the run was given, not the default
  EXPECT_NE(format_summary(request, o).find("pass bound (17 steps"), std::string::npos);
  // A run that could not get its work arrays has no point to show, so the expected text goes from
  // the heading straight to the steps, with no lines for the point, F or the gradient.
  // Certification is asked for again, which makes the refinement line name the early end of the
  // run rather than --no-certify.
  s.ending = DfpEnding::no_memory;
  o.reached = false;
  request.certify = true;
  request.problem = Problem{};
  request.problem.a = 2;
  request.problem.n = 2;
  // One of each count: the singular of every noun.
  s.evaluations = {1, 1, 1, 1};
  s.restarts = 1;
  o.moves = 1;
  EXPECT_EQ(format_summary(request, o),
            "\nSummary:\n  polynomial: 0\n  DFP iteration, in float arithmetic:\n    steps: 1\n"
            "    ended: no work memory (the minimiser could not obtain its work arrays)\n"
            "    work:  1 evaluation of F, 1 gradient, 1 line search, 1 factorisation, 1 restart\n"
            "  refinement in double: none (the run ended before it)\n"
            "  result: no minimum reached (the DFP iteration ended by no memory, not by its tests; not certified)\n");
}

// The DFP iteration's ending and the refinement's verdict side by side: a
// result line that names which of them decided, so "pass bound" beside
// "minimum reached" explains itself; the steps over every descent.
TEST(FormatSummary, SaysWhichPartDecidedTheResult) {
  // Starts from a certified run whose descent stopped at its bound. The cases then alter the
  // ending, the kind and the number of continuations one after another, and look at how the result
  // line changes with them.
  SolveRequest request;
  request.problem.a = 2;
  request.problem.n = 2;
  SolveOutcome o;
  RunResult& s = o.result;
  s.a = 2;
  s.ending = DfpEnding::pass_bound;
  s.certified = true;
  s.kind = PointKind::strict_minimum;
  s.f = -9.5e-7f;  // float rounding below the true minimum 0
  s.refined_f = 0;
  o.moves = 200;
  o.reached = true;
  // Here F from the floats, -9.5e-7, is less than the refined value 0, which is what brings out
  // the remark on rounding. The number is printed with nine significant digits, enough to tell any
  // two floats apart.
  std::string out = format_summary(request, o);
  EXPECT_NE(out.find("    F:     -9.50000015e-07 (float rounding: below the refined F)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  result: minimum reached (certified in double: strict minimum)\n"
                     "  note: the DFP iteration stopped at its pass bound; the refinement in double went on from "
                     "its end point to the minimum\n"),
            std::string::npos)
      << out;
  // A continuation that moved the point though neither descent took a step.
  s.ending = DfpEnding::direction_test;
  // One continuation joins two descents, so the count of descents printed is the continuations
  // plus one: 1 + 1 = 2. The step off is counted apart from the DFP steps, which stay at 0.
  s.continuations = 1;
  o.moves = 0;
  out = format_summary(request, o);
  EXPECT_NE(out.find("    steps: 0 DFP steps in 2 descents, and 1 step off (a continuation) that moved the point "
                     "between them\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  result: minimum reached (certified in double: strict minimum)\n"),
            std::string::npos)
      << out;
  // A saddle is a settled verdict but no minimum, so reached is false. The line names the verdict
  // and how many continuations were spent, which tells it from a run that never tried to leave the
  // point.
  s.kind = PointKind::saddle;
  s.continuations = 4;
  o.reached = false;
  out = format_summary(request, o);
  EXPECT_NE(out.find("  result: no minimum reached (the refined point is a saddle, after 4 continuations)\n"),
            std::string::npos)
      << out;
  // Kinds that take no article.
  s.continuations = 0;
  // The first element has to spell out std::pair, since the type of the whole list is deduced from
  // it and the plain braces after it just convert to that type. The literal becomes a const char*
  // there, so phrases of different lengths fit one type. With no continuations, the closing
  // bracket must follow the phrase directly.
  for (const auto& [kind, phrase] :
       {std::pair{PointKind::not_stationary, "not stationary"},
        {PointKind::undecided, "undecided (neither shown a minimum nor shown not to be one)"},
        {PointKind::invalid, "not finite"}}) {
    s.kind = kind;
    out = format_summary(request, o);
    EXPECT_NE(out.find(std::string("  result: no minimum reached (the refined point is ") + phrase + ")\n"),
              std::string::npos)
        << out;
  }
}

// Everything that has a sign must be turned back for the user. F goes from -4 to 4, the gradient
// from (0.5, -1) to (-0.5, 1), and the eigenvalues 1, 3 become -3, -1, negated and reversed so
// that they still ascend. A strict minimum of -F is reported as a strict maximum. The norm of the
// gradient has no sign and stays as it is.
TEST(FormatSummary, MaximisedRunReportsTheUsersSignAndTheCertifiedPoint) {
  SolveRequest request;
  request.problem.a = 2;
  request.maximise = true;
  SolveOutcome o;
  RunResult& s = o.result;
  s.a = 2;
  s.ending = DfpEnding::direction_test;
  s.f = -4;  // the run minimised -F
  s.g = {0.5f, -1};
  s.certified = true;
  s.kind = PointKind::strict_minimum;
  s.refined_x = {1, 2};
  s.refined_f = -4;
  s.eigenvalues = {1, 3};  // of -F; F's are -3 and -1, ascending
  o.reached = true;
  const std::string out = format_summary(request, o);
  EXPECT_NE(out.find("maximised:"), std::string::npos) << out;
  EXPECT_NE(out.find("    F:     4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("gradient: g0 = -0.5, g1 = 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    kind:  strict maximum\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    F:     4, |g| = 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Hessian eigenvalues: -3, -1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("result: maximum reached"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// UTF-8 of the trace.

TEST(Cp1251ToUtf8, AgreesWithIconvOnEveryByte) {
  // The platform's own converter serves as the independent reference. Where it does not know the
  // code page, iconv_open returns -1 cast to iconv_t, and the test is skipped rather than failed.
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no CP1251";
  // The counter is an int, because an 8-bit one would wrap from 0xFF to 0 and the loop would not
  // end.
  for (int b = 0x01; b <= 0xFF; ++b) {
    if (b == 0x98) continue;  // undefined in the code page
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* pin = in;
    char* pout = out;
    std::size_t in_left = 1, out_left = sizeof out;
    // iconv advances both pointers and lowers both counts, so they are set anew for each byte.
    // Afterwards pout stands just past the last byte written, and the range from out to pout is
    // the expected text, one to three bytes long.
    ASSERT_NE(iconv(cd, &pin, &in_left, &pout, &out_left), static_cast<std::size_t>(-1)) << b;
    EXPECT_EQ(cp1251_to_utf8(std::string(1, static_cast<char>(b))), std::string(out, pout)) << b;
  }
  iconv_close(cd);
  // The byte left out of the loop has no character to agree on. It must become U+FFFD, the
  // replacement character, which is these three bytes in UTF-8, so the output remains valid UTF-8.
  EXPECT_EQ(cp1251_to_utf8("\x98"), "\xef\xbf\xbd");
}

TEST(Cp1251ToUtf8, WriterTranscodesTextsOfAnyLengthAndPassesThemOn) {
  std::string text;
  // Each round adds 12 bytes in the code page, 3600 in all. In UTF-8 the 8 letters take two bytes
  // each and the 4 spaces one, so the same text grows to 300 * 20 = 6000 bytes. A converter that
  // worked in a buffer of fixed size would have to split it without losing anything.
  for (int i = 0; i < 300; ++i) text += cp1251(u8"Метод Д Ф П ").c_str();
  test::TraceCapture capture;
  // The writer takes the current writer and context as the place to pass its output on to. It must
  // be made after the capture has put itself in place and before the scope below replaces it; made
  // inside the scope, it would pass the text to itself.
  Utf8TraceWriter writer{trace_writer(), trace_context()};
  {
    ScopedTraceWriter scope(&Utf8TraceWriter::write, &writer);
    trace("%s", text.c_str());
    trace("%7.3g", 0.5);
  }
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "Метод Д Ф П ";
  // The second trace call shows that plain ASCII passes unchanged and that the formatting is done
  // before the conversion: "%7.3g" of 0.5 is four spaces and "0.5".
  EXPECT_EQ(capture.bytes(), expected + "    0.5");

  Utf8TraceWriter silent{nullptr, nullptr};
  Utf8TraceWriter::write(&silent, "x", 1);  // nothing to pass it to: nothing happens
}

// ---------------------------------------------------------------------------
// Whole runs in process.

struct SolveOutput {
  int status = -1;
  // The trace is filled in by run alone. After run_uncaptured it is empty and out holds all that
  // went to standard output.
  std::string out, err, trace;
};

// Takes the stream over: it is closed here, and the caller must not use it again. The rewind is
// needed because the position is at the end of what was just written. The bytes are appended with
// their count, so a zero byte does not cut the text short.
std::string contents(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) s.append(buffer, got);
  std::fclose(f);
  return s;
}

// run_solve with the trace going wherever it goes now; input is its
// standard input.
SolveOutput run_uncaptured(std::vector<std::string> args, const std::string& input = "") {
  // Same order as in parse: the name goes in first, then the pointers are taken.
  args.insert(args.begin(), "dfp-solve");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::FILE* in = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  // A temporary file has one position for reading and writing. Without going back to the start,
  // run_solve would find itself at the end of its input and read nothing.
  std::rewind(in);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  SolveOutput r;
  // The three streams stand in for the standard ones, so the test needs no redirection of the
  // process and the order of arguments is input, output, error. The files vanish when they are
  // closed, out and err inside contents.
  r.status = run_solve(static_cast<int>(argv.size()), argv.data(), in, out, err);
  std::fclose(in);
  r.out = contents(out);
  r.err = contents(err);
  return r;
}

// run_solve, with its output split into the trace and the summary behind it;
// nothing may reach the thread's own trace writer.
SolveOutput run(std::vector<std::string> args, const std::string& input = "") {
  // The capture is set up before the run to catch whatever would reach the writer of this thread.
  // It has to end up empty: the trace belongs in the stream out, and a writer left in place by
  // mistake would show here in each test that uses run.
  test::TraceCapture capture;
  SolveOutput r = run_uncaptured(std::move(args), input);
  EXPECT_EQ(capture.bytes(), "") << "the trace goes to the stream run_solve was given";
  // The last match is taken, with the newline in front as part of it, so the blank line goes with
  // the summary. JSON, help and errors have no such heading; then out is left whole and trace is
  // empty.
  const std::size_t summary = r.out.rfind("\nSummary:\n");
  if (summary != std::string::npos) {
    // The trace must be cut off first, as the next line replaces the text it is taken from.
    r.trace = r.out.substr(0, summary);
    r.out = r.out.substr(summary);
  }
  return r;
}

// The built-in problem, with its minimum at (2.5, 3, 1.5). The gradient there is 5 + 1.5 - 6.5 =
// 0, 6 - 6 = 0 and 2.5 + 3 - 5.5 = 0, and F is 28 - 42.5 + 21.25 = 6.75.
constexpr const char* kBuiltinExpression = "28 - 6.5*x0 - 6*x1 - 5.5*x2 + x0^2 + x0*x2 + x1^2 + x2^2";

// The point printed in a summary.
std::vector<double> summary_point(const std::string& out) {
  // Reads the first line with "point:", which in the summary is that of the DFP iteration in
  // float, not the refined one. No such line gives an empty vector, so callers assert the size
  // before they index.
  std::vector<double> x;
  const auto at = out.find("point:");
  if (at == std::string::npos) return x;
  const std::string line = out.substr(at, out.find('\n', at) - at);
  // Each " = " is three characters long, and strtod reads the number behind it and stops at the
  // comma. From "x0 = 2.5, x1 = 3" come 2.5 and 3.
  for (std::size_t k = line.find(" = "); k != std::string::npos; k = line.find(" = ", k + 1)) {
    x.push_back(std::strtod(line.c_str() + k + 3, nullptr));
  }
  return x;
}

// The tests that call run_solve in this process share this fixture. Those that just parse or
// format, and those that spawn the programs, use a plain TEST.
class SolveRun : public test::WorkMemoryTest {};

// --lang en prints the trace the library's English sink prints for the same
// request: ASCII (so the same in either encoding), and a Russian trace is
// what it always was.
TEST_F(SolveRun, EnglishTraceIsTheLibrarysEnglishSink) {
  const std::string text = "x0^4 - 0.0191*x0^2 + 0.000623*x0*x1 + x1^2 - x0 + 1";
  SolveOptions options;
  SolveRequest request;
  std::string what;
  const Status made = request_of_text(text, false, options, request, what);
  ASSERT_TRUE(made) << made.message;
  std::string library;
  // The lambda captures nothing, so it converts to the plain function pointer a sink holds. The
  // string to append to comes in through the context pointer, and it has to outlive the solve.
  const auto append = [](void* self, const char* bytes, std::size_t size) {
    static_cast<std::string*>(self)->append(bytes, size);
  };
  solve_request(request, TraceSink{append, &library, TraceLanguage::english});
  const SolveOutput en = run({"--lang", "en", text});
  EXPECT_EQ(en.status, 0) << en.err;
  EXPECT_EQ(en.trace, library);
  EXPECT_EQ(run({"--lang=en", "--encoding", "cp1251", text}).trace, library);
  // The cast matters where char is signed: a byte from 0x80 up would be negative and pass the
  // comparison. ASSERT stops at the first such byte instead of reporting thousands.
  for (const char c : en.trace) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  // A piece of English text must really be there, since the ASCII check above would also pass on
  // an empty trace.
  EXPECT_NE(en.trace.find("Direction matrix - H(2,2)"), std::string::npos) << en.trace;
  // A sink made without a language writes Russian, in the code page's bytes. That is why the
  // command line is run with cp1251 here and not with its default of UTF-8.
  std::string russian;
  solve_request(request, TraceSink{append, &russian});
  EXPECT_EQ(run({"--lang", "ru", "--encoding", "cp1251", text}).trace, russian);
  EXPECT_EQ(run({"--encoding", "cp1251", text}).trace, russian);
}

TEST_F(SolveRun, BuiltinProblemAsAnExpressionGivesTheBuiltinTraceByteForByte) {
  std::string builtin;
  {
    // The reference comes from the library's own entry for the problem, caught by a capture that
    // lives just in this block. The bytes are copied out before the capture goes away.
    test::TraceCapture capture;
    solve_builtin_problem();
    builtin = capture.bytes();
  }
  const SolveOutput r = run({"--encoding", "cp1251", kBuiltinExpression});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Compared in cp1251, the encoding the library writes, so no conversion stands between the two
  // texts. The equality covers each number's formatting as well as the path of the run.
  EXPECT_EQ(r.trace, builtin);
  // Three steps reach the minimiser (2.5, 3, 1.5), where F = 6.75.
  const std::vector<double> x = summary_point(r.out);
  ASSERT_EQ(x.size(), 3u);
  EXPECT_NEAR(x[0], 2.5, 1e-5);
  EXPECT_NEAR(x[1], 3, 1e-5);
  EXPECT_NEAR(x[2], 1.5, 1e-5);
  EXPECT_NE(r.out.find("    F:     6.75\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    steps: 3\n    ended: direction test"), std::string::npos) << r.out;
}

TEST_F(SolveRun, CoefficientListRunsLikeTheSameExpression) {
  // The list is in the layout's order, constant first. Comparing the summaries too shows that both
  // ways of input lead to the same echoed polynomial and the same certified result, not just to
  // the same descent.
  const SolveOutput listed =
      run({"--encoding=cp1251", "--coef", "28 -6.5 -6 -5.5 1 0 1 1 0 1", "--vars", "3", "--degree", "2"});
  const SolveOutput written = run({"--encoding=cp1251", kBuiltinExpression});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.trace, written.trace);
  EXPECT_EQ(listed.out, written.out);
}

TEST_F(SolveRun, Utf8IsTheDefaultAndTranscodesTheSameTrace) {
  const SolveOutput cp = run({"--encoding", "cp1251", kBuiltinExpression});
  const SolveOutput utf = run({kBuiltinExpression});
  EXPECT_EQ(utf.status, 0);
  // The trace in UTF-8 must be the cp1251 trace converted afterwards, so the encoding may not
  // touch a number or a line break. The summary, compared last, is the same in both.
  EXPECT_EQ(utf.trace, cp1251_to_utf8(cp.trace));
  EXPECT_NE(utf.trace.find("\n\t     Метод Д Ф П \n"), std::string::npos);
  EXPECT_EQ(utf.out, cp.out);
}

TEST_F(SolveRun, QuietPrintsOnlyTheSummary) {
  const SolveOutput r = run({"--quiet", kBuiltinExpression});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.trace, "");
  // rfind with position 0 asks whether the text starts with the heading. If no summary had been
  // printed, run would not have split the output and this would fail, so the two checks together
  // say that the summary is there with nothing in front of it.
  EXPECT_EQ(r.out.rfind("\nSummary:\n", 0), 0u) << r.out;
}

TEST_F(SolveRun, TraceWriterIsRestoredAfterTheRun) {
  // The capture gives the thread a writer and a context that can be told from the defaults, so a
  // run that reset them instead of restoring them would be noticed.
  test::TraceCapture capture;
  const TraceWriter writer = trace_writer();
  void* const context = trace_context();
  for (const char* option : {"--quiet", "--encoding=utf8", "--encoding=cp1251"}) {
    // Goes around run, which would install a capture of its own and restore it on the way out. The
    // three options stand for no trace, a converted trace and a trace passed on as it is.
    run_uncaptured({option, "x0^2 - x0"});
    EXPECT_EQ(trace_writer(), writer) << option;
    EXPECT_EQ(trace_context(), context) << option;
  }
}

TEST_F(SolveRun, RosenbrockOfDegreeFourReachesTheValleyNearItsMinimum) {
  const SolveOutput r = run({"--quiet", "--eps", "0.01", "(x0-1)^2 + 10*(x1-x0^2)^2"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> x = summary_point(r.out);
  ASSERT_EQ(x.size(), 2u);
  EXPECT_NEAR(x[0], 1, 0.1);  // the minimum is at (1, 1), F = 0
  // The slack is twice that of x0 because the valley follows x1 = x0^2: an x0 of 1.1 goes with an
  // x1 of 1.21.
  EXPECT_NEAR(x[1], 1, 0.2);
}

TEST_F(SolveRun, DeclaredDegreeAndVariablesShapeTheListing) {
  // The text alone has two variables and degree 2, which would list three quadratic values. The
  // declared shape widens the quadratic line to x0^2, x0*x1, x0*x2, x1^2, x1*x2, x2^2, with ones
  // at the first and fourth place, and adds the ten cubic coefficients.
  const SolveOutput r = run({"--encoding=cp1251", "--vars=3", "--degree=3", "x0^2 + x1^2"});
  EXPECT_EQ(r.status, 0);
  // Listing: a degree-2 line of six values and a degree-3 line of ten zeros.
  EXPECT_NE(r.trace.find("\n      1      0      0      1      0      0\n"
                         "      0      0      0      0      0      0      0      0      0      0\n"),
            std::string::npos)
      << r.trace;
}

TEST_F(SolveRun, PassBoundIsRefinedToTheMinimumBeyondIt) {
  // F = x0 + 1e-30 x0^2 moves one unit a step; the relative change 1/k stays
  // above eps = 0.001 past the 200 steps of the bound. In double the minimum
  // x0 = -5e29 (any x1) is one Newton step away.
  const SolveOutput r = run({"--quiet", "--eps", "0.001", "1e-30*x0^2 + x0"});
  EXPECT_EQ(r.status, 0);
  // At step 200 the relative change is 1/200 = 0.005, five times eps, so the progress test would
  // have needed about 1000 steps. The status is still 0, since it follows the refined point and
  // not the way the descent ended.
  EXPECT_NE(r.out.find("    steps: 200\n    ended: pass bound"), std::string::npos) << r.out;
}

TEST_F(SolveRun, UnboundedPolynomialEndsWithStatusOne) {
  // A plane has no stationary point on any line: the search finds no step.
  for (const char* text : {"x0 + x1", "x0^3 + x1"}) {
    // From the origin the gradient of x0^3 + x1 is (0, 1), so the search runs along x1 alone,
    // where F is as straight as on the plane of the first case.
    const SolveOutput r = run({"--quiet", text});
    EXPECT_EQ(r.status, 1) << text;
    EXPECT_NE(r.out.find("ended: no step"), std::string::npos) << r.out;
  }
}

TEST_F(SolveRun, NonFiniteStepIsRefinedInDouble) {
  // The float descent overflows; in double the minimum x0 = -1.5e68 is plain.
  const SolveOutput r = run({"--quiet", "1e-30*x0^2 + 3e38*x0"});
  // The minimum is at -3e38 / (2 * 1e-30) = -1.5e68, while the largest float is about 3.4e38. No
  // float can hold the point, but a double can, so the run still counts as one that reached a
  // minimum.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("ended: non-finite step"), std::string::npos) << r.out;
}

TEST_F(SolveRun, MinimiserWithoutWorkMemoryEndsWithStatusOne) {
  // The first allocation is refused, so the descent ends before it has written anything but its
  // message. The trace is compared whole to show that, and the summary still has to follow it.
  fail_allocation(1);
  const SolveOutput r = run({"--encoding=cp1251", kBuiltinExpression});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.trace, "\n\t no memory for q, h, g, f, e, d, c or b in opt_dfp\n");
  EXPECT_NE(r.out.find("ended: no work memory"), std::string::npos) << r.out;
}

TEST_F(SolveRun, HighestLayoutsRunToTheirEnd) {
  for (const char* text : {"(x0+x1+x2-3)^6 + x0^2 + x1^2 + x2^2", "(x0-1)^6 + (x1+1)^6 + x0*x1",
                           "x0^4 + x1^4 + x2^4 - x0*x1*x2"}) {
    // The three texts fill large layouts: 84 coefficients for 3 variables of degree 6, 28 for 2
    // variables of degree 6 and 35 for 3 variables of degree 4. In each the highest powers
    // outweigh the rest far out, so a minimum exists.
    const SolveOutput r = run({"--quiet", text});
    EXPECT_EQ(r.err, "") << text;
    EXPECT_NE(r.out.find("ended: "), std::string::npos) << text;
    EXPECT_EQ(r.status, 0) << text << ": bounded below, with a minimum";
    // The status and the summary's result line both come from the one ending policy.
    EXPECT_NE(r.out.find("result: minimum reached"), std::string::npos) << text;
  }
}

TEST_F(SolveRun, HelpAndVersion) {
  SolveOutput r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  // Help goes to standard output with status 0, since it was asked for. The text is compared with
  // solve_usage and not spelled out, so editing the usage does not break this test.
  EXPECT_EQ(r.out, solve_usage());
  r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("dfp-solve ", 0), 0u);
  EXPECT_EQ(r.trace, "");
}

// ---------------------------------------------------------------------------
// Start, step bound, maximising, files and standard input.

constexpr const char* kTruncatedBeale = "(1.5 - x0 + x0*x1)^2 + (2.25 - x0 + x0*x1^2)^2";

TEST_F(SolveRun, StartAtTheMinimumTakesNoStep) {
  // (3, 0.5) zeroes both squares, so F and its gradient vanish there exactly.
  const SolveOutput r = run({"-q", "-e", "1e-6", "-s", "3 0.5", kTruncatedBeale});
  // At x0 = 3, x1 = 0.5 the brackets are 1.5 - 3 + 1.5 and 2.25 - 3 + 0.75. All of these are exact
  // in binary, so the zero is exact in float too and the run can stop before its first step even
  // at an eps of 1e-6.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    point: x0 = 3, x1 = 0.5\n    F:     0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  steps: 0\n"), std::string::npos) << r.out;
}

TEST_F(SolveRun, MaxStepsIsTheStepBoundTheRunStopsAt) {
  // One unit a step (see PassBoundEndsWithStatusOne): the bound given is the bound met.
  // The descent stops there; the refinement in double goes on to the minimum
  // x0 = -5e29 (any x1), so the run still ends at a minimum.
  SolveOutput r = run({"-q", "--eps", "0.001", "--max-steps", "17", "1e-30*x0^2 + x0"});
  EXPECT_EQ(r.status, 0);
  // The same number must appear twice: as the steps taken and as the bound named in the ending. A
  // summary that printed the default of 200 would be caught by the second.
  EXPECT_NE(r.out.find("    steps: 17\n    ended: pass bound (17 steps"), std::string::npos) << r.out;
  // Beale truncated, from the origin at eps 1e-6, needs more than the 200 steps
  // of the default bound to reach (3, 0.5).
  r = run({"-q", "-e", "1e-6", "--max-steps", "2000", kTruncatedBeale});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<double> x = summary_point(r.out);
  ASSERT_EQ(x.size(), 2u);
  EXPECT_NEAR(x[0], 3, 1e-3);
  EXPECT_NEAR(x[1], 0.5, 1e-3);
}

TEST_F(SolveRun, StartMustHaveOneNumberForEachVariable) {
  const SolveOutput r = run({"-s", "1 2 3", "x0^2 + x1^2"});
  // The option by itself is well formed, as 2 or 3 numbers are accepted. The count can be judged
  // once the polynomial has been read, so this error comes from the run and is not in
  // option_errors.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dfp-solve: --start: the start has 3 numbers, but the polynomial has 2 variables\n");
}

TEST_F(SolveRun, MaximiseRunsMinusFAndReportsFWithItsOwnSign) {
  // -G has the same float vector as G negated exactly, so maximising -G walks
  // G's path: the same points, F of the opposite sign.
  const char* g = "(x0-1)^2 + 2*(x1+2)^2 + x0*x1 - 3";
  const char* minus_g = "-(x0-1)^2 - 2*(x1+2)^2 - x0*x1 + 3";
  // JSON is used for the comparison because its numbers read back to the exact values; the summary
  // rounds for the eye.
  const SolveOutput low = run({"-q", "--format=json", g});
  const SolveOutput high = run({"-q", "--maximise", "--format=json", minus_g});
  ASSERT_EQ(low.status, 0) << low.err;
  ASSERT_EQ(high.status, 0) << high.err;
  const auto l = nlohmann::json::parse(low.out), h = nlohmann::json::parse(high.out);
  // Equal without a tolerance: both runs minimise the same float coefficients, so each operation
  // is the same. Only the reported F and gradient change sign.
  EXPECT_EQ(h["x"], l["x"]);
  EXPECT_EQ(h["f"].get<double>(), -l["f"].get<double>());
  EXPECT_EQ(h["gradient"][0].get<double>(), -l["gradient"][0].get<double>());
  EXPECT_TRUE(h["maximise"].get<bool>());
  EXPECT_EQ(h["steps"], l["steps"]);
  const SolveOutput text = run({"-q", "--maximise", minus_g});
  EXPECT_NE(text.out.find("maximised: the run minimised -F"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("result: maximum reached"), std::string::npos) << text.out;
}

TEST_F(SolveRun, AStepOfLengthZeroIsNoStep) {
  // A plane: the one pass finds no step, and the point never moves.
  const SolveOutput r = run({"-q", "x0 + x1"});
  EXPECT_NE(r.out.find("    steps: 0\n    ended: no step"), std::string::npos) << r.out;
}

TEST_F(SolveRun, PolynomialFromAFileStandardInputOrAtFile) {
  const std::string text = "(x0-1)^2 +\n  (x1+2)^2\n";
  // mkstemp writes the chosen name over the six X, so the path must be a modifiable array and not
  // a pointer to a literal.
  char path[] = "/tmp/dfp_solve_poly_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  // The same text given as an argument is the reference. It holds a line break and indentation, so
  // the parser has to treat these as blanks however the text arrives.
  const SolveOutput direct = run({"-q", text});
  ASSERT_EQ(direct.status, 0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-q", "-f", path}, {"-q", "--file=" + std::string(path)}, {"-q", "@" + std::string(path)}}) {
    const SolveOutput r = run(args);
    EXPECT_EQ(r.status, 0) << args[1] << r.err;
    EXPECT_EQ(r.out, direct.out) << args[1];
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{"-q", "-"}, {"-q", "-f", "-"}}) {
    const SolveOutput r = run(args, text);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, direct.out);
  }
  // An error in a file points into the file's text.
  const SolveOutput bad = run({"-q", "-"}, "x0 +\n y");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "dfp-solve: polynomial, column 7: unknown variable 'y' (the variables are x0, x1 and x2)\n"
                     "  x0 +  y\n"
                     "        ^\n");
  unlink(path);
}

TEST_F(SolveRun, InputFilesThatCannotBeUsed) {
  SolveOutput r = run({"-f", "/nonexistent/dfp/poly"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dfp-solve: polynomial '/nonexistent/dfp/poly': cannot open: No such file or directory\n");
  // Two lengths around the limit: one byte more is refused before anything is parsed, and a text
  // of the full length, with the polynomial in its last four bytes, is read and solved. The blanks
  // are padding that would be valid input if it were shorter.
  r = run({"-"}, std::string(kSolveMaxText + 1, ' '));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dfp-solve: polynomial on standard input: longer than 16384 bytes\n");
  r = run({"-q", "-"}, std::string(kSolveMaxText - 4, ' ') + "x0^2");  // the limit itself is read
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"--batch", "/nonexistent/dfp/lines"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dfp-solve: --batch '/nonexistent/dfp/lines': cannot open: No such file or directory\n");
}

TEST_F(SolveRun, OutputThatCannotBeWrittenEndsWithStatusThree) {
  // The rows stand for the four ways of output: trace with summary, JSON, help and a batch. The
  // input written below is there for the batch; the others take their text from the command line.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"x0^2 - x0"}, {"--format", "json", "x0^2"}, {"--help"}, {"--batch", "-"}}) {
    std::vector<std::string> all = args;
    all.insert(all.begin(), "dfp-solve");
    std::vector<const char*> argv;
    for (const auto& a : all) argv.push_back(a.c_str());
    std::FILE* in = std::tmpfile();
    std::fputs("x0^2 + x1^2\n", in);
    std::rewind(in);
    // Writes to /dev/full fail with "no space left on device". As stdio buffers them, the failure
    // may come to light only when the stream is flushed, so a run that looked just at the results
    // of its prints could miss it.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::FILE* err = std::tmpfile();
    test::TraceCapture capture;
    EXPECT_EQ(run_solve(static_cast<int>(argv.size()), argv.data(), in, full, err), 3) << args[0];
    std::fclose(full);
    std::fclose(in);
    // contents also closes err, which is why it alone is not closed above.
    EXPECT_NE(contents(err).find("dfp-solve: cannot write the output: "), std::string::npos) << args[0];
  }
}

// ---------------------------------------------------------------------------
// JSON.

// The run of the same problem through the run API alone, for comparison.
RunResult direct_run(const std::string& text, std::array<float, 3> start = {}, float eps = 0.05f) {
  const Problem problem = problem_of_text(text);  // the expression's own doubles, as dfp-solve runs it
  RunOptions options;
  options.start = start;
  options.eps = eps;
  // dfp-solve watches every run (it counts the moves), which keeps the
  // float line search; an unwatched run may differ in the last bits.
  options.observer = [](const StepReport&) {};
  // Takes the library's path without the command line, so the test can compare each JSON field
  // with the struct it should come from.
  return minimise(problem, options);
}

TEST_F(SolveRun, JsonHoldsTheInputTheRunAndReadsBackExactly) {
  const std::string text = "(x0-1.1)^2 + 10*(x1-x0^2)^2 + x0/3";
  const SolveOutput r = run({"--format", "json", "-e", "0.01", "-s", "0.1 -0.7", text});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.trace, "");  // JSON carries no trace
  const auto j = nlohmann::json::parse(r.out);
  const RunResult d = direct_run(text, {0.1f, -0.7f}, 0.01f);

  // The input as understood: the float vector of the expansion.
  const Problem p = problem_of_text(text);
  EXPECT_EQ(j["input"]["expression"], text);
  EXPECT_EQ(j["input"]["vars"], 2);
  EXPECT_EQ(j["input"]["degree"], 4);
  ASSERT_EQ(j["input"]["coefficients"].size(), static_cast<std::size_t>(layout_length(4, 2)));
  for (int i = 0; i < layout_length(4, 2); ++i) {
    // A float is written with just the digits that identify it. Read as a double it is a slightly
    // different number, and the cast back to float restores the original, so equality is exact.
    // The same cast is used for x, the gradient and F below.
    EXPECT_EQ(static_cast<float>(j["input"]["coefficients"][i].get<double>()), p.coef[i]) << i;
  }
  // Every float reads back to itself; eps and the start in their shortest form.
  EXPECT_EQ(j["eps"].get<double>(), 0.01);
  EXPECT_NE(r.out.find("\"eps\": 0.01,"), std::string::npos);
  EXPECT_EQ(j["start"], nlohmann::json::parse("[0.1, -0.7]"));
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(static_cast<float>(j["x"][k].get<double>()), d.x[k]) << k;
    EXPECT_EQ(static_cast<float>(j["gradient"][k].get<double>()), d.g[k]) << k;
  }
  EXPECT_EQ(static_cast<float>(j["f"].get<double>()), d.f);
  EXPECT_EQ(j["ending"], ending_name(d.ending));
  EXPECT_EQ(j["reached"].get<bool>(), reached_minimum(d));
  // The count the library calls steps is written as "passes"; "steps" in the JSON is the number of
  // moves, which can be lower.
  EXPECT_EQ(j["passes"].get<long>(), d.steps);
  EXPECT_EQ(j["restarts"].get<long>(), d.restarts);
  EXPECT_EQ(j["evaluations"]["f"].get<long>(), d.evaluations.f);
  EXPECT_EQ(j["evaluations"]["gradient"].get<long>(), d.evaluations.gradient);
  EXPECT_EQ(j["evaluations"]["line_search"].get<long>(), d.evaluations.line_search);
  EXPECT_EQ(j["evaluations"]["root_finder"].get<long>(), d.evaluations.root_finder);
  EXPECT_EQ(j["max_steps"], 200);
  EXPECT_FALSE(j.contains("path"));
  // The certified point, when the run has one, with every field.
  EXPECT_EQ(j["certified"].get<bool>(), d.certified);
  if (j["certified"].get<bool>()) {
    EXPECT_EQ(j["kind"], point_kind_name(d.kind));
    // The refined values are doubles from the start, so they are compared without a cast. The
    // fields for the kind and the refined point exist just in certified runs, and the other branch
    // checks that they are absent rather than null.
    EXPECT_EQ(j["refined"]["x"][0].get<double>(), d.refined_x[0]);
    EXPECT_EQ(j["refined"]["f"].get<double>(), d.refined_f);
    EXPECT_EQ(j["refined"]["gradient_norm"].get<double>(), d.refined_gradient_norm);
    EXPECT_EQ(j["eigenvalues"][0].get<double>(), d.eigenvalues[0]);
    EXPECT_EQ(j["continuations"].get<int>(), d.continuations);
    EXPECT_EQ(j["unbounded"].get<bool>(), d.unbounded);
  } else {
    EXPECT_FALSE(j.contains("kind"));
    EXPECT_FALSE(j.contains("refined"));
  }
}

// Cases the JSON must tell apart: a pass that moves nothing is a pass but no
// step; with --maximise the eigenvalues are the user's F's, ascending.
TEST_F(SolveRun, JsonStepsPassesAndTheEigenvaluesOfTheUsersF) {
  // A plane: the first pass finds no stationary point along -g and moves nothing.
  auto j = nlohmann::json::parse(run({"--format", "json", "x0 + x1"}).out);
  EXPECT_EQ(j["steps"], 0);
  EXPECT_EQ(j["passes"], 1);
  // F = 3 - x0^2 - 2 x1^2 has the Hessian diag(-2, -4).
  j = nlohmann::json::parse(run({"--format", "json", "--maximise", "3 - x0^2 - 2*x1^2"}).out);
  EXPECT_EQ(j["kind"], "strict maximum");
  ASSERT_EQ(j["eigenvalues"].size(), 2u);
  // The run minimises -F = -3 + x0^2 + 2*x1^2 with eigenvalues 2 and 4. Turned back they are -2
  // and -4, and ascending order puts -4 first, so a sign change without a reversal would fail.
  EXPECT_NEAR(j["eigenvalues"][0].get<double>(), -4, 1e-12);
  EXPECT_NEAR(j["eigenvalues"][1].get<double>(), -2, 1e-12);
}

// One vocabulary and one number style in a single run, a batch line and
// --global: "kind" names a point's kind, "vars" and "degree" the shape, an
// integral value has no ".0".
TEST_F(SolveRun, JsonVocabularyIsOneForSingleRunsBatchesAndTheGlobalSearch) {
  const std::string text = "(x0-3)^2 + (x1-2)^2";
  const SolveOutput single = run({"--format", "json", text});
  const SolveOutput batch = run({"--batch", "-"}, text + "\n");
  const SolveOutput global = run({"--global", "--format", "json", text});
  ASSERT_EQ(global.status, 0) << global.err;
  // The raw texts are searched, because after parsing 3 and 3.0 compare equal and the style of a
  // number is lost. The three patterns look for a ".0" before a comma, at the end of a line and
  // before a closing bracket.
  for (const std::string* out : {&single.out, &batch.out, &global.out}) {
    EXPECT_NE(out->find("\"kind\":"), std::string::npos) << *out;
    EXPECT_EQ(out->find("classification"), std::string::npos) << *out;
    EXPECT_EQ(out->find("\"variables\""), std::string::npos) << *out;
    EXPECT_EQ(out->find(".0,"), std::string::npos) << *out;
    EXPECT_EQ(out->find(".0\n"), std::string::npos) << *out;
    EXPECT_EQ(out->find(".0]"), std::string::npos) << *out;
  }
  const auto s = nlohmann::json::parse(single.out), g = nlohmann::json::parse(global.out);
  EXPECT_EQ(s["input"]["vars"], g["vars"]);
  EXPECT_EQ(s["input"]["degree"], g["degree"]);
  EXPECT_EQ(s["kind"], g["minima"][0]["kind"]);
  EXPECT_NE(global.out.find("\"x\": [\n        3,\n        2\n      ]"), std::string::npos) << global.out;
  // Every start is counted once among the runs' endings.
  const auto& runs = g["runs"];
  long total = 0;
  for (const char* field : {"minimum", "elsewhere", "uncertified", "unbounded", "not_run"}) {
    ASSERT_TRUE(runs.contains(field)) << field;
    total += runs[field].get<long>();
  }
  // Five fields and no more: with a sixth, the sum above could leave out some runs and the
  // equality with the number of starts would prove nothing.
  EXPECT_EQ(runs.size(), 5u);
  EXPECT_EQ(total, g["starts"].get<long>());
  EXPECT_EQ(runs["minimum"], g["starts"]);  // a convex quadratic: every start ends at its minimum
}

TEST_F(SolveRun, JsonPathStartsAtTheStartAndEndsAtThePoint) {
  const std::string text = "(x0-1)^2 + 10*(x1-x0^2)^2";
  const SolveOutput r = run({"--format", "json", "--path", "-s", "-1.2 1", text});
  const auto j = nlohmann::json::parse(r.out);
  const auto& path = j["path"];
  ASSERT_GE(path.size(), 2u);
  EXPECT_EQ(path.size(), j["steps"].get<std::size_t>() + 1);  // every pass of this run moves
  // The start appears as -1.2, the way it was typed, although it is held as a float. The number
  // 1.0 here matches a 1 in the output, as numbers are compared by value.
  EXPECT_EQ(path[0]["x"], nlohmann::json::parse("[-1.2, 1.0]"));
  // F at (-1.2, 1): 2.2^2 + 10 * 0.44^2 = 4.84 + 1.936.
  EXPECT_NEAR(path[0]["f"].get<double>(), 6.776, 1e-5);
  // The last point and its F must be the very values of the result, so the path may neither miss
  // the final step nor record it before it is complete.
  EXPECT_EQ(path.back()["x"], j["x"]);
  EXPECT_EQ(path.back()["f"], j["f"]);
  for (std::size_t k = 1; k < path.size(); ++k) {  // an exact line search never goes up
    // The allowance has a relative part for rounding in large values and an absolute one for F
    // near 0, where a relative part alone would vanish.
    EXPECT_LE(path[k]["f"].get<double>(), path[k - 1]["f"].get<double>() * (1 + 1e-6) + 1e-6) << k;
  }
}

TEST_F(SolveRun, PathKeepsAtMostItsLimitAndCountsTheRest) {
  // One unit a step for kSolveMaxPath + 5 steps: the start and every step make
  // kSolveMaxPath + 6 points, of which the first kSolveMaxPath are kept.
  const std::string steps = std::to_string(kSolveMaxPath + 5);
  // eps is 1e-9 so that the progress test does not end the run early: the relative change falls
  // like 1/k and would pass the default 0.05 after some twenty steps.
  const SolveOutput r = run({"--format=json", "--path", "-e", "1e-9", "--max-steps", steps, "1e-30*x0^2 + x0"});
  EXPECT_EQ(r.status, 0) << "refined in double to the minimum x0 = -5e29";
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["steps"].get<long>(), kSolveMaxPath + 5);
  EXPECT_EQ(j["path"].size(), static_cast<std::size_t>(kSolveMaxPath));
  // The steps make kSolveMaxPath + 5 points and the start one more, so 6 do not fit. The first
  // ones are the ones kept, which the two checks below rely on.
  EXPECT_EQ(j["path_dropped"].get<long>(), 6);
  EXPECT_EQ(j["path"][0]["x"][0].get<double>(), 0);
  EXPECT_EQ(j["path"][1]["x"][0].get<double>(), -1);  // the first step, one unit down the slope
}

TEST_F(SolveRun, NonFiniteValuesAreJsonNull) {
  // The float descent overflows; in double the minimum x0 = -1.5e68 is found.
  const SolveOutput r = run({"--format=json", "1e-30*x0^2 + 3e38*x0"});
  EXPECT_EQ(r.status, 0);
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["ending"], ending_name(DfpEnding::non_finite)) << r.out;
  // JSON has no way to write an infinity or a NaN. Which of the values overflow depends on the
  // descent, so the test asks for a null in at least one place instead of naming it.
  bool any_null = j["f"].is_null();
  for (const auto& v : j["x"]) any_null = any_null || v.is_null();
  for (const auto& v : j["gradient"]) any_null = any_null || v.is_null();
  EXPECT_TRUE(any_null) << r.out;
}

TEST(FormatProgress, DoneTotalRateAndTimeLeft) {
  // 50 lines in 2 s are 25 a second, and the 150 that remain take 150 / 25 = 6 s. A total of -1
  // means it is not known, so the total and the time left are dropped. With 0 s gone there is no
  // rate to divide by, and zeros are printed. The carriage return lets each report overwrite the
  // last.
  EXPECT_EQ(format_progress(50, 200, 2.0), "\rdfp-solve: 50/200 lines, 25 lines/s, 6 s left ");
  EXPECT_EQ(format_progress(50, -1, 2.0), "\rdfp-solve: 50 lines, 25 lines/s ");
  EXPECT_EQ(format_progress(0, 10, 0.0), "\rdfp-solve: 0/10 lines, 0 lines/s, 0 s left ");
}

// Good command lines: the exit status and a piece of the output it must hold.
TEST_F(SolveRun, GoodCommandLinesAndTheirExitStatus) {
  // Each row names a command line, its status and a text that only the right behaviour gives. For
  // the coefficient row, 1, -2, 0, 1, 0, 1 is 1 - 2*x0 + x0^2 + x1^2 = (x0-1)^2 + x1^2, hence x0 =
  // 1 and x1 = 0.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string shows;
  } kCases[] = {
      {{"-q", "(x0-1)^2 + (x1+2)^2"}, 0, "result: minimum reached"},
      {{"--quiet", "--eps=0.5", "x0^2 + x1^2 - x0"}, 0, "eps = 0.5"},
      {{"-qe0.5", "x0^2 + x1^2 - x0"}, 0, "eps = 0.5"},
      {{"-q", "--", "-x0 + x0^2"}, 0, "x0 = 0.5"},        // F = x0^2 - x0: minimum at 0.5
      {{"-q", "-x0 + x0^2"}, 0, "x0 = 0.5"},              // no option: the polynomial
      {{"-q", "x0 + x1"}, 1, "ended: no step"},            // a plane: no minimum
      {{"-q", "--maximise", "x0 + x1^2"}, 1, "ended: no step"},
      // A strict local minimum at the origin, but x0^3 falls without bound
      // along (-1, 0): no minimum of F, exit 1; maximised, the same mirrored.
      {{"-q", "x0^2+x1^2+x0^3"}, 1,
       "    kind:  strict minimum\n    Hessian eigenvalues: 2, 2\n    continuations: 0\n"
       "    unbounded: F falls without bound heading out towards d0 = -1, d1 = 0 (along a line, or a curve with that far "
       "direction)\n"
       "  result: no minimum reached (F falls without bound heading out towards d: the refined point is a strict minimum only "
       "locally)\n"},
      {{"-q", "--maximise", "-x0^2-x1^2-x0^3"}, 1,
       "    kind:  strict maximum\n    Hessian eigenvalues: -2, -2\n    continuations: 0\n"
       "    unbounded: F rises without bound heading out towards d0 = -1, d1 = 0 (along a line, or a curve with that far "
       "direction)\n"
       "  result: no maximum reached (F rises without bound heading out towards d: the refined point is a strict maximum only "
       "locally)\n"},
      {{"-q", "--degree", "6", "x0^2 + x1^2"}, 0, "result: minimum reached"},
      {{"-q", "--no-certify", "x0^2 + x1^2 - x0"}, 0,
       "  refinement in double: none (--no-certify)\n  result: minimum reached (by the DFP iteration's own test; "
       "not certified)\n"},
      // One step, then the refinement in double reaches the minimum (1, 1).
      {{"-q", "--max-steps", "1", "-s", "-1.2 1", "(x0-1)^2 + 10*(x1-x0^2)^2"}, 0, "pass bound (1 steps"},
      {{"-q", "--degree", "1", "--vars=3", "x0 + 2"}, 1, "steps: 0"},
      {{"-q", "--coef", "1, -2, 0, 1, 0, 1", "--vars", "2", "--degree", "2"}, 0, "x0 = 1, x1 = 0"},
      {{"--format", "json", "x0^2 - 2*x0 + x1^2"}, 0, "\"reached\": true"},
      {{"--format", "json", "x0 + x1"}, 1, "\"reached\": false"},
      {{"--help", "--bogus"}, 0, "Usage: dfp-solve"},
      {{"--version", "--frobnicate"}, 0, "dfp-solve "},
  };
  for (const auto& c : kCases) {
    const SolveOutput r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    // Nothing may go to standard error even where the status is 1: a polynomial without a minimum
    // is an answer, not a mistake in the input.
    EXPECT_EQ(r.err, "") << c.args.back();
    // run may have split the output, so both parts are joined again before the search.
    EXPECT_NE((r.trace + r.out).find(c.shows), std::string::npos) << c.args.back() << ":\n" << r.out;
  }
}

// Every kind of bad input: the message on standard error, status 2, nothing
// minimised and nothing on standard output.
TEST_F(SolveRun, BadExpressionsExitTwoWithTheMessageAndTheCaret) {
  for (const auto& c : bad_expressions()) {
    if (c.text.find('\0') != std::string::npos) continue;  // cannot be an argument
    if (c.text == "-") continue;                            // the argument for standard input
    // The "--" keeps expressions that begin with a minus from being taken for options, so the
    // parser of polynomials is what refuses them.
    const SolveOutput r = run({"--", c.text});
    EXPECT_EQ(r.status, 2) << c.text;
    EXPECT_EQ(r.out, "") << c.text;
    EXPECT_EQ(r.trace, "") << c.text;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Both sides are truth values: the caret must be there if the error has a position, and must
    // not be there if it has none.
    EXPECT_EQ(r.err.find("^\n") != std::string::npos, c.position >= 0) << r.err;
  }
}

TEST_F(SolveRun, BadInputMessagesAsPrinted) {
  SolveOutput r = run({"x0 + y"});
  EXPECT_EQ(r.err,
            "dfp-solve: polynomial, column 6: unknown variable 'y' (the variables are x0, x1 and x2)\n"
            "  x0 + y\n"
            "       ^\n");
  // This error needs both the option and the text: x2 is a valid name that the declared count
  // rules out. It is at offset 7, which gives column 8.
  r = run({"--vars", "2", "x0^2 + x2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "dfp-solve: polynomial, column 8: x2 occurs, but the number of variables is 2 (x0 and x1)\n"
            "  x0^2 + x2\n"
            "         ^\n");
  // A degree that is too high belongs to the whole expression and not to one character, so there
  // is no column and no caret here.
  r = run({"--degree", "3", "x0^4"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dfp-solve: polynomial: the declared degree 3 is below the degree 4 of the polynomial\n");
  r = run({"--coef", "1 2 3 4 5", "--vars", "2", "--degree", "2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dfp-solve: --coef: the list has 5 coefficients; 2 variables of degree 2 need 6\n");
  r = run({"--coef", "1 2 x 4 5 6", "--vars", "2", "--degree", "2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dfp-solve: --coef, column 5: coefficient 2 is not a number\n  1 2 x 4 5 6\n      ^\n");
  // 1e39 is an ordinary double but larger than the greatest float, about 3.4e38. The check comes
  // after the expansion, so the message names the monomial and its value instead of a place in the
  // text.
  r = run({"1e39*x0^2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "dfp-solve: polynomial: the coefficient of x0^2 is 1e+39 after expansion, beyond the range of a "
            "float\n");
  EXPECT_EQ(r.out, "");
}

std::string file_text(const std::string& path) {
  // Binary mode keeps the bytes as they are, and the empty braces make the end-of-stream iterator.
  // A file that cannot be opened gives an empty string, which the checks on the content then
  // report.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// --global: every minimum, as text or JSON, with its exit status.
TEST_F(SolveRun, GlobalFindsEveryMinimumOfHimmelblau) {
  // The four minima of the literature: (3, 2), (-2.805118, 3.131312),
  // (-3.779310, -3.283186), (3.584428, -1.848127), all with F = 0.
  const SolveOutput r = run({"--global", "--format", "json", "(x0^2+x1-11)^2 + (x0+x1^2-7)^2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  // Four minima found, and below each of the four known ones matched, so no minimum is listed
  // twice and none is missing. ASSERT stops here with the output if the count is off.
  ASSERT_EQ(j["minima"].size(), 4u) << r.out;
  const double known[4][2] = {{3, 2}, {-2.805118, 3.131312}, {-3.779310, -3.283186}, {3.584428, -1.848127}};
  for (const auto& k : known) {
    bool found = false;
    for (const auto& m : j["minima"]) {
      // The order of the minima is left open: each known point is looked for in the whole list.
      // The tolerance of 1e-5 is wider than the six decimals to which the known points are
      // written.
      found = found || (std::fabs(m["x"][0].get<double>() - k[0]) < 1e-5 && std::fabs(m["x"][1].get<double>() - k[1]) < 1e-5);
    }
    EXPECT_TRUE(found) << k[0] << ", " << k[1];
  }
  // A leading form that vanishes somewhere (x0^6 at (0, 1)) proves no ball,
  // but a box per coordinate is: the six-hump camel's six minima without one.
  const std::string camel = "(4 - 2.1*x0^2 + x0^4/3)*x0^2 + x0*x1 + (-4 + 4*x1^2)*x1^2";
  const SolveOutput unboxed = run({"--global", "--format=json", camel});
  ASSERT_EQ(unboxed.status, 0) << unboxed.err;
  EXPECT_EQ(nlohmann::json::parse(unboxed.out)["minima"].size(), 6u);
  // Where neither is proven: exit 2 and a box asked for.
  const SolveOutput unproven = run({"--global", "x0^2*x1^2 + x0^2 + x1^2"});
  EXPECT_EQ(unproven.status, 2);
  EXPECT_NE(unproven.err.find("dfp-solve: --global: "), std::string::npos) << unproven.err;
  EXPECT_NE(unproven.err.find("give a box with --box \"lo0 hi0 lo1 hi1\"\n"), std::string::npos) << unproven.err;
  const SolveOutput boxed = run({"--global", "--format=json", "--box", "-3 3 -2 2", camel});
  ASSERT_EQ(boxed.status, 0) << boxed.err;
  // Six again, the same count as without a box, so the box given here cuts off none of them.
  EXPECT_EQ(nlohmann::json::parse(boxed.out)["minima"].size(), 6u);
  // Unbounded below: exit 1.
  EXPECT_EQ(run({"--global", "x0^3 + x1^2"}).status, 1);
}

// --plot: the picture of the run it solves, or an error that names the file.
TEST_F(SolveRun, PlotDrawsTheRunItSolves) {
  const std::string svg = testing::TempDir() + "/solve_test_plot.svg";
  // A picture left by an earlier run would pass the checks below even if nothing were drawn now.
  std::remove(svg.c_str());
  const std::string text = "(x0^2+x1-11)^2 + (x0+x1^2-7)^2";
  SolveOutput r = run({"-q", "-s", "-1 -1", "--plot", svg, "--box", "-5 1 -5 1", text});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string picture = file_text(svg);
  EXPECT_EQ(picture.rfind("<?xml", 0), 0u);
  EXPECT_NE(picture.find("(x0^2+x1-11)^2"), std::string::npos) << "the title is the polynomial as written";
  EXPECT_NE(picture.find("strict minimum"), std::string::npos);
  // Needs xmllint on the path of the shell. It reads the whole file, prints nothing with --noout
  // and returns 0 only for well-formed XML, which the search for single texts above cannot show.
  EXPECT_EQ(std::system(("xmllint --noout " + svg).c_str()), 0);
  // Three variables cannot take a box of the picture; the count must fit.
  r = run({"-q", "--plot", svg, "--box", "0 1 0 1 0 1", "x0^2 + x1^2 + x2^2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--box applies to the picture of 2 variables"), std::string::npos) << r.err;
  r = run({"-q", "--plot", svg, "--box", "0 1 0 1", "x0^2 + x1^2 + x2^2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--box needs 6 numbers for 3 variables"), std::string::npos) << r.err;
  // A file that cannot be made is a usage error, found before anything is solved or printed.
  r = run({"--plot", "/nonexistent-dir/p.svg", "x0^2 + x1^2"});
  EXPECT_EQ(r.status, 2);
  // The run is not quiet, so an empty output shows that the file was tried before the first line
  // of the trace.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--plot '/nonexistent-dir/p.svg': cannot create a file beside it"), std::string::npos)
      << r.err;
}

TEST_F(SolveRun, BadCommandLinesExitTwo) {
  for (const auto& c : option_errors()) {
    // The same rows as in RejectsBadCommandLines, now through run_solve: a refusal must end with
    // status 2, print nothing on standard output and put one line on standard error, the bare
    // message with the program's name before it.
    const SolveOutput r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "dfp-solve: " + c.message + "\n");
  }
}

// ---------------------------------------------------------------------------
// The programs themselves.

struct ProcessRun {
  // Stays -1 if the temporary files cannot be made, the program cannot be spawned or it is ended
  // by a signal. An exit status lies between 0 and 255, so none of these can be taken for one.
  int status = -1;
  std::string out, err;
};

std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ProcessRun run_program(const std::string& program, const std::vector<std::string>& args) {
  // Files and not pipes: the child can write as much as it likes to both without blocking, and the
  // parent needs no loop that reads them in turn.
  char out_path[] = "/tmp/dfp_solve_test_out_XXXXXX";
  char err_path[] = "/tmp/dfp_solve_test_err_XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  ProcessRun r;
  if (out_fd < 0 || err_fd < 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Recorded here and carried out in the child, so the test's own standard output and error are
  // left alone.
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // posix_spawn wants pointers to non-const char for historical reasons but does not write through
  // them. They point into program and args, which outlive the call, and the list must end with the
  // null pointer added below.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int waited = 0;
  // The order of the conditions matters: waiting makes sense just for a child that was started,
  // and the status word may be decoded after waitpid has filled it. WIFEXITED leaves out a child
  // that was killed, which has no exit status.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0 &&
      waitpid(pid, &waited, 0) == pid && WIFEXITED(waited)) {
    r.status = WEXITSTATUS(waited);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  close(err_fd);
  // Read after the child has ended, so all it wrote is in the files. They are opened anew by name,
  // which starts at the beginning and not at the shared position where the child stopped.
  r.out = file_contents(out_path);
  r.err = file_contents(err_path);
  unlink(out_path);
  unlink(err_path);
  return r;
}

TEST(SolveProgram, BuiltinExpressionPrintsTheProgramsOwnTraceThenTheSummary) {
  const ProcessRun builtin = run_program(DFP_PROGRAM, {});
  const ProcessRun solved = run_program(DFP_SOLVE_PROGRAM, {"--encoding", "cp1251", kBuiltinExpression});
  ASSERT_EQ(builtin.status, 0);
  // An empty reference would make the comparison of the beginnings below true for any output.
  ASSERT_FALSE(builtin.out.empty());
  EXPECT_EQ(solved.status, 0);
  EXPECT_EQ(solved.err, "");
  // Must hold before the lines below: substr throws if it is asked to start past the end, and a
  // strictly longer output leaves room for the summary after the trace.
  ASSERT_GT(solved.out.size(), builtin.out.size());
  EXPECT_EQ(solved.out.substr(0, builtin.out.size()), builtin.out);
  EXPECT_EQ(solved.out.substr(builtin.out.size()).rfind("\nSummary:\n", 0), 0u);
}

TEST(SolveProgram, ExitStatusesOfTheProcess) {
  EXPECT_EQ(run_program(DFP_SOLVE_PROGRAM, {"--quiet", "(x0-1)^2 + (x1+2)^2"}).status, 0);
  // From the origin x0^3 + x1 falls along a straight line, so the run finds no step and the
  // process ends with 1, as UnboundedPolynomialEndsWithStatusOne has it in process.
  EXPECT_EQ(run_program(DFP_SOLVE_PROGRAM, {"--quiet", "x0^3 + x1"}).status, 1);
  const ProcessRun bad = run_program(DFP_SOLVE_PROGRAM, {"(x0 + 1"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  // The error is found at the end of the text, but the caret points at the bracket that was left
  // open, offset 0 and column 1.
  EXPECT_EQ(bad.err, "dfp-solve: polynomial, column 1: this '(' is not closed\n  (x0 + 1\n  ^\n");
  EXPECT_EQ(run_program(DFP_SOLVE_PROGRAM, {}).status, 2);
}

}  // namespace
}  // namespace dfp
