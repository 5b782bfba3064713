// The Python module dfp: what its binding files share.
//
// Every entry point converts its arguments while holding the GIL, checks
// them (a ValueError for bad input, with the message and, for a text, the
// byte position), then releases the GIL for the C++ work. Nothing here keeps
// state between calls.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <dfp/driver.h>
#include <dfp/global.h>
#include <dfp/polynomial.h>
#include <dfp/status.h>

namespace dfp::python {

namespace py = pybind11;

// Raises dfp.InputError (a ValueError) with status's message and its
// position (None when it has none): a byte of the text for an expression
// (named in the error's text as "at byte N"), otherwise the index of the
// coefficient or term the message names.
enum class About { text, entries };
[[noreturn]] void raise_status(const Status& status, About about = About::entries);
// Raises a plain ValueError naming what is wrong.
[[noreturn]] void raise_value_error(const std::string& message);

// An integer argument (Python's or numpy's, not bool) in low..high.
// Raises ValueError naming it otherwise.
long long int_argument(py::handle value, const std::string& name, long long low, long long high);

// The polynomial of f: a dfp.Polynomial, an expression (str; a and n, when
// given, its number of variables and degree) or a sequence of coefficients
// in the layout's order (a and n required). a and n are None or ints.
Polynomial polynomial_of(py::handle f, py::handle a, py::handle n);
// The same without a copy: a Polynomial passed in is referred to (alive as long
// as the caller holds f); anything else is converted into `made`, whose
// elements keep their place.
const Polynomial& polynomial_ref(py::handle f, py::handle a, py::handle n, std::deque<Polynomial>& made);

// A float32 point of the polynomial's a coordinates; the origin for None.
// Raises ValueError for a wrong length or a coordinate not finite as a float,
// naming the argument `what` (as what[index] when index >= 0).
std::array<float, kMaxVariables> start_of(py::handle x0, int a, const char* what, std::ptrdiff_t index = -1);

// The options of one run, shared by minimize, minimize_many and plot.
struct RunSettings {
  float eps = 0.05f;
  long step_bound = 0;
  bool certify = true;
  bool maximize = false;
};
// Checks and converts eps and max_steps (None: the run API's default bound).
RunSettings run_settings(double eps, py::handle max_steps, bool certify, bool maximize);

// One run of the module: the user's polynomial (its own sign), what the run
// API returned for it (for maximize, for -F) and how it was asked.
struct Run {
  Polynomial polynomial;
  RunResult result;
  bool maximize = false;

  // A dfp.MinimizeResult made by MinimizeResult.__new__ (pickling's first
  // step) has no run until __setstate__ succeeds; pybind11 gives one read
  // before that storage from this function, with no constructor run. The
  // storage holds a default run, so such a result reads as a run that never
  // ran instead of whatever the memory held.
  // returns: storage for size bytes holding a default Run.
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;
};

// The kind of the run's refined point as the user's F sees it: maximising,
// a minimum of -F is a maximum of F ("strict maximum").
std::string kind_name(const Run& run);

// Runs p (negated when maximizing) from start; the GIL is not touched.
Run run_one(const Polynomial& p, const std::array<float, kMaxVariables>& start, const RunSettings& s,
            StepObserver observer = {});

// Runs every problem on `jobs` threads (the GIL released throughout); each
// run is made on the heap by the thread that runs it, so handing it to Python
// copies nothing.
std::vector<std::unique_ptr<Run>> run_batch(const std::vector<const Polynomial*>& problems,
                                            const std::vector<std::array<float, kMaxVariables>>& starts,
                                            const RunSettings& settings, unsigned jobs);

// The threads a call may use: None gives every core, capped at `work`;
// else 1..kMaxJobs, the one limit of threads of every part.
unsigned jobs_of(py::handle jobs, std::size_t work);

// A 1-D numpy array copying count values.
template <typename T>
py::array_t<T> array_of(const T* values, std::size_t count) {
  py::array_t<T> out(static_cast<py::ssize_t>(count));
  T* data = out.mutable_data();
  for (std::size_t i = 0; i < count; ++i) data[i] = values[i];
  return out;
}

void bind_errors(py::module_& m);
void bind_polynomial(py::module_& m);
void bind_minimize(py::module_& m);
void bind_global(py::module_& m);
void bind_plot(py::module_& m);
void bind_bench(py::module_& m);

}  // namespace dfp::python
