// The page's way into dfp-solve: one call runs the program on an argument
// list and hands back what it wrote, so the page shows the very bytes that
// dfp-solve prints for the same input. Built by emcmake only (web/CMakeLists.txt).
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solve.h"

namespace {

// The picture's file, in the module's own memory file system.
constexpr const char* kPlotFile = "/dfp-picture.svg";
// The most arguments of one call and bytes of all of them together; the
// polynomial alone may take kSolveMaxText.
constexpr std::size_t kMaxArguments = 64;
constexpr std::size_t kMaxRequest = dfp::kSolveMaxText + 4096;

// The page's progress callback (Module.onProgress), when it has one; false stops the search.
EM_JS(int, call_progress, (int done, int total), {
  return (typeof Module.onProgress !== 'function' || Module.onProgress(done, total)) ? 1 : 0;
});

// What a stream opened by open_memstream holds once closed.
struct Captured {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = nullptr;
  Captured() { stream = open_memstream(&data, &size); }
  std::string take() {
    if (stream) std::fclose(stream);
    stream = nullptr;
    std::string text = data ? std::string(data, size) : std::string();
    std::free(data);
    data = nullptr;
    return text;
  }
  ~Captured() { take(); }
};

std::string read_file(const char* name, bool& present) {
  std::string text;
  std::FILE* f = std::fopen(name, "rb");
  present = f != nullptr;
  if (!f) return text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, got);
  std::fclose(f);
  return text;
}

char* to_heap(const nlohmann::json& reply) {
  const std::string text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

nlohmann::json usage_error(const std::string& message) { return {{"exit", 2}, {"out", ""}, {"err", message + "\n"}}; }

// The arguments of a request: a JSON array of strings.
bool arguments_of(const char* request, std::vector<std::string>& arguments, std::string& message) {
  const std::size_t size = request ? std::strlen(request) : 0;
  if (size > kMaxRequest) {
    message = "dfp-web: the request is longer than " + std::to_string(kMaxRequest) + " bytes";
    return false;
  }
  const nlohmann::json list = nlohmann::json::parse(request, request + size, nullptr, false);
  if (!list.is_array() || list.size() > kMaxArguments) {
    message = "dfp-web: the request must be an array of at most " + std::to_string(kMaxArguments) + " strings";
    return false;
  }
  for (const nlohmann::json& item : list) {
    if (!item.is_string()) {
      message = "dfp-web: every argument must be a string";
      return false;
    }
    arguments.push_back(item.get<std::string>());
  }
  return true;
}

// dfp-solve's own run, or its --global with the page's progress callback;
// the input error first, with its position, for the caret under the input.
nlohmann::json run(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"dfp-solve"};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  const int argc = static_cast<int>(argv.size());

  dfp::SolveOptions options;
  std::string message;
  if (!dfp::parse_solve_options(argc, argv.data(), options, message)) return usage_error("dfp-solve: " + message);
  if (options.action != dfp::SolveAction::run || options.has_batch || options.has_file)
    return usage_error("dfp-web: the page takes one polynomial or coefficient list, not --help, --batch or -f");
  // The text itself; "-" and "@FILE" are no polynomials here, and the parser says why.
  const std::string& text = options.has_coefficients ? options.coefficients : options.polynomial;
  dfp::SolveRequest request;
  std::string what;
  const dfp::Status error = dfp::request_of_text(text, options.has_coefficients, options, request, what);
  if (!error) {
    return {{"exit", 2},
            {"out", ""},
            {"err", dfp::format_input_error(what, text, error)},
            {"error", {{"what", what}, {"message", error.message}, {"position", error.position}}}};
  }

  std::remove(kPlotFile);
  Captured out, err;
  if (!out.stream || !err.stream) return usage_error("dfp-web: out of memory for the output");
  int status = 2;
  if (options.global && (options.box_count == 0 || options.box_count == 2 * request.problem.a)) {
    status = dfp::run_global(request, options, out.stream, err.stream,
                             [](int done, int total) { return call_progress(done, total) != 0; });
  } else {
    std::FILE* in = std::fopen("/dev/null", "rb");
    status = dfp::run_solve(argc, argv.data(), in, out.stream, err.stream);
    if (in) std::fclose(in);
  }
  nlohmann::json reply = {{"exit", status}, {"out", out.take()}, {"err", err.take()}};
  bool present = false;
  std::string svg = read_file(kPlotFile, present);
  if (present) reply["svg"] = std::move(svg);
  std::remove(kPlotFile);
  return reply;
}

}  // namespace

// Runs dfp-solve on the arguments (a JSON array of strings, the program's
// name left out) and returns a JSON object: "exit" (the program's status),
// "out" and "err" (what it wrote), "svg" (the picture, when the arguments
// ask for one at /dfp-picture.svg) and, for a bad polynomial, "error" with
// "what", "message" and "position" (a byte offset in the text, -1 for the
// whole). The caller frees the result with free().
extern "C" EMSCRIPTEN_KEEPALIVE char* dfp_web_run(const char* request) {
  std::vector<std::string> arguments;
  std::string message;
  if (!arguments_of(request, arguments, message)) return to_heap(usage_error(message));
  return to_heap(run(arguments));
}
