"""Connected components: label, component_stats, dust, largest_k."""
import numbers

import numpy as np

from . import _core
from ._common import STATUS, check, index_text, integer_arg, native, threads_arg

#: Element types of masks (foreground: not equal to 0; NaN is foreground).
MASK_DTYPES = tuple(np.dtype(t) for t in (
    np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
    np.float32, np.float64))
#: Element types of labels.
LABEL_DTYPES = tuple(np.dtype(t) for t in (np.int32, np.int64, np.uint32, np.uint64, np.float64))

# Masks of this many elements or more get int64 labels by default, as
# scipy.ndimage.label chooses.
_INT64_FROM = 2**31 - 2

# The connectivities of each dimension count, the full one last.
_CONNECTIVITY = {1: (4, 8), 2: (4, 8), 3: (6, 18, 26)}


def _mask_arg(mask, name="mask"):
    a = native(np.asarray(mask))
    if a.dtype not in MASK_DTYPES:
        raise TypeError(f"{name} has element type {a.dtype}; vxmex takes bool, the integer types "
                        "of 8 to 64 bits, float32 and float64")
    if a.ndim > 3:
        raise ValueError(f"{name} must have at most 3 dimensions, not {a.ndim}")
    return a


def _connectivity_arg(connectivity, ndim):
    table = _CONNECTIVITY[max(ndim, 1)]
    if connectivity is None:
        return table[-1]
    if isinstance(connectivity, (bool, np.bool_)) or not isinstance(connectivity, numbers.Integral) \
            or int(connectivity) not in table:
        allowed = " or ".join(str(c) for c in table)
        raise ValueError(f"{_core.status_text(STATUS['bad_connectivity'])} (connectivity={connectivity!r} "
                         f"for a {max(ndim, 2)}-D mask; take {allowed})")
    return int(connectivity)


def core_mask(mask, order):
    """The mask as the core takes it: contiguous in order, integers and bool
    as unsigned integers of their width."""
    m = np.asarray(mask, order=order)
    return m.view(f"u{m.dtype.itemsize}") if m.dtype.kind in "biu" else m


def label_dtype(shape, dtype=None):
    """The element type of the labels of a mask of this shape: dtype when
    given, else int32 below 2**31 - 2 elements and int64 from there on."""
    if dtype is None:
        size = int(np.prod(shape, dtype=np.float64))
        return np.dtype(np.int64 if size >= _INT64_FROM else np.int32)
    try:
        dt = np.dtype(dtype)
    except TypeError:
        dt = None
    if dt not in LABEL_DTYPES:
        raise TypeError(f"dtype must be one of int32, int64, uint32, uint64 and float64, not {dtype!r}")
    return dt


def label(mask, connectivity=None, *, order="C", dtype=None, threads=None):
    """Label the connected components of a mask.

    Parameters
    ----------
    mask : array_like
        A 2-D or 3-D array (1-D is one row, a scalar one element) of bool,
        any integer type of 8 to 64 bits, float32 or float64, in any
        storage order and with any strides.  Elements not equal to 0 are
        foreground (NaN too; -0.0 is background).
    connectivity : int, optional
        4 or 8 for 2-D masks, 6, 18 or 26 for 3-D masks: elements touch
        across faces (4, 6), also across edges (8, 18) and also across
        corners (26).  Default: the full one (8 or 26), as
        ``skimage.measure.label``.
    order : {"C", "F"}, optional
        How components are numbered: 1, 2, ... by the index of their first
        element in C order (the default; then the labels equal those of
        ``scipy.ndimage.label`` with the same connectivity), or in Fortran
        order, as the MEX module ``vx_components`` numbers them.
    dtype : dtype, optional
        Element type of the labels: int32, int64, uint32, uint64 or
        float64.  Default: int32 for masks of fewer than 2**31 - 2 elements,
        else int64 (SciPy's choice, known from the shape alone).
    threads : int, optional
        At most this many threads.  Default: ``VXMEX_NUM_THREADS`` when it
        holds a positive integer, else the CPUs the process may run on.
        The labels are the same for every count.

    Returns
    -------
    labels : ndarray
        The labels, of the mask's shape: 0 for background, 1 ... count for
        the components.
    count : int
        The number of components.

    Raises
    ------
    TypeError
        For a mask of another element type, or another dtype.
    ValueError
        For a mask of more than 3 dimensions, a connectivity that the
        dimensions do not take, an order other than "C" and "F", or more
        components than dtype holds.
    MemoryError
        When the scratch memory cannot be had.

    Examples
    --------
    >>> import numpy as np, vxmex
    >>> mask = np.array([[1, 0, 0, 1],
    ...                  [0, 1, 0, 1],
    ...                  [0, 0, 0, 1]], dtype=np.uint8)
    >>> labels, count = vxmex.label(mask)
    >>> labels
    array([[1, 0, 0, 2],
           [0, 1, 0, 2],
           [0, 0, 0, 2]], dtype=int32)
    >>> vxmex.label(mask, 4)[1]
    3
    >>> vxmex.label(mask, 4, order="F")[0]
    array([[1, 0, 0, 3],
           [0, 2, 0, 3],
           [0, 0, 0, 3]], dtype=int32)
    """
    a = _mask_arg(mask)
    conn = _connectivity_arg(connectivity, a.ndim)
    if order not in ("C", "F"):
        raise ValueError(f"order must be 'C' or 'F', not {order!r}")
    dt = label_dtype(a.shape, dtype)
    threads = threads_arg(threads)
    shape = a.shape
    plane = a.reshape((1,) * (2 - a.ndim) + shape) if a.ndim < 2 else a
    if plane.size == 0:
        return np.zeros(shape, dt), 0
    overflow = lambda: f"dtype={dt.name}" if status == STATUS["label_overflow"] else None  # noqa: E731
    other = "F" if order == "C" else "C"
    # Read in place when contiguous in either order (numbered in the other
    # order, then renumbered); else copied in slabs.
    layout = order if _contiguous(plane, order) or not _contiguous(plane, other) else other
    labels = np.empty(plane.shape, dt, order=layout)
    out = labels.view(np.int64) if dt == np.uint64 else labels
    if _contiguous(plane, layout):
        status, count = _core.label(core_mask(plane, layout), conn, layout, out, threads)
        check(status, overflow)
        if layout != order:
            check(_core.renumber(out, layout, count))
    elif plane.size <= _MOST_NAMES[dt]:
        count = _label_in_slabs(plane, conn, order, out, threads)
    else:  # names of voxels would not fit dt: copied once in its own type
        status, count = _core.label(core_mask(plane, order), conn, order, out, threads)
        check(status, overflow)
    return labels.reshape(shape, order=layout), int(count)


