// Arguments from Python: polynomials, points, run options, thread counts;
// and the module's one error type.
#include <cmath>
#include <deque>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bindings.h"

namespace dfp::python {

namespace {

// dfp.InputError, made once when the module is imported.
PyObject* input_error = nullptr;

// a (2 or 3) or n (1..kMaxDegree), which may be None (0 then).
int shape_field(py::handle value, const char* name) {
  // 0 can stand for "not given" because both ranges below start above it.
  if (value.is_none()) return 0;
  // Only the first letter of name picks the range, so callers must pass "a" for the variables; any
  // other name is checked as a degree.
  const bool vars = name[0] == 'a';
  return static_cast<int>(int_argument(value, name, vars ? 2 : 1, vars ? kMaxVariables : kMaxDegree));
}

}  // namespace

// Needs the GIL, and bind_errors must have run first to set input_error.
void raise_status(const Status& status, About about) {
  std::string text = status.message;
  // Position 4 adds " (at byte 4)" to the exception's text; the message attribute set below stays
  // without it.
  if (about == About::text && status.position >= 0) text += " (at byte " + std::to_string(status.position) + ")";
  py::object error = py::reinterpret_borrow<py::object>(input_error)(text);
  error.attr("message") = status.message;
  error.attr("position") = status.position >= 0 ? py::object(py::int_(status.position)) : py::object(py::none());
  // error_already_set takes over the error Python currently has pending, so it must be set before
  // the throw.
  PyErr_SetObject(input_error, error.ptr());
  throw py::error_already_set();
}

void raise_value_error(const std::string& message) { throw py::value_error(message); }

long long int_argument(py::handle value, const std::string& name, long long low, long long high) {
  const std::string range = std::to_string(low) + ".." + std::to_string(high);
  // Any integer type (numpy's too), but not bool.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
    raise_value_error(name + " must be an int in " + range);
  // PyNumber_Index returns a new reference, hence the steal. It is null when the object's own
  // __index__ raises, and that exception is passed on unchanged.
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // -1 is both a valid value and the error mark, so only a pending exception tells them apart. An
  // int too large for long long, such as 10**30, also gives -1 but sets overflow with no
  // exception, and is reported as out of range below.
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || v < low || v > high) raise_value_error(name + " must be in " + range);
  return v;
}

void bind_errors(py::module_& m) {
  // The reference made here is never released, so input_error stays valid for raise_status; the
  // module attribute holds a second one.
  input_error = PyErr_NewExceptionWithDoc(
      "dfp.InputError",
      "Bad input: .message says what is wrong, .position where: the byte of an expression, the index of a "
      "coefficient or a term (None for no one place).",
      PyExc_ValueError, nullptr);
  m.attr("InputError") = py::reinterpret_borrow<py::object>(input_error);
}

namespace {

// A polynomial from an expression or a coefficient sequence (not a Polynomial).
Polynomial converted(py::handle f, py::handle a, py::handle n) {
  Polynomial p;
  if (py::isinstance<py::str>(f)) {
    const std::string text = f.cast<std::string>();
    // The text is UTF-8, so the position counts bytes, not characters: an "é" before the fault
    // moves it by two. A missing a or n goes in as 0.
    if (const Status s = Polynomial::parse(text, p, Shape{shape_field(a, "a"), shape_field(n, "n")}); !s)
      raise_status(s, About::text);
    return p;
  }
  // Refused here so that bytes never reach the numpy conversion below.
  if (py::isinstance<py::bytes>(f)) raise_value_error("an expression must be a str, not bytes");
  if (a.is_none() || n.is_none())
    raise_value_error("coefficients need a (the number of variables) and n (the degree)");
  const int vars = shape_field(a, "a"), degree = shape_field(n, "n");
  if (!layout_supported(degree, vars)) raise_value_error("a must be 2 or 3 and n 1..6");
  py::array_t<double, py::array::c_style | py::array::forcecast> c;
  try {
    // ensure gives an empty array when conversion fails; the catch brings a thrown error to the
    // same state, so both end in the ValueError below.
    c = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(f);
  } catch (const py::error_already_set&) {
    c = {};
  }
  // ndim also turns away a single number (0-D) and nested lists (2-D).
  if (!c || c.ndim() != 1)
    raise_value_error("f must be a dfp.Polynomial, an expression or a 1-D sequence of coefficients");
  const std::vector<double> values(c.data(), c.data() + c.size());
  if (const Status s = Polynomial::from_layout(values, vars, degree, p); !s) raise_status(s);
  return p;
}

}  // namespace

const Polynomial& polynomial_ref(py::handle f, py::handle a, py::handle n, std::deque<Polynomial>& made) {
  if (py::isinstance<Polynomial>(f)) {
    const Polynomial& p = f.cast<const Polynomial&>();
    // shape_field checks the range first, so an a or n outside the limits gets that error instead
    // of the mismatch one.
    if ((!a.is_none() && shape_field(a, "a") != p.variables()) ||
        (!n.is_none() && shape_field(n, "n") != p.degree()))
      raise_value_error("a and n must match the polynomial's (" + std::to_string(p.variables()) + ", " +
                        std::to_string(p.degree()) + ")");
    return p;
  }
  // push_back on a deque leaves references to earlier elements valid, so one made can serve a
  // whole batch; a vector could move them.
  made.push_back(converted(f, a, n));
  return made.back();
}

