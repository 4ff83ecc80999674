"""vxmex.dask.dilate/erode against the whole-array fold; digamma/polygamma by blocks."""
import dask
import dask.array as da
import numpy as np
import pytest

import vxmex
import vxmex.dask as vd
from dask_support import literal_fold, random_chunks


@pytest.fixture(autouse=True)
def synchronous():
    with dask.config.set(scheduler="synchronous"):
        yield


def whole(image, kernel, dilation):
    """The whole-array call (the literal fold until vxmex.dilate lands)."""
    own = getattr(vxmex, "dilate" if dilation else "erode", None)
    return own(image, kernel) if own is not None else literal_fold(image, kernel, dilation)


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    assert a.dtype == b.dtype and a.shape == b.shape
    np.testing.assert_array_equal(np.ascontiguousarray(a).view(np.uint8), np.ascontiguousarray(b).view(np.uint8))


KERNELS = {
    "ones3x3": np.ones((3, 3)),
    "even 2x4": np.array([[1, 0.5, 2, 1], [0, 1, -1, 3]]),
    "1x5 row": np.ones((1, 5)),
    "6x1 even": np.arange(6.0).reshape(6, 1) - 2,
    "bigger than image": np.ones((15, 2)),
    "ones333": np.ones((3, 3, 3)),
    "even 2x3x4": np.random.default_rng(5).normal(size=(2, 3, 4)),
    "zeros": np.zeros((3, 3, 3)),
    "empty axis": np.ones((3, 0, 2)),
}


@pytest.mark.parametrize("name", list(KERNELS))
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_any_chunking_gives_the_whole_call(name, dtype):
    kernel = KERNELS[name]
    rng = np.random.default_rng(len(name))
    shape = (9, 10) if kernel.ndim == 2 else (6, 7, 5)
    image = rng.normal(size=shape).astype(dtype)
    image.flat[rng.choice(image.size, 4, replace=False)] = [np.nan, -0.0, np.inf, 0.0]
    reach = max(kernel.shape)
    for trial in range(4):
        # chunks of one element: thinner than the kernel's reach; random
        # ones; and ones no thinner than the reach
        if trial == 0:
            chunks = tuple((1,) * n for n in shape)
        elif trial == 3:
            chunks = tuple(max(reach, (n + 1) // 2) for n in shape)
        else:
            chunks = tuple(random_chunks(rng, n) for n in shape)
        x = da.from_array(image, chunks=chunks)
        for dilation, op in ((True, vd.dilate), (False, vd.erode)):
            got = op(x, kernel)
            assert got.chunks == x.chunks
            same_bits(got.compute(), whole(image, kernel, dilation))


def test_flat_kernels_on_bytes_and_bool():
    rng = np.random.default_rng(2)
    image = rng.integers(0, 255, (8, 9, 7)).astype(np.uint8)
    kernel = np.ones((2, 3, 4))
    for dtype in (np.uint8, bool):
        img = image.astype(dtype) if dtype is np.uint8 else image > 200
        x = da.from_array(img, chunks=(3, 2, 5))
        for dilation, op in ((True, vd.dilate), (False, vd.erode)):
            same_bits(op(x, kernel).compute(), whole(img, kernel, dilation))


def test_the_fold_order_survives_the_cut():
    # NaN and signed zeros make the fold's order visible in the bits.
    image = np.array([[5.0, np.nan, 1.0, -0.0, 0.0, 2.0, np.nan, 3.0]])
    for kernel in (np.array([[1.0, 0.0, 1.0]]), np.array([[1.0, -1.0, 1.0, 1.0]]), np.array([[-1.0]])):
        for dilation, op in ((True, vd.dilate), (False, vd.erode)):
            same_bits(op(da.from_array(image, chunks=(1, 1)), kernel).compute(),
                      literal_fold(image, kernel, dilation))


def test_morphology_refusals_at_the_call():
    with pytest.raises(ValueError):
        vd.dilate(da.zeros((4, 4), dtype=float), np.ones((3, 3, 3)))
    with pytest.raises(ValueError):
        vd.erode(da.zeros((4, 4, 4, 4), dtype=float), np.ones((3, 3, 3, 3)))
    with pytest.raises(TypeError):
        vd.dilate(da.zeros((4, 4), dtype=np.int64), np.ones((3, 3)))


def test_digamma_and_polygamma_block_by_block():
    rng = np.random.default_rng(4)
    x = rng.uniform(0.01, 40, (30, 17))
    dx = da.from_array(x, chunks=(7, 5))
    own_digamma = getattr(vxmex, "digamma", None)
    if own_digamma is not None:
        same_bits(vd.digamma(dx).compute(), own_digamma(x))
        for n in (0, 1, 3, 12):
            same_bits(vd.polygamma(n, dx).compute(), vxmex.polygamma(n, x))
    from scipy import special
    np.testing.assert_allclose(vd.digamma(dx).compute(), special.digamma(x), rtol=1e-13)
    orders = np.arange(17) % 4
    np.testing.assert_allclose(vd.polygamma(orders, dx).compute(), special.polygamma(orders, x), rtol=1e-12)
    assert vd.digamma(dx.astype(np.float32)).dtype == np.float32
    with pytest.raises(TypeError):
        vd.digamma(da.zeros(3, dtype=complex))


def test_docstring_examples():
    import doctest
    result = doctest.testmod(vd, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 0 and result.failed == 0
