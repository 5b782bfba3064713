// dfp-solve: a user's polynomial, given as text or as a coefficient list,
// turned into the coefficient vector of the layout and minimised by the run
// API; one problem from the command line or a batch of them, as text or JSON.
//
// The text side (numbers, expressions, coefficient lists, options, error
// messages) touches no work memory and no trace, so a test or a fuzz target
// can call it alone. Its routines say what is wrong with bad input in the one
// error shape (status.h; the option reader and the picture writer in a
// message of their own); none of them can hang, overflow the stack or read
// out of bounds, whatever bytes it is given.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <dfp/driver.h>
#include <dfp/global.h>
#include <dfp/objective.h>
#include <dfp/platform.h>
#include <dfp/polynomial.h>
#include <dfp/status.h>

#include "objective/expression.h"

namespace dfp {

// ---------------------------------------------------------------------------
// Limits that keep every input cheap. The usage text and the README state them;
// those of an expression are the polynomial type's (polynomial.h).

constexpr std::size_t kSolveMaxText = kMaxExpressionBytes;  // bytes of an expression, a coefficient list or an input file
constexpr std::size_t kBatchMaxLine = 65536;  // bytes of one batch line, its newline excluded
constexpr long kBatchMaxLines = 100000000L;   // lines of one batch
constexpr std::size_t kBatchWindowLines = 16384;      // lines of a batch read and not yet written
constexpr std::size_t kBatchWindowBytes = 32u << 20;  // their bytes and their answers' before no more are read
constexpr int kBatchMaxNesting = 4;           // brackets and braces open at one time in a JSON line
constexpr std::size_t kFastJsonLine = 4096;   // bytes of a JSON line the fast reader takes
constexpr long kSolveMaxPath = 100000L;       // points of a path kept; the rest are counted only
constexpr long kGlobalMaxStarts = 100000L;     // starts of --global
constexpr long kBatchMaxPath = 1000L;         // the same for each line of a batch, whose lines are held together
constexpr float kDefaultEps = 0.05f;          // the tolerance of a solve that gives none

// ---------------------------------------------------------------------------
// Numbers (read_number and shown: objective/expression.h)

// A list of numbers with optional signs, separated by blanks or by one comma
// (with blanks around it), as --start and --coef take them. An empty field
// ("1,,2", a leading or a trailing comma) is an error.
// requires: nothing; at most max_count numbers are kept, more is an error.
// returns:  ok with values; a failure naming the entry as noun and its index
//           ("coefficient 2 is not a number"); starts, when given, the byte
//           offset of every entry.
Status read_number_list(std::string_view text, std::string_view noun, std::size_t max_count,
                        std::vector<double>& values, std::vector<std::size_t>* starts = nullptr);

// Room write_shortest may write into: the longest text
// ("-1.7976931348623157e+308", 24 bytes) and scratch past it.
constexpr std::size_t kShortestRoom = 48;

// Writes v exactly as std::to_chars(first, first + kShortestRoom, v) does:
// the fewest digits that read back to v, fixed or scientific whichever is
// shorter ("0.001", "1e-04", "1e+05", "-0").
// requires: v finite; kShortestRoom bytes of room at first (the bytes past
//           the text are overwritten).
// returns:  the end of the text.
char* write_shortest(char* first, float v);
char* write_shortest(char* first, double v);

// True when text is printable ASCII (0x20..0x7E) without '\\', and without
// '"' too when quotes_too: a JSON string's bytes as written, no escape needed.
bool plain_ascii(std::string_view text, bool quotes_too);

// ---------------------------------------------------------------------------
// Problems (an expression's: Polynomial::parse and problem_of)

// The problem of a coefficient list in the layout's order (read_number_list).
// requires: nothing; vars and degree are checked (2 or 3; 1..6).
// returns:  ok; a failure (out left as Problem{}) when vars or degree is
//           missing or out of range, the text is longer than kSolveMaxText,
//           an entry is empty, not a number or not finite as a float, or the
//           count is not layout_length(degree, vars).
Status problem_of_coefficients(std::string_view list, int vars, int degree, Problem& out);

// The problem of coefficient values already read, as problem_of_coefficients
// checks them (Polynomial::from_layout); starts, when given, the byte offset
// of each for the failure's position.
Status problem_of_values(const std::vector<double>& values, int vars, int degree, Problem& out,
                         const std::vector<std::size_t>* starts = nullptr);

// ---------------------------------------------------------------------------
// The command line

enum class SolveEncoding { utf8, cp1251 };
enum class SolveAction { run, help, version };
enum class SolveFormat { text, json };

// The command line of dfp-solve; in a batch, the defaults of every line.
struct SolveOptions {
  SolveAction action = SolveAction::run;
  bool has_polynomial = false;
  std::string polynomial;       // "-" for standard input, "@FILE" for a file
  bool has_file = false;
  std::string file;             // -f FILE: the polynomial's file, "-" for standard input
  bool has_coefficients = false;
  std::string coefficients;
  int vars = 0;    // 0: not given
  int degree = 0;  // 0: not given
  float eps = kDefaultEps;
  int start_count = 0;          // 0: the origin
  std::array<float, 3> start{};
  long max_steps = 0;           // 0: dfp_step_bound(a)
  bool maximise = false;
  bool quiet = false;
  bool path = false;
  bool has_plot = false;
  std::string plot;             // --plot: the picture's file (.svg, or .png)
  bool plot_fill = false;       // --fill: the picture's colour map
  bool global = false;          // --global: every minimum
  long starts = 0;              // --starts: the starts of --global; 0 its default
  bool has_eps = false;         // --eps was given
  int box_count = 0;            // --box: 0, or 2 a numbers (lo, hi for each variable)
  std::array<double, 6> box{};
  SolveEncoding encoding = SolveEncoding::utf8;
  TraceLanguage language = TraceLanguage::russian;  // --lang
  bool certify = true;          // --no-certify clears it
  SolveFormat format = SolveFormat::text;
  bool has_format = false;      // --format was given
  bool has_batch = false;
  std::string batch;            // the batch's file, "-" for standard input
  int jobs = 0;                 // 0: every core
  long first_line = 1;          // the number of the batch's first line
};

// Reads the arguments argv[1..argc-1] of dfp-solve (the usage text lists
// them). "--name value", "--name=value", "-x value", "-xvalue" and grouped
// short flags are options; "--" ends them. An argument that starts with '-'
// but is no option (-x0^2 + 1) is the polynomial. --help (-h) and --version
// win over everything else on the line, errors included.
// returns:  true with options filled; false with message naming the option
//           and the bad value: an unknown option, a missing or bad value, an
//           option given twice, two polynomials, neither or more than one of
//           a polynomial, -f, --coef and --batch, --coef without --vars and
//           --degree, or an option that does not apply to the mode (a single
//           run, --global or --batch; the trace's --encoding and --lang where
//           no trace is printed), refused as "<option> does not apply to
//           <mode>: <what it is for>".
bool parse_solve_options(int argc, const char* const* argv, SolveOptions& options,
                         std::string& message);

// The usage text printed by --help.
std::string solve_usage();

// ---------------------------------------------------------------------------
// One solve

// Everything one run needs, from the command line or from a batch line.
// A batch reuses one request line after line: clear_request (request.cpp)
// resets what a new problem's reading does not write, so a field added here
// is reset there too.
struct SolveRequest {
  bool has_expression = false;
  std::string expression;       // as given; else the problem came from a coefficient list
  Problem problem;              // with the double coefficients (has_exact)
  int start_count = 0;
  std::array<float, 3> start{};
  float eps = kDefaultEps;
  long max_steps = 0;
  bool maximise = false;
  bool certify = true;              // refine and certify in double after the run
  bool path = false;
  bool keep_path = false;           // keep the path for a picture even without path
  long path_limit = kSolveMaxPath;  // points of the path kept
};

// The request of a polynomial text (an expression, or a coefficient list when
// coefficients is true) with the shape, start and tolerances of options.
// returns:  ok; a failure (about text, position in it) and what
//           ("polynomial", "--coef", "--start") naming the faulty input.
Status request_of_text(std::string_view text, bool coefficients, const SolveOptions& options,
                       SolveRequest& request, std::string& what);

// The fields of a batch line's JSON object as read, before any problem is
// built: each "has" says the field was given. values keeps at most
// kMaxLayoutLength numbers of a "coefficients" array; value_count counts them all.
struct LineFields {
  bool has_text = false;          // "expression" or "coefficients" was given
  bool coefficients = false;      // it was "coefficients"
  bool has_values = false;        // ... as an array of numbers (else text)
  std::string text;
  std::vector<double> values;
  std::size_t value_count = 0;
  int vars = 0, degree = 0;       // 0: not given
  int start_count = 0;            // 0: not given
  std::array<float, 3> start{};
  bool has_eps = false;
  float eps = 0;
  long max_steps = 0;             // 0: not given
  bool has_maximise = false, maximise = false;
  bool has_path = false, path = false;
};

// Work memory of the JSON line reader, reused from line to line by one thread.
class LineScratch {
 public:
  LineScratch();
  ~LineScratch();
  LineScratch(const LineScratch&) = delete;
  LineScratch& operator=(const LineScratch&) = delete;
  struct Parts;
  Parts& parts() { return *parts_; }
  // The fields of the line read last, kept so that their room serves the next.
  LineFields& fields();

