"""Certified minima of polynomials in 2 or 3 variables of degree 1 to 6.

The DFP quasi-Newton method with an exact line search (in float, as the
classic program), then refinement and certification in double: what kind of
point the run ended at, proven, and F unbounded below when it is.

    >>> import dfp
    >>> r = dfp.minimize("(x0 - 1)^2 + 10*(x1 - x0^2)^2", x0=[-1.2, 1])
    >>> r.success, r.kind
    (True, 'strict minimum')
"""

from ._dfp import (
    GlobalResult,
    InputError,
    MinimizeResult,
    Polynomial,
    global_minima,
    minimize,
    minimize_many,
)
from . import _dfp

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
    """
    data, result = _dfp._plot(f, x0, eps=eps, max_steps=max_steps, maximize=maximize, box=box,
                              minima=minima, title=title, a=a, n=n)
    return SVG(data, result)
