// The JSON of a solve and of a line that could not be read.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <string>

#include "solve.h"

namespace dfp {

namespace {

using Json = nlohmann::ordered_json;

// A float as the double of its shortest decimal, so the printed digits are
// the float's own shortest round trip (0.1f is 0.1, not 0.100000001...).
Json json_float(float f) {
  if (!std::isfinite(f)) return nullptr;
  if (f == 0) f = 0;  // a negated zero of --maximise is shown as 0
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, f).ptr;
  double d = 0;
  std::from_chars(text, end, d);
  return d;
}

Json json_double(double d) {
  if (!std::isfinite(d)) return nullptr;
  if (d == 0) d = 0;
  return d;
}

template <typename T>
Json floats(const T* v, int count, double sign = 1.0) {
  Json out = Json::array();
  for (int k = 0; k < count; ++k) out.push_back(json_float(static_cast<float>(sign * v[k])));
  return out;
}

Json doubles(const double* v, int count, double sign = 1.0) {
  Json out = Json::array();
  for (int k = 0; k < count; ++k) out.push_back(json_double(sign * v[k]));
  return out;
}

std::string dumped(const Json& j, bool pretty) {
  return j.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string format_json(const SolveRequest& request, const SolveOutcome& outcome, long line, bool pretty) {
  const RunResult& r = outcome.result;
  const SolveProblem& p = request.problem;
  const int a = p.a;
  const double sign = request.maximise ? -1.0 : 1.0;
  Json j;
  if (line >= 1) j["line"] = line;
  Json input;
  if (request.has_expression) input["expression"] = request.expression;
  input["a"] = a;
  input["n"] = p.n;
  input["coefficients"] = floats(p.coef.data(), layout_length(p.n, a));
  j["input"] = input;
  j["start"] = floats(request.start.data(), a);
  j["eps"] = json_float(request.eps);
  j["max_steps"] = request.max_steps != 0 ? request.max_steps : dfp_step_bound(a);
  j["maximise"] = request.maximise;
  j["ending"] = ending_name(r.ending);
  j["reached"] = outcome.reached;
  j["certified"] = r.certified;
  if (r.certified) j["classification"] = classification_name(r.kind, request.maximise);
  j["x"] = floats(r.x.data(), a);
  j["f"] = json_float(static_cast<float>(sign * r.f));
  j["gradient"] = floats(r.g.data(), a, sign);
  if (r.certified) {
    double eig[kMaxVariables] = {};
    for (int k = 0; k < a; ++k) eig[k] = sign * r.eigenvalues[static_cast<std::size_t>(request.maximise ? a - 1 - k : k)];
    j["refined"] = {{"x", doubles(r.refined_x.data(), a)},
                    {"f", json_double(sign * r.refined_f)},
                    {"gradient_norm", json_double(r.refined_gradient_norm)}};
    j["eigenvalues"] = doubles(eig, a);
    j["unbounded"] = r.unbounded;
    if (r.unbounded) j["direction"] = doubles(r.unbounded_direction.data(), a);
  }
  j["steps"] = outcome.moves;
  j["passes"] = r.steps;
  j["restarts"] = r.restarts;
  j["continuations"] = r.continuations;
  j["evaluations"] = {{"f", r.evaluations.f},
                      {"gradient", r.evaluations.gradient},
                      {"line_search", r.evaluations.line_search},
                      {"root_finder", r.evaluations.root_finder}};
  if (request.path) {
    Json path = Json::array();
    for (const PathPoint& point : outcome.path) {
      path.push_back({{"x", floats(point.x.data(), a)}, {"f", json_float(point.f)}});
    }
    j["path"] = std::move(path);
    if (outcome.path_dropped > 0) j["path_dropped"] = outcome.path_dropped;
  }
  return dumped(j, pretty);
}

std::string format_json_error(long line, std::string_view text, const SolveError& error) {
  Json j;
  j["line"] = line;
  j["error"] = error.message;
  if (error.position >= 0) {
    // Columns count characters, as the text messages do.
    std::size_t column = 1;
    const std::size_t end = std::min(static_cast<std::size_t>(error.position), text.size());
    for (std::size_t k = 0; k < end; ++k) column += (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80;
    j["column"] = column;
  }
  return dumped(j, false);
}

}  // namespace dfp
