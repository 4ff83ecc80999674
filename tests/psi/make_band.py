#!/usr/bin/python3
"""Writes band.txt: single high orders psi^(k)(x) across the band where the
method's shift count exceeds its limit of 100 for a run of orders (k from
about 5600 on, x/k between about 0.408 and 0.424).

Run from this folder:  /usr/bin/python3 make_band.py   (non-interactive)

- Orders k: 36 values log-spaced on [5000, 10^6] and 24 evenly spaced on
  [5500, 7500], where the values go from normal doubles through
  subnormals to zero; and 2^31 - 1.
- Points per order: 10 uniform inside the refused band (see below), with
  a margin of 0.2 % of its width at each edge, and 2 points 0.5 % outside
  each edge.
- The refused band of order k, as the method places it: the run k-1, k
  has top order q = k and shift point xs = trunc(a + b q) + 1 (the
  method's constants), shift xs - trunc(x) > 100 for x < xs - 100; the
  direct series is not chosen where its term estimate
  e_s = x (1 - e^g) / e^g, g = -2.302 d / (k - 1), is 15 or more.
- Value: (-1)^(k+1) k! zeta(k + 1, x) with mpmath at 60 digits, zeta by
  the Euler-Maclaurin formula (hurwitz.py), printed with 25 significant
  digits, also where it lies below the double range (the test then
  expects a zero or a subnormal of its sign).

Line format: k x in_band value, in_band 1 for the points inside the
refused band (a run of two orders ending at k is refused there).
"""
import math
import random

import mpmath

from hurwitz import hurwitz

SEED = 20261231
DIGITS = 25
D = 53 * math.log10(2.0)
F = D - 3
A = 3.5 + 0.4 * F
B = 0.21 + F * (0.0006038 * F + 0.008677)


def series_estimate(x, n):
    g = min(0.0, -2.302 * D / n)
    eps = math.exp(g)
    w = -g if abs(g) < 0.001 else 1.0 - eps
    return x * w / eps


def band(k):
    """[lo, hi) of x where the run k-1, k is refused, or None."""
    hi = float(int(A + B * k) + 1) - 100.0
    # e_s is x times a constant: the series is refused from 15 / that on.
    lo = 15.0 / series_estimate(1.0, k - 1)
    return (lo, hi) if lo < hi else None


def orders():
    ks = {int(round(5000 * (200 ** (i / 35.0)))) for i in range(36)}
    ks |= {5500 + round(2000 * i / 23) for i in range(24)}
    ks.add(2**31 - 1)
    return sorted(ks)


def main():
    mpmath.mp.dps = 60
    rng = random.Random(SEED)
    lines = ["# k x in_band psi^(k)(x): mpmath %s, 60 digits, %d printed, seed %d"
             % (mpmath.__version__, DIGITS, SEED)]
    for k in orders():
        b = band(k)
        if b is None:
            lo = hi = 0.416 * k
            inside = []
        else:
            lo, hi = b
            m = 0.002 * (hi - lo)
            inside = [rng.uniform(lo + m, hi - m) for _ in range(10)]
        outside = [lo * 0.995, lo * 0.99, hi * 1.005, hi * 1.01]
        for x, flag in [(x, 1) for x in inside] + [(x, 0) for x in outside]:
            v = (-1) ** (k + 1) * mpmath.factorial(k) * hurwitz(k + 1, x)
            lines.append("%d %r %d %s" % (k, x, flag, mpmath.nstr(v, DIGITS, strip_zeros=False)))
    with open("band.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
