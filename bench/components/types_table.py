#!/usr/bin/python3
"""Table of bench/components/types_run: per workload and connectivity, the
median over rounds of each case's median ns per voxel, its peak scratch per
voxel, and the speed ratios: new doubles against old (old ns / new ns) and
each type pair against the new doubles (doubles' ns / its ns); and a
chunked case's time over one whole call of the same types."""
import collections
import statistics
import sys


def main():
    ns = collections.defaultdict(list)
    scratch = {}
    order = []
    for line in open(sys.argv[1]):
        name, conn, tree, case, *fields = line.split()
        kv = dict(f.split("=") for f in fields)
        key = (name, conn)
        if key not in order:
            order.append(key)
        ns[key, tree, case].append(float(kv["ns_per_voxel"]))
        scratch[key, tree, case] = float(kv["scratch"])
    order = [k for k in order if (k, "old", "f64:f64") in ns]
    print(f"{'workload':14} {'conn':>4} {'tree':4} {'mask:label':10} {'ns/voxel':>9} {'scratch B/vx':>12} {'speed':>7}")
    for key in order:
        old = statistics.median(ns[key, "old", "f64:f64"])
        new = statistics.median(ns[key, "new", "f64:f64"])
        print(f"{key[0]:14} {key[1]:>4} {'old':4} {'f64:f64':10} {old:9.3f} {scratch[key, 'old', 'f64:f64']:12.3f} {'':>7}")
        for (k, tree, case), v in ns.items():
            if k != key or tree != "new":
                continue
            m = statistics.median(v)
            if case.startswith("chunked"):
                whole = case.split(":", 1)[1]
                ratio = m / statistics.median(ns[key, "new", whole])
                print(f"{'':14} {'':>4} {'new':4} {case:10} {m:9.3f} {'':>12} {ratio:6.3f}x the time of {whole}")
                continue
            ratio = old / m if case == "f64:f64" else new / m
            against = "old" if case == "f64:f64" else "f64"
            print(f"{'':14} {'':>4} {'new':4} {case:10} {m:9.3f} {scratch[k, tree, case]:12.3f} {ratio:6.3f}x vs {against}")


if __name__ == "__main__":
    main()
