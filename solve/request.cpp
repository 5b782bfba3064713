// The request of one solve, built from a polynomial text or a batch line.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <string>

#include "solve.h"

namespace dfp {

namespace {

// The rest of a request once its problem is there: the start and the run's options.
Status finish_request(const SolveOptions& options, SolveRequest& request, std::string& what) {
  const int a = request.problem.a;
  if (options.start_count != 0 && options.start_count != a) {
    what = "--start";
    return failure("the start has " + std::to_string(options.start_count) + " numbers, but the polynomial has " +
                   std::to_string(a) + " variables");
  }
  request.start_count = a;
  if (options.start_count != 0) request.start = options.start;
  request.eps = options.eps;
  request.max_steps = options.max_steps;
  request.maximise = options.maximise;
  request.path = options.path;
  return {};
}

}  // namespace

Status request_of_text(std::string_view text, bool coefficients, const SolveOptions& options,
                       SolveRequest& request, std::string& what) {
  request = SolveRequest{};
  if (coefficients) {
    what = "--coef";
    if (Status s = problem_of_coefficients(text, options.vars, options.degree, request.problem); !s) return s;
  } else {
    what = "polynomial";
    Polynomial polynomial;
    if (Status s = Polynomial::parse(text, polynomial, Shape{options.vars, options.degree}); !s) return s;
    request.problem = problem_of(polynomial);
    request.has_expression = true;
    request.expression = std::string(text);
  }
  return finish_request(options, request, what);
}

namespace {

using nlohmann::json;

// Brackets and braces open at one time outside strings, so a deep line is
// refused before the parser sees it.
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

Status field_error(const std::string& message) { return failure(message); }

// The fields of a line's object. An array of coefficients goes to values
// (has_values), any other text to text.
Status read_fields(const json& object, SolveOptions& options, std::string& text, bool& coefficients,
                   std::vector<double>& values, bool& has_values) {
  bool has_text = false;
  for (const auto& [key, value] : object.items()) {
    if (key == "expression" || key == "coefficients") {
      if (has_text) return field_error("give either \"expression\" or \"coefficients\", not both");
      has_text = true;
      coefficients = key == "coefficients";
      if (value.is_string()) {
        text = value.get<std::string>();
      } else if (coefficients && value.is_array()) {
        has_values = true;
        for (const json& c : value) {
          if (!c.is_number()) return field_error("\"coefficients\" must hold numbers only");
          values.push_back(c.get<double>());
        }
      } else {
        return field_error("\"" + key + "\" must be a string" + (coefficients ? " or an array" : ""));
      }
    } else if (key == "vars" || key == "degree") {
      if (!value.is_number_integer()) return field_error("\"" + key + "\" must be an integer");
      const auto v = value.get<long long>();
      const bool vars = key == "vars";
      const bool fits = vars ? (v == 2 || v == 3) : (v >= 1 && v <= kMaxDegree);
      if (!fits) {
        return field_error(vars ? "\"vars\" must be 2 or 3"
                                       : "\"degree\" must be from 1 to " + std::to_string(kMaxDegree));
      }
      (vars ? options.vars : options.degree) = static_cast<int>(v);
    } else if (key == "start") {
      if (!value.is_array() || value.size() < 2 || value.size() > 3) {
        return field_error("\"start\" must be an array of 2 or 3 numbers");
      }
      for (std::size_t k = 0; k < value.size(); ++k) {
        const float f = value[k].is_number() ? static_cast<float>(value[k].get<double>()) : NAN;
        if (!std::isfinite(f)) return field_error("\"start\" must hold numbers finite as floats");
        options.start[k] = f;
      }
      options.start_count = static_cast<int>(value.size());
    } else if (key == "eps") {
      const float f = value.is_number() ? static_cast<float>(value.get<double>()) : NAN;
      if (!(f > 0) || !std::isfinite(f)) return field_error("\"eps\" must be positive and finite as a float");
      options.eps = f;
    } else if (key == "max_steps") {
      if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > kMaxStepBound) {
        return field_error("\"max_steps\" must be an integer from 1 to " + std::to_string(kMaxStepBound));
      }
      options.max_steps = static_cast<long>(value.get<long long>());
    } else if (key == "maximise" || key == "path") {
      if (!value.is_boolean()) return field_error("\"" + key + "\" must be true or false");
      (key == "path" ? options.path : options.maximise) = value.get<bool>();
    } else {
      return field_error("unknown field " + shown(key));
    }
  }
  if (!has_text) return field_error("the object has neither \"expression\" nor \"coefficients\"");
  if (coefficients && (options.vars == 0 || options.degree == 0)) {
    return field_error("\"coefficients\" need \"vars\" and \"degree\"");
  }
  return {};
}

}  // namespace

Status request_of_line(std::string_view line, const SolveOptions& defaults, SolveRequest& request) {
  request = SolveRequest{};
  if (line.size() > kBatchMaxLine) return failure("line longer than " + std::to_string(kBatchMaxLine) + " bytes");
  std::size_t first = 0;
  while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
  std::string what;
  if (first == line.size() || line[first] != '{') {
    if (Status s = request_of_text(line, false, defaults, request, what); !s) return s;
    request.path_limit = kBatchMaxPath;
    return {};
  }
  std::ptrdiff_t deep = -1;
  if (!nesting_within(line, deep)) {
    return failure("brackets nested deeper than " + std::to_string(kBatchMaxNesting) + " levels", deep);
  }
  json object;
  try {
    object = json::parse(line.begin(), line.end());
  } catch (const json::parse_error& e) {
    // e.byte counts from 1; the message names the place too.
    const std::string message = e.what();
    const auto at = message.find("syntax error");
    return failure("not a JSON object: " + (at == std::string::npos ? message : message.substr(at)),
                   e.byte > 0 ? static_cast<std::ptrdiff_t>(std::min<std::size_t>(e.byte - 1, line.size())) : -1);
  } catch (const json::exception& e) {
    // A number beyond a double (1e400) is no syntax error but is refused too.
    const std::string message = e.what();
    const auto at = message.find("] ");
    return failure("not a JSON object: " + (at == std::string::npos ? message : message.substr(at + 2)));
  }
  if (!object.is_object()) return failure("a line that starts with '{' must be one JSON object");
  SolveOptions options = defaults;
  std::string text;
  bool coefficients = false, has_values = false;
  std::vector<double> values;
  if (Status s = read_fields(object, options, text, coefficients, values, has_values); !s) return s;
  Status made;
  if (has_values) {
    made = problem_of_values(values, options.vars, options.degree, request.problem);
    if (made) made = finish_request(options, request, what);
  } else {
    made = request_of_text(text, coefficients, options, request, what);
  }
  if (!made) {
    // The position is within the field's text, not the line.
    made.message = (what == "--start" ? "start: " : coefficients ? "coefficients: " : "expression: ") + made.message;
    if (made.position >= 0) made.message += " (at byte " + std::to_string(made.position + 1) + " of it)";
    made.position = -1;
    return made;
  }
  request.path_limit = kBatchMaxPath;
  return {};
}

}  // namespace dfp
