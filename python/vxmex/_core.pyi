# The compiled core.  The Python face checks and lays out every array
# before it calls these: masks (integers as unsigned of their width) and
# labels contiguous in the order named; images, float64 kernels and out
# in Fortran order; points and out C-contiguous; out writable and of the
# input's element type (labels: a label type).  Each returns a vxmex Status
# code (STATUS maps names to codes) and releases the GIL while the kernel
# runs.
from typing import Dict, Tuple

import numpy as np

STATUS: Dict[str, int]
mask_types: Tuple[np.dtype, ...]
label_types: Tuple[np.dtype, ...]
image_types: Tuple[np.dtype, ...]
point_types: Tuple[np.dtype, ...]

def label(mask: np.ndarray, conn: int, order: str, labels: np.ndarray, threads: int) -> Tuple[int, int]: ...
def morph(image: np.ndarray, kernel: np.ndarray, dilate: bool, out: np.ndarray, threads: int) -> int: ...
def digamma(x: np.ndarray, out: np.ndarray, threads: int) -> int: ...
def polygamma(k0: int, m: int, x: np.ndarray, out: np.ndarray, threads: int) -> int: ...
def stats(labels: np.ndarray, count: int, voxels: np.ndarray, bbox: np.ndarray, sums: np.ndarray) -> int: ...
def status_text(status: int) -> str: ...
