"""Writes the benchmark images and kernels as raw little-endian doubles.

Every array is stored in column-major order for the first axis fastest, as
vx_morph and Octave see it; NumPy readers take the same bytes as a C-order
array of the reversed shape.  All kernels are symmetric, so the two views
ask the same work of every tool.

  grey3   256^3 uniform random values in [0, 1)
  blobs3  256^3 0/1 blobs: Gaussian-smoothed noise (sigma 2) above its
          70th percentile, so 30 % ones
  grey250 250^3 uniform random values in [0, 1) (rows not a power of two)
  grey2   4096^2 uniform random values in [0, 1)
  box3    ones(3,3,3)
  box15   ones(15,15,15)
  ball7   a flat ball of radius 3 in a 7x7x7 box (x^2 + y^2 + z^2 <= 9)
  sq3     ones(3,3)
  box5    ones(5,5)
  sq31    ones(31,31)
  wts3    3x3x3 distinct weights: 27 values from 0.5 to 1.5, shuffled
  wts5    5x5x5 distinct weights: 125 values from 0.5 to 1.5, shuffled
  wts7    7x7x7 distinct weights: 343 values from 0.5 to 1.5, shuffled

Usage: gen_data.py OUTDIR   (seed 20261222)
"""
import os
import sys

import numpy as np
from scipy import ndimage


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20261222)

    def save(name, a):
        # a is indexed [x, y, z]; write it with x fastest.
        np.asarray(a, dtype="<f8").ravel(order="F").tofile(os.path.join(out, name + ".raw"))

    save("grey3", rng.random((256, 256, 256)))
    noise = ndimage.gaussian_filter(rng.standard_normal((256, 256, 256)), 2.0)
    save("blobs3", (noise > np.quantile(noise, 0.7)).astype(float))
    save("grey2", rng.random((4096, 4096)))
    save("box3", np.ones((3, 3, 3)))
    r = np.arange(-3, 4)
    save("ball7", (r[:, None, None] ** 2 + r[None, :, None] ** 2 + r[None, None, :] ** 2 <= 9))
    save("box5", np.ones((5, 5)))
    save("wts3", rng.permutation(np.linspace(0.5, 1.5, 27)).reshape(3, 3, 3))
    save("grey250", rng.random((250, 250, 250)))
    save("box15", np.ones((15, 15, 15)))
    save("sq3", np.ones((3, 3)))
    save("sq31", np.ones((31, 31)))
    for n in (5, 7):
        save("wts%d" % n, rng.permutation(np.linspace(0.5, 1.5, n ** 3)).reshape(n, n, n))


if __name__ == "__main__":
    main()
