"""Writes the 512^3 masks of bench.py into the folder given: blobs30_512 by
bench/components/make_workloads.py's recipe and random50_512."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "components"))
import make_workloads  # noqa: E402

out = sys.argv[1]
make_workloads.make("blobs30_512", (512, 512, 512), "blobs").tofile(os.path.join(out, "blobs30_512.u8"))
rng = np.random.RandomState(20261223)
(rng.random_sample((512, 512, 512)) < 0.5).astype(np.uint8).tofile(os.path.join(out, "random50_512.u8"))
