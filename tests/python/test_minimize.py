"""dfp.minimize: the C++ run's bits, SciPy's result fields, maximising, bad input, pickling."""

import copy
import math
import os
import pickle

import numpy as np
import pytest

import dfp

ROSENBROCK = "(x0-1)^2 + 10*(x1-x0^2)^2"
CAMEL = "(4 - 2.1*x0^2 + x0^4/3)*x0^2 + x0*x1 + (-4 + 4*x1^2)*x1^2"

# Problems run both here and by dfp-solve: (expression, start, eps, maximize).
SAME_AS_CPP = [
    (ROSENBROCK, [-1.2, 1], 0.05, False),
    (CAMEL, None, 1e-4, False),                       # a saddle start: a continuation
    ("3 - (x0-1)^2 - 2*(x1+0.5)^2 + x0*x1/4", None, 0.05, True),
    ("(x0^2+x1-11)^2 + (x0+x1^2-7)^2", [-1, -1], 1e-4, False),
    ("x0^4 + x1^4 + x2^4 - 3*x0*x1*x2 + x2", [0.5, -0.5, 1], 1e-3, False),
    ("x0^3 + x1^2", [1, 1], 0.05, False),             # unbounded below
]


def bits(values, dtype):
    return np.array(values, dtype=dtype).tobytes()


@pytest.mark.parametrize("expression,start,eps,maximize", SAME_AS_CPP)
def test_result_has_the_bits_of_the_cpp_run(unwatched_run, expression, start, eps, maximize):
    # The C++ helper prints every number in its shortest round-trip form, so
    # reading them back gives the very bits. It reports the run of -F when
    # maximising; the result gives F's own sign.
    cpp = unwatched_run(expression, eps, maximize, start)
    r = dfp.minimize(expression, start, eps=eps, maximize=maximize)
    sign = -1.0 if maximize else 1.0
    assert r.dfp_x.dtype == np.float32 and r.dfp_x.tobytes() == bits(cpp["x"], np.float32)
    assert r.dfp_fun == sign * float(np.float32(cpp["f"]))
    assert r.x.tobytes() == bits(cpp["refined_x"], np.float64)
    assert r.fun == sign * cpp["refined_f"]
    expected = sign * np.array(cpp["eigenvalues"])
    assert r.eigenvalues.tobytes() == bits(np.sort(expected), np.float64)
    assert (r.ending, r.success, r.unbounded) == (cpp["ending"], cpp["reached"], cpp["unbounded"])
    assert (r.nit, r.nfev, r.njev) == (cpp["steps"], cpp["f_evaluations"], cpp["gradients"])
    assert (r.continuations, r.restarts) == (cpp["continuations"], cpp["restarts"])
    if r.unbounded:
        assert r.direction.tobytes() == bits(cpp["direction"], np.float64)


@pytest.mark.parametrize("expression,start,eps,maximize", SAME_AS_CPP)
def test_dfp_solve_certifies_the_same_point(solve_json, expression, start, eps, maximize):
    # dfp-solve watches its runs (the float descent in float throughout), so
    # its DFP end point may differ in the last bits; the point refined from it
    # and its kind agree.
    args = ["-e", repr(eps)]
    if start is not None:
        args += ["-s", " ".join(repr(float(v)) for v in start)]
    if maximize:
        args.append("--maximise")
    cpp = solve_json(*args, expression)
    r = dfp.minimize(expression, start, eps=eps, maximize=maximize)
    assert r.certified and cpp["certified"]
    assert r.kind == cpp["kind"] and r.success == cpp["reached"] and r.unbounded == cpp["unbounded"]
    np.testing.assert_allclose(r.x, cpp["refined"]["x"], rtol=1e-14, atol=1e-300)


def test_reads_like_scipy_optimize_result():
    r = dfp.minimize(ROSENBROCK, [-1.2, 1])
    # The minimiser is (1, 1), F = 0 there; the Hessian [[82, -40], [-40, 20]]
    # has the eigenvalues 51 -+ sqrt(31^2 + 40^2).
    assert r.success and r.status == 0 and r.message == "minimum reached: strict minimum"
    np.testing.assert_allclose(r.x, [1, 1], atol=1e-12)
    assert r.fun == pytest.approx(0, abs=1e-20)
    assert np.max(np.abs(r.jac)) < 1e-10
    np.testing.assert_allclose(r.eigenvalues, [51 - math.hypot(31, 40), 51 + math.hypot(31, 40)], rtol=1e-6)
    assert r.x.dtype == np.float64 and r.x.shape == (2,)
    assert r["x"] is not None and "nfev" in r.keys()
    assert r.hess_inv.shape == (2, 2)
    assert repr(r) == "dfp.MinimizeResult(success=True, kind='strict minimum', x=[1.0, 1.0], fun=0.0, nit=7)"
    with pytest.raises(KeyError):
        r["no such field"]


