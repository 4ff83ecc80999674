#!/usr/bin/python3
"""Writes the labelling benchmark's workloads: raw uint8 images (0 or 1),
x fastest, one file per workload, into the directory given as argument.

Recipe (numpy's MT19937 RandomState, seed 20261222):
  random50_256  256^3, each voxel foreground with probability 0.5
  blobs30_256   256^3 standard normal noise, Gaussian-smoothed (sigma 3,
                wrap-around borders), foreground where above its 70th
                percentile (30 % foreground)
  blobs30_512   512^3, the same recipe
  random50_2d   4096^2, probability 0.5
"""
import os
import sys

import numpy as np
from scipy import ndimage

SEED = 20261222
WORKLOADS = {
    "random50_256": ((256, 256, 256), "random"),
    "blobs30_256": ((256, 256, 256), "blobs"),
    "blobs30_512": ((512, 512, 512), "blobs"),
    "random50_2d": ((4096, 4096), "random"),
}


def make(name, shape, kind):
    rng = np.random.RandomState(SEED + sorted(WORKLOADS).index(name))
    # shape is (nx, ny, nz); a C-order array of the reversed shape has x fastest.
    cshape = tuple(reversed(shape))
    if kind == "random":
        img = rng.random_sample(cshape) < 0.5
    else:
        noise = rng.standard_normal(cshape).astype(np.float32)
        smooth = ndimage.gaussian_filter(noise, sigma=3.0, mode="wrap")
        del noise
        cut = np.partition(smooth.ravel(), int(0.7 * smooth.size))[int(0.7 * smooth.size)]
        img = smooth > cut
    return img.astype(np.uint8)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (shape, kind) in WORKLOADS.items():
        path = os.path.join(out, name + ".u8")
        img = make(name, shape, kind)
        img.tofile(path)
        print(f"wrote {path}: {'x'.join(map(str, shape))}, {img.mean() * 100:.1f} % foreground")


if __name__ == "__main__":
    main()
