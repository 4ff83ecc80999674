"""vxmex on Dask: exact labelling and morphology of arrays of any size.

``label`` gives the same numbers as ``vxmex.label`` on the whole array,
whatever the chunking; ``dilate``/``erode`` the same bits as the whole-array
calls; ``digamma``/``polygamma`` map block by block.  Every task's kernel
runs on one thread (or ``VXMEX_NUM_THREADS`` of the worker), so that the
workers' own threads do not oversubscribe the cores.

How ``label`` scales: each block is read once and labelled once by the
chunked kernel, with names unique across blocks; the name pairs that touch
are gathered per pair of neighbouring blocks; the sets are joined in a tree
of boxes of blocks, up to eight neighbouring groups at a time, so that a
task holds the names on the borders it joins, never a table of the whole
volume; a last map relabels each block's names to the exact numbering
(vxmex/_merge.py tells the steps).
"""
import itertools
import numbers
import operator

import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from . import _blocks, _merge
from ._label import MASK_DTYPES, label_dtype

__all__ = ["label", "dilate", "erode", "digamma", "polygamma"]

def _check_mask(array, connectivity, order):
    if order not in ("C", "F"):
        raise ValueError(f"order must be 'C' or 'F', not {order!r}")
    if array.dtype not in MASK_DTYPES:
        raise TypeError(f"mask has dtype {array.dtype}; vxmex.dask.label takes bool, the integer types "
                        "of 8 to 64 bits, float32 and float64")
    if array.ndim not in (1, 2, 3):
        raise ValueError(f"mask has {array.ndim} dimensions; vxmex.dask.label takes 2 or 3 "
                         "(1-D as one row)")
    allowed = (6, 18, 26) if array.ndim == 3 else (4, 8)
    if connectivity is None:
        connectivity = allowed[-1]
    if isinstance(connectivity, (bool, np.bool_)) or not isinstance(connectivity, numbers.Integral) \
            or int(connectivity) not in allowed:
        names = " or ".join(str(c) for c in allowed)
        raise ValueError(f"connectivity must be {names} for a {max(array.ndim, 2)}-D mask, "
                         f"not {connectivity!r}")
    connectivity = int(connectivity)
    if array.ndim < 3:
        connectivity = {4: 6, 8: 26}[connectivity]
    return connectivity


def label(array, connectivity=None, *, order="C"):
    """Label the connected components of a dask array, exactly as vxmex.label.

    Parameters
    ----------
    array : dask.array.Array or array_like
        A 2-D or 3-D mask (1-D is taken as one row) of bool, integers,
        float32 or float64, of any chunking; nonzero (and NaN) elements are
        foreground.
    connectivity : int, optional
        4 or 8 in 2-D, 6, 18 or 26 in 3-D; default the full one.
    order : {"C", "F"}
        Components are numbered by their first element in C order (as
        ``scipy.ndimage.label``), or in Fortran order (as the MEX module).

    Returns
    -------
    labels : dask.array.Array
        Lazy labels of the mask's shape and chunks, of the dtype that
        ``vxmex.label`` picks for that shape (int32, or int64 for masks of
        2**31 - 2 elements or more), equal element for element to it.
    count : dask.array.Array
        The number of components, a lazy 0-d int64 array.

    Raises
    ------
    TypeError, ValueError
        At the call, for a dtype, a shape or a connectivity it does not take.

    Examples
    --------
    >>> import numpy as np, dask.array as da, vxmex.dask
    >>> mask = da.from_array(np.array([[1, 0, 1], [0, 0, 1], [1, 0, 0]]), chunks=2)
    >>> labels, count = vxmex.dask.label(mask, 4)
    >>> labels.compute()
    array([[1, 0, 2],
           [0, 0, 2],
           [3, 0, 0]], dtype=int32)
    >>> int(count.compute())
    3
    """
    return _label(array, connectivity, order=order)


def _label(array, connectivity=None, *, order="C"):
    if not isinstance(array, da.Array):
        array = da.asarray(array)
    connectivity = _check_mask(array, connectivity, order)
    dtype = label_dtype(array.shape)
    shape = array.shape
    if order == "F":
        array = array.T
    lead = 3 - array.ndim
    cube = array[(None,) * lead] if lead else array
    if cube.size == 0:
        labels = da.zeros(cube.shape, dtype, chunks=cube.chunks)
        count = da.zeros((), np.int64)
    else:
        labels, count = _label_cube(cube, connectivity, dtype)
    if lead:
        labels = labels[(0,) * lead]
    if order == "F":
        labels = labels.T
    assert labels.shape == shape
    return labels, count


