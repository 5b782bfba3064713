"""dfp.global_minima (what the search proved) and dfp.plot (the picture of a run)."""

import pickle
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import dfp

HIMMELBLAU = "(x0^2+x1-11)^2 + (x0+x1^2-7)^2"
# Its four minima, all with F = 0: (3, 2) exactly, the others to 9 digits.
HIMMELBLAU_MINIMA = [(3.0, 2.0), (-2.805118087, 3.131312518), (-3.779310253, -3.283185991), (3.584428340, -1.848126527)]


def inside(region, x):
    """x lies in the proven region: the ball |x / unit| <= radius or the box."""
    if region["kind"] == "ball":
        return np.linalg.norm(x / region["unit"]) <= region["radius"]
    return all(lo <= v <= hi for v, (lo, hi) in zip(x, region["box"]))


def test_himmelblau_has_four_minima_with_f_zero():
    g = dfp.global_minima(HIMMELBLAU, jobs=2)
    assert g.success and g.status == "minima" and len(g.minima) == 4
    found = sorted(tuple(m["x"]) for m in g.minima)
    for x, expected in zip(found, sorted(HIMMELBLAU_MINIMA)):
        np.testing.assert_allclose(x, expected, atol=1e-8)
    assert all(m["kind"] == "strict minimum" and m["fun"] == pytest.approx(0, abs=1e-12) for m in g.minima)
    assert sum(m["hits"] for m in g.minima) == g.tally["minimum"] == g.starts == 256
    # x0^4 + x1^4 leads: a region that holds every minimiser is proven.
    assert g.region["kind"] in ("ball", "box") and g.region.get("box_given") is not True
    assert all(inside(g.region, m["x"]) for m in g.minima)
    assert g.x.tobytes() == g.minima[0]["x"].tobytes() and g.fun == g.minima[0]["fun"]
    assert '"minima"' in g.json() and "4 minima" in str(g)


def test_the_answer_does_not_depend_on_jobs():
    assert dfp.global_minima(HIMMELBLAU, jobs=1).json() == dfp.global_minima(HIMMELBLAU, jobs=5).json()


def test_a_box_is_searched_when_no_region_is_proven():
    # The leading form x0^2 x1^2 vanishes on the axes, and x0^2, x1^2 are not
    # the highest powers alone: no ball, no box. The one minimum: x1 = 0 from
    # 2 x1 (x0^2 + 1) = 0, then 2 x0 - 1 = 0; F = -1/4, Hessian diag(2, 5/2).
    f = "x0^2*x1^2 + x0^2 + x1^2 - x0"
    with pytest.raises(ValueError, match="box"):
        dfp.global_minima(f)
    g = dfp.global_minima(f, box=[(-2, 2), (-2, 2)], starts=100)
    assert g.region["kind"] == "box" and g.region["box_given"] and g.region["box"] == [(-2, 2), (-2, 2)]
    assert len(g.minima) == 1 and g.fun == pytest.approx(-0.25, abs=1e-15)
    np.testing.assert_allclose(g.x, [0.5, 0], atol=1e-15)
    np.testing.assert_allclose(g.minima[0]["eigenvalues"], [2, 2.5], rtol=1e-14)


def test_the_camel_has_six_minima():
    # Six minima; the two global ones at +-(0.0898420131, -0.712656403), F = -1.0316284534898774.
    camel = "(4 - 2.1*x0^2 + x0^4/3)*x0^2 + x0*x1 + (-4 + 4*x1^2)*x1^2"
    g = dfp.global_minima(camel, box=[(-2.2, 2.2), (-1.2, 1.2)], starts=400)
    assert len(g.minima) == 6 and g.fun == pytest.approx(-1.0316284534898774, abs=1e-12)
    assert all(m["isolated"] and m["points"] == [] for m in g.minima)


def test_unbounded_below_is_proven_with_a_direction():
    g = dfp.global_minima("x0^2 - x1^4 + x0*x1")
    assert g.unbounded and not g.success and g.minima == []
    assert abs(g.direction[1]) == pytest.approx(1, abs=1e-6)


