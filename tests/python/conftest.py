"""Shared fixtures of the dfp module's suite: dfp-solve, the C++ reference."""

import json
import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def solve_json():
    """Runs dfp-solve --format json with the given arguments; returns the parsed object."""
    program = os.environ.get("DFP_SOLVE")
    if not program or not os.path.exists(program):
        pytest.skip("DFP_SOLVE does not name the dfp-solve program")

    def run(*args):
        out = subprocess.run([program, "--format", "json", *args], capture_output=True, text=True, check=False)
        assert out.returncode in (0, 1), out.stderr
        return json.loads(out.stdout)

    return run


@pytest.fixture(scope="session")
def unwatched_run():
    """Runs the C++ run API as dfp.minimize does (tests/python/unwatched_run.cpp)."""
    program = os.environ.get("DFP_UNWATCHED_RUN")
    if not program or not os.path.exists(program):
        pytest.skip("DFP_UNWATCHED_RUN does not name the unwatched_run program")

    def run(expression, eps, maximize, start):
        args = [program, expression, repr(eps), "1" if maximize else "0"] + [repr(float(v)) for v in start or []]
        out = subprocess.run(args, capture_output=True, text=True, check=True)
        return json.loads(out.stdout)

    return run
