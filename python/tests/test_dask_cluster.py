"""vxmex.dask on a real cluster: three worker processes on loopback."""
import os
import signal
import time

import dask.array as da
import numpy as np
import pytest

distributed = pytest.importorskip("distributed")
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

import vxmex.dask as vd  # noqa: E402
from dask_support import random_chunks, reference_label, literal_fold  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                       silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def test_labels_on_the_cluster(client):
    rng = np.random.default_rng(21)
    for connectivity, shape, fill in ((26, (20, 24, 18), 0.2), (6, (20, 24, 18), 0.4),
                                      (18, (30, 20, 10), 0.3), (8, (60, 50), 0.4), (4, (60, 50), 0.55)):
        mask = rng.random(shape) < fill
        chunks = tuple(random_chunks(rng, n) for n in shape)
        labels, count = vd.label(da.from_array(mask, chunks=chunks), connectivity)
        got, n = client.compute([labels, count], sync=True)
        want, want_n = reference_label(mask, connectivity)
        np.testing.assert_array_equal(got, want, err_msg=f"{connectivity} {chunks}")
        assert int(n) == want_n


def test_morphology_on_the_cluster(client):
    rng = np.random.default_rng(22)
    image = rng.normal(size=(12, 9, 8)).astype(np.float32)
    kernel = rng.normal(size=(4, 3, 2))
    got = vd.dilate(da.from_array(image, chunks=(1, 2, 3)), kernel).compute()
    import vxmex
    want = vxmex.dilate(image, kernel) if hasattr(vxmex, "dilate") else literal_fold(image, kernel, True)
    np.testing.assert_array_equal(np.ascontiguousarray(got).view(np.uint32), want.view(np.uint32))


def _slow_block(block):
    time.sleep(0.15)
    return block


def test_a_killed_worker_leaves_the_result_exact(client):
    rng = np.random.default_rng(23)
    mask = rng.random((32, 32, 32)) < 0.3
    # Each block of the input takes a while, so that the run is under way
    # when a worker dies.
    source = da.from_array(mask, chunks=8).map_blocks(_slow_block, dtype=bool)
    labels, count = vd.label(source, 26)
    future = client.compute(labels)
    pids = client.run(os.getpid)
    deadline = time.monotonic() + 60
    victim = None
    while victim is None and time.monotonic() < deadline:
        holding = {w: keys for w, keys in client.has_what().items()
                   if any("vxmex-label-summary" in str(k) for k in keys)}
        if holding:
            victim = sorted(holding)[0]
        else:
            time.sleep(0.05)
    assert victim is not None and not future.done(), "the run ended before a worker could be stopped"
    os.kill(pids[victim], signal.SIGKILL)
    got = future.result(timeout=120)
    want, _ = reference_label(mask, 26)
    np.testing.assert_array_equal(got, want)
    # The nanny started a fresh worker in the dead one's place.
    assert victim not in client.scheduler_info()["workers"]