def _kernel_label(mask, origin, shape, connectivity):
    return _blocks.label_block(mask, origin, shape, connectivity, _blocks.task_threads())


def _face(block, origin, axis, side):
    return block.face_block(origin, axis, side)


def _cut_pairs(faces, shape, connectivity):
    """The name pairs across a cut: faces holds [low, high] faces per block pair."""
    found = [_blocks.block_pairs(a, b, shape, connectivity) for a, b in faces]
    return np.concatenate(found + [np.zeros((0, 2), np.int64)])


def _relabel(block, origin, extent, shape, summary, roots, numbers, offsets, dtype):
    result = _merge.block_numbers(block, roots, summary["border"], numbers, origin, extent, shape, offsets)
    return block.relabel(result, dtype)


def _label_cube(cube, connectivity, dtype):
    grid = _merge.Grid(cube.chunks)
    token = tokenize(cube, connectivity)
    names = {kind: f"vxmex-label-{kind}-{token}" for kind in
             ("labelled", "summary", "face", "pairs", "up", "table", "down", "roots", "rows", "planes",
              "line-planes", "starts", "line-start", "line", "offsets", "count", "own", "numbers-up", "numbers-down", "relabel")}
    layers = {}
    deps = {}

    def layer(kind, tasks, *on):
        layers[names[kind]] = tasks
        deps[names[kind]] = set(on)

    in_keys = cube.__dask_keys__()

    def in_key(index, keys=in_keys):
        k = keys
        for i in index:
            k = k[i]
        return k

    # Per block: the labelled block, which stays where it was made until
    # the last pass relabels it; its summary for the join; and the faces
    # that the pairs read, cut where the block is held, so that no task
    # fetches more of a block than it uses.
    summary = {}
    for index in grid.blocks():
        b = grid.flat(index)
        summary[(names["labelled"], b)] = (_kernel_label, in_key(index), grid.origin(index), grid.shape,
                                           connectivity)
        summary[(names["summary"], b)] = (_merge.summarize, (names["labelled"], b), grid.origin(index),
                                          grid.extent(index), grid.shape, grid.open_sides(index))
    S = lambda index: (names["summary"], grid.flat(index))  # noqa: E731

    def face(index, axis, side):
        """The key of a block's face that the pairs across a cut read."""
        key = (names["face"], grid.flat(index), axis, side)
        summary[key] = (_face, (names["labelled"], grid.flat(index)), grid.origin(index), axis, side)
        return key

    root, nodes = _merge.build_tree(grid.nb)
    pair_tasks, up, table, down = {}, {}, {}, {}
    leaf_of = {}   # block flat index -> (leaf node, parent node, side)

    def table_key(node):
        if node.leaf:
            return (names["table"], "leaf", grid.flat(node.lo))
        return (names["table"], node.id)

    for node in nodes:
        if node.leaf:
            b = grid.flat(node.lo)
            table[table_key(node)] = (_merge.leaf_table, S(node.lo), b)
            continue
        # Per block beside a cut, one task: the pairs with its neighbours
        # in other children, from the faces between them (an edge or a
        # corner that two blocks share lies in those faces too).
        across = {}
        for a, b, axis in _merge.cut_pairs(node, connectivity):
            across.setdefault(a, []).append([face(a, axis, 1), face(b, axis, 0)])
        pair_keys = []
        for a, faces in across.items():
            key = (names["pairs"], node.id, grid.flat(a))
            pair_tasks[key] = (_cut_pairs, faces, grid.shape, connectivity)
            pair_keys.append(key)
        up[(names["up"], node.id)] = (_merge.merge_up, [table_key(c) for c in node.children], pair_keys,
                                      node.lo, node.hi, grid.nb)
        table[table_key(node)] = (operator.getitem, (names["up"], node.id), 1)
        for side, child in enumerate(node.children):
            child.parent, child.side = node, side
    root.parent, root.side = None, None
    layer("summary", summary, cube.name)
    layer("pairs", pair_tasks, names["summary"])
    # One layer for both: a node's table is a part of its merge, which
    # reads its children's tables (layers may not depend on each other
    # in a cycle).
    layer("up", {**table, **up}, names["summary"], names["pairs"])

    def merged(node):
        return (operator.getitem, (names["up"], node.id), 0)

    for node in nodes:
        if node.leaf:
            continue
        parent = (names["down"], node.parent.id) if node.parent is not None else None
        down[(names["down"], node.id)] = (_merge.resolve_down, merged(node), parent, node.side)
    layer("down", down, names["up"])

    # Offsets of the final numbering: roots in earlier rows, and in the
    # same row in blocks further left, per line of blocks along x.
    roots, rows, lines, offsets = {}, {}, {}, {}
    leaves = {n.lo: n for n in nodes if n.leaf}
    for index in grid.blocks():
        b = grid.flat(index)
        leaf = leaves[tuple(index)]
        parent = (names["down"], leaf.parent.id) if leaf.parent is not None else None
        roots[(names["roots"], b)] = (_merge.leaf_roots, parent, leaf.side, S(index))
        rows[(names["rows"], b)] = (_merge.row_roots, S(index), (names["roots"], b), grid.extent(index))
        rows[(names["planes"], b)] = (_merge.plane_roots, S(index), (names["roots"], b), grid.extent(index))
        leaf_of[b] = leaf
    nz, ny, nx = grid.nb
    line_planes = [[(names["line-planes"], z, y) for y in range(ny)] for z in range(nz)]
    for z, y in itertools.product(range(nz), range(ny)):
        in_line = [grid.flat((z, y, x)) for x in range(nx)]
        lines[line_planes[z][y]] = (_merge.sum_planes, [(names["planes"], b) for b in in_line])
        start = (names["line-start"], z, y)
        offsets[start] = (_merge.line_start, (names["starts"],), z, y)
        offsets[(names["line"], z, y)] = (_merge.line_offsets, [(names["rows"], b) for b in in_line], start)
        for x, b in enumerate(in_line):
            offsets[(names["offsets"], b)] = (_merge.block_offsets, (names["line"], z, y), x)
    layer("roots", roots, names["down"], names["summary"])
    layer("rows", rows, names["roots"], names["summary"])
    layer("line-planes", lines, names["rows"])
    layer("starts", {(names["starts"],): (_merge.line_starts, line_planes)}, names["line-planes"])
    layer("offsets", offsets, names["rows"], names["starts"])
    layer("count", {(names["count"],): (operator.getitem, (names["starts"],), 1)}, names["starts"])

    own = {}
    for index in grid.blocks():
        b = grid.flat(index)
        own[(names["own"], b)] = (_merge.own_numbers, S(index), (names["roots"], b), (names["offsets"], b))
    layer("own", own, names["summary"], names["roots"], names["offsets"])

    def numbers_key(node):
        if node.leaf:
            return (names["own"], grid.flat(node.lo))
        return (names["numbers-up"], node.id)

    numbers_up, numbers_down = {}, {}
    for node in nodes:
        if node.leaf:
            continue
        below = [numbers_key(c) for c in node.children]
        numbers_up[(names["numbers-up"], node.id)] = (_merge.numbers_up, below, (names["down"], node.id))
        for side, child in enumerate(node.children):
            parent = (names["numbers-down"], node.id) if node.parent is not None else None
            key = (names["numbers-down"], child.id)
            numbers_down[key] = (_merge.numbers_down, (names["down"], node.id), side, below, parent)
    layer("numbers-up", numbers_up, names["own"], names["down"])
    layer("numbers-down", numbers_down, names["own"], names["numbers-up"], names["down"])

    relabel = {}
    for index in grid.blocks():
        b = grid.flat(index)
        leaf = leaf_of[b]
        numbers = (names["numbers-down"], leaf.id) if leaf.parent is not None else {
            "root": np.zeros(0, np.int64), "number": np.zeros(0, np.int64)}
        relabel[(names["relabel"],) + tuple(index)] = (
            _relabel, (names["labelled"], b), grid.origin(index), grid.extent(index), grid.shape,
            S(index), (names["roots"], b), numbers, (names["offsets"], b), dtype)
    layer("relabel", relabel, names["summary"], names["roots"], names["numbers-down"], names["offsets"])

    graph = HighLevelGraph({**cube.dask.layers, **layers}, {**cube.dask.dependencies, **deps})
    labels = da.Array(graph, names["relabel"], chunks=cube.chunks, dtype=dtype)
    count = da.Array(graph, names["count"], chunks=(), dtype=np.int64)
    return labels, count


