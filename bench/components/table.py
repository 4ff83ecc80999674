#!/usr/bin/python3
"""Prints the tables of bench/components/run from DATA/host_{default,1,8}.txt,
DATA/scipy.txt and DATA/octave.txt."""
import math
import os
import re
import statistics
import sys


def keyed(path):
    """workload CONN key=value ... lines -> {(workload, CONN): {key: value}},
    in the order of first appearance.  A case on several lines (rounds) gets
    the median of each value; its num is NaN (shown as differing) unless
    every round found the same."""
    rounds = {}
    for line in open(path):
        f = line.split()
        if len(f) > 2:
            values = {k: float(v) for k, v in (kv.split("=") for kv in f[2:])}
            rounds.setdefault((f[0], int(f[1])), []).append(values)
    out = {}
    for key, runs in rounds.items():
        out[key] = {k: statistics.median(r[k] for r in runs) for k in runs[0]}
        if len({r["num"] for r in runs}) > 1:
            out[key]["num"] = math.nan
    return out


def main():
    data = sys.argv[1]
    host = keyed(os.path.join(data, "host_default.txt"))
    one = keyed(os.path.join(data, "host_1.txt"))
    eight = keyed(os.path.join(data, "host_8.txt"))
    scipy = keyed(os.path.join(data, "scipy.txt"))
    octave = {}
    for line in open(os.path.join(data, "octave.txt")):
        m = re.match(r"octave (\S+) (\d+) (\S+) (\S+) (\S+) (\d+) (\d+)", line)
        if m:
            name = os.path.basename(m[1])[:-3]
            octave[(name, int(m[2]))] = tuple(map(float, m.groups()[2:]))

    print()
    print("vx_components through the stand-in host (double in, double out) vs SciPy")
    print("ndimage.label (C-contiguous uint8 in, int32 out); median ns/voxel and minor")
    print("page faults per call (ours with the default threads); ratio = SciPy / ours,")
    print("with the default threads and with one (SciPy runs on one)")
    print(f"{'case':14} {'conn':>5} {'host':>7} {'faults':>7} {'scipy':>7} {'faults':>7} {'ratio':>6} "
          f"{'1 thr':>6}  NUM")
    for key, ours in host.items():
        theirs = scipy[key]
        same = "same" if ours["num"] == theirs["num"] else f"DIFFER {ours['num']:.0f} vs {theirs['num']:.0f}"
        print(f"{key[0]:14} {key[1]:>5} {ours['ns_per_voxel']:7.2f} {ours['faults']:7.0f} "
              f"{theirs['ns_per_voxel']:7.2f} {theirs['faults']:7.0f} "
              f"{theirs['ns_per_voxel'] / ours['ns_per_voxel']:6.2f} "
              f"{theirs['ns_per_voxel'] / one[key]['ns_per_voxel']:6.2f}  {same}")
    print()
    print("threads: vx_components through the stand-in host, median ns/voxel with")
    print("VXMEX_NUM_THREADS=1, =8 and the default (%d CPUs), the settings taking turns per case;"
          % len(os.sched_getaffinity(0)))
    print("speed-up = one-thread time / that time")
    print(f"{'case':14} {'conn':>5} {'1':>7} {'8':>7} {'default':>8} {'8/1':>6} {'def/1':>6}  NUM")
    for key, ours in host.items():
        t1, t8, td = one[key]["ns_per_voxel"], eight[key]["ns_per_voxel"], ours["ns_per_voxel"]
        same = "same" if one[key]["num"] == eight[key]["num"] == ours["num"] else "DIFFER"
        print(f"{key[0]:14} {key[1]:>5} {t1:7.2f} {t8:7.2f} {td:8.2f} {t1 / t8:6.2f} {t1 / td:6.2f}  {same}")
    print()
    print("vx_components vs bwlabeln in Octave (median ns/voxel; ratio = bwlabeln / ours;")
    print("floor = a MEX module that only creates L and NUM)")
    print(f"{'case':14} {'conn':>5} {'ours':>8} {'bwlabeln':>9} {'ratio':>6} {'floor':>7}  NUM")
    for key in host:
        o = octave.get(key)
        if o is None:
            print(f"{key[0]:14} {key[1]:>5}  (no Octave result)")
            continue
        same = "same" if o[3] == o[4] else f"DIFFER {o[3]:.0f} vs {o[4]:.0f}"
        print(f"{key[0]:14} {key[1]:>5} {o[0]:8.2f} {o[1]:9.2f} {o[1] / o[0]:6.2f} {o[2]:7.2f}  {same}")


if __name__ == "__main__":
    main()
