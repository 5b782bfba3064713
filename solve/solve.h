// dfp-solve: a user's polynomial, given as text or as a coefficient list,
// turned into the coefficient vector of the layout and minimised by opt_dfp.
//
// The text side (numbers, expressions, coefficient lists, options, error
// messages) touches no work memory and no trace, so a test or a fuzz target
// can call it alone. Every routine here returns false with a SolveError on bad
// input; none of them can hang, overflow the stack or read out of bounds,
// whatever bytes it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include <dfp/driver.h>
#include <dfp/objective.h>
#include <dfp/platform.h>

namespace dfp {

// ---------------------------------------------------------------------------
// Limits that keep every input cheap.

constexpr std::size_t kSolveMaxText = 16384;  // bytes of an expression or a coefficient list
constexpr int kSolveMaxNesting = 64;          // parentheses open at one time
constexpr int kSolveMaxExponent = 64;         // largest exponent written after '^'
constexpr int kSolveMonomials = layout_length(kMaxDegree, 3);  // 84: x0, x1, x2 up to degree 6

// What is wrong with an input and where: position is the byte offset in the
// text the message is about (the text's size for its end), -1 for the text as
// a whole.
struct SolveError {
  std::string message;
  std::ptrdiff_t position = -1;
};

// ---------------------------------------------------------------------------
// Numbers

// Reads an unsigned decimal number at text[pos]: digits with an optional
// fraction (at least one digit in all: "12", "1.5", "1.", ".5") and an
// optional exponent ("e-3", "E+12").
// requires: pos <= text.size().
// ensures:  on success pos is just past the number and value holds it.
// returns:  true; false with error (pos unchanged) when no number starts
//           there, when an exponent has no digits, or when the value is not a
//           finite double or rounds to zero from a non-zero mantissa.
bool read_number(std::string_view text, std::size_t& pos, double& value, SolveError& error);

// ---------------------------------------------------------------------------
// Expressions

// A polynomial in x0, x1, x2 of total degree at most 6, coefficients in
// double, at the indices of the three-variable layout (monomial_index(3, ...)).
struct Expansion {
  std::array<double, kSolveMonomials> coef{};
  bool occurs[3] = {false, false, false};  // which of x0, x1, x2 the text names
  std::ptrdiff_t x2_position = -1;         // first x2 in the text, -1 for none
};

// Expands an expression in x0, x1, x2: numbers (read_number), + - * ^, unary
// minus and plus, parentheses, blanks anywhere between tokens. '^' takes a
// non-negative integer of at most kSolveMaxExponent written in digits and
// binds tighter than unary minus (-x0^2 is -(x0^2)); a chain a^b^c must be
// parenthesised. Products and powers of sums are multiplied out in double.
// requires: nothing; any bytes are accepted.
// ensures:  on success out holds the expanded polynomial; every coefficient is
//           finite.
// returns:  true; false with error for an empty text, a text longer than
//           kSolveMaxText, parentheses nested deeper than kSolveMaxNesting,
//           an unknown variable or one beyond x2, a bad number or exponent, a
//           product or power whose degree would exceed 6, coefficients that
//           overflow, unbalanced parentheses or trailing text.
bool expand_polynomial(std::string_view text, Expansion& out, SolveError& error);

// ---------------------------------------------------------------------------
// Problems

// A minimisation problem: the coefficient vector (the first
// layout_length(n, a) entries used, the rest zero), its degree and variables.
struct SolveProblem {
  std::array<float, kSolveMonomials> coef{};
  int n = 0;
  int a = 0;
};

// The problem of an expanded polynomial. vars is 0 (3 when the text names
// x2, else 2), 2 or 3; degree is 0 (the degree of the polynomial, at least 2)
// or 2..6, a declared degree not below the polynomial's. Each coefficient is
// rounded once from double to float; the degree of the polynomial is the
// highest degree with a non-zero float coefficient.
// returns:  true; false with error when x2 occurs and vars is 2, when vars or
//           degree is outside the values above or degree is below the
//           polynomial's, or when a coefficient is not finite as a float or
//           rounds to zero from a non-zero value.
bool problem_of_expansion(const Expansion& expansion, int vars, int degree, SolveProblem& out,
                          SolveError& error);

// The problem of a coefficient list in the layout's order: numbers with an
// optional sign, separated by blanks or commas.
// requires: nothing; vars and degree are checked (2 or 3; 2..6).
// returns:  true; false with error when vars or degree is missing or out of
//           range, the text is longer than kSolveMaxText, an entry is not a
//           number or not finite as a float, or the count is not
//           layout_length(degree, vars).
bool problem_of_coefficients(std::string_view list, int vars, int degree, SolveProblem& out,
                             SolveError& error);

// ---------------------------------------------------------------------------
// The program

enum class SolveEncoding { utf8, cp1251 };
enum class SolveAction { run, help, version };

// The command line of dfp-solve.
struct SolveOptions {
  SolveAction action = SolveAction::run;
  bool has_polynomial = false;
  std::string polynomial;
  bool has_coefficients = false;
  std::string coefficients;
  int vars = 0;    // 0: not given
  int degree = 0;  // 0: not given
  float eps = 0.05f;
  bool quiet = false;
  SolveEncoding encoding = SolveEncoding::utf8;
};

// Reads the arguments argv[1..argc-1] of dfp-solve (the usage text lists
// them). Arguments starting with "--" are options ("--eps 0.1" or
// "--eps=0.1"), "--" ends the options, "-h" is --help; any other argument,
// including one that starts with a single '-', is the polynomial.
// returns:  true with options filled; false with message when an option is
//           unknown, lacks its value or has a bad one (eps not positive and
//           finite as a float, vars not 2 or 3, degree not 2..6, an unknown
//           encoding), when more than one polynomial is given, when neither or
//           both of a polynomial and --coef are given, or when --coef lacks
//           --vars or --degree. --help and --version need nothing else.
bool parse_solve_options(int argc, const char* const* argv, SolveOptions& options,
                         std::string& message);

// The usage text printed by --help.
std::string solve_usage();

// An input error as dfp-solve prints it: "dfp-solve: <what>, column C:
// <message>" and, when the error has a position, the text (or a window of a
// long text) with a caret under the offending character.
std::string format_input_error(std::string_view what, std::string_view text, const SolveError& error);

// The summary printed after the trace: the point x[0..a-1], F there, the
// number of steps and which test ended the run (eps is named by the tests).
std::string format_summary(const float* x, int a, float eps, const RunResult& summary);

// UTF-8 of Windows-1251 bytes, byte by byte (0x98, which the code page leaves
// undefined, becomes U+FFFD).
std::string cp1251_to_utf8(std::string_view bytes);

// A trace writer that transcodes the Windows-1251 trace to UTF-8 and passes it
// on to the writer saved in it (nothing when that is null).
struct Utf8TraceWriter {
  TraceWriter next = nullptr;
  void* next_context = nullptr;
  static void write(void* self, const char* bytes, std::size_t size);
};

// A trace writer that writes the bytes to the FILE saved in it.
struct FileTraceWriter {
  std::FILE* file = nullptr;
  static void write(void* self, const char* bytes, std::size_t size);
};

// The whole program: reads the arguments, builds the problem, minimises it
// from the origin with the trace in the chosen encoding (through the trace
// writer current at the call, or none with --quiet), then writes the summary
// to out. Errors go to err.
// returns:  the exit status: 0 when the run completed (direction or progress
//           test) and for --help and --version, 1 when the minimiser failed,
//           ended at its pass bound or at a non-finite step, or found no
//           stationary point on the descent side (F unbounded below), 2 for a usage
//           or input error (then nothing is minimised and out stays empty).
int run_solve(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace dfp
