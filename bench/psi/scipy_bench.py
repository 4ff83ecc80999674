#!/usr/bin/python3
"""SciPy's digamma and polygamma on a raw float64 file.
Usage: scipy_bench.py FILE REPS"""
import statistics
import sys
import time

import numpy as np
from scipy import special

x = np.fromfile(sys.argv[1], dtype="<f8")
reps = int(sys.argv[2])


def median_ns(f):
    t = []
    f()  # warm-up: the first large result of a process costs more to map
    for _ in range(reps):
        t0 = time.perf_counter()
        f()
        t.append((time.perf_counter() - t0) * 1e9 / x.size)
    return statistics.median(t)


print("scipy_digamma %.2f" % median_ns(lambda: special.digamma(x)))
print("scipy_trigamma %.2f" % median_ns(lambda: special.polygamma(1, x)))
print("scipy_orders0to3 %.2f" % median_ns(
    lambda: [special.polygamma(k, x) for k in range(4)]))
print("scipy_order10 %.2f" % median_ns(lambda: special.polygamma(10, x)))
