"""Properties over random bounded polynomials (hypothesis): a run that
reports success ended at a stationary point with a positive semidefinite
Hessian."""

import numpy as np
import pytest

import dfp

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402


@st.composite
def bounded(draw):
    """A positive leading form sum_i w_i x_i^n (n even) plus lower terms."""
    a = draw(st.sampled_from([2, 3]))
    n = draw(st.sampled_from([2, 4, 6]))
    weights = st.floats(0.25, 4, allow_nan=False)
    terms = [(draw(weights), tuple(n if k == i else 0 for k in range(a))) for i in range(a)]
    exponent = st.lists(st.integers(0, n - 1), min_size=a, max_size=a).filter(lambda e: 0 < sum(e) < n)
    for coef, e in draw(st.lists(st.tuples(st.floats(-5, 5, allow_nan=False).filter(lambda c: c == 0 or abs(c) > 1e-3),
                                           exponent), max_size=8)):
        terms.append((coef, tuple(e)))
    start = draw(st.lists(st.floats(-3, 3, allow_nan=False), min_size=a, max_size=a))
    return dfp.Polynomial.from_terms(terms, a=a, n=n), start


def scale(p, x):
    """The size of the terms of F at x, a bound on its derivatives' rounding."""
    rho = max(1.0, float(np.max(np.abs(x))))
    return float(np.sum(np.abs(p.coefficients))) * p.n**2 * rho**p.n


@settings(max_examples=150, deadline=None)
@given(bounded(), st.sampled_from([0.05, 1e-4]))
def test_success_means_a_small_gradient_and_no_negative_curvature(problem, eps):
    p, start = problem
    r = dfp.minimize(p, start, eps=eps)
    # Bounded below with a positive leading form: never unbounded.
    assert not r.unbounded
    if r.success:
        s = scale(p, r.x)
        assert np.max(np.abs(r.jac)) <= 1e-10 * s
        assert np.all(r.eigenvalues >= -1e-10 * s)
        assert r.kind in ("strict minimum", "degenerate minimum")
        # The reported F is F at the reported point.
        assert r.fun == pytest.approx(p(r.x), abs=1e-13 * s)


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(list("x0123456789.e+-*/^() \t") + ["x2", "sin", "\u00e9", "\0", "x0"]),
                max_size=40).map("".join))
def test_any_text_parses_or_names_a_place_in_it(text):
    try:
        p = dfp.Polynomial(text)
    except dfp.InputError as e:
        assert e.message and (e.position is None or 0 <= e.position <= len(text.encode()))
    else:
        # The text names only the terms; the layout (x2 in "0*x2", a declared
        # degree) travels beside it.
        assert dfp.Polynomial(str(p), a=p.a, n=p.n) == p
