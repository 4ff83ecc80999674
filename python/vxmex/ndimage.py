"""Drop-in replacements for three functions of ``scipy.ndimage``.

``from vxmex import ndimage`` in place of ``from scipy import ndimage``
keeps SciPy's signatures, return values, element types and exceptions for
:func:`label`, :func:`grey_dilation` and :func:`grey_erosion`, with
results bit for bit equal to SciPy's (NaN and -0.0 included).  A call runs
on the vxmex kernels where that is sure to give SciPy's bits, and is handed
to SciPy itself otherwise; SciPy is imported only then.

Calls that run on the vxmex kernels:

- ``label``: an input of 1 to 3 dimensions, not empty, of bool, an integer
  type of 8 to 64 bits, float32 or float64; ``structure`` None or equal (as
  bool) to ``generate_binary_structure(input.ndim, c)`` for some c; and
  ``output`` None, or an element type or an array of the input's shape of
  int32, int64, uint32, uint64 or float64.
- ``grey_dilation`` and ``grey_erosion``: an input of 1 to 3 dimensions,
  not empty, of float32 or float64 holding no NaN and no -0.0, or of
  uint8; ``structure`` None; either ``size`` (whole, odd sides) or
  ``footprint`` (odd sides, the centre set), not both; ``origin`` 0;
  ``output`` None, the input's element type, or an array of the input's
  shape and element type; and ``mode`` "reflect", "mirror" or
  "grid-mirror" for a full box (``size``, or a footprint all set),
  "nearest" for a footprint that holds, with every set element, the one
  a step nearer the centre along each axis (boxes, crosses, balls,
  diamonds), or "constant" or "grid-constant" with a ``cval`` below
  every element (dilation) or above every element (erosion), for floats,
  for any footprint.

Everything else goes to SciPy.
"""
import numbers

import numpy as np

from . import _label, _morph

__all__ = ["label", "grey_dilation", "grey_erosion"]


def _scipy():
    import scipy.ndimage

    return scipy.ndimage


def _standard_structures(ndim):
    """{structure as bytes: connectivity} for SciPy's binary structures."""
    grid = np.indices((3,) * ndim) - 1
    reach = np.abs(grid).sum(axis=0)
    conns = {1: [4], 2: [4, 8], 3: [6, 18, 26]}[ndim]
    return {(reach <= c).tobytes(): conn for c, conn in enumerate(conns, start=1)}


def _label_plan(input, structure, output):
    """(mask, connectivity, dtype, output array) for the kernels, or None."""
    a = np.asarray(input)
    if a.dtype not in _label.MASK_DTYPES or not 1 <= a.ndim <= 3 or a.size == 0:
        return None
    standard = _standard_structures(a.ndim)
    if structure is None:
        conn = min(standard.values())
    else:
        try:
            s = np.asarray(structure, dtype=bool)
        except Exception:
            return None
        if s.shape != (3,) * a.ndim or s.tobytes() not in standard:
            return None
        conn = standard[s.tobytes()]
    if output is None:
        return a, conn, None, None
    if isinstance(output, np.ndarray):
        if output.shape != a.shape or output.dtype not in _label.LABEL_DTYPES or not output.flags.writeable:
            return None
        return a, conn, output.dtype, output
    if isinstance(output, (type, np.dtype)):
        try:
            dt = np.dtype(output)
        except TypeError:
            return None
        return (a, conn, dt, None) if dt in _label.LABEL_DTYPES else None
    return None


def label(input, structure=None, output=None):
    """Label features in an array, as ``scipy.ndimage.label``.

    The same parameters, return values and exceptions as
    ``scipy.ndimage.label``: ``(labels, count)``, or ``count`` alone when
    ``output`` is an array (which then holds the labels).  See the module's
    docstring for the calls that run on the vxmex kernels; the others are
    handed to SciPy.

    Examples
    --------
    >>> import numpy as np
    >>> from vxmex import ndimage
    >>> a = np.array([[0, 1, 1, 0],
    ...               [0, 0, 0, 1],
    ...               [1, 0, 0, 1]])
    >>> labels, count = ndimage.label(a)
    >>> labels
    array([[0, 1, 1, 0],
           [0, 0, 0, 2],
           [3, 0, 0, 2]], dtype=int32)
    >>> count
    3
    >>> ndimage.label(a, structure=np.ones((3, 3)))[1]
    2
    """
    plan = _label_plan(input, structure, output)
    if plan is None:
        return _scipy().label(input, structure, output)
    a, conn, dtype, out = plan
    labels, count = _label.label(a, conn, order="C", dtype=dtype)
    if out is None:
        return labels, count
    out[...] = labels
    return count


_BOX_MODES = ("reflect", "nearest", "mirror", "grid-mirror")
_CONSTANT_MODES = ("constant", "grid-constant")


def _sides(size, ndim):
    if isinstance(size, numbers.Integral) and not isinstance(size, (bool, np.bool_)):
        sides = [int(size)] * ndim
    else:
        try:
            sides = list(size)
        except TypeError:
            return None
        if len(sides) != ndim or not all(isinstance(s, numbers.Integral) and not isinstance(s, (bool, np.bool_))
                                         for s in sides):
            return None
    return [int(s) for s in sides] if all(s > 0 and s % 2 == 1 for s in sides) else None


