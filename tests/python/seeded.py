"""Seeded polynomials that are bounded below, for the suite's batches.

Each is a positive leading form sum_i w_i x_i^n (n even) plus random terms of
lower degree, so every one has a global minimum.
"""

import numpy as np

import dfp


def bounded_polynomials(count, seed, a=None):
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        vars_ = a or int(rng.integers(2, 4))
        n = int(rng.choice([2, 4, 6]))
        terms = [(float(rng.uniform(0.5, 2)), tuple(n if k == i else 0 for k in range(vars_))) for i in range(vars_)]
        for _ in range(int(rng.integers(2, 8))):
            e = [0] * vars_
            for _ in range(int(rng.integers(1, n))):
                e[int(rng.integers(vars_))] += 1
            terms.append((float(np.round(rng.uniform(-3, 3), 3)), tuple(e)))
        out.append(dfp.Polynomial.from_terms(terms, a=vars_, n=n))
    return out


def starts(polynomials, seed):
    rng = np.random.default_rng(seed)
    return [rng.uniform(-2, 2, size=p.a).tolist() for p in polynomials]
