#!/usr/bin/python3
"""The Python module against the C++ work and against SciPy, side by side in one run.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [problems] [repetitions]

On one seeded set of polynomials bounded below (a = 2, 3; n = 2, 4, 6; random
starts in [-2, 2]^a; eps = 1e-4, certification on) it reports, as medians
over the repetitions:

1. the overhead of dfp.minimize per call over the C++ run (minimise on the
   same Polynomial, timed in C++ by the module's _time_minimise), measured
   chunk by chunk between two C++ timings of the same chunk (medians over the
   chunks);
2. dfp.minimize against scipy.optimize.minimize(method="BFGS", jac=p.grad)
   on the first 200 problems: time per solve, their ratio, and accuracy
   against a reference (Newton's method in double from SciPy's point, so it
   does not lean on dfp): of the problems where SciPy ends within 1e-6 of the
   reference, how often dfp.minimize ends within 1e-9 of it; at eps = 1e-4
   and at the default eps = 0.05 (the refinement in double sets the
   accuracy either way); then Rosenbrock's valley (x0-1)^2 + 100(x1-x0^2)^2
   from 200 seeded starts;
3. minimize_many's speed-up from 1 thread to every core against the C++
   speed-up of the same work (the module's _time_threads: the same thread
   pool without the Python results), and their ratio.

A benchmark, not a test: the figures depend on the machine and its load.
"""

import os
import statistics
import sys
import time

import numpy as np
import scipy.optimize

import dfp
from dfp import _dfp

EPS = 1e-4


def seeded_set(count, seed=2024):
    rng = np.random.default_rng(seed)
    problems, starts = [], []
    for _ in range(count):
        a = int(rng.integers(2, 4))
        n = int(rng.choice([2, 4, 6]))
        terms = [(float(rng.uniform(0.5, 2)), tuple(n if k == i else 0 for k in range(a))) for i in range(a)]
        for _ in range(int(rng.integers(2, 8))):
            e = [0] * a
            for _ in range(int(rng.integers(1, n))):
                e[int(rng.integers(a))] += 1
            terms.append((float(np.round(rng.uniform(-3, 3), 3)), tuple(e)))
        problems.append(dfp.Polynomial.from_terms(terms, a=a, n=n))
        starts.append(rng.uniform(-2, 2, size=a).tolist())
    return problems, starts


def python_loop(problems, starts, eps=EPS):
    minimize = dfp.minimize
    begin = time.perf_counter()
    for p, x in zip(problems, starts):
        minimize(p, x, eps=eps)
    return time.perf_counter() - begin


def overhead(problems, starts, repetitions, chunk=1000):
    """Per chunk of problems: the C++ runs, the Python calls, the C++ runs
    again; the overhead is the Python time less the mean of the two C++
    times around it, so a drift in the machine's load cancels."""
    cpp, py, per_call = [], [], []
    for _ in range(repetitions):
        for i in range(0, len(problems), chunk):
            ps, xs = problems[i:i + chunk], starts[i:i + chunk]
            before = _dfp._time_minimise(ps, xs, EPS, True)
            p = python_loop(ps, xs)
            after = _dfp._time_minimise(ps, xs, EPS, True)
            c = (before + after) / 2
            cpp.append(c / len(ps))
            py.append(p / len(ps))
            per_call.append((p - c) / len(ps))
    return statistics.median(cpp), statistics.median(py), statistics.median(per_call)


def reference(p, x):
    """Newton's method in double from x on the analytic gradient and Hessian."""
    x = np.array(x, dtype=np.float64)
    for _ in range(50):
        step = np.linalg.lstsq(p.hess(x), p.grad(x), rcond=None)[0]
        x = x - step
        if np.max(np.abs(step)) <= 1e-16 * max(1.0, np.max(np.abs(x))):
            break
    return x