def test_a_saddle_start_is_left_for_a_minimum():
    # The origin is a stationary point of the camel with eigenvalues -8 and 8
    # (a saddle); SciPy's BFGS stops there. The run steps off and ends at one
    # of the two global minima, F = -1.0316284534898774.
    r = dfp.minimize(CAMEL, eps=1e-4)
    assert r.success and r.continuations >= 1
    assert r.fun == pytest.approx(-1.0316284534898774, abs=1e-12)
    assert abs(r.x[0]) == pytest.approx(0.0898420131, abs=1e-9)


def test_unbounded_below_is_no_success():
    # x0^3 + x1^2 falls without bound as x0 -> -infinity; (0, 0) is a
    # degenerate stationary point, not a minimum.
    r = dfp.minimize("x0^3 + x1^2", [1, 1])
    assert not r.success and r.unbounded and r.status == 2
    assert r.message == "F is unbounded below"
    assert r.direction[0] < 0 and np.linalg.norm(r.direction) == pytest.approx(1)


def test_maximize_reports_f_with_its_own_sign():
    # 3 - (x0-1)^2 - 2(x1+1/2)^2 + x0 x1/4: the gradient vanishes where
    # -2(x0-1) + x1/4 = 0 and -4(x1+1/2) + x0/4 = 0, i.e. x0 = 120/127, x1 = -56/127.
    r = dfp.minimize("3 - (x0-1)^2 - 2*(x1+0.5)^2 + x0*x1/4", maximize=True)
    assert r.success and r.kind == "strict maximum" and r.message == "maximum reached: strict maximum"
    np.testing.assert_allclose(r.x, [120 / 127, -56 / 127], rtol=1e-15)
    x0, x1 = 120 / 127, -56 / 127
    assert r.fun == pytest.approx(3 - (x0 - 1) ** 2 - 2 * (x1 + 0.5) ** 2 + x0 * x1 / 4, rel=1e-15)
    assert np.all(r.eigenvalues < 0)


def test_the_package_docstring_example_runs():
    import doctest

    assert doctest.testmod(dfp).failed == 0
    # The version pip installs under is the project's.
    import pathlib
    import tomllib

    pyproject = pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml"
    assert tomllib.loads(pyproject.read_text())["project"]["version"] == dfp.__version__


def test_every_form_of_f_gives_the_same_run():
    # 1 + x0^2 + x1^2 + x0 x1 - x0: the layout (a = 2, n = 2) is 1, x0, x1, x0^2, x0 x1, x1^2.
    text = dfp.minimize("1 + x0^2 + x1^2 + x0*x1 - x0", [2, 3])
    poly = dfp.minimize(dfp.Polynomial("1 + x0^2 + x1^2 + x0*x1 - x0"), [2, 3])
    coef = dfp.minimize([1, -1, 0, 1, 1, 1], [2, 3], a=2, n=2)
    for r in (poly, coef):
        assert r.x.tobytes() == text.x.tobytes() and r.dfp_x.tobytes() == text.dfp_x.tobytes()
    # The minimiser solves 2 x0 + x1 = 1, x0 + 2 x1 = 0.
    np.testing.assert_allclose(text.x, [2 / 3, -1 / 3], rtol=1e-14)


def test_without_certification_the_dfp_point_is_reported():
    r = dfp.minimize(ROSENBROCK, [-1.2, 1], certify=False)
    assert not r.certified and r.kind is None and r.eigenvalues is None
    assert r.x.tobytes() == r.dfp_x.astype(np.float64).tobytes()
    assert r.success == (r.ending in ("direction test", "progress test"))
    assert r.message == f"minimum reached: the {r.ending}, not certified"


