// The program dfp-solve: options, input, problem, minimisation, summary.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "solve.h"

#ifndef DFP_SOLVE_VERSION
#define DFP_SOLVE_VERSION "unknown"
#endif

namespace dfp {

namespace {

void put(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

// The whole of a stream, at most kSolveMaxText bytes; false with message.
bool read_all(std::FILE* stream, std::string& text, std::string& message) {
  text.clear();
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
    text.append(buffer, got);
    if (text.size() > kSolveMaxText) {
      message = "longer than " + std::to_string(kSolveMaxText) + " bytes";
      return false;
    }
  }
  if (std::ferror(stream)) {
    message = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// The stream of a file name, "-" being in; null with message.
std::FILE* open_input(const std::string& name, std::FILE* in, std::string& message) {
  if (name == "-") return in;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) message = std::string("cannot open: ") + std::strerror(errno);
  return f;
}

// The polynomial's text: the argument itself, standard input for "-", a
// file for "@FILE" or -f FILE. False after printing the error.
bool polynomial_text(const SolveOptions& options, std::FILE* in, std::string& text, std::FILE* err) {
  std::string name;
  if (options.has_file) name = options.file;
  else if (options.polynomial == "-") name = "-";
  else if (!options.polynomial.empty() && options.polynomial[0] == '@') name = options.polynomial.substr(1);
  else {
    text = options.polynomial;
    return true;
  }
  std::string message;
  std::FILE* f = open_input(name, in, message);
  const bool read = f && read_all(f, text, message);
  if (f && f != in) std::fclose(f);
  if (!read) {
    put(err, "dfp-solve: polynomial " + (name == "-" ? std::string("on standard input") : shown(name)) + ": " +
                 message + "\n");
    return false;
  }
  return true;
}

// The first stop signal of a batch, for run_batch to see; the program's own,
// as signals are.
std::atomic<int> batch_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void note_stop(int signal) {
  int none = 0;
  batch_stop.compare_exchange_strong(none, signal);
}

// SIGINT, SIGTERM and SIGHUP stop a batch cleanly for as long as it runs;
// later ones are noted no more. SA_RESTART keeps the writes whole.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = note_stop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t k = 0; k < std::size(kSignals); ++k) sigaction(kSignals[k], &action, &saved_[k]);
  }
  ~StopSignals() {
    for (std::size_t k = 0; k < std::size(kSignals); ++k) sigaction(kSignals[k], &saved_[k], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction saved_[3] {};
};

bool flushed(std::FILE* out, std::FILE* err) {
  errno = 0;
  if (std::fflush(out) != 0 || std::ferror(out)) {
    put(err, std::string("dfp-solve: cannot write the output: ") + (errno ? std::strerror(errno) : "write error") +
                 "\n");
    return false;
  }
  return true;
}

}  // namespace

int run_solve(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  SolveOptions options;
  std::string message;
  if (!parse_solve_options(argc, argv, options, message)) {
    put(err, "dfp-solve: " + message + "\n");
    return 2;
  }
  if (options.action != SolveAction::run) {
    put(out, options.action == SolveAction::help ? solve_usage() : "dfp-solve " DFP_SOLVE_VERSION "\n");
    return flushed(out, err) ? 0 : 3;
  }
  if (options.has_batch) {
    std::FILE* batch = open_input(options.batch, in, message);
    if (!batch) {
      put(err, "dfp-solve: --batch " + shown(options.batch) + ": " + message + "\n");
      return 2;
    }
    std::FILE* progress = isatty(fileno(err)) ? err : nullptr;
    int status = 0;
    {
      batch_stop = 0;
      const StopSignals stops;
      status = run_batch(batch, out, err, progress, options, BatchLimits{}, &batch_stop);
    }
    if (batch != in) std::fclose(batch);
    return status;
  }

  std::string text;
  if (options.has_coefficients) text = options.coefficients;
  else if (!polynomial_text(options, in, text, err)) return 2;
  SolveRequest request;
  std::string what;
  if (const Status error = request_of_text(text, options.has_coefficients, options, request, what); !error) {
    put(err, format_input_error(what, text, error));
    return 2;
  }

  // The trace goes to out, in the chosen encoding, or nowhere with --quiet or JSON.
  FileTraceWriter file{out};
  Utf8TraceWriter utf8{&FileTraceWriter::write, &file};
  TraceSink sink{};
  if (!options.quiet && options.format == SolveFormat::text) {
    sink = options.encoding == SolveEncoding::utf8 ? TraceSink{&Utf8TraceWriter::write, &utf8}
                                                   : TraceSink{&FileTraceWriter::write, &file};
    sink.language = options.language;  // English is ASCII: the same bytes in either encoding
  }
  if (options.box_count > 0 && options.box_count != 2 * request.problem.a) {
    put(err, "dfp-solve: --box needs " + std::to_string(2 * request.problem.a) + " numbers for " +
                 std::to_string(request.problem.a) + " variables, not " + std::to_string(options.box_count) + "\n");
    return 2;
  }
  if (options.box_count == 6 && !options.global) {
    put(err, "dfp-solve: --box applies to the picture of 2 variables; 3 are drawn as slices through the refined point\n");
    return 2;
  }
  if (!check_box_option(options, request.problem.a, message)) {
    put(err, "dfp-solve: " + message + "\n");
    return 2;
  }
  // The picture's file is made before any solving, so a bad folder is a usage error.
  PlotFile plot_file;
  if (options.has_plot && !plot_file.open(options.plot, message)) {
    put(err, "dfp-solve: --plot " + shown(options.plot) + ": " + message + "\n");
    return 2;
  }
  if (options.global) {
    const int status = run_global(request, options, out, err, {}, options.has_plot ? &plot_file : nullptr);
    return flushed(out, err) ? status : 3;
  }
  request.keep_path = options.has_plot;
  const SolveOutcome outcome = solve_request(request, sink);
  put(out, options.format == SolveFormat::json ? format_json(request, outcome, -1, true) + "\n"
                                               : format_summary(request, outcome));
  if (!flushed(out, err)) return 3;
  // The summary stands even when the picture cannot be drawn.
  if (options.has_plot && !write_plot(plot_file, request, outcome, options, message)) {
    put(err, "dfp-solve: --plot " + shown(options.plot) + ": " + message + "\n");
    return 3;
  }
  return outcome.reached ? 0 : 1;
}

int run_solve(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  return run_solve(argc, argv, stdin, out, err);
}

}  // namespace dfp