def against_scipy(problems, starts, repetitions, eps):
    count = min(200, len(problems))
    problems, starts = problems[:count], starts[:count]
    scipy_times, dfp_times = [], []
    for _ in range(repetitions):
        begin = time.perf_counter()
        scipy_results = [scipy.optimize.minimize(p, x, jac=p.grad, method="BFGS") for p, x in zip(problems, starts)]
        scipy_times.append((time.perf_counter() - begin) / count)
        dfp_times.append(python_loop(problems, starts, eps) / count)
    dfp_results = [dfp.minimize(p, x, eps=eps) for p, x in zip(problems, starts)]
    scipy_close = both_close = scipy_success_not_minimum = 0
    for p, s, d in zip(problems, scipy_results, dfp_results):
        ref = reference(p, s.x)
        if np.max(np.abs(s.x - ref)) > 1e-6:
            continue
        # SciPy stopped at a stationary point: is it a minimum?
        eig = np.linalg.eigvalsh(p.hess(ref))
        scipy_success_not_minimum += bool(s.success and eig[0] < -1e-9 * max(1.0, abs(eig[-1])))
        # Only where both ended at the same point is the accuracy compared.
        if np.max(np.abs(d.x - ref)) > 1e-3:
            continue
        scipy_close += 1
        both_close += np.max(np.abs(d.x - ref)) <= 1e-9 * max(1.0, np.max(np.abs(ref)))
    t_scipy, t_dfp = statistics.median(scipy_times), statistics.median(dfp_times)
    return count, t_scipy, t_dfp, scipy_close, both_close, scipy_success_not_minimum


def scaling(problems, starts, repetitions, cores):
    cpp, py = [], []
    for _ in range(repetitions):
        c1 = _dfp._time_threads(problems, starts, EPS, 1)
        cn = _dfp._time_threads(problems, starts, EPS, cores)
        begin = time.perf_counter()
        dfp.minimize_many(problems, starts, jobs=1, eps=EPS)
        p1 = time.perf_counter() - begin
        begin = time.perf_counter()
        dfp.minimize_many(problems, starts, jobs=cores, eps=EPS)
        pn = time.perf_counter() - begin
        cpp.append(c1 / cn)
        py.append(p1 / pn)
    return statistics.median(cpp), statistics.median(py)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    cores = os.cpu_count() or 1
    problems, starts = seeded_set(count)
    print(f"seeded set: {count} polynomials, eps = {EPS}, certified; {repetitions} repetitions; {cores} cores")

    cpp, py, extra = overhead(problems, starts, repetitions)
    print(f"1. per call: C++ minimise {cpp * 1e6:.2f} us, dfp.minimize {py * 1e6:.2f} us, "
          f"overhead {extra * 1e6:.2f} us (median)")

    for eps in (EPS, 0.05):
        n, t_scipy, t_dfp, close, both, wrong = against_scipy(problems, starts, max(1, repetitions // 2), eps)
        print(f"2. SciPy BFGS (analytic jac) on {n}: {t_scipy * 1e6:.0f} us per solve, dfp.minimize (eps {eps}) "
              f"{t_dfp * 1e6:.1f} us; dfp {t_scipy / t_dfp:.0f}x faster")
        print(f"   both at the same point, SciPy within 1e-6 of the reference, on {close}; dfp.minimize within "
              f"1e-9 on {both} of them; SciPy reported success at a saddle on {wrong}")

    rosenbrock = dfp.Polynomial("(x0 - 1)^2 + 100*(x1 - x0^2)^2")
    rng = np.random.default_rng(7)
    valley = [rosenbrock] * 200, [rng.uniform(-2, 2, size=2).tolist() for _ in range(200)]
    n, t_scipy, t_dfp, close, both, wrong = against_scipy(*valley, max(1, repetitions // 2), 0.05)
    print(f"2. Rosenbrock from {n} starts: SciPy {t_scipy * 1e6:.0f} us per solve, dfp.minimize {t_dfp * 1e6:.1f} us; "
          f"dfp {t_scipy / t_dfp:.0f}x faster; SciPy within 1e-6 on {close}, dfp within 1e-9 on {both} of them")

    cpp_s, py_s = scaling(problems, starts, repetitions, cores)
    print(f"3. 1 -> {cores} threads: C++ speed-up {cpp_s:.2f}, minimize_many {py_s:.2f}, ratio {py_s / cpp_s:.2f}")


if __name__ == "__main__":
    main()