def test_the_step_bound_ends_a_run():
    r = dfp.minimize(ROSENBROCK, [-1.2, 1], max_steps=2, certify=False)
    assert r.nit == 2 and r.ending == "pass bound" and r.status == 1 and not r.success


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: dfp.minimize("x0^2", eps=0), "eps must be positive and finite as a float"),
        (lambda: dfp.minimize("x0^2", eps=1e-50), "eps must be positive and finite as a float"),
        (lambda: dfp.minimize("x0^2", eps=float("nan")), "eps must be positive and finite as a float"),
        (lambda: dfp.minimize("x0^2", max_steps=0), "max_steps must be in 1..100000000"),
        (lambda: dfp.minimize("x0^2", max_steps=10**30), "max_steps must be in 1..100000000"),
        (lambda: dfp.minimize("x0^2", max_steps=True), "max_steps must be an int in 1..100000000"),
        (lambda: dfp.minimize("x0^2", [1, 2, 3]), "x0 must hold 2 numbers, one for each variable"),
        (lambda: dfp.minimize("x0^2", [1e39, 0]), "x0[0] is not finite as a float"),
        (lambda: dfp.minimize("x0^2", [float("inf"), 0]), "x0[0] is not finite as a float"),
        (lambda: dfp.minimize_many(["x0^2", "x1^2"], [[0, 0], [1]]), "x0s[1] must hold 2 numbers, one for each variable"),
        (lambda: dfp.minimize_many(["x0^2", "x1^2"], [[0, 0], [0, 1e39]]), "x0s[1][1] is not finite as a float"),
        # Read while other runs go on: a late bad start still raises, and before a bad eps.
        (lambda: dfp.minimize_many(["x0^2+x1^2"] * 500, [[1, 1]] * 499 + [[0, 1e39]], jobs=4),
         "x0s[499][1] is not finite as a float"),
        (lambda: dfp.minimize_many(["x0^2", "x1^2"], [[0, 0], [1]], jobs=2, eps=0),
         "x0s[1] must hold 2 numbers, one for each variable"),
        (lambda: dfp.minimize_many(["x0^2", "x1^2"], [[0, 0], [0, 1]], jobs=2, eps=0),
         "eps must be positive and finite as a float"),
        (lambda: dfp.minimize([1, 2, 3]), "coefficients need a (the number of variables) and n (the degree)"),
        (lambda: dfp.minimize([1, 2, 3], a=2, n=2), ""),  # 3 coefficients where the layout has 6
        (lambda: dfp.minimize([1, 2, 3], a=4, n=1), "a must be in 2..3"),
        (lambda: dfp.minimize([1, 2, 3], a=2, n=7), "n must be in 1..6"),
        (lambda: dfp.minimize("x0^2", a=2.0), "a must be an int in 2..3"),
        (lambda: dfp.minimize(3.5), "coefficients need a (the number of variables) and n (the degree)"),
        (lambda: dfp.minimize(b"x0^2"), "an expression must be a str, not bytes"),
    ],
)
def test_bad_arguments_raise_value_error(call, message):
    with pytest.raises(ValueError) as caught:
        call()
    assert message in str(caught.value)


# Expression faults: (text, the byte the parser names).
PARSE_ERRORS = [
    ("x0^4*x1^3 - 1", 4),   # the product reaches degree 7 at its '*'
    ("x0/(x1+1)", 3),       # division by a variable
    ("3x1", 1),             # an implicit product
    ("x0 + y", 5),          # an unknown name
    ("(x0 + 1", 0),         # the '(' that is not closed
]


@pytest.mark.parametrize("text,position", PARSE_ERRORS)
def test_parse_errors_carry_message_and_position(text, position):
    with pytest.raises(dfp.InputError) as caught:
        dfp.minimize(text)
    e = caught.value
    assert isinstance(e, ValueError)
    assert e.position == position
    assert e.message and str(e).startswith(e.message) and f"(at byte {position})" in str(e)


def test_an_empty_or_overlong_text_is_refused():
    for text in ("", "   ", "x0 + " * 4000):
        with pytest.raises(dfp.InputError):
            dfp.minimize(text)


def test_a_shape_fault_names_its_place_or_none():
    with pytest.raises(dfp.InputError) as caught:
        dfp.Polynomial("x0^2 + x2", a=2)
    assert caught.value.position == 7  # the x2 that two variables cannot hold
    with pytest.raises(dfp.InputError) as caught:
        dfp.Polynomial([1, 2, 3], a=2, n=1) if False else dfp.Polynomial.from_coefficients([1, 2], 2, 1)
    assert caught.value.position is None


