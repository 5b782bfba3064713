// dfp.minimize and dfp.minimize_many: runs of the run API, their results in
// the shape of SciPy's OptimizeResult.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <dfp/certify.h>

#include "bindings.h"

namespace dfp::python {

namespace {

// What `status` says: 0 is the one success (reached_minimum).
enum ResultStatus {
  kReached = 0,
  kStepBound = 1,   // the step bound ended the descent
  kUnbounded = 2,   // F falls without bound (the run found a direction)
  kNotMinimum = 3,  // certified as a point that is no minimum (see kind)
  kNoMinimum = 4    // no step, a non-finite value, or an uncertified end short of the tests
};

int status_of(const Run& run) {
  const RunResult& r = run.result;
  if (reached_minimum(r)) return kReached;
  if (r.unbounded) return kUnbounded;
  if (r.ending == DfpEnding::pass_bound) return kStepBound;
  if (r.certified && r.kind != PointKind::invalid) return kNotMinimum;
  return kNoMinimum;
}

std::string message_of(const Run& run) {
  const RunResult& r = run.result;
  const char* goal = run.maximize ? "maximum" : "minimum";
  switch (status_of(run)) {
    case kReached:
      // Without certification the ending policy trusts the descent's own tests.
      return std::string(goal) + " reached: " +
             (r.certified ? kind_name(run) : std::string("the ") + ending_name(r.ending) + ", not certified");
    case kUnbounded: return std::string("F is unbounded ") + (run.maximize ? "above" : "below");
    case kStepBound: return "the step bound was reached (" + std::to_string(r.steps) + " steps)";
    case kNotMinimum: return std::string("no ") + goal + " reached: " + kind_name(run);
    default: return std::string("no ") + goal + " reached: " + ending_name(r.ending);
  }
}

double sign_of(const Run& run) { return run.maximize ? -1.0 : 1.0; }

// The reported point: the refined one of a certified run, else the DFP end point.
std::array<double, kMaxVariables> point_of(const Run& run) {
  std::array<double, kMaxVariables> x{};
  for (int k = 0; k < run.result.a; ++k)
    x[static_cast<std::size_t>(k)] =
        run.result.certified ? run.result.refined_x[static_cast<std::size_t>(k)] : run.result.x[static_cast<std::size_t>(k)];
  return x;
}

py::object fun_of(const Run& run) {
  const RunResult& r = run.result;
  const double f = r.certified ? r.refined_f : static_cast<double>(r.f);
  return py::float_(f == 0 ? 0.0 : sign_of(run) * f);
}

py::array_t<double> jac_of(const Run& run) {
  const auto x = point_of(run);
  std::array<double, kMaxVariables> g{};
  run.polynomial.gradient(x.data(), g.data());
  return array_of(g.data(), static_cast<std::size_t>(run.result.a));
}

py::object eigenvalues_of(const Run& run) {
  const RunResult& r = run.result;
  if (!r.certified) return py::none();
  std::array<double, kMaxVariables> e{};
  const int a = r.a;
  // Of the user's F: for -F's Hessian negated, still ascending.
  for (int k = 0; k < a; ++k)
    e[static_cast<std::size_t>(k)] =
        run.maximize ? -r.eigenvalues[static_cast<std::size_t>(a - 1 - k)] : r.eigenvalues[static_cast<std::size_t>(k)];
  return array_of(e.data(), static_cast<std::size_t>(a));
}

std::string repr_of(const Run& run) {
  const auto x = point_of(run);
  std::string s = "dfp.MinimizeResult(success=";
  s += reached_minimum(run.result) ? "True" : "False";
  s += ", kind=" + (run.result.certified ? py::repr(py::str(kind_name(run))).cast<std::string>() : "None");
  s += ", x=[";
  for (int k = 0; k < run.result.a; ++k) {
    if (k) s += ", ";
    s += py::repr(py::float_(x[static_cast<std::size_t>(k)])).cast<std::string>();
  }
  s += "], fun=" + py::repr(fun_of(run)).cast<std::string>();
  s += ", nit=" + std::to_string(run.result.steps) + ")";
  return s;
}

// The names a result answers to, in the order keys() lists them.
constexpr const char* kResultFields[] = {
    "x",        "fun",         "jac",       "success",   "status", "message", "nit",       "nfev",          "njev",
    "hess_inv", "kind",        "eigenvalues", "unbounded", "direction", "dfp_x", "dfp_fun", "ending", "certified",
    "continuations", "restarts"};

// Pickled as the result's bytes: the same build reads them back; anything
// else is refused rather than trusted.
static_assert(std::is_trivially_copyable_v<RunResult> && std::is_standard_layout_v<RunResult>);
constexpr int kPickleVersion = 1;

py::tuple pickled(const Run& run) {
  const std::string bytes(reinterpret_cast<const char*>(&run.result), sizeof(RunResult));
  const auto c = run.polynomial.coefficients();
  return py::make_tuple(kPickleVersion, py::bytes(bytes), array_of(c.data(), c.size()), run.polynomial.variables(),
                        run.polynomial.degree(), run.maximize);
}

Run unpickled(const py::tuple& state) {
  if (state.size() != 6 || !py::isinstance<py::int_>(state[0]) || state[0].cast<int>() != kPickleVersion ||
      !py::isinstance<py::bytes>(state[1]))
    raise_value_error("not a pickled dfp.MinimizeResult of this version");
  const std::string bytes = state[1].cast<std::string>();
  Run run;
  if (bytes.size() != sizeof(RunResult)) raise_value_error("not a pickled dfp.MinimizeResult of this build");
  // Enumerations and bools are checked before the bytes are read as them.
  int ending = 0, kind = 0;
  std::memcpy(&ending, bytes.data() + offsetof(RunResult, ending), sizeof ending);
  std::memcpy(&kind, bytes.data() + offsetof(RunResult, kind), sizeof kind);
  static_assert(sizeof(DfpEnding) == sizeof(int) && sizeof(PointKind) == sizeof(int));
  const bool bools_ok = [&] {
    for (const std::size_t offset : {offsetof(RunResult, certified), offsetof(RunResult, unbounded)}) {
      if (static_cast<unsigned char>(bytes[offset]) > 1) return false;
    }
    return true;
  }();
  if (ending < 0 || ending > static_cast<int>(DfpEnding::invalid_arguments) || kind < 0 ||
      kind > static_cast<int>(PointKind::invalid) || !bools_ok)
    raise_value_error("not a pickled dfp.MinimizeResult: bad fields");
  std::memcpy(reinterpret_cast<unsigned char*>(&run.result), bytes.data(), sizeof(RunResult));
  if ((run.result.a != 2 && run.result.a != 3) || run.result.continuations < 0 ||
      run.result.continuations > kMaxContinuations)
    raise_value_error("not a pickled dfp.MinimizeResult: bad fields");
  run.polynomial = polynomial_of(state[2], state[3], state[4]);
  if (run.polynomial.variables() != run.result.a) raise_value_error("not a pickled dfp.MinimizeResult: bad fields");
  run.maximize = state[5].cast<bool>();
  return run;
}

// Makes dfp.MinimizeResult objects that own their runs, without entering
// them in pybind11's registry of instances: it maps C++ objects back to their
// Python ones, for functions that return references to wrapped objects, which
// no function here does. Making and freeing a batch's results then costs no
// hash-table insertion and erasure each, on memory long gone cold (the serial
// part of a large minimize_many). The instance is laid out as pybind11's own
// cast makes it, its holder constructed; pybind11 frees it as any other.
class ResultMaker {
  static_assert(std::is_same_v<py::class_<Run>::holder_type, std::unique_ptr<Run>>);