# ---- Morphology and polygamma ----------------------------------------------

def _fold_block(block, kernel, dilation):
    return _blocks.fold(block, kernel, dilation, _blocks.task_threads())


def _morph(array, kernel, dilation):
    if not isinstance(array, da.Array):
        array = da.asarray(array)
    kernel = np.asarray(kernel)
    # Bad arguments are refused now, by the whole-array call on a tiny image.
    _blocks.fold(np.zeros((1,) * array.ndim, array.dtype), kernel, dilation, 1)
    if array.size == 0 or kernel.size == 0:
        return _fold_map(array, kernel, dilation, {a: 0 for a in range(array.ndim)})
    depth = {}
    for a in range(array.ndim):
        anchor = kernel.shape[a] // 2
        reach = array.shape[a] - 1   # no neighbour lies further away than this
        depth[a] = (min(anchor, reach), min(kernel.shape[a] - 1 - anchor, reach))
    return _fold_map(array, kernel, dilation, depth)


def _fold_map(array, kernel, dilation, depth):
    if all(d in (0, (0, 0)) for d in depth.values()):
        return array.map_blocks(_fold_block, kernel, dilation, dtype=array.dtype)
    # 'none': nothing is padded at the image's edges, so a neighbour outside
    # the image is skipped there as in the whole-array call.
    result = array.map_overlap(_fold_block, depth=depth, boundary="none", trim=True,
                               kernel=kernel, dilation=dilation, dtype=array.dtype)
    if result.chunks != array.chunks:   # map_overlap widened chunks thinner than the kernel
        result = result.rechunk(array.chunks)
    return result