def test_results_pickle_to_equal_bits():
    for expression, start in ((CAMEL, None), ("x0^3 + x1^2", [1, 1]), (ROSENBROCK, [-1.2, 1])):
        r = dfp.minimize(expression, start, eps=1e-4)
        back = pickle.loads(pickle.dumps(r))
        for key in r.keys():
            a, b = r[key], back[key]
            if isinstance(a, np.ndarray):
                assert a.tobytes() == b.tobytes(), key
            else:
                assert a == b or (a is None and b is None), key


def same_fields(r, s):
    for key in r.keys():
        a, b = r[key], s[key]
        if isinstance(a, np.ndarray):
            assert a.tobytes() == b.tobytes(), key
        else:
            assert a == b or (a is None and b is None), key
    assert repr(r) == repr(s)


@pytest.mark.parametrize("jobs", [1, 3])
def test_batch_results_are_whole_results(jobs):
    # minimize_many makes its results in a way of its own: each must read,
    # print, pickle and copy as the result of dfp.minimize on the same problem.
    problems = [expression for expression, *_ in SAME_AS_CPP] * 3
    x0s = [start for _, start, *_ in SAME_AS_CPP] * 3
    many = dfp.minimize_many(problems, x0s, jobs=jobs, eps=1e-4)
    for r, f, x in zip(many, problems, x0s):
        assert type(r) is dfp.MinimizeResult
        single = dfp.minimize(f, x, eps=1e-4)
        same_fields(r, single)
        same_fields(pickle.loads(pickle.dumps(r)), single)
        same_fields(copy.deepcopy(r), single)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="no /proc/self/statm to read the resident size")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer keeps freed memory aside")
@pytest.mark.parametrize("jobs", [1, 4])
def test_freed_batch_results_give_their_memory_back(jobs):
    # Each result owns its run (over a kilobyte): a batch freed without
    # freeing its runs would grow the process by a batch's worth each round.
    problems, x0s = ["x0^2 + x1^2"] * 10000, [[1, 1]] * 10000
    one_batch = dfp.minimize_many(problems, x0s, jobs=jobs, certify=False)
    del one_batch
    before = resident_bytes()
    for _ in range(4):
        batch = dfp.minimize_many(problems, x0s, jobs=jobs, certify=False)
        del batch
    assert resident_bytes() - before < 10000 * 1024


@pytest.mark.parametrize(
    "state",
    [
        (2, b"", np.zeros(6), 2, 2, False),
        (1, b"\0" * 10, np.zeros(6), 2, 2, False),
        (1, b"\xff" * len(pickle.dumps(0)), np.zeros(6), 2, 2, False),
        "junk",
    ],
)
def test_a_bad_pickle_is_refused(state):
    fresh = dfp.MinimizeResult.__new__(dfp.MinimizeResult)
    with pytest.raises((ValueError, TypeError)):
        fresh.__setstate__(state)


def test_a_result_without_a_run_reads_as_one_that_never_ran():
    # MinimizeResult.__new__ makes a result with no run until __setstate__
    # succeeds, and a refused state leaves a batch's result so too; read
    # before that, it is the run of nothing rather than stray memory.
    fresh = dfp.MinimizeResult.__new__(dfp.MinimizeResult)
    emptied = dfp.minimize_many(["x0^2 + x1^2"], [[1, 1]])[0]
    with pytest.raises(ValueError):
        emptied.__setstate__((1, b"", np.zeros(6), 2, 2, False))
    for r in (fresh, emptied):
        assert (r.success, r.status, r.nit, r.kind, r.certified) == (False, 4, 0, None, False)
        assert r.x.tolist() == [0.0, 0.0] and r.jac.tolist() == [0.0, 0.0]


def test_a_pickle_with_bad_enumerations_is_refused():
    r = dfp.minimize("x0^2 + x1^2")
    version, data, c, a, n, maximize = r.__getstate__()
    # Every byte 0xff: the ending and kind fields fall outside their enumerations.
    bad = (version, b"\xff" * len(data), c, a, n, maximize)
    fresh = dfp.MinimizeResult.__new__(dfp.MinimizeResult)
    with pytest.raises(ValueError):
        fresh.__setstate__(bad)
