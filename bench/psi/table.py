#!/usr/bin/python3
"""The table of bench/psi/run: medians of the "case ns" lines of
DATA/uniform.txt and DATA/loguniform.txt, and the ratios peer / nq_psi.
Usage: table.py DATA"""
import statistics
import sys

CASES = ("digamma", "trigamma", "orders0to3", "order10")
PEERS = (("Boost", "boost_"), ("Octave", "octave_"), ("SciPy", "scipy_"))


def main():
    d = sys.argv[1]
    print("median ns per point; ratio = peer time / nq_psi time (stand-in host)")
    head = "%-11s %-10s %8s %8s" % ("data", "case", "nq_psi", "nq(oct)")
    head += "".join(" %8s" % p for p, _ in PEERS) + "".join(" %9s" % (p + "/nq") for p, _ in PEERS)
    print(head)
    for s in ("uniform", "loguniform"):
        t = {}
        for line in open("%s/%s.txt" % (d, s)):
            if line.strip():
                k, v = line.split()
                t.setdefault(k, []).append(float(v))
        v = {k: statistics.median(x) for k, x in t.items()}
        for c in CASES:
            ours = v[c]
            row = "%-11s %-10s %8.2f %8.2f" % (s, c, ours, v["octmex_" + c])
            row += "".join(" %8.2f" % v[p + c] for _, p in PEERS)
            row += "".join(" %8.2fx" % (v[p + c] / ours) for _, p in PEERS)
            print(row)
    print("nq(oct): the same source built by mkoctfile, timed inside Octave.")
    print("orders0to3: one nq_psi call, four calls of each peer.")


if __name__ == "__main__":
    main()
