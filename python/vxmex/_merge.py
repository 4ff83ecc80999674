"""The join of labelled blocks: border summaries, pairs, and a tree of merges.

Every task here holds data of the size of block borders, never of the
volume.  The steps, for a volume cut into a grid of blocks:

1. ``summarize`` (one per block): the provisional labels on the block's
   faces that have a neighbour, and per row of the block how many
   components start there.
2. The label pairs that touch, per pair of neighbouring blocks (across a
   face, an edge or a corner as the connectivity reaches), from the
   chunked kernel (vxmex._blocks.block_pairs).
3. A tree over boxes of blocks, each cut in halves along every axis
   longer than one block.  ``merge_up`` joins a box's (up to 8)
   neighbouring groups: a union of the sets that their open borders carry,
   through the pairs across the cuts between them; what it hands up is
   only the labels on the merged group's own open border.  A set is named
   by its smallest label, so at the top every set is named by its first
   voxel in the whole volume: its root.
   ``resolve_down`` carries the roots back to the leaves.
4. With the roots known, each block counts the components that start in
   each of its rows (``row_roots``) and planes (``plane_roots``); one task
   per line of blocks along x sums the planes (``sum_planes``), one task
   finds where every line starts (``line_starts``), and one per line takes
   its start and its own blocks' rows to give every row's offset in the
   final numbering (``line_offsets``).
5. A root's number is 1 + the roots before it in C order.  A block numbers
   its own roots; the numbers of roots that lie in other blocks travel the
   same tree up (``numbers_up``: a group's roots that its border reaches)
   and down (``numbers_down``).
6. The last pass relabels each block (in vxmex.dask).

A label's table entry carries the block it belongs to (``bid``, the flat
index in the block grid) and the faces of that block it touches (``bits``:
bit 2·axis for the low face, 2·axis+1 for the high one).
"""
import itertools

import numpy as np

_EMPTY = np.zeros(0, np.int64)


def max_axes(connectivity):
    """How many axes one step may change under a 3-D connectivity."""
    return {6: 1, 18: 2, 26: 3}[connectivity]


# ---- The block grid and the tree ----------------------------------------

class Grid:
    """The block grid of a C-ordered 3-D volume with dask-style chunks."""

    def __init__(self, chunks):
        self.chunks = tuple(tuple(int(c) for c in axis) for axis in chunks)
        self.nb = tuple(len(axis) for axis in self.chunks)
        self.shape = tuple(sum(axis) for axis in self.chunks)
        self.starts = tuple(tuple(int(s) for s in np.cumsum((0,) + axis[:-1])) for axis in self.chunks)

    def blocks(self):
        return itertools.product(*(range(n) for n in self.nb))

    def flat(self, index):
        return int(np.ravel_multi_index(index, self.nb))

    def origin(self, index):
        return tuple(self.starts[a][index[a]] for a in range(3))

    def extent(self, index):
        return tuple(self.chunks[a][index[a]] for a in range(3))

    def open_sides(self, index):
        """(axis, side) of the faces of a block that have a neighbour."""
        sides = []
        for a in range(3):
            if index[a] > 0:
                sides.append((a, 0))
            if index[a] < self.nb[a] - 1:
                sides.append((a, 1))
        return sides


class Node:
    """A box of blocks [lo, hi) in the grid; inner nodes have 2 to 8 children."""

    def __init__(self, lo, hi):
        self.lo, self.hi = tuple(lo), tuple(hi)
        self.children = ()
        self.cuts = {}   # axis -> the first block above the cut along it
        self.id = None

    @property
    def leaf(self):
        return not self.children

    def child_of(self, index):
        """Which child holds block `index` (the children's order of build_tree)."""
        c = 0
        for axis, cut in self.cuts.items():
            c = 2 * c + (index[axis] >= cut)
        return c


