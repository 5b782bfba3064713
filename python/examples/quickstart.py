# dfp from Python: a valley, a saddle start and every minimum of Himmelblau's function.
import dfp

r = dfp.minimize("(x0 - 1)^2 + 100*(x1 - x0^2)^2", x0=[-1.2, 1])
print(r)
print(r.message, "| eigenvalues", r.eigenvalues, "| |jac| =", abs(r.jac).max())
s = dfp.minimize("x0^2 - x1^2 + x1^4/4")  # the origin is a saddle: the run steps off it
print(s.kind, "at", s.x, "after", s.continuations, "continuation")
g = dfp.global_minima("(x0^2 + x1 - 11)^2 + (x0 + x1^2 - 7)^2")
print(len(g.minima), "minima; lowest F =", g.fun, "at", g.x)
