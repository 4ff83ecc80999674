"""Weighted dilation and erosion: dilate, erode."""
import numpy as np

from . import _core
from ._common import STATUS, check, first_where, index_text, native, status_error, threads_arg

#: Element types of images: any weights for floats, flat kernels for the others.
IMAGE_DTYPES = tuple(np.dtype(t) for t in (np.float32, np.float64, np.bool_, np.uint8))
_FLAT_DTYPES = (np.dtype(np.bool_), np.dtype(np.uint8))


def _image_arg(image):
    img = native(np.asarray(image))
    if img.dtype not in IMAGE_DTYPES:
        raise TypeError(f"image has element type {img.dtype}; vxmex takes float32, float64, "
                        "and bool or uint8 with a flat kernel")
    if not 1 <= img.ndim <= 3:
        raise ValueError(f"image must have 1 to 3 dimensions, not {img.ndim}")
    return img


def _kernel_arg(kernel, img):
    """The weights as float64, as the kernels take them for every image type."""
    ker = np.asarray(kernel)
    if ker.dtype.kind not in "biuf":
        raise TypeError(f"kernel has element type {ker.dtype}; it must hold real numbers")
    if ker.ndim != img.ndim:
        raise ValueError(f"kernel must have as many dimensions as image ({img.ndim}), not {ker.ndim}")
    ker = ker.astype(np.float64, copy=False)
    if img.dtype in _FLAT_DTYPES:
        other = (ker != 0) & (ker != 1)
        if other.any():
            at = first_where(other)
            raise status_error(STATUS["non_flat_kernel"], f"{index_text('kernel', at)} = {ker[at]!r}")
    return ker


