"""dfp.Polynomial: parsing, terms, text, vectorised F, gradient and Hessian, pickling."""

import pickle

import numpy as np
import pytest

import dfp

# F = x0^2 x1 - 3 x0 + 2 x1^2 + 1 and its derivatives, written out by hand.
TEXT = "x0^2*x1 - 3*x0 + 2*x1^2 + 1"


def f(x0, x1):
    return x0**2 * x1 - 3 * x0 + 2 * x1**2 + 1


def grad(x0, x1):
    return np.stack([2 * x0 * x1 - 3, x0**2 + 4 * x1], axis=-1)


def hess(x0, x1):
    return np.stack([np.stack([2 * x1, 2 * x0], -1), np.stack([2 * x0, 4 + 0 * x1], -1)], -2)


def test_shape_and_coefficients():
    p = dfp.Polynomial(TEXT)
    assert (p.a, p.n) == (2, 3)
    # The layout a = 2, n = 3: 1, x0, x1, x0^2, x0 x1, x1^2, x0^3, x0^2 x1, x0 x1^2, x1^3.
    np.testing.assert_array_equal(p.coefficients, [1, -3, 0, 0, 0, 2, 0, 1, 0, 0])
    assert p.coefficients.dtype == np.float64 and p.rounded.dtype == np.float32
    assert dfp.Polynomial("x0^2", a=3, n=4).a == 3 and dfp.Polynomial("x0^2", a=3, n=4).n == 4
    assert sorted(p.terms()) == sorted([(1.0, (0, 0)), (-3.0, (1, 0)), (2.0, (0, 2)), (1.0, (2, 1))])


def test_parse_is_the_constructor():
    assert dfp.Polynomial.parse(TEXT) == dfp.Polynomial(TEXT)
    assert dfp.Polynomial.parse("x0", a=3, n=2).a == 3


def test_doubles_are_kept_beside_their_floats():
    p = dfp.Polynomial("0.1*x0^2 + x1^2")
    assert p.coefficients[3] == 0.1 and p.rounded[3] == np.float32(0.1)


@pytest.mark.parametrize("shape", [(2,), (5, 2), (3, 4, 2), (0, 2)])
def test_called_on_arrays_of_any_leading_shape(shape):
    p = dfp.Polynomial(TEXT)
    x = np.random.default_rng(1).uniform(-3, 3, size=shape)
    x0, x1 = x[..., 0], x[..., 1]
    value, g, h = p(x), p.grad(x), p.hess(x)
    np.testing.assert_allclose(value, f(x0, x1), rtol=1e-14, atol=1e-13)
    np.testing.assert_allclose(g, grad(x0, x1), rtol=1e-14, atol=1e-13)
    np.testing.assert_allclose(h, hess(x0, x1), rtol=1e-14, atol=1e-13)
    assert np.shape(value) == shape[:-1] and g.shape == shape and h.shape == shape + (2,)


def test_a_single_point_gives_a_float_and_lists_are_taken():
    p = dfp.Polynomial(TEXT)
    assert p([1, 2]) == f(1, 2) and isinstance(p([1, 2]), float)
    assert p([[1, 2], [0, 0]]).tolist() == [f(1, 2), f(0, 0)]
    assert p(np.array([1, 2], dtype=np.int32)) == f(1, 2)


@pytest.mark.parametrize("x", [np.zeros(3), np.zeros((4, 3)), np.float64(1.0), "ab"])
def test_points_of_another_length_are_refused(x):
    with pytest.raises(ValueError):
        dfp.Polynomial(TEXT)(x)


def test_text_reads_back_to_the_same_bits():
    for text in (TEXT, "(x0 + 0.1)^3*(x1 - 1/3) + x2^2", "-x0^2 - 1e-30*x1 + 7", "1/7*x0*x1 + x0^6"):
        p = dfp.Polynomial(text)
        q = dfp.Polynomial(str(p))
        assert q == p and q.coefficients.tobytes() == p.coefficients.tobytes()
    assert str(dfp.Polynomial("x0 - x0")) == "0"
    assert repr(dfp.Polynomial("x0^2")) == "dfp.Polynomial(" + repr(str(dfp.Polynomial("x0^2"))) + ")"


def test_from_terms_adds_equal_exponents():
    p = dfp.Polynomial.from_terms([(1, (2, 1)), (-3, (1,)), (2, (0, 2)), (0.5, (0, 0)), (0.5, (0, 0))])
    assert p == dfp.Polynomial(TEXT)
    q = dfp.Polynomial.from_terms([(1, (0, 0, 2))])
    assert q.a == 3


@pytest.mark.parametrize(
    "terms,kwargs",
    [
        ([(1, (7, 0))], {}),                 # degree above 6
        ([(1, (1, 1))], {"n": 1}),           # above the given degree
        ([(1, (0, 0, 1))], {"a": 2}),        # x2 with two variables
        ([(1, (-1, 0))], {}),                # a negative exponent
        ([(float("nan"), (1, 0))], {}),      # not finite
        ([(1, (1, 0, 0, 0))], {}),           # four exponents
        ([(1,)], {}),
        ([(1, (1, 0))] * 4097, {}),          # more than 4096 terms
        ("x0", {}),
    ],
)
def test_from_terms_refuses_bad_terms(terms, kwargs):
    with pytest.raises(ValueError):
        dfp.Polynomial.from_terms(terms, **kwargs)


def test_negation_and_equality():
    p = dfp.Polynomial(TEXT)
    assert -(-p) == p and (-p)([1, 2]) == -f(1, 2)
    assert p != dfp.Polynomial("x0^2") and p != "x0^2"


def test_polynomials_pickle_to_equal_bits():
    for text in (TEXT, "0.1*x0^3 + x1^2 + x2^4/3"):
        p = dfp.Polynomial(text)
        back = pickle.loads(pickle.dumps(p))
        assert back == p and back.rounded.tobytes() == p.rounded.tobytes()


def test_bad_expressions_raise_input_error_with_position():
    with pytest.raises(dfp.InputError) as caught:
        dfp.Polynomial("x0^2 + sin(x1)")
    assert caught.value.position == 7
    with pytest.raises(ValueError):
        dfp.Polynomial(12)
    with pytest.raises(ValueError):
        dfp.Polynomial("x0^2", a=7)


def test_a_bad_coefficient_or_term_is_named_by_its_index():
    with pytest.raises(dfp.InputError) as caught:
        dfp.Polynomial.from_coefficients([1, 0, float("inf"), 1, 0, 1], 2, 2)
    assert caught.value.position == 2 and "byte" not in str(caught.value)
    with pytest.raises(dfp.InputError) as caught:
        dfp.Polynomial.from_terms([(1, (2, 0)), (1, (0, 0, 1))], a=2)
    assert caught.value.position == 1
