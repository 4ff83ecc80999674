"""The labelling graph at a size that is not run: tasks, largest task, bytes moved.

Usage: simulate.py [SIDE [CHUNK]]      (default 10000 256: 10^12 voxels)

The graph's shape comes from the code itself (vxmex/_merge.py builds the
tree and lists the block pairs of every cut).  What each join task holds
is measured on the benchmark's blob workload (Gaussian-smoothed noise,
sigma 3, 30 % foreground, 26-connected) on a small grid of blocks and
scaled by area: the border labels of a block face per face voxel, and the
distinct label pairs across a cut per cut voxel (ours); the touching
voxel pairs across a cut per cut voxel (the recipe, which keeps them all).
A table entry of ours is 25 bytes (label, block, face bits, set name), a
pair 16; the recipe's pairs are 16 bytes each.  The faces that the pair
tasks read (one task per block below a cut: its face and its neighbours'
across the cut, of labels of the size the volume needs) are counted from
the graph exactly.
"""
import sys

import numpy as np
from scipy import ndimage

from vxmex import _blocks, _merge

GB = 1e9


def measure(block=96, seed=20261222):
    """Densities on a 2x2x2 grid of blocks of the blob workload."""
    rng = np.random.RandomState(seed)
    side = 2 * block
    noise = rng.standard_normal((side,) * 3).astype(np.float32)
    smooth = ndimage.gaussian_filter(noise, sigma=3.0, mode="wrap")
    mask = smooth > np.percentile(smooth, 70)
    grid = _merge.Grid(((block, block),) * 3)
    summaries, labelled = {}, {}
    for index in grid.blocks():
        sl = tuple(slice(o, o + e) for o, e in zip(grid.origin(index), grid.extent(index)))
        labelled[index] = _blocks.label_block(mask[sl], grid.origin(index), grid.shape, 26)
        summaries[index] = _merge.summarize(labelled[index], grid.origin(index), grid.extent(index),
                                            grid.shape, grid.open_sides(index))
    face = block * block
    border = np.mean([len(s["border"]) / (len(grid.open_sides(i)) * face) for i, s in summaries.items()])
    root, nodes = _merge.build_tree(grid.nb)
    pairs = 0
    cut_area = 0
    for node in nodes:
        if node.leaf:
            continue
        for a, b, axis in _merge.cut_pairs(node, 26):
            pairs += len(_blocks.block_pairs(labelled[a].face_block(grid.origin(a), axis, 1),
                                             labelled[b].face_block(grid.origin(b), axis, 0), grid.shape, 26))
        cut_area += face * cut_blocks(node)
    # The recipe: every touching foreground voxel pair across each cut plane.
    voxel_pairs = 0
    for axis in range(3):
        a = np.take(mask, block - 1, axis)
        b = np.take(mask, block, axis)
        for shift in np.ndindex(3, 3):
            s = np.array(shift) - 1
            sa = tuple(slice(max(0, -d), side - max(0, d)) for d in s)
            sb = tuple(slice(max(0, d), side - max(0, -d)) for d in s)
            voxel_pairs += int((a[sa] & b[sb]).sum())
    return border, pairs / cut_area, voxel_pairs / (3 * side * side), float(mask.mean())


def cut_blocks(node):
    """The block faces on a node's cuts (the planes between its children)."""
    return sum(np.prod([node.hi[i] - node.lo[i] for i in range(3) if i != axis]) for axis in node.cuts)


def simulate(side, chunk, border, pairs_per_voxel, voxel_pairs_per_voxel):
    n = -(-side // chunk)
    nb = (n, n, n)
    root, nodes = _merge.build_tree(nb)
    blocks = n ** 3
    face = chunk * chunk
    inner = [node for node in nodes if not node.leaf]

    def open_area(node):
        area = 0
        for a in range(3):
            plane = np.prod([node.hi[i] - node.lo[i] for i in range(3) if i != a]) * face
            area += plane * ((node.lo[a] > 0) + (node.hi[a] < n))
        return area

    pair_tasks = 0
    largest = (0, None)
    largest_pairs = 0
    moved = 0
    faces = 0
    name = 4 if side ** 3 <= 2 ** 31 - 1 else 8   # bytes of a voxel's name
    for node in inner:
        below = {}
        for a, b, axis in _merge.cut_pairs(node, 26):
            below.setdefault(a, set()).update({(a, axis, 1), (b, axis, 0)})
        pair_tasks += len(below)
        for read in below.values():   # the distinct faces that one pair task reads
            faces += len(read) * name * face
            largest_pairs = max(largest_pairs, len(read) * name * face)
        cut = cut_blocks(node) * face
        tables = sum(25 * border * open_area(c) for c in node.children)
        size = tables + 16 * pairs_per_voxel * cut
        moved += size
        if size > largest[0]:
            largest = (size, node)
    # resolve_down and the numbers' way up and down hold about as much as
    # the merge of the same node; count them alike for the bytes moved.
    moved *= 3
    moved += faces   # the faces that the pairs read
    tasks = {
        "label blocks": blocks, "summaries": blocks, "faces": 6 * blocks - 6 * n * n, "pairs": pair_tasks, "merge up": len(inner), "tables": blocks + len(inner),
        "resolve down": len(inner), "block roots": blocks, "row and plane counts": 2 * blocks,
        "lines of blocks": 3 * n * n, "line starts": 1, "block offsets": blocks, "own numbers": blocks,
        "numbers up": len(inner), "numbers down": len(nodes) - 1, "relabel": blocks,
    }
    # A line's offsets read its blocks' row counts and its start (a plane
    # count per plane); the one task of the starts reads every line's
    # plane counts.
    line = 4 * n * chunk * chunk + 8 * chunk
    starts = 8 * n * n * chunk
    cuts = 3 * (n - 1) * side * side
    recipe = 16 * voxel_pairs_per_voxel * cuts
    return tasks, largest, largest_pairs, line, starts, moved, recipe, blocks


def main():
    side = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    chunk = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    border, pairs, voxel_pairs, fill = measure()
    print(f"measured on the blob workload ({fill * 100:.1f} % foreground, 26-connected): "
          f"{border:.4f} border labels per face voxel, {pairs:.4f} label pairs and "
          f"{voxel_pairs:.3f} voxel pairs per cut voxel")
    for s in (512, 1024, side):
        tasks, (size, node), pair_size, line, starts, moved, recipe, blocks = simulate(s, chunk, border, pairs, voxel_pairs)
        print(f"\n{s}^3 = {s ** 3:.3g} voxels in chunks of {chunk}^3: {blocks} blocks, "
              f"{sum(tasks.values())} tasks of the join and the passes around it")
        for k, v in tasks.items():
            print(f"  {k:24s} {v}")
        print(f"  largest merge (node {node.lo}-{node.hi}): {size / 2 ** 20:.3f} MiB of input")
        print(f"  largest pairs task (a face and its neighbours' across a cut): {pair_size / 2 ** 20:.3f} MiB")
        print(f"  a line's offsets (its blocks' row counts, its start): {line / 2 ** 20:.3f} MiB")
        print(f"  the line starts (every line's plane counts): {starts / 2 ** 20:.3f} MiB")
        print(f"  all join tasks' inputs together, the pairs' faces included (an upper bound on the "
              f"bytes moved for the join): {moved / GB:.2f} GB, {moved / s ** 3:.4f} bytes a voxel")
        print(f"  the recipe's one join: {recipe / 2 ** 20:.1f} MiB ({recipe / GB:.2f} GB), "
              f"{recipe / size:.0f}x ours")


if __name__ == "__main__":
    main()
