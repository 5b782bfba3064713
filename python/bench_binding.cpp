// For bench/python_bench.py only: the same runs timed in C++ alone, so the
// benchmark can set dfp.minimize and dfp.minimize_many against the C++ work
// on the very same problems in the same process.
#include <chrono>
#include <vector>

#include "bindings.h"

namespace dfp::python {

namespace {

// problems may point into made, so the two must stay together: moving a Batch keeps a deque's
// elements where they are, but a copy's pointers would still lead to the source's made.
struct Batch {
  std::deque<Polynomial> made;
  std::vector<const Polynomial*> problems;
  std::vector<std::array<float, kMaxVariables>> starts;
};

// Needs the GIL. A dfp.Polynomial in problems is pointed to, not copied, so its Python object must
// outlive the Batch.
Batch batch_of(py::handle problems, py::handle x0s) {
  Batch b;
  for (const py::handle f : problems) b.problems.push_back(&polynomial_ref(f, py::none(), py::none(), b.made));
  const py::sequence points = py::reinterpret_borrow<py::sequence>(x0s);
  // Checked before the loop, which indexes points by the problem's number.
  if (py::len(points) != b.problems.size()) raise_value_error("one start for each problem");
  for (std::size_t i = 0; i < b.problems.size(); ++i)
    b.starts.push_back(start_of(points[i], b.problems[i]->variables(), "x0"));
  return b;
}

}  // namespace

void bind_bench(py::module_& m) {
  m.def(
      "_time_minimise",
      [](py::handle problems, py::handle x0s, double eps, bool certify) {
        const Batch b = batch_of(problems, x0s);
        const RunSettings s = run_settings(eps, py::none(), certify, false);
        // Comes after all conversion, since batch_of and run_settings touch Python objects.
        // Declared last of the objects with destructors, it takes the GIL back before b is
        // destroyed.
        py::gil_scoped_release release;
        long sink = 0;
        const auto begin = std::chrono::steady_clock::now();
        // Each Run is a temporary, so its destruction falls inside the measured time.
        for (std::size_t i = 0; i < b.problems.size(); ++i) sink += run_one(*b.problems[i], b.starts[i], s).result.steps;
        const auto end = std::chrono::steady_clock::now();
        (void)sink;
        return std::chrono::duration<double>(end - begin).count();
      },
      "Seconds for the C++ runs of the problems one after another (benchmark only).");
  m.def(
      "_time_threads",
      [](py::handle problems, py::handle x0s, double eps, unsigned jobs) {
        const Batch b = batch_of(problems, x0s);
        const RunSettings s = run_settings(eps, py::none(), true, false);
        const auto begin = std::chrono::steady_clock::now();
        // runs lives past end, so freeing the results is not timed.
        const std::vector<std::unique_ptr<Run>> runs = run_batch(b.problems, b.starts, s, jobs);
        const auto end = std::chrono::steady_clock::now();
        return std::chrono::duration<double>(end - begin).count();
      },
      "Seconds for minimize_many's C++ work on jobs threads, no Python results (benchmark only).");
}

}  // namespace dfp::python
