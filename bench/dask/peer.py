"""The peer recipe for labelling on Dask, as people write it today.

scipy.ndimage.label per block, labels made unique by adding the counts of
the blocks before; the touching label pairs of every cut plane between
blocks (every pair of touching foreground voxels across it, as the
connectivity reaches); one task joins all of them with
scipy.sparse.csgraph.connected_components and gives a table of every
label of the volume, which each block then looks up.  Its numbers are a
partition of the same components, not the first-voxel numbering.
"""
import itertools

import dask
import dask.array as da
import numpy as np
from scipy import ndimage, sparse
from scipy.sparse import csgraph


def _label_block(block, structure):
    labels, n = ndimage.label(block, structure)
    return labels.astype(np.int32), n


def _offset(labels_n, offset):
    labels, _ = labels_n
    return np.where(labels > 0, labels + np.int32(offset), 0).astype(np.int32)


def _count(labels_n):
    return labels_n[1]


def _cut_pairs(slab, axis, structure):
    """Every touching foreground voxel pair across a two-layer slab."""
    a = np.take(slab, 0, axis=axis)
    b = np.take(slab, 1, axis=axis)
    found = []
    centre = np.ones(3, int)
    for shift in itertools.product((-1, 0, 1), repeat=2):
        offset = list(shift)
        offset.insert(axis, 1)
        if not structure[tuple(centre + offset)]:
            continue
        sa = tuple(slice(max(0, -s), a.shape[i] - max(0, s)) for i, s in enumerate(shift))
        sb = tuple(slice(max(0, s), a.shape[i] - max(0, -s)) for i, s in enumerate(shift))
        la, lb = a[sa].ravel(), b[sb].ravel()
        both = (la != 0) & (lb != 0)
        found.append(np.stack([la[both], lb[both]], 1))
    return np.concatenate(found)


def _join(total, *pair_lists):
    pairs = np.concatenate(pair_lists) if pair_lists else np.zeros((0, 2), np.int64)
    n = int(total) + 1
    graph = sparse.coo_matrix((np.ones(len(pairs), bool), (pairs[:, 0], pairs[:, 1])), shape=(n, n))
    count, component = csgraph.connected_components(graph, directed=False)
    # Component of label 0 becomes 0; the others 1..count-1 in order of first label.
    _, first = np.unique(component, return_index=True)
    rank = np.empty(count, np.int64)
    rank[np.argsort(first)] = np.arange(count)
    return rank[component].astype(np.int32), count - 1


def _lookup(block, table):
    return table[0][block]


def label(x, structure):
    """(labels, count) of a 3-D dask array by the recipe above."""
    blocks = x.to_delayed().ravel()
    labelled = [dask.delayed(_label_block)(b, structure) for b in blocks]
    counts = [dask.delayed(_count)(t) for t in labelled]
    offsets = dask.delayed(lambda *n: np.concatenate(([0], np.cumsum(n)[:-1])))(*counts)
    total = dask.delayed(lambda *n: int(np.sum(n)))(*counts)
    shapes = list(itertools.product(*x.chunks))
    parts = [da.from_delayed(dask.delayed(_offset)(t, offsets[i]), shape, np.int32)
             for i, (t, shape) in enumerate(zip(labelled, shapes))]
    grid = np.empty(x.numblocks, object)
    for i, index in enumerate(itertools.product(*(range(n) for n in x.numblocks))):
        grid[index] = parts[i]
    unique = da.block(grid.tolist())
    pair_lists = []
    for axis in range(3):
        for cut in np.cumsum(x.chunks[axis])[:-1]:
            index = [slice(None)] * 3
            index[axis] = slice(cut - 1, cut + 1)
            slab = unique[tuple(index)]
            pair_lists.append(dask.delayed(_cut_pairs)(slab, axis, structure))
    table = dask.delayed(_join)(total, *pair_lists)
    labels = unique.map_blocks(_lookup, table, dtype=np.int32, meta=np.zeros((0, 0, 0), np.int32))
    count = da.from_delayed(dask.delayed(lambda t: t[1])(table), (), np.int64)
    return labels, count
