"""Each kernel runs with the GIL released: a Python thread keeps running
while another thread waits in a long call."""
import threading
import time

import numpy as np
import pytest

import vxmex

big = np.random.default_rng(3).random((160, 160, 160))
CALLS = {
    "label": lambda: vxmex.label(big > 0.5, threads=1),
    "dilate": lambda: vxmex.dilate(big, np.ones((5, 5, 5)) * 0.5, threads=1),
    "digamma": lambda: vxmex.digamma(big, threads=1),
    "polygamma_orders": lambda: vxmex.polygamma_orders(2, 3, big, threads=1),
}


@pytest.mark.parametrize("name", CALLS)
def test_other_threads_run_during_a_call(name):
    call = CALLS[name]
    start = time.perf_counter()
    call()
    alone = time.perf_counter() - start
    worker = threading.Thread(target=call)
    gaps, last = [], time.perf_counter()
    worker.start()
    while worker.is_alive():
        now = time.perf_counter()
        gaps.append(now - last)
        last = now
    worker.join()
    # Holding the GIL would stall this loop for about the whole call.
    assert alone > 0.02 and max(gaps) < alone / 2, (alone, max(gaps))
