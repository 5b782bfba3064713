// The Python module dfp._dfp; the package dfp (python/dfp/) re-exports it.
#include "bindings.h"

PYBIND11_MODULE(_dfp, m) {
  m.doc() = "Certified minima of polynomials in 2 or 3 variables by the DFP method (the C++ library dfp).";
  m.attr("__version__") = DFP_PYTHON_VERSION;
  dfp::python::bind_errors(m);
  dfp::python::bind_polynomial(m);
  dfp::python::bind_minimize(m);
  dfp::python::bind_global(m);
  dfp::python::bind_plot(m);
  dfp::python::bind_bench(m);
}
