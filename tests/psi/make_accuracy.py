#!/usr/bin/python3
"""Writes an accuracy table for nq_psi: psi^(k)(x) at 40 significant digits
for the orders ORDERS at random points of each range in RANGES.

Usage: /usr/bin/python3 make_accuracy.py OUT [POINTS_PER_RANGE] [SEED]
  tests/psi/accuracy.txt, run by the test command:  200 points, seed 20261224
  the developer sweep (see README.md):              15000 points, seed 1

Every point x is a double written with 17 significant digits (it reads back
exactly); each value is mpmath's polygamma at that exact double, working
precision 50 digits.  Line format: RANGE x v(0) v(1) ... v(40), one value
per entry of ORDERS.
"""
import random
import sys

import mpmath

DIGITS = 40
ORDERS = (0, 1, 2, 3, 5, 10, 20, 40)
ROOT = 1.4616321449683622  # positive root of digamma, to double precision
# name, lower, upper, spacing
RANGES = (
    ("tiny", 1e-300, 1e-8, "log"),
    ("small", 1e-8, 1.0, "log"),
    ("one", 1.0, 2.5, "uniform"),
    ("root", ROOT - 0.1, ROOT + 0.1, "uniform"),
    ("middle", 2.5, 100.0, "uniform"),
    ("large", 100.0, 1e6, "log"),
    ("huge", 1e6, 1e300, "log"),
)


def points(rng, lo, hi, spacing, count):
    if spacing == "log":
        a, b = mpmath.log10(lo), mpmath.log10(hi)
        return [float(mpmath.power(10, rng.uniform(float(a), float(b)))) for _ in range(count)]
    return [rng.uniform(lo, hi) for _ in range(count)]


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261224
    mpmath.mp.dps = DIGITS + 10
    rng = random.Random(seed)
    lines = ["# psi^(k)(x) for k = %s: range x values; mpmath %s, %d digits, %d points per range, seed %d"
             % (" ".join(map(str, ORDERS)), mpmath.__version__, DIGITS, count, seed)]
    for name, lo, hi, spacing in RANGES:
        xs = points(rng, lo, hi, spacing, count)
        if name == "root":
            xs[0] = ROOT
        for x in xs:
            v = [mpmath.nstr(mpmath.polygamma(k, mpmath.mpf(x)), DIGITS, strip_zeros=False)
                 for k in ORDERS]
            lines.append("%s %r %s" % (name, x, " ".join(v)))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
