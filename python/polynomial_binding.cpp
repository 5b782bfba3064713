// dfp.Polynomial: parse, terms, coefficients, text, and F, its gradient and
// its Hessian on numpy arrays of points.
#include <string>
#include <vector>

#include "bindings.h"

namespace dfp::python {

namespace {

using Points = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The points of x: its last axis holds the a coordinates of one point.
// returns: the number of points; leading holds x.shape[:-1].
std::size_t points_of(const Polynomial& p, const Points& x, std::vector<py::ssize_t>& leading) {
  const int a = p.variables();
  // This test comes before the division below, which would otherwise drop or mix coordinates: with
  // a = 2, a last axis of 3 would split points at the wrong places.
  if (x.ndim() < 1 || x.shape(x.ndim() - 1) != a)
    raise_value_error("x must have a last axis of length " + std::to_string(a) + " (one coordinate a variable)");
  // With a = 2, an x of shape (5, 3, 2) has 30 numbers, hence 15 points, and leading becomes (5,
  // 3). A single point of shape (2,) gives a count of 1 and an empty leading; shape (0, 2) gives a
  // count of 0.
  leading.assign(x.shape(), x.shape() + x.ndim() - 1);
  return static_cast<std::size_t>(x.size() / a);
}

// Evaluates `each` at every point of x into an array of shape
// x.shape[:-1] + tail, without the GIL.
template <typename Each>
py::object vectorised(const Polynomial& p, py::handle x_arg, const std::vector<py::ssize_t>& tail, Each each) {
  // ensure turns lists, integer arrays and strided views into contiguous doubles in C order, which
  // the pointer steps in the loop rely on. When it can't convert, it gives a null object rather
  // than throwing, hence the test that follows.
  const Points x = Points::ensure(x_arg);
  if (!x) raise_value_error("x must be an array of numbers");
  std::vector<py::ssize_t> shape;
  const std::size_t count = points_of(p, x, shape);
  // This has to be settled before tail is appended: shape is empty here only for a single point,
  // and tail only when the result at a point is one number.
  const bool scalar = shape.empty() && tail.empty();
  shape.insert(shape.end(), tail.begin(), tail.end());
  py::array_t<double> out(shape);
  // The number of doubles written for each point, 1 for an empty tail. For the Hessian with a = 2,
  // tail is (2, 2) and width is 4, so point i is read at in + 2 i and written at o + 4 i.
  std::size_t width = 1;
  for (const py::ssize_t t : tail) width *= static_cast<std::size_t>(t);
  {
    // Both pointers are fetched while the GIL is still held, and x and out keep their buffers
    // alive through the loop. Since the GIL is released there, `each` must not touch a Python
    // object; the block ends, and takes the GIL back, before the result is built.
    const double* in = x.data();
    double* o = out.mutable_data();
    const std::size_t a = static_cast<std::size_t>(p.variables());
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < count; ++i) each(in + i * a, o + i * width);
  }
  // F at one point comes back as a Python float, not as an array without axes. A gradient or
  // Hessian at one point has a tail and stays an array.
  if (scalar) return py::float_(out.data()[0]);
  return py::object(std::move(out));
}

// Converts Python pairs to Terms, checking form and the range of each exponent. Duplicates are
// kept, and finiteness and total degree are left to Polynomial::from_terms, which sees the whole
// list.
std::vector<Term> terms_of(py::handle terms_arg) {
  const py::sequence terms = py::reinterpret_borrow<py::sequence>(terms_arg);
  // The borrow above checks nothing, so the type is tested before terms is first used. A str also
  // counts as a sequence and has to be excluded by name.
  if (!py::isinstance<py::sequence>(terms_arg) || py::isinstance<py::str>(terms_arg))
    raise_value_error("terms must be a sequence of (coefficient, exponents) pairs");
  // Refused before the loop, so that an overlong list isn't converted first.
  if (terms.size() > kMaxTerms) raise_value_error("more than 4096 terms");
  std::vector<Term> out;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const py::object t = terms[i];
    const std::string name = "term " + std::to_string(i);
    if (!py::isinstance<py::sequence>(t) || py::len(t) != 2)
      raise_value_error(name + " must be a pair (coefficient, exponents)");
    Term term;
    // Converts as Python's float() does, so ints and numpy scalars are accepted. A NaN or infinity
    // gets through here and is refused by from_terms.
    term.coef = py::float_(t[py::int_(0)]).cast<double>();
    const py::object e = t[py::int_(1)];
    if (!py::isinstance<py::sequence>(e) || py::len(e) < 1 || py::len(e) > kMaxVariables)
      raise_value_error(name + ": the exponents must be a sequence of 1 to 3 ints");
    // The bound applies to one exponent at a time; a sum that is too large, as in (4, 4), is not
    // noticed here.
    for (std::size_t k = 0; k < py::len(e); ++k)
      term.e[k] = static_cast<int>(int_argument(e[py::int_(k)], name + " exponent", 0, kMaxDegree + 1));
    out.push_back(term);
  }
  return out;
}

// polynomial_of also takes coefficient vectors, as from_coefficients shows, so the str test keeps
// the constructor and parse to text alone.
Polynomial parsed(py::handle expression, py::handle a, py::handle n) {
  if (!py::isinstance<py::str>(expression)) raise_value_error("the expression must be a str");
  return polynomial_of(expression, a, n);
}

// The state is the double coefficients with a and n, which fix the layout they are read in. The
// float coefficients are not stored. The order of the three entries must match unpickled.
py::tuple pickled(const Polynomial& p) {
  const auto c = p.coefficients();
  return py::make_tuple(array_of(c.data(), c.size()), p.variables(), p.degree());
}