@pytest.mark.parametrize(
    "kwargs",
    [{"box": [(0, 1)]}, {"box": [(1, 0), (0, 1)]}, {"starts": 0}, {"starts": 10**6}, {"jobs": 0}, {"box": "ab"}],
)
def test_bad_options_raise_value_error(kwargs):
    with pytest.raises(ValueError):
        dfp.global_minima(HIMMELBLAU, **kwargs)


def test_global_results_pickle():
    g = dfp.global_minima(HIMMELBLAU, starts=64)
    back = pickle.loads(pickle.dumps(g))
    assert back.json() == g.json() and str(back) == str(g)


def test_plot_is_an_svg_jupyter_shows_and_a_file_saves(tmp_path):
    svg = dfp.plot(HIMMELBLAU, [-1, -1], eps=1e-4)
    root = ET.fromstring(svg._repr_svg_())  # well-formed XML
    assert root.tag.endswith("svg")
    # The picture's run is watched (its path is collected), so it is the
    # float descent dfp-solve makes; the refined point is the same minimum.
    assert svg.result.success
    np.testing.assert_allclose(svg.result.x, dfp.minimize(HIMMELBLAU, [-1, -1], eps=1e-4).x, rtol=1e-14)
    text = svg.data
    # The start and one point after each step, then the markers.
    assert text.count('class="step"') == svg.result.nit + 1
    assert 'class="marker refined"' in text and "strict minimum" in text
    path = tmp_path / "run.svg"
    svg.save(path)
    assert path.read_text(encoding="utf-8") == text


def test_plot_draws_continuations_boxes_and_global_minima():
    camel = "(4 - 2.1*x0^2 + x0^4/3)*x0^2 + x0*x1 + (-4 + 4*x1^2)*x1^2"
    box = [(-2.2, 2.2), (-1.2, 1.2)]
    g = dfp.global_minima(camel, box=box, starts=200)
    svg = dfp.plot(camel, eps=1e-4, box=box, minima=g)
    assert 'class="continuation"' in svg.data
    assert svg.data.count('class="marker minimum"') == len(g.minima)
    three = dfp.plot("x0^2 + x1^2 + x2^2 - x0*x2", [1, 1, 1])
    assert three.data.count('class="panel"') == 3


@pytest.mark.parametrize(
    "args,kwargs",
    [
        ((HIMMELBLAU,), {"box": [(1, 0), (0, 1)]}),
        (("x0^2 + x2^2",), {"box": [(0, 1), (0, 1)]}),
        ((HIMMELBLAU,), {"minima": 3}),
        ((HIMMELBLAU, [1e30, 0]), {}),
    ],
)
def test_plot_refuses_bad_input(args, kwargs):
    with pytest.raises(ValueError):
        dfp.plot(*args, **kwargs)


def test_a_bad_global_pickle_is_refused():
    state = dfp.global_minima(HIMMELBLAU, starts=16).__getstate__()
    region, minimum = state[5], state[8][0]
    bad = [
        state[:5],
        (1,) + state[1:],                                        # another version
        state[:1] + (99,) + state[2:],                           # a status outside the enumeration
        state[:5] + ((7,) + region[1:],) + state[6:],            # a region kind outside it
        state[:5] + (region[:-1],) + state[6:],                  # a region short of a field
        state[:5] + (region[:2] + (2,) + region[3:],) + state[6:],  # an int where a bool belongs
        state[:8] + ([minimum[:3] + (42,) + minimum[4:]],) + state[9:],  # a kind outside the enumeration
        state[:8] + ([(minimum[0][:2],) + minimum[1:]],) + state[9:],    # a point of two coordinates
        state[:3] + (7, 2) + state[5:],                           # a layout that does not exist
        state[:7] + ((1, 2),) + state[8:],                        # a tally short of counts
    ]
    for s in bad:
        fresh = dfp.GlobalResult.__new__(dfp.GlobalResult)
        with pytest.raises((ValueError, TypeError, RuntimeError)):
            fresh.__setstate__(s)
