#!/usr/bin/python3
"""Writes hard.txt: hard points of single orders with their true values.

Run from this folder:  /usr/bin/python3 make_hard.py   (non-interactive;
about a minute of mpmath on 6 processes)

Three kinds of points, each with the true value psi^(k)(x) from mpmath at
60 digits (order 0 mpmath's digamma, the others (-1)^(k+1) k! zeta(k+1, x)
with the Hurwitz zeta by Euler-Maclaurin, as bench/psi/accuracy.py):
- WORST: the two worst single-order results of every region and band of
  the accuracy sweep, `bench/psi/accuracy.py --points 100000 --seed 1`
  then `psi_ulps --worst 2` over its tables (the search of the kernel as it
  was when this list was made);
- named points: next to the root of psi, at the edges of the fitted pieces
  (of the earlier, wider pieces for the orders 0 ... 40, of digamma's and
  trigamma's present ones for the orders 0 and 1) and of the asymptotic
  path, and at the ends of the double range;
- the MIDPOINTS search: of 200000 random points (seed 20261231; half
  log-uniform on [2^-30, 2^30], half uniform on x0 +- 0.5) the 40 whose
  digamma lies nearest the midpoint of two doubles, the hardest to round,
  and the first 200 of them as they come (most far from a midpoint).
Points whose true value is not a normal double are dropped.

Line format: k x rounded distance value, rounded the true value rounded to
the nearest double, distance how far the true value lies from the nearest
midpoint of two doubles, in ulps (0 ... 0.5), value 30 digits.
"""
import math
import multiprocessing
import random

import mpmath

from hurwitz import hurwitz

ROOT = 1.4616321449683622
SEED = 20261231
CANDIDATES = 200000
MIDPOINTS = 40
PLAIN = 200

WORST = [
    (0, 8304318886.94785),
    (0, 1757108.1385876744),
    (0, 115.1383877081934),
    (0, 322.0868283705382),
    (0, 13.61218253091152),
    (0, 15.582866453041925),
    (0, 15.225922065907797),
    (0, 10.18102889931996),
    (0, 1.24640295884987),
    (0, 2.489158358094156),
    (0, 1.2392542380655573),
    (0, 1.241524294077591),
    (0, 0.000795372500936977),
    (0, 1.3845007378137709e-06),
    (0, 5.3274933474149276e-17),
    (0, 4.4041539204308857e-17),
    (26, 7388826030.999806),
    (25, 3617458115071.4854),
    (35, 101.06303775392261),
    (39, 129.88023731554972),
    (40, 26.85481255366006),
    (36, 31.82659409947885),
    (17, 1.9529554643621105),
    (20, 2.4585625657113916),
    (15, 1.403643230701211),
    (16, 1.5455618600072651),
    (11, 0.4897814853225791),
    (12, 0.7515016665368961),
    (22, 2.606086009497394e-09),
    (13, 2.3373865545309956e-09),
    (1, 2.5412536447740618e+297),
    (1, 5.573413343561777e+294),
    (1, 123.1643077475867),
    (1, 145.0319092963482),
    (1, 5.091287202459197),
    (1, 9.926356575465283),
    (1, 2.4927806013473055),
    (1, 2.487124997476447),
    (1, 1.5083188883783467),
    (1, 1.51832221509951),
    (1, 0.9363382577093035),
    (1, 0.9269751538257067),
    (1, 1.135774402674093e-115),
    (1, 2.601357455589196e-21),
    (3, 1.64145849841345e+32),
    (3, 3.893424066576932e+102),
    (3, 696830.1008886033),
    (3, 212254.49763132448),
    (3, 10.969027676751198),
    (3, 12.129214096410768),
    (3, 1.400975965430253),
    (3, 2.429329916430575),
    (3, 1.5209359762552221),
    (2, 1.502598225399281),
    (2, 2.4640393339568745e-05),
    (2, 1.2129353982390893e-05),
    (3, 1.988825205865939e-09),
    (3, 2.497377881069553e-12),
    (10, 4599840560995.47),
    (8, 7.800426901930508e+32),
    (8, 461293.211579539),
    (10, 35163.80232082549),
    (7, 14.274056753288423),
    (9, 13.590981218185203),
    (9, 2.3815214687587587),
    (9, 2.282517620430965),
    (10, 1.556033768636808),
    (10, 1.3895107357034104),
    (4, 0.004954132612351728),
    (4, 0.004256337296679554),
    (8, 7.537210817032058e-31),
    (6, 7.051772855466701e-38),
    (57, 1025022.5696093473),
    (54, 3658111.6869549793),
    (254, 130.1971020189603),
    (451, 315.40335635540134),
    (68, 54.89889154062454),
    (116, 87.82128882205718),
    (337, 181.15018639389453),
    (486, 240.67643042846856),
    (181, 1.4341486434381572),
    (120, 1.0261876090054747),
    (160, 1.4787764948373368),
    (169, 1.444154540123305),
    (102, 0.7801728046635478),
    (121, 0.5045891628302993),
    (861, 377.80411332731796),
    (1415, 736.462814969547),
    (526, 68.73828954942981),
    (588, 75.88993571866312),
    (4234, 1820.5145957599598),
    (2298, 988.7017141821605)
]


