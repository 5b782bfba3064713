"""A batch mapped over a dask.distributed LocalCluster of worker processes
gives the serial loop's results, bit for bit."""

import logging

import pytest

import dfp
from seeded import bounded_polynomials, starts

distributed = pytest.importorskip("distributed")
# Debian's tornado and distributed disagree about event loops; nothing of ours.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


def fields(r):
    return (r.x.tobytes(), r.fun, r.jac.tobytes(), r.dfp_x.tobytes(), r.kind, r.nit, r.nfev, r.njev,
            r.continuations, None if r.eigenvalues is None else r.eigenvalues.tobytes())


def test_local_cluster_gives_the_serial_bits():
    problems = bounded_polynomials(60, seed=31)
    x0s = starts(problems, seed=32)
    serial = [fields(dfp.minimize(p, x, eps=1e-4)) for p, x in zip(problems, x0s)]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as client:
        # The polynomials travel pickled to the worker processes, the results back.
        futures = client.map(dfp.minimize, problems, x0s, eps=1e-4, pure=False)
        on_cluster = client.gather(futures)
        workers = set(client.run(lambda: __import__("os").getpid()).values())
    assert len(workers) == 2
    assert [fields(r) for r in on_cluster] == serial