 private:
  Parts* parts_;
};

// Reads a batch line that holds a JSON object into fields. Short plain lines
// (at most kFastJsonLine bytes, printable ASCII, no escapes) are read in one
// pass when they have the usual shape (keys, numbers, strings, booleans,
// arrays of numbers), else by simdjson; every other line, and every line
// those do not take, by the nlohmann-json reader, whose answer is the same
// wherever they all answer.
// Field errors are checked in the object's order, after the syntax of the
// whole line: a syntax error wins over a bad field.
// requires: nothing; any bytes are accepted (kBatchMaxLine, kBatchMaxNesting).
// returns:  ok; a failure (position in line, or -1) for a line that is no
//           JSON object, brackets nested deeper than kBatchMaxNesting,
//           an unknown or repeated field, or a field of the wrong type or range.
Status read_line_fields(std::string_view line, LineScratch& scratch, LineFields& fields);

// The same read by the nlohmann-json reader alone: the reference of the fast
// reader, for the tests and the fuzz target.
Status read_line_fields_reference(std::string_view line, LineFields& fields);

// The request of a line's fields; the fields not given come from defaults.
// returns: ok; a failure (position -1) naming the field at fault.
Status request_of_fields(const LineFields& fields, const SolveOptions& defaults, SolveRequest& request);

// The request of one batch line: an expression, or a JSON object with the
// fields "expression" or "coefficients" (an array of numbers or a string),
// "vars", "degree", "start", "eps", "max_steps", "maximise", "path", each at
// most once; fields not given come from defaults. The path keeps at most
// kBatchMaxPath points.
// requires: nothing; any bytes are accepted (kBatchMaxLine, kBatchMaxNesting).
// returns:  ok; a failure (position in line, or -1).
Status request_of_line(std::string_view line, const SolveOptions& defaults, LineScratch& scratch,
                       SolveRequest& request);
Status request_of_line(std::string_view line, const SolveOptions& defaults, SolveRequest& request);

// A point of a run's path and F there, with the sign of the user's F.
struct PathPoint {
  std::array<float, 3> x{};
  float f = 0;
  int descent = 0;  // 0 for the first descent, c for the c-th continuation
};

// What a solve did. result is the minimiser's own (for --maximise, of -F);
// the formatters give F, the gradient and the eigenvalues the user's sign.
struct SolveOutcome {
  RunResult result;
  bool reached = false;          // reached_minimum(result)
  long moves = 0;                // steps that moved the point
  std::vector<PathPoint> path;   // with SolveRequest::path: the start, then every step
  long path_dropped = 0;         // points beyond kSolveMaxPath, not kept
};

// The kind of point as the user's F sees it: with maximise a minimum of -F
// is named a maximum of F ("strict maximum") and a maximum a minimum.
const char* classification_name(PointKind kind, bool maximise);

// The problem the run minimises: the request's, negated for --maximise.
Problem problem_of_request(const SolveRequest& request);

class PlotFile;

// dfp-solve --global on the request: the search, its answer in the format of
// options to out, its picture with --plot; progress, when given, is the
// search's GlobalOptions::progress (the page's progress bar and stop button).
// plot is the picture's file when the caller opened it already (dfp-solve
// does, before anything is solved); when null and options.has_plot it is
// opened here, before the search.
// returns: the exit status (0 a minimum certified and F not shown unbounded,
//          1 none or stopped, 2 a region that could not be had or a picture
//          file that could not be made, 3 the picture could not be written).
int run_global(const SolveRequest& request, const SolveOptions& options, std::FILE* out, std::FILE* err,
               std::function<bool(int done, int total)> progress = {}, PlotFile* plot = nullptr);

// Runs the request, the trace (when sink has a writer) going to sink.
// requires: nothing; safe to call on many threads at once.
SolveOutcome solve_request(const SolveRequest& request, TraceSink sink = {});

// The polynomial as the run sees it, from the problem's doubles, in
// Polynomial's canonical text: the terms from the highest degree down, within
// a degree x0 before x1 before x2, each coefficient in the fewest digits that
// read back to it, a coefficient of 1 left out ("x0^3 + x0^2 + 2*x1 - 0.5");
// "0" for none.
std::string canonical_polynomial(const Problem& problem);

// The summary printed after the trace: the polynomial (canonical_polynomial);
// the DFP iteration's end point, F and gradient in floats, its steps over
// every descent, which test ended it and the work done; the refinement's
// point, F, kind and eigenvalues in double when there is one; and whether a
// minimum (a maximum with --maximise) was reached, saying which part decided.
std::string format_summary(const SolveRequest& request, const SolveOutcome& outcome);

// The JSON of a solve: one object; with line >= 1 it starts with "line".
// Floats are printed in the fewest digits that read back to the same float,
// doubles to the same double; a non-finite value is null.
// pretty: indented over several lines; else one line without a newline.
std::string format_json(const SolveRequest& request, const SolveOutcome& outcome, long line, bool pretty);

// format_json's one-line form appended to out (a batch reuses the string's room).
void format_json_into(std::string& out, const SolveRequest& request, const SolveOutcome& outcome, long line);

// The JSON of a line that could not be read: {"line", "error"[, "column"]}.
std::string format_json_error(long line, std::string_view text, const Status& error);

// ---------------------------------------------------------------------------
// Pictures

// The file of --plot. open() creates a new temporary file beside the target
// (so a bad folder is found before any solving); commit() writes the picture
// into it, syncs it and renames it over the target; a PlotFile destroyed
// without a commit removes its temporary file, and the target is never
// touched unless the whole picture was written. A target ending in ".png"
// (any case) gets the SVG rendered as PNG by Debian's rsvg-convert (package
// librsvg2-bin), run as a child process so that dfp-solve itself stays one
// static program; open() checks that it is on PATH.
class PlotFile {
 public:
  PlotFile() = default;
  PlotFile(const PlotFile&) = delete;
  PlotFile& operator=(const PlotFile&) = delete;
  ~PlotFile();

