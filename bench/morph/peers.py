"""SciPy and OpenCV side of bench/morph/run, on the same raw data.

SciPy: ndimage.grey_dilation / grey_erosion with a footprint (single-
threaded).  OpenCV: cv2.dilate / cv2.erode on the 2-D image with the 5x5,
3x3 and 31x31 masks, after cv2.setNumThreads(1).  Border handling differs between the
tools; only the time is compared.
Prints: <tool> <image> <kernel> <op> <median ns per voxel> <runs>
Usage: peers.py DATA_DIR RUNS
"""
import os
import statistics
import sys
import time

import numpy as np
from scipy import ndimage

try:
    import cv2
except ImportError:  # reported, not fatal
    cv2 = None


def load(d, name, shape):
    # x fastest on disk: a C-order array of the reversed shape.
    return np.fromfile(os.path.join(d, name + ".raw"), dtype="<f8").reshape(shape[::-1])


def report(tool, img, ker, op, f, runs, n):
    t = []
    for _ in range(runs):
        a = time.perf_counter_ns()
        y = f()
        t.append(time.perf_counter_ns() - a)
        del y
    print(f"{tool} {img} {ker} {op} {statistics.median(t) / n:.3f} {runs}", flush=True)


def main():
    d, runs = sys.argv[1], int(sys.argv[2])
    # The last field: whether SciPy runs the case too (it is slow on large
    # kernels).
    cases = [("grey3", (256, 256, 256), "box3", (3, 3, 3), True),
             ("blobs3", (256, 256, 256), "box3", (3, 3, 3), True),
             ("grey3", (256, 256, 256), "ball7", (7, 7, 7), True),
             ("blobs3", (256, 256, 256), "ball7", (7, 7, 7), True),
             ("grey2", (4096, 4096), "box5", (5, 5), True),
             ("grey2", (4096, 4096), "sq3", (3, 3), False),
             ("grey2", (4096, 4096), "sq31", (31, 31), False)]
    if cv2 is not None:
        cv2.setNumThreads(1)
    for img, ishape, ker, kshape, scipy in cases:
        x = load(d, img, ishape)
        fp = load(d, ker, kshape) != 0
        n = x.size
        if scipy:
            report("scipy", img, ker, "dilate",
                   lambda: ndimage.grey_dilation(x, footprint=fp), runs, n)
            report("scipy", img, ker, "erode",
                   lambda: ndimage.grey_erosion(x, footprint=fp), runs, n)
        if cv2 is not None and x.ndim == 2:
            m = fp.astype(np.uint8)
            report("opencv", img, ker, "dilate", lambda: cv2.dilate(x, m), runs, n)
            report("opencv", img, ker, "erode", lambda: cv2.erode(x, m), runs, n)


if __name__ == "__main__":
    main()