def dilate(array, kernel):
    """Weighted dilation of a dask array, the same bits as ``vxmex.dilate``.

    The kernel is correlated, not mirrored: element l weights neighbour
    i + l - floor(k/2) along each axis, and neighbours outside the image
    are skipped.  Blocks overlap by the kernel's reach on each side (one
    more below than above for an even size), so any chunking gives the
    whole-array result.

    Examples
    --------
    >>> import numpy as np, dask.array as da, vxmex.dask
    >>> image = da.from_array(np.array([[1., 2., 3., 4.]]), chunks=1)
    >>> vxmex.dask.dilate(image, np.ones((1, 2))).compute()
    array([[1., 2., 3., 4.]])
    >>> vxmex.dask.erode(image, np.ones((1, 2))).compute()
    array([[1., 1., 2., 3.]])
    """
    return _morph(array, kernel, True)


def erode(array, kernel):
    """Weighted erosion of a dask array, the same bits as ``vxmex.erode``.

    See ``dilate``.
    """
    return _morph(array, kernel, False)


def _digamma_block(x):
    return _blocks.digamma(x, _blocks.task_threads())


def _polygamma_block(n, x):
    return _blocks.polygamma(n, x, _blocks.task_threads())


def digamma(x):
    """Digamma of every element of a dask array, block by block (``vxmex.digamma``).

    Examples
    --------
    >>> import numpy as np, dask.array as da, vxmex.dask
    >>> float(vxmex.dask.digamma(da.from_array(np.array([1.0]))).compute()[0])
    -0.5772156649015329
    """
    if not isinstance(x, da.Array):
        x = da.asarray(x)
    dtype = _blocks.digamma(np.zeros(1, x.dtype), 1).dtype   # refuses bad dtypes now
    return x.map_blocks(_digamma_block, dtype=dtype)


def polygamma(n, x):
    """Polygamma of order n at x, broadcast like ``vxmex.polygamma``, block by block."""
    n = n if isinstance(n, da.Array) else da.asarray(n)
    x = x if isinstance(x, da.Array) else da.asarray(x)
    dtype = _blocks.polygamma(np.zeros(1, n.dtype), np.ones(1, x.dtype), 1).dtype
    n, x = da.broadcast_arrays(n, x)
    return da.map_blocks(_polygamma_block, n, x, dtype=dtype)
