#!/usr/bin/python3
"""Writes the benchmark points as raw little-endian float64 files:
uniform.f64      10^7 points uniform on (0, 100)
loguniform.f64   10^7 points log-uniform on [1e-3, 1e3]
Usage: gen_data.py OUTDIR [COUNT]   (seed 12345)"""
import sys

import numpy as np

out = sys.argv[1]
n = int(sys.argv[2]) if len(sys.argv) > 2 else 10**7
rng = np.random.default_rng(12345)
u = rng.uniform(0.0, 100.0, n)
u[u == 0.0] = 50.0  # the open interval
u.astype("<f8").tofile(out + "/uniform.f64")
(10.0 ** rng.uniform(-3.0, 3.0, n)).astype("<f8").tofile(out + "/loguniform.f64")
