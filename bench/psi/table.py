#!/usr/bin/python3
"""The table of bench/psi/run: medians of the "case ns" lines of
DATA/uniform.txt and DATA/loguniform.txt, and the ratios peer / nq_psi,
both on one thread (the peers are single-threaded).
Usage: table.py DATA"""
import os
import statistics
import sys

CASES = ("digamma", "trigamma", "orders0to3", "order10")
PEERS = (("Boost", "boost_"), ("Octave", "octave_"), ("SciPy", "scipy_"))


def medians(d, s):
    t = {}
    for line in open("%s/%s.txt" % (d, s)):
        if line.strip():
            k, v = line.split()
            t.setdefault(k, []).append(float(v))
    return {k: statistics.median(x) for k, x in t.items()}


def main():
    d = sys.argv[1]
    print("median ns per point, one thread each; ratio = peer time / nq_psi time (stand-in host)")
    head = "%-11s %-10s %8s %8s" % ("data", "case", "nq_psi", "nq(oct)")
    head += "".join(" %8s" % p for p, _ in PEERS) + "".join(" %9s" % (p + "/nq") for p, _ in PEERS)
    print(head)
    for s in ("uniform", "loguniform"):
        v = medians(d, s)
        for c in CASES:
            ours = v["t1_" + c]
            row = "%-11s %-10s %8.2f %8.2f" % (s, c, ours, v["octmex_" + c])
            row += "".join(" %8.2f" % v[p + c] for _, p in PEERS)
            row += "".join(" %8.2fx" % (v[p + c] / ours) for _, p in PEERS)
            print(row)
    print()
    print("threads: nq_psi ns per point with VXMEX_NUM_THREADS=1, =8 and the default (%d CPUs);"
          % len(os.sched_getaffinity(0)))
    print("speed-up = one-thread time / that time")
    print("%-11s %-10s %8s %8s %8s %8s %8s" % ("data", "case", "1", "8", "default", "8/1", "def/1"))
    for s in ("uniform", "loguniform"):
        v = medians(d, s)
        for c in CASES:
            t1, t8, td = v["t1_" + c], v["t8_" + c], v[c]
            print("%-11s %-10s %8.2f %8.2f %8.2f %7.2fx %7.2fx" % (s, c, t1, t8, td, t1 / t8, t1 / td))
    print("nq(oct): the same source built by mkoctfile, timed inside Octave (default threads).")
    print("orders0to3: one nq_psi call, four calls of each peer.")


if __name__ == "__main__":
    main()
