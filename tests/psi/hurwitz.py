"""The Hurwitz zeta function zeta(s, a) at whole s >= 2 in mpmath, for the
reference values of high orders: psi^(k)(x) = (-1)^(k+1) k! zeta(k+1, x).
Used by make_band.py, make_hard.py and bench/psi/accuracy.py."""
import math

import mpmath


def hurwitz(s, a):
    """zeta(s, a) for whole s >= 2 and a > 0, by the Euler-Maclaurin formula at
    b = a + N, N the whole steps that bring b to (s + 200) / pi or beyond, so
    that its terms fall by a factor of 4 or more each; summed until a term is
    below 10^-(dps + 5) of the sum.  (mpmath's own zeta(s, a) loses digits at
    large a: 1e-10 relative at s = 41, a = 663; its polygamma is right but
    slow at high orders.)"""
    a = mpmath.mpf(a)
    n = max(0, int(math.ceil((s + 200) / math.pi - float(a))))
    total = mpmath.fsum(mpmath.power(a + i, -s) for i in range(n))
    b = a + n
    tail = mpmath.power(b, 1 - s) / (s - 1) + mpmath.power(b, -s) / 2
    t = mpmath.power(b, -s - 1) * s  # s (s+1) ... (s+2j-2) b^(-s-2j+1)
    eps = mpmath.mpf(10) ** -(mpmath.mp.dps + 5)
    j = 1
    while True:
        term = mpmath.bernoulli(2 * j) / mpmath.factorial(2 * j) * t
        tail += term
        if abs(term) < eps * abs(tail):
            return total + tail
        t *= (s + 2 * j - 1) * (s + 2 * j) / (b * b)
        j += 1