def _contiguous(a, order):
    return a.flags.c_contiguous if order == "C" else a.flags.f_contiguous


# Elements of a strided mask copied at a time (at least one plane, or row
# in 2-D, across the slowest axis).
_SLAB_ELEMENTS = 1 << 20
# The largest voxel count whose voxels labels of each type can name.
_MOST_NAMES = {np.dtype(np.int32): 2**31 - 1, np.dtype(np.uint32): 2**32 - 1, np.dtype(np.int64): 2**63 - 1,
               np.dtype(np.uint64): 2**63 - 1, np.dtype(np.float64): 2**53}


def _label_in_slabs(mask, conn, order, out, threads):
    """Labels a mask contiguous in neither order into out (contiguous in
    order) and returns the count.

    Slabs across the slowest axis are copied in the mask's own type and
    labelled one at a time by the chunked kernel, straight into their part
    of out, with labels named by their first voxels; the names that touch
    between neighbouring slabs are joined and out renumbered in place.
    Scratch: one slab, and tables of the slabs' components.
    """
    whole = mask.shape + (1,) * (3 - mask.ndim)
    axis = 0 if order == "C" else mask.ndim - 1
    n = mask.shape[axis]
    planes = max(1, _SLAB_ELEMENTS // max(mask.size // n, 1))
    room = np.empty((min(planes, n) * (mask.size // n) + 1) // 2, out.dtype)
    names, pairs, previous = [], [], None
    for start in range(0, n, planes):
        index = [slice(None)] * mask.ndim
        index[axis] = slice(start, min(start + planes, n))
        index = tuple(index)
        origin = tuple(start if a == axis else 0 for a in range(3))
        slab = None   # the last one freed before the next is copied
        slab = core_mask(np.array(mask[index], order=order), order)
        target = out[index]
        status, count = _core.label_block(slab, whole, origin, conn, order, target, room, threads)
        check(status)
        names.append(room[:count].copy())
        if previous is not None:
            status, touching = _core.block_pairs(*previous, target, origin, whole, conn, order)
            check(status)
            pairs.append(touching)
        previous = (target, origin)
    names = np.concatenate(names)
    table = np.empty((len(names), 2), out.dtype)
    touching = np.ascontiguousarray(np.concatenate(pairs + [np.zeros((0, 2), out.dtype)]))
    status, count = _core.join_table(names, touching, table, threads)
    check(status)
    check(_core.relabel_block(out, table))
    return count


def component_stats(labels, count):
    """Voxel count, bounding box and centroid of every component, in one pass.

    Parameters
    ----------
    labels : array_like
        A label image of 1 to 3 dimensions (as :func:`label` returns it;
        any integer type or float, any strides): 0 for background, 1 ...
        count for the components.
    count : int
        The number of labels.

    Returns
    -------
    dict
        Arrays indexed by label - 1: ``"voxels"`` (count,) int64, the
        number of elements of each label; ``"bbox"`` (count, ndim, 2) int64,
        the first and the last index of each label along each axis (so
        ``labels[bbox[i, 0, 0]:bbox[i, 0, 1] + 1, ...]`` holds it); and
        ``"centroid"`` (count, ndim) float64, the mean index along each
        axis.  A label without elements has 0 voxels, bbox -1 and centroid
        NaN.

    Raises
    ------
    TypeError
        For labels that are not integers or floats.
    ValueError
        For a negative count, labels of 0 or more than 3 dimensions, or a
        value that is no label of 0 ... count (the first such is named).

    Examples
    --------
    >>> import numpy as np, vxmex
    >>> labels, count = vxmex.label(np.array([[1, 1, 0], [0, 0, 0], [0, 1, 1]]))
    >>> stats = vxmex.component_stats(labels, count)
    >>> stats["voxels"]
    array([2, 2])
    >>> stats["bbox"][1]
    array([[2, 2],
           [1, 2]])
    >>> stats["centroid"]
    array([[0. , 0.5],
           [2. , 1.5]])
    """
    a = np.asarray(labels)
    count = integer_arg(count, "count")
    if a.dtype == np.bool_:
        a = a.view(np.uint8)
    if a.dtype.kind not in "iuf" or a.dtype.itemsize < 1 or a.dtype == np.float16:
        raise TypeError(f"labels has element type {a.dtype}; vxmex takes integer and float labels")
    if not 1 <= a.ndim <= 3:
        raise ValueError(f"labels must have 1 to 3 dimensions, not {a.ndim}")
    voxels = np.empty(count, np.int64)
    bbox = np.empty((count, a.ndim, 2), np.int64)
    sums = np.empty((count, a.ndim), np.float64)
    bad = _core.stats(a, count, voxels, bbox, sums)
    if bad >= 0:
        at = np.unravel_index(bad, a.shape)
        raise ValueError(f"{index_text('labels', at)} = {a[at]!r} is no label of 0 ... {count}")
    with np.errstate(invalid="ignore", divide="ignore"):
        centroid = sums / voxels[:, None]
    return {"voxels": voxels, "bbox": bbox, "centroid": centroid}


def _voxel_counts(mask, connectivity, threads, order):
    a = _mask_arg(mask)
    labels, count = label(a, connectivity, order=order, threads=threads)
    return a, labels, np.bincount(labels.ravel(order="K"), minlength=count + 1)


def _keep(a, labels, keep):
    keep[0] = False
    return np.where(keep[labels], a, np.zeros((), a.dtype))


def dust(mask, threshold, connectivity=None, *, threads=None):
    """Remove the components of fewer than threshold elements.

    Parameters
    ----------
    mask : array_like
        As for :func:`label`.
    threshold : int
        Components of fewer elements than this are set to 0.
    connectivity : int, optional
        As for :func:`label` (default: the full one).
    threads : int, optional
        As for :func:`label`.

    Returns
    -------
    ndarray
        A new mask of the input's element type and shape: the elements of
        the components kept, 0 elsewhere.

    Examples
    --------
    >>> import numpy as np, vxmex
    >>> vxmex.dust(np.array([[1, 1, 0, 0, 2],
    ...                      [1, 0, 0, 0, 0]]), 2)
    array([[1, 1, 0, 0, 0],
           [1, 0, 0, 0, 0]])
    """
    if isinstance(threshold, (bool, np.bool_)) or not isinstance(threshold, numbers.Real):
        raise TypeError(f"threshold must be a number, not {threshold!r}")
    a = np.asarray(mask)
    order = "F" if a.flags.f_contiguous and not a.flags.c_contiguous else "C"
    a, labels, voxels = _voxel_counts(a, connectivity, threads, order)
    return _keep(a, labels, voxels >= threshold)


def largest_k(mask, k, connectivity=None, *, threads=None):
    """Keep the k largest components.

    Parameters
    ----------
    mask : array_like
        As for :func:`label`.
    k : int
        How many components to keep (all when there are fewer).  Among
        components of equal size the one whose first element comes first
        in C order is kept first.
    connectivity : int, optional
        As for :func:`label` (default: the full one).
    threads : int, optional
        As for :func:`label`.

    Returns
    -------
    ndarray
        A new mask of the input's element type and shape: the elements of
        the components kept, 0 elsewhere.

    Examples
    --------
    >>> import numpy as np, vxmex
    >>> mask = np.array([[1, 0, 1, 1, 0, 1, 1]], dtype=bool)
    >>> vxmex.largest_k(mask, 1)
    array([[False, False,  True,  True, False, False, False]])
    """
    k = integer_arg(k, "k")
    a, labels, voxels = _voxel_counts(mask, connectivity, threads, "C")
    keep = np.zeros(voxels.shape, bool)
    keep[1 + np.argsort(-voxels[1:], kind="stable")[:k]] = True
    return _keep(a, labels, keep)
