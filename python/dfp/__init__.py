"""Certified minima of polynomials in 2 or 3 variables of degree 1 to 6.

The DFP quasi-Newton method with an exact line search (in float, as the
classic program), then refinement and certification in double: what kind of
point the run ended at, proven, and F unbounded below when it is.

    >>> import dfp
    >>> r = dfp.minimize("(x0 - 1)^2 + 10*(x1 - x0^2)^2", x0=[-1.2, 1])
    >>> r.success, r.kind
    (True, 'strict minimum')
"""

from . import _dfp
from ._dfp import GlobalResult, InputError, MinimizeResult, Polynomial, __version__

__all__ = [
    "GlobalResult",
    "InputError",
    "MinimizeResult",
    "Polynomial",
    "SVG",
    "global_minima",
    "minimize",
    "minimize_many",
    "plot",
]


# The functions are Python functions (the work is _dfp's) so that they pickle
# by name, as dask and multiprocessing send them to other processes.


def minimize(f, x0=None, *, eps=0.05, max_steps=None, certify=True, maximize=False, a=None, n=None):
    """Minimises f from x0 (default the origin); returns a MinimizeResult.

    f is a dfp.Polynomial, an expression ("(x0-1)^2 + 10*(x1-x0^2)^2") or a
    sequence of coefficients in the layout's order with a (2 or 3 variables)
    and n (degree 1..6). The DFP method with an exact line search runs in
    float from x0 (converted to float32) until no component of the direction
    exceeds eps or the progress after a step no longer does, or max_steps
    steps (default 100 a variable). With certify the end point is then refined
    in double, certified (strict or degenerate minimum, saddle, maximum, ...)
    and left again for a lower descent from a saddle or a maximum; success
    says a minimum was reached and proven. maximize: maximise F (the run
    minimises -F; x, fun, jac and eigenvalues are F's own).

    Bad input raises ValueError (dfp.InputError for an expression, with
    .message and .position). The GIL is released while the run works.
    """
    return _dfp._minimize(f, x0, eps, max_steps, certify, maximize, a, n)


def minimize_many(problems, x0s=None, *, jobs=None, eps=0.05, max_steps=None, certify=True, maximize=False,
                  a=None, n=None):
    """dfp.minimize on every problem (x0s: one start each, default the
    origins), on jobs C++ threads (default every core) with the GIL released.

    Returns the results in the problems' order; they do not depend on jobs.
    """
    return _dfp._minimize_many(problems, x0s, jobs, eps, max_steps, certify, maximize, a, n)


def global_minima(f, box=None, starts=None, jobs=None, *, a=None, n=None):
    """Every local minimum of f (bounded below); returns a GlobalResult.

    Certified runs from a low-discrepancy set of starts (default 32 a n,
    at most 100000) over a region that provably holds every minimiser: a ball
    from the leading form, or box, [(lo, hi), ...] one pair a variable. The
    certified minima are merged into distinct ones, lowest F first; the answer
    does not depend on jobs (threads, default every core). Raises ValueError
    when no region can be proven and no box is given, or for bad arguments.
    """
    return _dfp._global_minima(f, box, starts, jobs, a, n)


class SVG:
    """An SVG picture: shown inline by Jupyter, saved by save(path).

    data is the SVG text; result the run it draws (a MinimizeResult).
    """

    __slots__ = ("data", "result")

    def __init__(self, data, result=None):
        self.data = data
        self.result = result

    def _repr_svg_(self):
        return self.data

    def __str__(self):
        return self.data

    def __repr__(self):
        return f"<dfp.SVG, {len(self.data)} characters>"

    def save(self, path):
        """Writes the picture to path (a str or os.PathLike) as UTF-8."""
        with open(path, "w", encoding="utf-8", newline="") as out:
            out.write(self.data)


def plot(f, x0=None, *, eps=0.05, max_steps=None, maximize=False, box=None, minima=None, title=None,
         a=None, n=None):
    """Minimises f from x0 as dfp.minimize does and draws the run: the level
    curves of F, the path of every descent, the refined point and its kind.

    box: [(x0min, x0max), (x1min, x1max)] for two variables (default: the
    points with a margin); minima: a GlobalResult whose minima are marked;
    title: the picture's title (default the expression). Returns an SVG.

    The run keeps its path, so it is a watched run, as dfp-solve's: its float
    end point may differ from dfp.minimize's in the last bits, while the
    refined point and its kind agree.
    """
    data, result = _dfp._plot(f, x0, eps, max_steps, maximize, box, minima, title, a, n)
    return SVG(data, result)
