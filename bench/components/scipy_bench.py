#!/usr/bin/python3
"""SciPy side of bench/components/run: ndimage.label on each workload.

Reads case lines (workload nx ny nz CONN PEER REPS) on stdin, the images
from DATA/workload.u8, and prints per case
    workload CONN ns_per_voxel=<median> faults=<median> num=<components>
"""
import resource
import statistics
import sys
import time

import numpy as np
from scipy import ndimage


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def main():
    data = sys.argv[1]
    for line in sys.stdin:
        if not line.strip():
            continue
        name, nx, ny, nz, conn, peer, reps = line.split()
        nx, ny, nz, peer, reps = int(nx), int(ny), int(nz), int(peer), int(reps)
        print(f"SciPy: {name}, CONN {conn} ...", file=sys.stderr, flush=True)
        a = np.fromfile(f"{data}/{name}.u8", dtype=np.uint8)
        a = a.reshape((nz, ny, nx) if nz > 1 else (ny, nx))
        structure = ndimage.generate_binary_structure(a.ndim, {6: 1, 4: 1, 26: 3, 8: 2}[peer])
        times, faults = [], []
        for _ in range(reps):
            f0 = minor_faults()
            t0 = time.perf_counter()
            labels, num = ndimage.label(a, structure)
            t1 = time.perf_counter()
            faults.append(minor_faults() - f0)
            times.append(t1 - t0)
            del labels
        print(f"{name} {conn} ns_per_voxel={statistics.median(times) / a.size * 1e9:.3f} "
              f"faults={statistics.median(faults):.0f} num={num}", flush=True)


if __name__ == "__main__":
    main()