def out_arg(out, shape, dtype):
    """Checks out (None or an array the result can go to) before any work."""
    if out is None:
        return None
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a NumPy array or None, not {type(out).__name__}")
    if out.shape != tuple(shape):
        raise ValueError(f"out has shape {out.shape}; the result has shape {tuple(shape)}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    if not np.can_cast(dtype, out.dtype, casting="same_kind"):
        raise TypeError(f"out has element type {out.dtype}; the result of type {np.dtype(dtype)} "
                        "cannot be cast to it under the same_kind rule")
    return out


_NEGATIVE_ZERO = {np.dtype(np.float32): (np.int32, -2**31), np.dtype(np.float64): (np.int64, -2**63)}


def _order_free(img, ker):
    """Whether the fold's result is the same for every order of the kernel
    elements: a flat kernel over values without NaN and -0.0, so that it is
    the plain extreme of a set of values."""
    if ((ker != 0) & (ker != 1)).any():
        return False
    if img.dtype.kind != "f":
        return True
    bits, negative_zero = _NEGATIVE_ZERO[img.dtype]
    return not np.isnan(img.min()) and not (img.view(bits) == negative_zero).any()


def _fold(image, kernel, dilate, out, threads):
    img = _image_arg(image)
    ker = _kernel_arg(kernel, img)
    out = out_arg(out, img.shape, img.dtype)
    threads = threads_arg(threads)
    # Axis i of the arrays is dimension i of the MEX module's arrays, whose
    # first dimension is the kernels' fastest (Fortran order).  A C-ordered
    # image is the Fortran-ordered one of the reversed axes: it is taken as
    # that, with the kernel reversed alike, wherever the order in which the
    # kernel's elements are folded cannot change the result; otherwise it
    # is copied to Fortran order.
    padded = img.shape + (1,) * (2 - img.ndim)
    src = img.reshape(padded)
    ker = ker.reshape(ker.shape + (1,) * (2 - ker.ndim))
    reverse = not src.flags.f_contiguous and src.flags.c_contiguous and _order_free(src, ker)

    def working(a):  # the view of an array of the image's axes that the core takes
        return a.T if reverse else a

    src = working(src) if reverse else np.asfortranarray(src)
    target = None
    if out is not None and out.dtype == img.dtype and not np.may_share_memory(out, img):
        view = working(out.reshape(padded))
        target = view if view.flags.f_contiguous else None
    written = target is not None  # straight into out
    if target is None:
        target = np.empty(src.shape, img.dtype, order="F")
    if target.size:
        check(_core.morph(src, np.asfortranarray(working(ker)), dilate, target, threads))
    result = working(target).reshape(img.shape)
    if out is None:
        return result
    if not written:
        np.copyto(out, result, casting="same_kind")
    return out


_FOLD_DOC = """{Name} an image by a kernel of weights.

    Every element becomes the {extreme} of its own value and of weight *
    neighbour over the kernel elements of non-zero weight whose neighbour
    lies inside the image; nothing is assumed beyond the borders.  Kernel
    element (l, m, n) weights the neighbour at offset (l - kx // 2,
    m - ky // 2, n - kz // 2), kx, ky, kz the kernel's sides: the kernel
    is *correlated*, not mirrored.  ``cv2.dilate`` and ``cv2.erode`` do
    the same with a flat kernel (the anchor at the centre), so they agree
    with these for any flat kernel on images without NaN.
    ``scipy.ndimage.grey_dilation``
    mirrors its footprint (``grey_erosion`` does not): for a kernel that is
    not symmetric about its centre, pass ``kernel[::-1, ::-1]`` here to get
    SciPy's dilation.  An even side reaches one element further
    towards lower indices than towards higher ones.

    The fold runs in the kernel's element order (first axis outermost):
    float64 gives the same bits as the MEX module ``vx_morph`` on an array
    of the same shape and values, NaN and -0.0 included, whatever the
    storage order; float32 computes in float32 (each product rounded once).

    Parameters
    ----------
    image : array_like
        1 to 3 dimensions of float32 or float64 (any weights), or bool or
        uint8 (a flat kernel: weights 0 and 1 only).  1-D is one column.
    kernel : array_like
        The weights, real numbers, with as many dimensions as image and any
        sides (0 too: the result is then a copy); converted to the image's
        element type.
    out : ndarray, optional
        Where to write the result: any writable array of the image's shape
        (a strided view, the image itself, or another element type, cast
        under NumPy's ``same_kind`` rule).  Nothing is written to it when
        the call fails.
    threads : int, optional
        At most this many threads (default: ``VXMEX_NUM_THREADS`` when it
        holds a positive integer, else the CPUs the process may run on).
        The result is the same for every count.

    Returns
    -------
    ndarray
        out, or a new array of the image's shape and element type.

    Raises
    ------
    TypeError
        For an image of another element type, a kernel that does not hold
        real numbers, or an out that the result cannot be cast to.
    ValueError
        For an image of 0 or more than 3 dimensions, a kernel of other
        dimensions, a kernel not flat for a bool or uint8 image, or an out
        of another shape or read-only.

    Examples
    --------
    >>> import numpy as np, vxmex
    >>> x = np.array([[5.0, 1.0, 7.0]])
    >>> vxmex.{name}(x, np.array([[1.0, 0.0, 1.0]]))
    array([[{example}]])
    >>> vxmex.{name}(np.array([[1.0, -2.0, 3.0]]), np.array([[2.0]]))
    array([[{scaled}]])
    >>> mask = np.zeros((3, 5), dtype=np.uint8); mask[1, 2] = 1
    >>> vxmex.{name}(mask if {dilating} else 1 - mask, np.ones((3, 3)))
    array([[{flat0}],
           [{flat1}],
           [{flat0}]], dtype=uint8)
    """


def dilate(image, kernel, *, out=None, threads=None):
    return _fold(image, kernel, True, out, threads)


def erode(image, kernel, *, out=None, threads=None):
    return _fold(image, kernel, False, out, threads)


dilate.__doc__ = _FOLD_DOC.format(
    Name="Dilate", name="dilate", extreme="maximum", dilating=True, example="5., 7., 7.",
    scaled=" 2., -2.,  6.", flat0="0, 1, 1, 1, 0", flat1="0, 1, 1, 1, 0")
erode.__doc__ = _FOLD_DOC.format(
    Name="Erode", name="erode", extreme="minimum", dilating=False, example="1., 1., 1.",
    scaled=" 1., -4.,  3.", flat0="1, 0, 0, 0, 1", flat1="1, 0, 0, 0, 1")