def build_tree(nb):
    """The tree of boxes: each box is cut in the middle of every axis longer than one block.

    A box has up to 8 children, so that a grid of n blocks a side is joined
    in about log2(n) levels rather than 3 log2(n): each level is a round
    trip through the scheduler on the way up and again down.
    """
    nodes = []

    def grow(lo, hi):
        node = Node(lo, hi)
        node.cuts = {a: lo[a] + (hi[a] - lo[a]) // 2 for a in range(3) if hi[a] - lo[a] > 1}
        if node.cuts:
            halves = [((lo[a], node.cuts[a]), (node.cuts[a], hi[a])) if a in node.cuts else ((lo[a], hi[a]),)
                      for a in range(3)]
            node.children = tuple(grow(*zip(*box)) for box in itertools.product(*halves))
        node.id = len(nodes)
        nodes.append(node)
        return node

    root = grow((0, 0, 0), nb)
    return root, nodes


def _forward_steps(connectivity):
    """The steps to half the neighbours: the first axis they change goes up."""
    reach = max_axes(connectivity)
    steps = []
    for delta in itertools.product((-1, 0, 1), repeat=3):
        moved = [d for d in delta if d]
        if moved and moved[0] == 1 and len(moved) <= reach:
            steps.append(delta)
    return steps


def cut_pairs(node, connectivity):
    """The neighbouring block pairs (a, b, axis) that lie in different children of a node.

    Each pair comes once; b lies above a along `axis`, so the names that
    touch between them are on a's high face and b's low face along it (an
    edge or a corner that the blocks share lies in both faces).
    """
    steps = _forward_steps(connectivity)
    result = []
    ranges = [range(node.lo[i], node.hi[i]) for i in range(3)]
    for a in itertools.product(*ranges):
        if not any(a[axis] in (cut - 1, cut) for axis, cut in node.cuts.items()):
            continue   # a pair across a cut has a block beside it
        for delta in steps:
            b = tuple(p + d for p, d in zip(a, delta))
            if not all(node.lo[i] <= b[i] < node.hi[i] for i in range(3)):
                continue
            if node.child_of(a) == node.child_of(b):
                continue
            axis = next(i for i in range(3) if delta[i])
            result.append((a, b, axis))
    return result


# ---- Per block ------------------------------------------------------------

def _rows(firsts, origin, extent, shape):
    """Row of each first voxel within its block: z_local * ny + y_local."""
    g = firsts - 1
    plane = shape[1] * shape[2]
    z = g // plane
    y = (g % plane) // shape[2]
    return (z - origin[0]) * extent[1] + (y - origin[1])


def _run_values(face):
    """The values of a face, one per run of equal ones (names come in runs)."""
    f = face.ravel()
    if len(f) == 0:
        return f
    keep = np.empty(len(f), bool)
    keep[0] = True
    np.not_equal(f[1:], f[:-1], out=keep[1:])
    return f[keep]


def summarize(block, origin, extent, shape, sides):
    """What the join needs of one labelled block (see the module text)."""
    rows = _rows(block.firsts, origin, extent, shape)
    faces = {side: _run_values(block.face(*side)) for side in sides}
    border = np.unique(np.concatenate(list(faces.values()) + [_EMPTY])).astype(np.int64)
    border = border[border != 0]
    bits = np.zeros(len(border), np.uint8)
    for (axis, side), f in faces.items():
        bits[np.isin(border, f)] |= np.uint8(1 << (2 * axis + side))
    index = np.searchsorted(block.firsts, border)
    row = rows[index]
    before = index - np.searchsorted(rows, row, "left")
    return {
        "border": border,
        "bits": bits,
        "row": row,
        "before": before,
        "rowcount": np.bincount(rows, minlength=extent[0] * extent[1]).astype(np.int64),
    }


def leaf_table(summary, bid):
    n = len(summary["border"])
    return {
        "lab": summary["border"],
        "bid": np.full(n, bid, np.int64),
        "bits": summary["bits"],
        "rep": summary["border"].copy(),
    }


# ---- The tree -------------------------------------------------------------

def smallest_in_component(n, u, v):
    """For nodes 0..n-1 and edges (u, v): the smallest node of each one's component.

    Roots hook onto the smaller root across an edge, then every node jumps
    to its root; links only ever point to smaller nodes, so no cycle forms.
    """
    parent = np.arange(n)
    u = np.asarray(u, np.int64)
    v = np.asarray(v, np.int64)
    while len(u):
        pu, pv = parent[u], parent[v]
        lo, hi = np.minimum(pu, pv), np.maximum(pu, pv)
        live = lo != hi
        if not live.any():
            break
        u, v, lo, hi = u[live], v[live], lo[live], hi[live]
        np.minimum.at(parent, hi, lo)
        while True:
            jumped = parent[parent]
            if np.array_equal(jumped, parent):
                break
            parent = jumped
    return parent


def open_mask(table, lo, hi, nb):
    """Which labels of a table touch the open border of the box [lo, hi)."""
    coords = np.unravel_index(table["bid"], nb)
    wanted = np.zeros(len(table["bid"]), np.uint8)
    for a in range(3):
        if lo[a] > 0:
            wanted |= np.where(coords[a] == lo[a], np.uint8(1 << (2 * a)), np.uint8(0))
        if hi[a] < nb[a]:
            wanted |= np.where(coords[a] == hi[a] - 1, np.uint8(1 << (2 * a + 1)), np.uint8(0))
    return (table["bits"] & wanted) != 0


def merge_up(children, pair_lists, lo, hi, nb):
    """Joins neighbouring groups' border tables through the pairs between them.

    Returns (merged, table): `merged` holds every label of the inputs with
    its new set name, whether it is on the open border of the joined box,
    and which input it came from; `table` is the part that goes up.
    """
    keys = ("lab", "bid", "bits", "rep")
    cat = {k: np.concatenate([c[k] for c in children]) for k in keys}
    side = np.concatenate([np.full(len(c["lab"]), i, np.uint8) for i, c in enumerate(children)])
    order = np.argsort(cat["lab"], kind="stable")
    merged = {k: v[order] for k, v in cat.items()}
    merged["side"] = side[order]
    reps, rep_index = np.unique(merged["rep"], return_inverse=True)
    edges = np.concatenate(list(pair_lists) + [np.zeros((0, 2), np.int64)])
    if len(edges):
        u = rep_index[np.searchsorted(merged["lab"], edges[:, 0])]
        v = rep_index[np.searchsorted(merged["lab"], edges[:, 1])]
        smallest = smallest_in_component(len(reps), u, v)
        merged["rep"] = reps[smallest[rep_index]]
    merged["open"] = open_mask(merged, lo, hi, nb)
    up = {k: merged[k][merged["open"]] for k in keys}
    return merged, up


def _lookup(keys, values, wanted, default=None):
    """values[keys == w] for each w; `default` where w is not among keys."""
    at = np.searchsorted(keys, wanted)
    at_safe = np.minimum(at, max(len(keys) - 1, 0))
    found = (at < len(keys)) & (keys[at_safe] == wanted) if len(keys) else np.zeros(len(wanted), bool)
    if default is None:
        if not found.all():
            raise RuntimeError("vxmex.dask: a label is missing from the join table")
        return values[at_safe]
    return np.where(found, values[at_safe] if len(keys) else default, default)


def resolve_down(merged, parent, side):
    """Roots of every label of a node's merge, from its parent's roots.

    `parent` is the parent's result (or None at the top) and `side` which
    of the parent's inputs this node was.  A set that reaches the node's
    open border takes the root its border labels got above; any other set
    is closed here and its name is its root.
    """
    root = merged["rep"].copy()
    if parent is not None:
        mine = parent["side"] == side
        keys, roots = parent["lab"][mine], parent["root"][mine]
        is_open = merged["open"]
        if is_open.any():
            got = _lookup(keys, roots, merged["lab"][is_open])
            names, first = np.unique(merged["rep"][is_open], return_index=True)
            root = _lookup(names, got[first], merged["rep"], merged["rep"])
    return {"lab": merged["lab"], "root": root, "side": merged["side"], "open": merged["open"]}


def leaf_roots(parent, side, summary):
    """The roots of one block's border labels (aligned with its summary)."""
    if parent is None:
        return summary["border"].copy()
    mine = parent["side"] == side
    return _lookup(parent["lab"][mine], parent["root"][mine], summary["border"])


def row_roots(summary, roots, extent):
    """Per row of a block, the components that start there: (nz, ny).

    As int32 where a row is shorter than 2**31 (a line of blocks' offsets
    task reads these of every block in the line).
    """
    nonroot = roots != summary["border"]
    counts = summary["rowcount"] - np.bincount(summary["row"][nonroot], minlength=len(summary["rowcount"]))
    counts = counts.reshape(extent[0], extent[1])
    return counts.astype(np.int32) if extent[2] < 2**31 else counts


def plane_roots(summary, roots, extent):
    """Per plane of a block, the components that start there: (nz,)."""
    return row_roots(summary, roots, extent).sum(axis=1, dtype=np.int64)


def sum_planes(planes):
    """The roots per plane of a line of blocks (along x), from each block's."""
    return np.sum(planes, axis=0)


def line_starts(lines):
    """Where every line of blocks (along x) starts in the numbering, and the count.

    lines: sum_planes of every line of the volume, lines[bz][by].  Returns
    (starts, count): starts[bz][by] holds, per plane of that line, the roots
    in earlier planes of the volume and, in the same plane, in the lines
    before it; count: all roots.  One task for the volume, so that a line's
    offsets read its own starts alone.
    """
    starts, before = [], 0
    for per_z in lines:
        planes = np.sum(per_z, axis=0, dtype=np.int64)     # per plane of the volume
        first = before + (np.cumsum(planes) - planes)
        before += int(planes.sum())
        row = []
        for line in per_z:
            row.append(first)
            first = first + line
        starts.append(row)
    return starts, np.int64(before)


def line_start(starts, bz, by):
    """The starts of line (bz, by) of line_starts."""
    return starts[0][bz][by]


def line_offsets(rows, start):
    """The offsets of the numbering for a line of blocks along x.

    rows: the line's blocks' row_roots, left to right; start: its line_start.
    Returns (row_offset, left): per row of the line the roots in earlier
    rows of the volume, and per block the roots in the same row in the
    blocks to its left.
    """
    rows = np.stack(rows).astype(np.int64)
    left = np.cumsum(rows, axis=0) - rows
    total = rows.sum(axis=0)
    row_offset = start[:, None] + (np.cumsum(total, axis=1) - total)
    return row_offset, left


def block_offsets(line, bx):
    """(row_offset, left) of one block of a line (see line_offsets)."""
    return line[0], line[1][bx]


def number_in_rows(row, before, nonroot, offsets):
    """Numbers 1 + (roots before) of labels given by row and place in their row.

    row: each label's row in its block, ascending; before: labels of the
    block before it in its row; nonroot: whether it joined an earlier set
    (only those among `row`/`before` are counted out); offsets: the block's
    (row_offset, left) of block_offsets.
    """
    row_offset, left = offsets
    counted = np.cumsum(nonroot) - nonroot
    start = np.searchsorted(row, row, "left")
    within = before - (counted - counted[start])
    return 1 + row_offset.ravel()[row] + left.ravel()[row] + within


def own_numbers(summary, roots, offsets):
    """(root, number) of the block's border labels that are roots."""
    nonroot = roots != summary["border"]
    numbers = number_in_rows(summary["row"], summary["before"], nonroot, offsets)
    keep = ~nonroot
    return {"root": summary["border"][keep], "number": numbers[keep]}


def numbers_up(children, resolved):
    """The numbers of the group's own roots that its open border reaches."""
    root = np.concatenate([c["root"] for c in children])
    number = np.concatenate([c["number"] for c in children])
    wanted = np.unique(resolved["root"][resolved["open"]])
    order = np.argsort(root)
    root, number = root[order], number[order]
    keep = np.isin(root, wanted)
    return {"root": root[keep], "number": number[keep]}


def numbers_down(resolved, side, children, parent):
    """Numbers of the roots that one child's open border labels lead to."""
    wanted = np.unique(resolved["root"][resolved["side"] == side])
    parts = list(children) + ([parent] if parent is not None else [])
    root = np.concatenate([p["root"] for p in parts])
    number = np.concatenate([p["number"] for p in parts])
    root, first = np.unique(root, return_index=True)
    number = number[first]
    return {"root": wanted, "number": _lookup(root, number, wanted)}


def block_numbers(block, summary_roots, border, numbers, origin, extent, shape, offsets):
    """The final number of each of a block's provisional labels (ascending).

    summary_roots/border: the roots of the block's border labels;
    numbers: (root, number) for those roots.
    """
    firsts = block.firsts
    rows = _rows(firsts, origin, extent, shape)
    nonroot = np.zeros(len(firsts), bool)
    at = np.searchsorted(firsts, border)
    nonroot[at] = summary_roots != border
    before = np.arange(len(firsts)) - np.searchsorted(rows, rows, "left")
    result = number_in_rows(rows, before, nonroot, offsets)
    if nonroot.any():
        result[nonroot] = _lookup(numbers["root"], numbers["number"], summary_roots[nonroot[at]])
    return result