def _star_shaped(fp):
    """Whether the footprint holds, with every set element, the one a step
    nearer the centre along each axis.  Then a neighbour outside the image,
    which "nearest" clamps back into it, is one the footprint reaches."""
    for axis, n in enumerate(fp.shape):
        c = n // 2
        f = np.moveaxis(fp, axis, 0)
        if (f[:c] & ~f[1:c + 1]).any() or (f[c + 1:] & ~f[c:n - 1]).any():
            return False
    return True


def _grey_plan(input, size, footprint, structure, output, mode, cval, origin, dilate):
    """(image, kernel, out) for the kernels, or None."""
    if structure is not None or (size is None) == (footprint is None):
        return None
    a = np.asarray(input)
    if a.dtype not in (np.float32, np.float64, np.uint8) or not 1 <= a.ndim <= 3 or a.size == 0:
        return None
    if footprint is not None:
        try:
            fp = np.asarray(footprint, dtype=bool)
        except Exception:
            return None
        if fp.ndim != a.ndim or not all(s % 2 == 1 for s in fp.shape) or not fp[tuple(s // 2 for s in fp.shape)]:
            return None
    else:
        sides = _sides(size, a.ndim)
        if sides is None:
            return None
        fp = np.ones(sides, bool)
    try:
        origins = np.asarray(origin)
        if origins.dtype.kind not in "biuf" or origins.ndim > 1 or (origins.ndim == 1 and origins.size != a.ndim) \
                or (origins != 0).any():
            return None
    except Exception:
        return None
    if not isinstance(mode, str):
        return None
    if mode in _CONSTANT_MODES:
        if a.dtype == np.uint8 or not isinstance(cval, numbers.Real) or isinstance(cval, (bool, np.bool_)):
            return None
        with np.errstate(over="ignore"):
            c = a.dtype.type(cval)
        if not (c < a.min() if dilate else c > a.max()):  # False for NaN too
            return None
    elif mode == "nearest":
        if not _star_shaped(fp):
            return None
    elif mode not in _BOX_MODES or not fp.all():
        return None
    if a.dtype.kind == "f" and (np.isnan(a).any() or (np.signbit(a) & (a == 0)).any()):
        return None
    if output is None:
        out = np.empty(a.shape, a.dtype)  # C order, as SciPy's result
    elif isinstance(output, np.ndarray):
        if output.shape != a.shape or output.dtype != a.dtype or not output.flags.writeable:
            return None
        out = output
    elif isinstance(output, (type, np.dtype)):
        try:
            if np.dtype(output) != a.dtype:
                return None
        except TypeError:
            return None
        out = np.empty(a.shape, a.dtype)
    else:
        return None
    # SciPy mirrors the footprint of a dilation (not of an erosion); the
    # kernels correlate.
    kernel = fp[(slice(None, None, -1),) * fp.ndim] if dilate else fp
    return a, kernel.astype(a.dtype), out


def grey_dilation(input, size=None, footprint=None, structure=None, output=None, mode="reflect", cval=0.0,
                  origin=0):
    """Greyscale dilation, as ``scipy.ndimage.grey_dilation``.

    The same parameters, result and exceptions as
    ``scipy.ndimage.grey_dilation``.  See the module's docstring for the
    calls that run on the vxmex kernels; the others are handed to SciPy.

    Examples
    --------
    >>> import numpy as np
    >>> from vxmex import ndimage
    >>> a = np.zeros((5, 5)); a[2, 2] = 1.0; a[4, 0] = 2.0
    >>> ndimage.grey_dilation(a, size=(3, 3))
    array([[0., 0., 0., 0., 0.],
           [0., 1., 1., 1., 0.],
           [0., 1., 1., 1., 0.],
           [2., 2., 1., 1., 0.],
           [2., 2., 0., 0., 0.]])
    """
    plan = _grey_plan(input, size, footprint, structure, output, mode, cval, origin, True)
    if plan is None:
        return _scipy().grey_dilation(input, size, footprint, structure, output, mode, cval, origin)
    a, kernel, out = plan
    return _morph.dilate(a, kernel, out=out)


def grey_erosion(input, size=None, footprint=None, structure=None, output=None, mode="reflect", cval=0.0,
                 origin=0):
    """Greyscale erosion, as ``scipy.ndimage.grey_erosion``.

    The same parameters, result and exceptions as
    ``scipy.ndimage.grey_erosion``.  See the module's docstring for the
    calls that run on the vxmex kernels; the others are handed to SciPy.

    Examples
    --------
    >>> import numpy as np
    >>> from vxmex import ndimage
    >>> a = np.ones((4, 4), dtype=np.uint8); a[0, 0] = 0
    >>> ndimage.grey_erosion(a, footprint=np.ones((3, 3)))
    array([[0, 0, 1, 1],
           [0, 0, 1, 1],
           [1, 1, 1, 1],
           [1, 1, 1, 1]], dtype=uint8)
    """
    plan = _grey_plan(input, size, footprint, structure, output, mode, cval, origin, False)
    if plan is None:
        return _scipy().grey_erosion(input, size, footprint, structure, output, mode, cval, origin)
    a, kernel, out = plan
    return _morph.erode(a, kernel, out=out)
