#!/usr/bin/python3
"""Writes reference.txt: polygamma values psi^(k)(x) at 40 significant digits.

Run with the system Python and its mpmath:  /usr/bin/python3 make_reference.py
Every point x is a double (written with 17 significant digits, so that it
reads back exactly); the value is computed by mpmath at that exact double.
The groups, their ranges and the seed are recorded in README.md.
"""
import random
import sys

import mpmath

SEED = 20261222
DIGITS = 40
ROOT = 1.4616321449683622  # positive root of digamma, to double precision


def log_uniform(rng, lo, hi, count):
    return [float(mpmath.power(10, rng.uniform(lo, hi))) for _ in range(count)]


def groups(rng):
    # (name, order, points)
    out = []
    out.append(("digamma-log", 0, log_uniform(rng, -20, 300, 200)))
    out.append(("digamma-small", 0, [rng.uniform(0.0, 12.0) for _ in range(150)]))
    out.append(("digamma-root", 0,
                [rng.uniform(1.40, 1.53) for _ in range(100)]
                + [ROOT + rng.uniform(-1e-6, 1e-6) for _ in range(40)]
                + [ROOT]))
    for k in (1, 2, 3, 10, 40):
        out.append(("order-%d" % k, k, log_uniform(rng, -20, 300, 150)))
        out.append(("order-%d-small" % k, k, [rng.uniform(0.0, 30.0) for _ in range(50)]))
    # High orders: k! beyond the double range (k > 170), and one beyond the
    # long double range (k > 1754), where psi^(k)(x) is inside the double
    # range.
    out.append(("order-171", 171, log_uniform(rng, 0, 1.7, 60)))
    out.append(("order-200", 200, log_uniform(rng, 0.5, 1.8, 60)))
    out.append(("order-400", 400, log_uniform(rng, 1.5, 2.2, 40)))
    out.append(("order-1800", 1800, [rng.uniform(440.0, 540.0) for _ in range(30)]))
    return out


def main():
    mpmath.mp.dps = DIGITS + 10
    rng = random.Random(SEED)
    lines = ["# psi^(k)(x): group order x value; mpmath %s, %d digits, seed %d"
             % (mpmath.__version__, DIGITS, SEED)]
    for name, k, xs in groups(rng):
        for x in xs:
            if x <= 0.0:
                continue
            v = mpmath.polygamma(k, mpmath.mpf(x))
            lines.append("%s %d %s %s" % (name, k, repr(x), mpmath.nstr(v, DIGITS, strip_zeros=False)))
    out = sys.argv[1] if len(sys.argv) > 1 else "reference.txt"
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