def true_value(k, x):
    mpmath.mp.dps = 60
    if k == 0:
        return mpmath.digamma(mpmath.mpf(x))
    return (-1) ** (k + 1) * mpmath.factorial(k) * hurwitz(k + 1, x)


def midpoint_distance(v):
    """Distance of v from the nearest midpoint of two doubles, in ulps of
    the double nearest v."""
    r = float(v)
    ulp = math.ulp(r) if abs(r) >= 2.0**-1022 else 2.0**-1074
    return abs(0.5 - abs(float((v - r) / ulp)))


def line(kx):
    k, x = kx
    v = true_value(k, x)
    if v == 0 or not (mpmath.mpf(2.0**-1022) <= abs(v) <= mpmath.mpf(1.7976931348623157e308)):
        return None
    return "%d %r %r %.6f %s" % (k, x, float(v), midpoint_distance(v), mpmath.nstr(v, 30, strip_zeros=False))


def named():
    out = []
    around = [ROOT]
    for _ in range(3):
        around = [math.nextafter(around[0], 0)] + around + [math.nextafter(around[-1], 2)]
    out += [(0, x) for x in around]
    edges = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 3.5, 4, 5, 6, 7, 8, 10]
    for k in (0, 1, 2, 3, 10, 40):
        for e in edges:
            out += [(k, math.nextafter(float(e), 0)), (k, float(e))]
    # Digamma's and trigamma's fitted pieces: multiples of 1/16 below 2, of
    # 1/8 to 4, of 1/4 to 8 and of 1/2 to 10 (psi/make_tables.py).
    pieces = sorted(set([i / 16 for i in range(1, 32)] + [2 + i / 8 for i in range(16)] +
                        [4 + i / 4 for i in range(16)] + [8.0, 8.5, 9.0, 9.5]) - set(edges))
    for k in (0, 1):
        for e in pieces:
            out += [(k, math.nextafter(e, 0)), (k, e)]
    for k in (0, 1):
        out += [(k, x) for x in (2.0**-30, 2.0**30, 1e-300, 1e-154, 1e150, 1e300, 1.7976931348623157e308)]
    return out


def candidate(seed_index):
    rng = random.Random("%d %d" % (SEED, seed_index))
    if seed_index % 2:
        return rng.uniform(ROOT - 0.5, ROOT + 0.5)
    return math.exp(rng.uniform(math.log(2.0**-30), math.log(2.0**30)))


def distance_of(i):
    x = candidate(i)
    v = true_value(0, x)
    return midpoint_distance(v), x


def main():
    with multiprocessing.Pool(6) as pool:
        found = pool.map(distance_of, range(CANDIDATES), chunksize=500)
        hardest = sorted(found)[:MIDPOINTS]
        points = WORST + named() + [(0, x) for _, x in hardest + found[:PLAIN]]
        lines = [l for l in pool.map(line, points) if l]
    head = ("# k x rounded distance psi^(k)(x): mpmath %s, 60 digits; worst of the sweep, named points, "
            "the %d of %d random points nearest a midpoint and %d more (seed %d)"
            % (mpmath.__version__, MIDPOINTS, CANDIDATES, PLAIN, SEED))
    with open("hard.txt", "w") as f:
        f.write("\n".join([head] + lines) + "\n")


if __name__ == "__main__":
    main()
