#!/usr/bin/python3
"""The accuracy tool of nq_psi: random points per region of x and band of
orders, their true values from mpmath at 60 digits, and psi_ulps (built in
the build tree), which evaluates the kernel there and prints per region and
band the maximum and the 99.9th percentile error in ulps and the share of
correctly rounded results, for single orders and for the rows of runs.

Usage: bench/psi/accuracy.py [--points N] [--seed S] [--jobs J]
                             [--cache DIR] [BUILD_DIR]
  N points per region and band (default 100000), seed S (default 1), J
  worker processes for mpmath (default 6).  The true values are kept in
  DIR (default build/psi-accuracy) per region, band, N and seed, so that a
  second run only evaluates the kernel; a few minutes of mpmath per band
  of N = 10^5 points and J = 6 (faster with python3-gmpy2).

Points whose true value is not a normal double (beyond the double range,
or below it) are dropped: the claim is for normal results.  Regions of x:
  digamma (order 0): log-uniform on [2^-30, 2^30] ("log30") and uniform
  on x0 +- 0.5, x0 = 1.4616... the root of psi ("root"); and the ranges of
  the orders below;
  orders >= 1: tiny [1e-300, 1e-8] log, small (1e-8, 1] log, one [1, 2.5],
  root x0 +- 0.1, middle [2.5, 100], large [100, 1e6] log, huge
  [1e6, 1e300] log (all uniform where not log);
  orders from 41 on also "normal": x = (k/e) e^u, u uniform on
  [-800/k, 800/k] (capped at 4), where psi^(k)(x) = +-k!/x^(k+1) (...)
  sweeps through the double range.
Bands of orders: 0, 1, 2-3, 4-10, 11-40, 41-511 and 512-2147483647 (k
uniform in the first bands, log-uniform in the last two).
"""
import argparse
import math
import multiprocessing
import os
import random
import subprocess
import sys

import mpmath

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "psi"))
from hurwitz import hurwitz  # noqa: E402

from make_accuracy import RANGES as X_REGIONS, ROOT  # noqa: E402  the regions of the committed table

BANDS = (("0", 0, 0), ("1", 1, 1), ("2-3", 2, 3), ("4-10", 4, 10), ("11-40", 11, 40),
         ("41-511", 41, 511), ("512+", 512, 2**31 - 1))


def regions_of(band):
    name, lo, hi = band
    if lo == 0:
        return [("log30", 2.0**-30, 2.0**30, "log"), ("root", ROOT - 0.5, ROOT + 0.5, "uniform")] + \
            [r for r in X_REGIONS if r[0] != "root"]
    out = list(X_REGIONS)
    if lo >= 41:
        out.append(("normal", 0, 0, "normal"))
    return out


def order(rng, band):
    _, lo, hi = band
    if lo >= 41:
        return int(round(math.exp(rng.uniform(math.log(lo), math.log(hi + 0.5))))) if hi > lo else lo
    return rng.randint(lo, hi)


def point(rng, region, k):
    _, lo, hi, spacing = region
    if spacing == "log":
        return math.exp(rng.uniform(math.log(lo), math.log(hi)))
    if spacing == "normal":
        w = min(4.0, 800.0 / k)
        return k / math.e * math.exp(rng.uniform(-w, w))
    return rng.uniform(lo, hi)


def true_value(kx):
    k, x = kx
    mpmath.mp.dps = 60
    xm = mpmath.mpf(x)
    if k > 0:
        # k! x^-(k+1) <= |psi^(k)(x)| <= k! x^-(k+1) (1 + x/k): skip what is
        # surely beyond the double range either way.
        lead = math.lgamma(k + 1) - (k + 1) * math.log(x)
        if lead > 712 or lead + math.log1p(x / k) < -712:
            return None
    if k == 0:
        v = mpmath.digamma(xm)
    else:  # psi^(k)(x) = (-1)^(k+1) k! zeta(k+1, x)
        v = (-1) ** (k + 1) * mpmath.factorial(k) * hurwitz(k + 1, xm)
    if v == 0 or not (mpmath.mpf(2.0**-1022) <= abs(v) <= mpmath.mpf(1.7976931348623157e308)):
        return None
    return "%d %r %r %s" % (k, x, float(v), mpmath.nstr(v, 25, strip_zeros=False))


def table(band, region, count, seed, jobs, cache):
    path = os.path.join(cache, "%s_%s_%d_%d.txt" % (band[0], region[0], count, seed))
    if os.path.exists(path):
        return path
    rng = random.Random("%d %s %s" % (seed, band[0], region[0]))
    kx = []
    for _ in range(count):
        k = order(rng, band)
        kx.append((k, point(rng, region, k)))
    with multiprocessing.Pool(jobs) as pool:
        lines = [l for l in pool.map(true_value, kx, chunksize=256) if l]
    with open(path + ".part", "w") as f:
        f.write("".join("%s %s %s\n" % (region[0], band[0], l) for l in lines))
    os.rename(path + ".part", path)
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--cache")
    ap.add_argument("--bands", help="comma-separated band names (default all)")
    ap.add_argument("build", nargs="?", default="build")
    a = ap.parse_args()
    cache = a.cache or os.path.join(a.build, "psi-accuracy")
    os.makedirs(cache, exist_ok=True)
    tool = os.path.join(a.build, "bin", "psi_ulps")
    if not os.path.exists(tool):
        sys.exit("accuracy.py: no %s; build the target psi_ulps first" % tool)
    chosen = a.bands.split(",") if a.bands else [b[0] for b in BANDS]
    files = []
    for band in BANDS:
        if band[0] not in chosen:
            continue
        for region in regions_of(band):
            files.append(table(band, region, a.points, a.seed, a.jobs, cache))
            print("  mpmath: band %s region %s done" % (band[0], region[0]), file=sys.stderr, flush=True)
    print("mpmath %s, 60 digits; %d random points per region and band (seed %d), normal results only"
          % (mpmath.__version__, a.points, a.seed))
    sys.stdout.flush()
    sys.exit(subprocess.call([tool] + files))


if __name__ == "__main__":
    main()
