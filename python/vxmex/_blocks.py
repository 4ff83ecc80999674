"""Block-level kernels behind vxmex.dask: what one task does to one block.

Labelling, on C-ordered 3-D blocks (a 2-D image is one plane), through the
chunked labelling kernel:

- ``label_block(mask, origin, shape, connectivity, threads)`` labels one
  block of a larger volume.  A component of the block is named 1 + the
  C-order linear index, in the whole volume, of its first voxel in the
  block: names unique across blocks without coordination, and the smallest
  name of a component that spans blocks is its first voxel in the whole
  volume, which is what the exact numbering is ordered by.
- ``LabelledBlock.face`` and ``LabelledBlock.face_block`` give the names
  on a face; ``block_pairs`` the names that touch between the faces of two
  neighbouring blocks (across the face, or along an edge or at a corner
  that the faces share).
- ``LabelledBlock.relabel(numbers, dtype)`` writes the final numbers, one
  per name in ascending order.
"""
import os

import numpy as np

from . import _core
from ._common import check
from ._label import core_mask


def task_threads():
    """Kernel threads for one task: VXMEX_NUM_THREADS on the worker, else 1.

    A worker runs as many tasks at once as it has threads, so a kernel that
    took every CPU in each task would oversubscribe the machine.
    """
    value = os.environ.get("VXMEX_NUM_THREADS", "")
    try:
        threads = int(value)
    except ValueError:
        return 1
    return threads if threads > 0 else 1


def name_dtype(shape):
    """The type of the names of a volume's voxels: int32 while they fit."""
    return np.dtype(np.int32 if int(np.prod(shape, dtype=np.float64)) <= 2**31 - 1 else np.int64)


class LabelledBlock:
    """One labelled block: its voxels' names and the distinct names, ascending."""

    def __init__(self, names, firsts):
        self.names = names     # name_dtype of the volume, 0 for background
        self.firsts = firsts   # int64 (n,), ascending

    def __sizeof__(self):
        # What Dask weighs when it places tasks and spills: without it the
        # block would seem a few bytes, and be moved to any free worker.
        return object.__sizeof__(self) + self.names.nbytes + self.firsts.nbytes

    def face(self, axis, side):
        """The names on the block's face: side 0 low, 1 high."""
        index = [slice(None)] * 3
        index[axis] = 0 if side == 0 else -1
        return self.names[tuple(index)]

    def face_block(self, origin, axis, side):
        """(names, origin) of a face as a block of its own, one voxel thick."""
        n = self.names.shape[axis]
        at = max(n - 1, 0) if side else 0
        index = [slice(None)] * 3
        index[axis] = slice(at, min(at + 1, n))
        origin = tuple(o + at if a == axis else o for a, o in enumerate(origin))
        return np.ascontiguousarray(self.names[tuple(index)]), origin

    def relabel(self, numbers, dtype):
        """The block with name i (ascending) replaced by numbers[i], as dtype.

        The names are replaced in place: the last pass is the block's last
        reader (the faces and the summary are read before the join ends).
        """
        labels = self.names
        table = np.empty((len(self.firsts), 2), labels.dtype)
        table[:, 0] = self.firsts
        table[:, 1] = numbers
        check(_core.relabel_block(labels, table))
        return labels if labels.dtype == dtype else labels.astype(dtype)


def label_block(mask, origin, shape, connectivity, threads=1):
    """Labels one C-ordered 3-D block at `origin` of a volume of `shape`."""
    mask = core_mask(mask, "C")
    dtype = name_dtype(shape)
    names = np.empty(mask.shape, dtype)
    room = np.empty((mask.size + 1) // 2, dtype)
    status, count = _core.label_block(mask, tuple(shape), tuple(origin), connectivity, "C", names, room,
                                      threads)
    check(status)
    return LabelledBlock(names, room[:count].astype(np.int64))


def block_pairs(a, b, shape, connectivity):
    """The distinct name pairs (n, 2) int64 that touch between faces a and b.

    a, b: (names, origin) of each, as ``LabelledBlock.face_block`` gives them.
    """
    status, pairs = _core.block_pairs(a[0], a[1], b[0], b[1], tuple(shape), connectivity, "C")
    check(status)
    return pairs.astype(np.int64)


def _package(name):
    """The package's own function `name`, or None while it has not landed."""
    try:
        import vxmex
    except ImportError:
        return None
    return getattr(vxmex, name, None)


def fold(image, kernel, dilation, threads=1):
    """vxmex.dilate / vxmex.erode of one block (with its overlap)."""
    own = _package("dilate" if dilation else "erode")
    if own is not None:
        return own(image, kernel, threads=threads)
    # STAND-IN until vxmex.dilate lands: the fold, one kernel element at a time.
    image = np.asarray(image)
    kernel = np.asarray(kernel)
    if image.ndim not in (2, 3):
        raise ValueError(f"image has {image.ndim} dimensions; 2 or 3 are taken")
    if kernel.ndim != image.ndim:
        raise ValueError(f"kernel has {kernel.ndim} dimensions, the image {image.ndim}")
    if image.dtype.kind != "f" and image.dtype not in (np.bool_, np.uint8):
        raise TypeError(f"image has dtype {image.dtype}; float32, float64, bool or uint8 are taken")
    out = image.copy()
    anchor = [k // 2 for k in kernel.shape]
    for element in np.ndindex(kernel.shape):
        w = kernel[element]
        if w == 0:
            continue
        src, dst = [], []
        for a, (e, c) in enumerate(zip(element, anchor)):
            o, n = e - c, image.shape[a]
            dst.append(slice(max(0, -o), min(n, n - o)))
            src.append(slice(max(0, o), min(n, n + o)))
        src, dst = tuple(src), tuple(dst)
        p = image[src] * image.dtype.type(w) if image.dtype.kind == "f" else image[src]
        o = out[dst]
        out[dst] = np.where(o > p, o, p) if dilation else np.where(o > p, p, o)
    return out


def digamma(x, threads=1):
    own = _package("digamma")
    if own is not None:
        return own(x, threads=threads)
    from scipy import special   # STAND-IN until vxmex.digamma lands
    x = np.asarray(x)
    if x.dtype.kind not in "f":
        raise TypeError(f"x has dtype {x.dtype}; float32 or float64 are taken")
    return special.digamma(x)


def polygamma(n, x, threads=1):
    own = _package("polygamma")
    if own is not None:
        return own(n, x, threads=threads)
    from scipy import special   # STAND-IN until vxmex.polygamma lands
    x = np.asarray(x)
    if x.dtype.kind not in "f":
        raise TypeError(f"x has dtype {x.dtype}; float32 or float64 are taken")
    return special.polygamma(n, x).astype(x.dtype)