// Rebuilds through the same call as from_coefficients, so a restored state passes the same checks
// as a vector given by the user.
Polynomial unpickled(const py::tuple& state) {
  if (state.size() != 3) raise_value_error("not a pickled dfp.Polynomial");
  return polynomial_of(state[0], state[1], state[2]);
}

}  // namespace

// Text, coefficient vectors and pickles reach a Polynomial through polynomial_of; from_terms alone
// calls the library directly and raises its Status itself.
void bind_polynomial(py::module_& m) {
  py::class_<Polynomial> cls(m, "Polynomial", R"(A polynomial in x0, x1 (and x2) of total degree 1 to 6.

Polynomial(expression, a=None, n=None) parses an expression: numbers, x0, x1,
x2, + - * / ^ (non-negative integer exponents), parentheses; products and
powers are multiplied out in double and each coefficient is rounded once to
float for the DFP iteration. a (2 or 3) and n (1..6) fix the layout; by
default a is 3 when x2 occurs, else 2, and n the degree (at least 2).
Bad input raises dfp.InputError (a ValueError) with .message and .position.
Calling the polynomial on an array whose last axis has a entries gives F at
every point, in double.)");
  cls.def(py::init(&parsed), py::arg("expression"), py::arg("a") = py::none(), py::arg("n") = py::none());
  cls.def_static(
      "parse", &parsed, py::arg("expression"), py::arg("a") = py::none(), py::arg("n") = py::none(),
      "Polynomial(expression, a, n) under another name.");
  cls.def_static(
      "from_terms",
      [](py::handle terms, py::handle a, py::handle n) {
        const std::vector<Term> list = terms_of(terms);
        // Zero stands for "not given" in a Shape, and the library then derives that value from the
        // terms. It can't clash with a real request, since the accepted ranges start at 2 and 1.
        const int vars = a.is_none() ? 0 : static_cast<int>(int_argument(a, "a", 2, 3));
        const int degree = n.is_none() ? 0 : static_cast<int>(int_argument(n, "n", 1, kMaxDegree));
        Polynomial p;
        if (const Status s = Polynomial::from_terms(list, p, Shape{vars, degree}); !s) raise_status(s);
        return p;
      },
      py::arg("terms"), py::arg("a") = py::none(), py::arg("n") = py::none(),
      "The sum of (coefficient, (e0, e1[, e2])) terms; equal exponents add up.");
  cls.def_static(
      "from_coefficients", [](py::handle c, py::handle a, py::handle n) { return polynomial_of(c, a, n); },
      py::arg("coefficients"), py::arg("a"), py::arg("n"),
      "The polynomial of a coefficient vector in the layout's order (constant, then each degree in "
      "graded lexicographic order).");
  cls.def_property_readonly("a", &Polynomial::variables, "The number of variables, 2 or 3.");
  cls.def_property_readonly("n", &Polynomial::degree, "The degree of the layout, 1..6.");
  cls.def_property_readonly(
      "coefficients",
      [](const Polynomial& p) {
        const auto c = p.coefficients();
        return array_of(c.data(), c.size());
      },
      "The coefficients in the layout's order, in double (float64).");
  cls.def_property_readonly(
      "rounded",
      [](const Polynomial& p) {
        const auto c = p.rounded();
        return array_of(c.data(), c.size());
      },
      "The coefficients as the float iteration sees them (float32).");
  cls.def(
      "terms",
      [](const Polynomial& p) {
        py::list out;
        for (const Term& t : p.terms()) {
          // A Term has room for three exponents, but the tuple is cut to a entries: x0*x1 gives
          // (1, 1) for a = 2 and (1, 1, 0) for a = 3. Either form can be passed back to
          // from_terms.
          py::tuple e(p.variables());
          for (int k = 0; k < p.variables(); ++k) e[static_cast<std::size_t>(k)] = t.e[static_cast<std::size_t>(k)];
          out.append(py::make_tuple(t.coef, e));
        }
        return out;
      },
      "The non-zero terms as (coefficient, exponents) pairs.");
  cls.def("__str__", &Polynomial::text);
  cls.def("__repr__", [](const Polynomial& p) {
    // Taking the repr of a Python str adds the quotes and any escapes. The layout's a and n are
    // not shown.
    return "dfp.Polynomial(" + py::repr(py::str(p.text())).cast<std::string>() + ")";
  });
  cls.def(
      "__call__",
      [](const Polynomial& p, py::handle x) {
        // The empty tail makes the result one number a point. Capturing p by reference is enough,
        // because vectorised finishes with the lambda before it returns.
        return vectorised(p, x, {}, [&p](const double* at, double* out) { *out = p.value(at); });
      },
      py::arg("x"), "F at each point of x (last axis: the coordinates), in double.");
  cls.def(
      "grad",
      [](const Polynomial& p, py::handle x) {
        return vectorised(p, x, {p.variables()}, [&p](const double* at, double* out) { p.gradient(at, out); });
      },
      py::arg("x"), "The gradient at each point of x: shape x.shape[:-1] + (a,).");
  cls.def(
      "hess",
      [](const Polynomial& p, py::handle x) {
        // hessian fills a * a doubles at out, so the tail must have exactly that many entries or
        // neighbouring points would overlap.
        return vectorised(p, x, {p.variables(), p.variables()},
                          [&p](const double* at, double* out) { p.hessian(at, out); });
      },
      py::arg("x"), "The Hessian at each point of x: shape x.shape[:-1] + (a, a).");
  cls.def("__neg__", &Polynomial::negated);
  // With is_operator, comparison with an object of another type returns NotImplemented instead of
  // raising TypeError, so Python can fall back to its own rule.
  cls.def("__eq__", [](const Polynomial& p, const Polynomial& q) { return p == q; }, py::is_operator());
  cls.def(py::pickle(&pickled, &unpickled));
}

}  // namespace dfp::python
