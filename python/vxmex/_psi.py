"""Digamma and polygamma: digamma, polygamma, polygamma_orders."""

import numpy as np

from . import _core
from ._common import STATUS, first_where, index_text, integer_arg, native, status_error, threads_arg

#: Element types the points are computed in.
POINT_DTYPES = (np.dtype(np.float64), np.dtype(np.float32))
_ORDER_TOP = 2**31 - 1


def _points_arg(x):
    """x as an array of float64 or float32: float32 (and float16) stay
    single, integers and bool become float64."""
    a = native(np.asarray(x))
    if a.dtype in POINT_DTYPES:
        return a
    if a.dtype == np.float16:
        return a.astype(np.float32)
    if a.dtype.kind in "biu":
        return a.astype(np.float64)
    raise TypeError(f"x has element type {a.dtype}; vxmex takes real numbers (float64, float32)")


def _refusal(status, x, name="x"):
    """The exception for a refused call, naming the first point refused."""
    if status == STATUS["negative_x"]:
        at = first_where(x < 0)
        return status_error(status, f"{index_text(name, at)} = {x[at]!r}")
    return status_error(status)


def _run(k0, m, x, threads):
    """Orders k0 .. k0+m-1 at every point of x: shape x.shape + (m,)."""
    flat = x if x.flags.c_contiguous else np.array(x, order="C")
    out = np.empty(x.shape + (m,), flat.dtype)
    if out.size == 0:
        return out
    status = _core.polygamma(k0, m, flat, out, threads) if (k0, m) != (0, 1) \
        else _core.digamma(flat, out, threads)
    if status != STATUS["ok"]:
        raise _refusal(status, flat)
    return out


def _scalar_or_array(a):
    return a[()] if a.ndim == 0 else a


def digamma(x, *, threads=None):
    """The digamma function psi(x) = d/dx ln Gamma(x) of every point.

    Parameters
    ----------
    x : array_like
        Points >= 0 (NaN allowed): float64, or float32 computed and
        returned in float32; integers and bool are taken as float64.
    threads : int, optional
        At most this many threads (default: ``VXMEX_NUM_THREADS`` when it
        holds a positive integer, else the CPUs the process may run on).

    Returns
    -------
    ndarray or scalar
        psi at every point, of x's shape; -inf at 0, inf at inf.

    Raises
    ------
    TypeError
        For points that are not real numbers.
    ValueError
        For a negative point (the first is named).

    Examples
    --------
    >>> import numpy as np, vxmex
    >>> float(vxmex.digamma(1.0))  # -Euler's constant
    -0.5772156649015329
    >>> vxmex.digamma(np.array([0.5, 2.0, 0.0], dtype=np.float32))
    array([-1.96351   ,  0.42278433,        -inf], dtype=float32)
    """
    a = _points_arg(x)
    return _scalar_or_array(_run(0, 1, a, threads_arg(threads))[..., 0])


def _orders_arg(n):
    a = np.asarray(n)
    if a.dtype.kind in "iu":
        bad = (a < 0) | (a > _ORDER_TOP)
    elif a.dtype.kind == "f":
        bad = ~((a >= 0) & (a <= _ORDER_TOP) & (np.floor(a) == a))
    else:
        raise TypeError(f"n has element type {a.dtype}; orders are whole numbers")
    if bad.any():
        at = first_where(bad)
        raise status_error(STATUS["invalid_order"], f"{index_text('n', at)} = {a[at]!r}")
    return a.astype(np.int64)


def polygamma(n, x, *, threads=None):
    """The polygamma function of order n, the n-th derivative of digamma.

    n and x broadcast against each other, as in
    ``scipy.special.polygamma``.  Every order up to 2**31 - 1 is computed
    (within a few ulp), also where n! exceeds the floating range.

    Parameters
    ----------
    n : array_like
        Orders: whole numbers from 0 to 2**31 - 1 (integers or floats).
    x : array_like
        Points >= 0 (NaN allowed), as for :func:`digamma`.
    threads : int, optional
        As for :func:`digamma`.

    Returns
    -------
    ndarray or scalar
        psi^(n)(x), of the broadcast shape, float32 for float32 points,
        else float64.  At 0 order n gives (-1)**(n+1) * inf.

    Raises
    ------
    TypeError
        For orders or points that are not real numbers.
    ValueError
        For an order that is not whole or out of range, or a negative
        point (the first is named).

    Examples
    --------
    >>> import numpy as np, vxmex
    >>> vxmex.polygamma([1, 2], 1.0)   # pi**2/6, -2 zeta(3)
    array([ 1.64493407, -2.40411381])
    >>> float(vxmex.polygamma(200, 30.0))
    -9.910905389911173e+77
    """
    orders = _orders_arg(n)
    a = _points_arg(x)
    threads = threads_arg(threads)
    orders, a = np.broadcast_arrays(orders, a)
    out = np.empty(a.shape, a.dtype)
    if out.size == 0:
        return out
    first = orders.flat[0]
    if (orders == first).all():
        out[...] = _run(int(first), 1, a, threads)[..., 0]
        return _scalar_or_array(out)
    if (a < 0).any():  # named in the broadcast arrays, before any work
        raise _refusal(STATUS["negative_x"], a)
    # The points of each order together, one kernel call per order.
    n, x = orders.ravel(), a.ravel()
    by_order = np.argsort(n, kind="stable")
    n_sorted = n[by_order]
    cuts = np.concatenate([[0], np.flatnonzero(np.diff(n_sorted)) + 1, [n.size]])
    flat = out.reshape(-1)
    for b, e in zip(cuts[:-1], cuts[1:]):
        at = by_order[b:e]
        flat[at] = _run(int(n_sorted[b]), 1, x[at], threads)[..., 0]
    return _scalar_or_array(out)


def polygamma_orders(k0, m, x, *, threads=None):
    """The polygamma functions of the orders k0 ... k0+m-1 at every point.

    The layout of the MEX module ``nq_psi(K, X)``: one row per order.  The
    m values of one point are adjacent in memory, as there.

    Parameters
    ----------
    k0 : int
        The first order, >= 0.
    m : int
        The number of orders, >= 0; k0 + m - 1 must not exceed 2**31 - 1.
    x : array_like
        Points >= 0 (NaN allowed), as for :func:`digamma`.
    threads : int, optional
        As for :func:`digamma`.

    Returns
    -------
    ndarray
        Shape (m,) + x.shape: element [i, ...] is psi^(k0+i)(x[...]).

    Raises
    ------
    TypeError
        For points that are not real numbers, or orders that are not
        integers.
    ValueError
        For orders out of range, a negative point (the first is named), or
        a run of orders too long for a point near 0.

    Examples
    --------
    >>> import numpy as np, vxmex
    >>> vxmex.polygamma_orders(0, 3, [1.0, 2.0])
    array([[-0.57721566,  0.42278434],
           [ 1.64493407,  0.64493407],
           [-2.40411381, -0.40411381]])
    """
    k0 = integer_arg(k0, "k0")
    m = integer_arg(m, "m")
    if m > 0 and k0 + m - 1 > _ORDER_TOP:
        raise status_error(STATUS["invalid_order"], f"k0 + m - 1 = {k0 + m - 1}")
    a = _points_arg(x)
    return np.moveaxis(_run(k0, m, a, threads_arg(threads)), -1, 0)
