"""Block-level kernels behind vxmex.dask: what one task does to one block.

Three operations, each on a C-ordered 3-D block (a 2-D image is one plane):

- ``label_block(mask, origin, shape, connectivity, threads)`` labels one
  block of a larger volume.  Its provisional labels are unique across
  blocks: a component of the block is named 1 + the C-order linear index,
  in the whole volume, of its first voxel in the block.  That name needs no
  coordination between blocks, and the smallest name of a component that
  spans blocks is its first voxel in the whole volume, which is what the
  exact numbering is ordered by.
- ``LabelledBlock.face(axis, side)`` gives the provisional labels of one
  face, from which the pairs across faces, edges and corners are read.
- ``LabelledBlock.relabel(numbers, dtype)`` writes the final numbers, one
  per provisional label in ascending order.

Blocks are labelled by ``vxmex.label``, whose numbering within a block is
by first voxel in C order; the first voxels' names are found here.  (The
chunked labelling kernel gives those names itself; this module takes it
once the package binds it.)
"""
import os

import numpy as np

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


class LabelledBlock:
    """One labelled block: local labels 1..n and their provisional names."""

    def __init__(self, local, firsts):
        self._local = local    # int32/int64, 0 for background, 1..n by first voxel
        self.firsts = firsts   # int64 (n,), ascending provisional labels

    def face(self, axis, side):
        """Provisional labels of the block's face: side 0 low, 1 high."""
        index = [slice(None)] * 3
        index[axis] = 0 if side == 0 else -1
        local = self._local[tuple(index)]
        names = np.concatenate(([0], self.firsts))
        return names[local]

    def relabel(self, numbers, dtype):
        """The block with provisional label i (ascending) replaced by numbers[i]."""
        table = np.zeros(len(numbers) + 1, dtype)
        table[1:] = numbers
        return table[self._local]


def _first_voxels(local, n):
    """Flat indices of the first voxel of labels 1..n, numbered in first-voxel order."""
    if n == 0:
        return np.zeros(0, np.int64)
    rows = local.reshape(-1, local.shape[-1])
    top = rows.max(axis=1)
    seen = np.maximum.accumulate(top)
    before = np.concatenate(([0], seen[:-1]))
    fresh = np.flatnonzero(top > before)          # rows where new labels start
    sub = rows[fresh]
    start = before[fresh][:, None]
    so_far = np.maximum(np.maximum.accumulate(sub, axis=1), start)
    new = sub > np.concatenate([start, so_far[:, :-1]], axis=1)
    r, x = np.nonzero(new)
    first = fresh[r].astype(np.int64) * local.shape[-1] + x
    if len(first) != n:
        raise RuntimeError("vxmex.dask: block labels are not numbered by first voxel")
    return first


def label_block(mask, origin, shape, connectivity, threads=1):
    """Labels one C-ordered 3-D block at `origin` of a volume of `shape`."""
    import vxmex
    local, n = vxmex.label(mask, connectivity, threads=threads)
    first = np.array(np.unravel_index(_first_voxels(local, n), mask.shape), np.int64)
    first = first + np.asarray(origin, np.int64)[:, None]
    firsts = np.ravel_multi_index(tuple(first), shape).astype(np.int64) + 1
    return LabelledBlock(local, firsts)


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