// The result is copied out of the reference before made is destroyed.
Polynomial polynomial_of(py::handle f, py::handle a, py::handle n) {
  std::deque<Polynomial> made;
  return polynomial_ref(f, a, n, made);
}

// a must not exceed kMaxVariables, the size of the arrays filled here. Coordinates past a stay 0:
// with a = 2, (1, 5) becomes {1, 5, 0}.
std::array<float, kMaxVariables> start_of(py::handle x0, int a, const char* what, std::ptrdiff_t index) {
  std::array<float, kMaxVariables> start{};
  if (x0.is_none()) return start;
  // The messages are formed only for a fault: a batch converts many starts.
  const auto name = [&] { return std::string(what) + (index >= 0 ? "[" + std::to_string(index) + "]" : ""); };
  const auto shape_fault = [&] {
    raise_value_error(name() + " must hold " + std::to_string(a) + " numbers, one for each variable");
  };
  std::array<double, kMaxVariables> values{};
  if (PyList_Check(x0.ptr()) || PyTuple_Check(x0.ptr())) {
    // The common case without a numpy array in between: a list of numbers.
    if (PySequence_Fast_GET_SIZE(x0.ptr()) != a) shape_fault();
    PyObject** items = PySequence_Fast_ITEMS(x0.ptr());
    for (int k = 0; k < a; ++k) {
      values[static_cast<std::size_t>(k)] = PyFloat_AsDouble(items[k]);
      // -1.0 is also a legal coordinate, so the pending exception decides. It is cleared before
      // the ValueError takes its place.
      if (values[static_cast<std::size_t>(k)] == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        shape_fault();
      }
    }
  } else {
    py::array_t<double, py::array::c_style | py::array::forcecast> x;
    try {
      x = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(x0);
    } catch (const py::error_already_set&) {
      x = {};
    }
    if (!x || x.ndim() != 1 || x.size() != a) shape_fault();
    for (int k = 0; k < a; ++k) values[static_cast<std::size_t>(k)] = x.data()[k];
  }
  for (int k = 0; k < a; ++k) {
    // Tested after narrowing: 1e39 is finite as a double but not as a float. With what "x0", index
    // 2 and k = 1 the message names x0[2][1].
    const float v = static_cast<float>(values[static_cast<std::size_t>(k)]);
    if (!std::isfinite(v))
      raise_value_error(name() + "[" + std::to_string(k) + "] is not finite as a float");
    start[static_cast<std::size_t>(k)] = v;
  }
  return start;
}

RunSettings run_settings(double eps, py::handle max_steps, bool certify, bool maximize) {
  RunSettings s;
  s.eps = static_cast<float>(eps);
  // The narrowed value is tested, so 1e-60, which becomes 0 as a float, is refused; writing the
  // test as !(eps > 0) catches NaN too.
  if (!(s.eps > 0) || !std::isfinite(s.eps)) raise_value_error("eps must be positive and finite as a float");
  if (!max_steps.is_none()) {
    s.step_bound = static_cast<long>(int_argument(max_steps, "max_steps", 1, kMaxStepBound));
  }
  s.certify = certify;
  s.maximize = maximize;
  return s;
}

void* Run::operator new(std::size_t size) {
  void* storage = ::operator new(size);
  ::new (storage) Run;  // a new-expression then constructs its own Run over this one
  return storage;
}

// Pairs with the global operator new used above. It frees storage only; a delete-expression has
// already run the destructor.
void Run::operator delete(void* p) noexcept { ::operator delete(p); }

Run run_one(const Polynomial& p, const std::array<float, kMaxVariables>& start, const RunSettings& s,
            StepObserver observer) {
  RunOptions options;
  options.start = start;
  options.eps = s.eps;
  options.step_bound = s.step_bound;
  options.certify = s.certify;
  options.observer = std::move(observer);
  Run run;
  run.polynomial = p;
  run.maximize = s.maximize;
  // For maximize the result describes -F while run.polynomial keeps the user's F, so a reader must
  // look at run.maximize before using values or kinds from result.
  run.result = minimise(s.maximize ? p.negated() : p, options);
  return run;
}

unsigned jobs_of(py::handle jobs, std::size_t work) {
  unsigned count = 0;
  if (jobs.is_none()) {
    // hardware_concurrency may return 0 when the count is unknown.
    count = std::thread::hardware_concurrency();
    if (count == 0) count = 1;
  } else {
    count = static_cast<unsigned>(int_argument(jobs, "jobs", 1, kMaxJobs));
  }
  // The cap holds for an explicit jobs too: 8 jobs for 3 problems gives 3. No work still gives 1,
  // so the count is never 0.
  if (work < count) count = work == 0 ? 1 : static_cast<unsigned>(work);
  return count;
}

}  // namespace dfp::python
