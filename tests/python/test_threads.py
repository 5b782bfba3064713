"""The GIL is released while C++ works: other Python threads run meanwhile,
and minimize_many's answer does not depend on its threads."""

import threading
import time

import numpy as np

import dfp
from seeded import bounded_polynomials, starts

# A search long enough (tenths of a second) that a thread held off by the
# GIL would be seen to stop.
LONG_SEARCH = ("x0^6 + x1^6 + x2^6 - 4*x0^2*x1 + 3*x1*x2^2 - 5*x0*x2 + x2^3 - x0", 8000)


def same_bits(r, s):
    return r.x.tobytes() == s.x.tobytes() and r.dfp_x.tobytes() == s.dfp_x.tobytes() and r.nfev == s.nfev


def run_beside(work, other):
    """Runs work() on this thread while `other` loops on another one;
    returns the times other() completed in the middle half of work()'s
    window (around its ends the two threads can take turns at the GIL even
    when the C++ work holds it) and the window's length."""
    done, stop = [], threading.Event()

    def loop():
        while not stop.is_set():
            other()
            done.append(time.perf_counter())

    t = threading.Thread(target=loop)
    t.start()
    time.sleep(0.02)
    begin = time.perf_counter()
    work()
    end = time.perf_counter()
    stop.set()
    t.join()
    quarter = (end - begin) / 4
    return [t for t in done if begin + quarter < t < end - quarter], end - begin


def test_python_runs_while_a_search_works():
    # With the GIL held through the search the loop could not finish one
    # round between begin and end.
    inside, length = run_beside(
        lambda: dfp.global_minima(LONG_SEARCH[0], starts=LONG_SEARCH[1], jobs=1), lambda: time.sleep(0.001)
    )
    assert length > 0.05 and len(inside) >= 3


def test_two_calls_run_at_once():
    # Runs of minimize on another thread finish inside the window of a
    # minimize_many, so both were in C++ at the same time.
    problems = bounded_polynomials(3000, seed=5)
    x0s = starts(problems, seed=6)
    inside, length = run_beside(
        lambda: dfp.minimize_many(problems, x0s, jobs=1, eps=1e-4),
        lambda: dfp.minimize("(x0-1)^2 + 10*(x1-x0^2)^2", [-1.2, 1]),
    )
    assert length > 0.05 and len(inside) >= 3


def test_minimize_many_equals_the_serial_loop_for_any_jobs():
    problems = bounded_polynomials(300, seed=11)
    x0s = starts(problems, seed=12)
    serial = [dfp.minimize(p, x, eps=1e-4) for p, x in zip(problems, x0s)]
    for jobs in (1, 3, 8):
        many = dfp.minimize_many(problems, x0s, jobs=jobs, eps=1e-4)
        assert len(many) == len(serial) and all(same_bits(r, s) for r, s in zip(many, serial))


def test_concurrent_calls_give_the_serial_results():
    problems = bounded_polynomials(200, seed=21)
    x0s = starts(problems, seed=22)
    serial = dfp.minimize_many(problems, x0s, jobs=1)
    out = [None] * 4

    def call(i):
        out[i] = dfp.minimize_many(problems, x0s, jobs=2)

    threads = [threading.Thread(target=call, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for results in out:
        assert all(same_bits(r, s) for r, s in zip(results, serial))


def test_minimize_many_checks_its_arguments():
    import pytest

    with pytest.raises(ValueError):
        dfp.minimize_many(["x0^2", "x0 +* 1"])
    with pytest.raises(ValueError):
        dfp.minimize_many(["x0^2"], [[0, 0], [1, 1]])
    with pytest.raises(ValueError):
        dfp.minimize_many(["x0^2"], jobs=0)
    with pytest.raises(ValueError):
        dfp.minimize_many(["x0^2"], jobs=1025)
    with pytest.raises(ValueError):
        dfp.minimize_many("x0^2")
    assert dfp.minimize_many([]) == []
    assert np.all(dfp.minimize_many([[1, 0, 0, 1, 0, 1]], a=2, n=2)[0].x == 0)