 public:
  ResultMaker() : type_(reinterpret_cast<PyTypeObject*>(py::type::of<Run>().ptr())) {}

  // requires: run is not null; the GIL is held.
  py::object operator()(std::unique_ptr<Run> run) const {
    py::object self = py::reinterpret_steal<py::object>(py::detail::make_new_instance(type_));
    if (!self) throw py::error_already_set();
    auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
    py::detail::value_and_holder v_h = instance->get_value_and_holder();
    v_h.value_ptr() = run.get();
    instance->owned = true;
    new (std::addressof(v_h.holder<std::unique_ptr<Run>>())) std::unique_ptr<Run>(std::move(run));
    v_h.set_holder_constructed();
    return self;
  }

 private:
  PyTypeObject* type_;
};

// Runs every polynomial on `jobs` threads, each taking the next index; the
// GIL is released throughout.
std::vector<std::unique_ptr<Run>> run_all(const std::vector<const Polynomial*>& problems,
                                          const std::vector<std::array<float, kMaxVariables>>& starts,
                                          const RunSettings& settings, unsigned jobs) {
  std::vector<std::unique_ptr<Run>> runs(problems.size());
  std::atomic<std::size_t> next{0};
  std::exception_ptr failed;
  std::atomic<bool> any_failed{false};
  const auto work = [&] {
    try {
      for (std::size_t i = next++; i < problems.size() && !any_failed; i = next++)
        runs[i] = std::make_unique<Run>(run_one(*problems[i], starts[i], settings));
    } catch (...) {
      if (!any_failed.exchange(true)) failed = std::current_exception();
    }
  };
  {
    py::gil_scoped_release release;
    std::vector<std::thread> threads;
    try {
      for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
    } catch (...) {
      // Fewer threads than asked: the ones there (and this one) do the work.
    }
    work();
    for (std::thread& t : threads) t.join();
  }
  if (failed) std::rethrow_exception(failed);
  return runs;
}

// The runs of minimize_many as Python results, in input order. With more than
// one job, `jobs` worker threads run the problems while this thread, holding
// the GIL only while it does so, reads the starts and turns each finished run
// into a result: the Python side overlaps the work instead of framing it.
// start_at(i) converts the i-th start (raising for a bad one); it runs on
// this thread, the starts in order, while the workers take up each start as
// soon as it is there.
template <class StartAt>
py::list results_of(const std::vector<const Polynomial*>& problems, StartAt&& start_at, const RunSettings& settings,
                    unsigned jobs) {
  const std::size_t count = problems.size();
  std::vector<std::array<float, kMaxVariables>> starts(count);
  py::list out(count);
  const ResultMaker make_result;
  if (jobs <= 1) {
    for (std::size_t i = 0; i < count; ++i) starts[i] = start_at(i);
    std::vector<std::unique_ptr<Run>> runs = run_all(problems, starts, settings, 1);
    for (std::size_t i = 0; i < count; ++i) out[i] = make_result(std::move(runs[i]));  // no copy: the run is adopted
    return out;
  }
  std::vector<std::unique_ptr<Run>> runs(count);
  const std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[count]);
  for (std::size_t i = 0; i < count; ++i) done[i].store(false, std::memory_order_relaxed);
  std::atomic<std::size_t> next{0};
  // The starts converted so far (published a batch at a time).
  std::atomic<std::size_t> ready{0};
  // Bumped after every run and when a worker stops: what this thread waits on.
  std::atomic<std::size_t> signal{0};
  std::atomic<unsigned> running{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failed;
  // Runs problem i once its start is there; false when the batch has stopped.
  const auto run_at = [&](std::size_t i) {
    for (std::size_t r = ready.load(std::memory_order_acquire); r <= i; r = ready.load(std::memory_order_acquire))
      ready.wait(r);
    if (stop) return false;
    try {
      *runs[i] = run_one(*problems[i], starts[i], settings);
    } catch (...) {
      if (!stop.exchange(true)) failed = std::current_exception();
      return false;
    }
    done[i].store(true, std::memory_order_release);
    signal.fetch_add(1);
    signal.notify_one();
    return true;
  };
  const auto work = [&] {
    for (std::size_t i = next++; i < count && !stop; i = next++)
      if (!run_at(i)) break;
    running.fetch_sub(1);
    signal.fetch_add(1);
    signal.notify_one();
  };
  // Joins the workers on every way out, the GIL released meanwhile; a way
  // out by an exception here stops them first.
  struct Workers {
    std::vector<std::thread> threads;
    std::atomic<bool>& stop;
    std::atomic<std::size_t>& ready;
    ~Workers() {
      if (std::uncaught_exceptions() > 0) {
        stop = true;
        ready.store(std::numeric_limits<std::size_t>::max(), std::memory_order_release);  // wakes the waiting
        ready.notify_all();
      }
      py::gil_scoped_release release;
      for (std::thread& t : threads) t.join();
    }
  } workers{{}, stop, ready};
  // This thread is the last of the jobs: between results it runs problems too.
  for (unsigned t = 1; t < jobs; ++t) {
    running.fetch_add(1);
    try {
      workers.threads.emplace_back(work);
    } catch (...) {
      running.fetch_sub(1);  // fewer threads than asked: the ones there do the work
      break;
    }
  }
  // The starts, published a batch at a time; a bad one raises here, and the
  // workers are stopped on the way out.
  constexpr std::size_t kReadyBatch = 64;
  for (std::size_t i = 0; i < count; ++i) {
    starts[i] = start_at(i);
    // The run's block is made on this thread and filled in by a worker: the
    // results are freed on this thread, where a block made by another one
    // waits on that thread's allocator lock (slowing it too).
    runs[i] = std::make_unique<Run>();
    if ((i + 1) % kReadyBatch == 0 || i + 1 == count) {
      ready.store(i + 1, std::memory_order_release);
      ready.notify_all();
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    while (!done[i].load(std::memory_order_acquire)) {
      const std::size_t seen = signal.load();
      if (done[i].load(std::memory_order_acquire)) break;
      if (!stop) {
        // Nothing to adopt yet: a problem of its own while there are some.
        const std::size_t k = next++;
        if (k < count) {
          py::gil_scoped_release release;
          run_at(k);
          continue;
        }
      }
      if (stop && running.load() == 0) break;  // a run failed and every worker has stopped
      py::gil_scoped_release release;
      signal.wait(seen);
    }
    if (!done[i].load(std::memory_order_acquire)) break;
    out[i] = make_result(std::move(runs[i]));  // no copy: the run is adopted
  }
  if (failed) {
    // The workers have all stopped (or the loop above would still wait).
    std::rethrow_exception(failed);
  }
  return out;
}

}  // namespace

std::string kind_name(const Run& run) {
  const PointKind kind = run.result.kind;
  if (run.maximize) {
    if (kind == PointKind::strict_minimum) return "strict maximum";
    if (kind == PointKind::degenerate_minimum) return "degenerate maximum";
    if (kind == PointKind::maximum) return "minimum";
  }
  return point_kind_name(kind);
}

std::vector<std::unique_ptr<Run>> run_batch(const std::vector<const Polynomial*>& problems,
                                            const std::vector<std::array<float, kMaxVariables>>& starts,
                                            const RunSettings& settings, unsigned jobs) {
  return run_all(problems, starts, settings, jobs);
}

void bind_minimize(py::module_& m) {
  py::class_<Run> cls(m, "MinimizeResult", R"(What one run of dfp.minimize did, read like SciPy's OptimizeResult.

x, fun, jac: the refined point (in double) of a certified run, F and the
gradient there; without certification the DFP end point. success: a minimum
(a maximum with maximize) was reached and proven. status: 0 success, 1 step
bound, 2 F unbounded, 3 ended at a point that is no minimum (see kind), 4
otherwise (see message). nit: steps; nfev, njev: evaluations of F and of the
gradient. kind, eigenvalues (of the Hessian at x, ascending), unbounded and
direction come from the certification; dfp_x, dfp_fun are the float DFP end
point and F there; ending names the test that ended the descent.)");
  cls.def_property_readonly("x", [](const Run& r) {
    const auto x = point_of(r);
    return array_of(x.data(), static_cast<std::size_t>(r.result.a));
  });
  cls.def_property_readonly("fun", &fun_of);
  cls.def_property_readonly("jac", &jac_of);
  cls.def_property_readonly("success", [](const Run& r) { return reached_minimum(r.result); });
  cls.def_property_readonly("status", &status_of);
  cls.def_property_readonly("message", &message_of);
  cls.def_property_readonly("nit", [](const Run& r) { return r.result.steps; });
  cls.def_property_readonly("nfev", [](const Run& r) { return r.result.evaluations.f; });
  cls.def_property_readonly("njev", [](const Run& r) { return r.result.evaluations.gradient; });
  cls.def_property_readonly("hess_inv", [](const Run& r) {
    // The DFP direction matrix: an estimate of the inverse Hessian of the F minimised.
    const int a = r.result.a;
    py::array_t<double> h({a, a});
    for (int i = 0; i < a * a; ++i)
      h.mutable_data()[i] = sign_of(r) * static_cast<double>(r.result.H[static_cast<std::size_t>(i)]);
    return h;
  });
  cls.def_property_readonly("kind", [](const Run& r) -> py::object {
    if (!r.result.certified) return py::none();
    return py::str(kind_name(r));
  });
  cls.def_property_readonly("eigenvalues", &eigenvalues_of);
  cls.def_property_readonly("unbounded", [](const Run& r) { return r.result.unbounded; });
  cls.def_property_readonly("direction", [](const Run& r) -> py::object {
    if (!r.result.unbounded) return py::none();
    return array_of(r.result.unbounded_direction.data(), static_cast<std::size_t>(r.result.a));
  });
  cls.def_property_readonly("dfp_x", [](const Run& r) {
    return array_of(r.result.x.data(), static_cast<std::size_t>(r.result.a));
  });
  cls.def_property_readonly("dfp_fun", [](const Run& r) {
    const double f = r.result.f;
    return f == 0 ? 0.0 : (r.maximize ? -f : f);
  });
  cls.def_property_readonly("ending", [](const Run& r) { return std::string(ending_name(r.result.ending)); });
  cls.def_property_readonly("certified", [](const Run& r) { return r.result.certified; });
  cls.def_property_readonly("continuations", [](const Run& r) { return r.result.continuations; });
  cls.def_property_readonly("restarts", [](const Run& r) { return r.result.restarts; });
  cls.def("keys", [](const Run&) {
    py::list keys;
    for (const char* name : kResultFields) keys.append(name);
    return keys;
  });
  cls.def("__getitem__", [](py::object self, const std::string& key) {
    for (const char* name : kResultFields)
      if (key == name) return self.attr(name);
    throw py::key_error(key);
  });
  cls.def("__repr__", &repr_of);
  cls.def(py::pickle(&pickled, &unpickled));

  m.def(
      "_minimize",
      [](py::handle f, py::handle x0, double eps, py::handle max_steps, bool certify, bool maximize, py::handle a,
         py::handle n) {
        const Polynomial p = polynomial_of(f, a, n);
        const auto start = start_of(x0, p.variables(), "x0");
        const RunSettings settings = run_settings(eps, max_steps, certify, maximize);
        py::gil_scoped_release release;
        return run_one(p, start, settings);
      },
      "dfp.minimize's work: f, x0, eps, max_steps, certify, maximize, a, n, all positional.");

  m.def(
      "_minimize_many",
      [](py::handle problems, py::handle x0s, py::handle jobs, double eps, py::handle max_steps, bool certify,
         bool maximize, py::handle a, py::handle n) {
        if (!py::isinstance<py::sequence>(problems) || py::isinstance<py::str>(problems))
          raise_value_error("problems must be a sequence");
        const py::sequence list = py::reinterpret_borrow<py::sequence>(problems);
        std::deque<Polynomial> made;  // the problems that came as text or coefficients
        std::vector<const Polynomial*> polynomials;
        polynomials.reserve(list.size());
        for (const py::handle f : list) polynomials.push_back(&polynomial_ref(f, a, n, made));
        if (!x0s.is_none() && (!py::isinstance<py::sequence>(x0s) || py::len(x0s) != polynomials.size()))
          raise_value_error("x0s must be None or hold one start for each problem");
        const py::object points = x0s.is_none() ? py::object(py::none()) : py::reinterpret_borrow<py::sequence>(x0s);
        const auto start_at = [&](std::size_t i) {
          if (points.is_none()) return std::array<float, kMaxVariables>{};
          return start_of(py::reinterpret_borrow<py::sequence>(points)[i], polynomials[i]->variables(), "x0s",
                          static_cast<std::ptrdiff_t>(i));
        };
        // The starts are read while the runs go on; a bad start is still
        // reported before a bad eps or max_steps.
        RunSettings settings;
        try {
          settings = run_settings(eps, max_steps, certify, maximize);
        } catch (...) {
          for (std::size_t i = 0; i < polynomials.size(); ++i) start_at(i);
          throw;
        }
        return results_of(polynomials, start_at, settings, jobs_of(jobs, polynomials.size()));
      },
      "dfp.minimize_many's work: problems, x0s, jobs, eps, max_steps, certify, maximize, a, n, all positional.");
}

}  // namespace dfp::python