  // returns: true; false with message when the file cannot be made or a PNG
  //          is asked for and rsvg-convert cannot be found.
  bool open(const std::string& target, std::string& message);
  // requires: open() succeeded. returns: true; false with message (the
  //           target left as it was, the temporary file removed).
  bool commit(std::string_view svg, std::string& message);
  const std::string& target() const { return target_; }

 private:
  bool write_png(std::string_view svg, std::string& message);
  void discard();
  std::string target_, temporary_, converter_;
  int fd_ = -1;
};

// Whether a picture's file name ends in ".png" (any case): then it is a PNG.
bool plot_file_is_png(const std::string& target);

// The program that renders PNG pictures, and how much larger than the SVG's
// own size it draws them.
constexpr const char* kPngConverter = "rsvg-convert";
constexpr int kPngZoom = 2;

// The checks of --box that need the number of variables, done before any
// solving: a box of the picture (a = 2 with --plot) as the picture accepts
// it, and every pair finite with lo < hi.
// returns: true; false with message.
bool check_box_option(const SolveOptions& options, int a, std::string& message);

// The picture of a solve: the level curves of the user's F, the path of every
// descent (continuations as segments of their own), the start, the end and the
// refined point, and the classification; box (lo, hi of each of the 2
// variables) when box_count is 4; a filled colour map with --fill; committed
// to file (SVG, or PNG for a name ending in .png).
// returns: true; false with message when the picture cannot be drawn or the
//          file cannot be written.
bool write_plot(PlotFile& file, const SolveRequest& request, const SolveOutcome& outcome,
                const SolveOptions& options, std::string& message);

// ---------------------------------------------------------------------------
// Batches

// Limits of a batch; a test may lower them.
struct BatchLimits {
  std::size_t max_line = kBatchMaxLine;
  long max_lines = kBatchMaxLines;
  std::size_t window_lines = kBatchWindowLines;  // 1..kBatchWindowLines
  std::size_t window_bytes = kBatchWindowBytes;
};

// Reads a whole batch from in and writes one JSON line for each line to out,
// in the input's order, as they are answered; when progress is given, a
// progress line to it. Lines are solved on options.jobs threads (0: every
// core) from a window of at most limits.window_lines lines that takes no new
// line while limits.window_bytes of lines and answers wait in it. A last line
// without its newline gets an error object, unsolved. When stop (set from a
// signal handler to the signal's number) becomes non-zero, no new line is
// read or handed to a thread, the lines handed out (at most 64 a thread) are
// finished and written, the rest dropped, and err is told how many lines
// were answered.
// requires: nothing; the output does not depend on the number of threads.
// ensures:  out holds only whole lines, each ending in a newline.
// returns: the exit status: 0 every line solved with a minimum reached, 1
//          some not reached, 2 some line unreadable (or the input failed), 3
//          the output could not be written, 128 + the signal on a stop.
int run_batch(std::FILE* in, std::FILE* out, std::FILE* err, std::FILE* progress, const SolveOptions& options,
              const BatchLimits& limits = {}, const std::atomic<int>* stop = nullptr);

// The progress line: "done/total lines, R lines/s, S s left" (no total and no
// time left when total < 0), led by '\r' to overwrite the last one.
std::string format_progress(long done, long total, double seconds);

// ---------------------------------------------------------------------------
// Messages and the trace

// An input error as dfp-solve prints it: "dfp-solve: <what>, column C:
// <message>" and, when the error has a position, the text (or a window of a
// long text) with a caret under the offending character.
std::string format_input_error(std::string_view what, std::string_view text, const Status& error);


// UTF-8 of Windows-1251 bytes, byte by byte (0x98, which the code page leaves
// undefined, becomes U+FFFD).
std::string cp1251_to_utf8(std::string_view bytes);

// The code point of a Windows-1251 byte (U+FFFD for 0x98); the one table.
char16_t cp1251_code_point(unsigned char byte);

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

// The whole program: reads the arguments and the input, builds the problem,
// minimises it from the start with the trace in the chosen encoding (none
// with --quiet, --format json or --batch), then writes the summary or the
// JSON to out. Errors go to err; a batch's progress line too when err is a
// terminal. in is standard input ("-").
// returns:  the exit status: 0 when a minimum (with --maximise a maximum) was
//           reached (reached_minimum) and for --help and --version; 1 when it
//           was not; 2 for a usage or input error (then nothing is minimised
//           and out stays empty); 3 when the output could not be written.
//           A batch: run_batch's status.
int run_solve(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);
int run_solve(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace dfp
