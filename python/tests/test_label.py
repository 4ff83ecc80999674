import numpy as np
import pytest
import scipy.ndimage as ndi

import vxmex
from vxmex._label import LABEL_DTYPES, MASK_DTYPES, label_dtype

CONNECTIVITIES = {2: {4: 1, 8: 2}, 3: {6: 1, 18: 2, 26: 3}}  # ours: SciPy's rank


def random_mask(rng, shape, dtype):
    """Blobs and noise: about half foreground, values of dtype."""
    noise = rng.random(shape) < 0.45
    blobs = ndi.uniform_filter(rng.random(shape), 3) > 0.55
    mask = noise | blobs
    if dtype == np.bool_:
        return mask
    values = rng.integers(1, 100, shape).astype(dtype)
    if np.dtype(dtype).kind == "f":
        values[rng.random(shape) < 0.05] = np.nan  # foreground
    zero = np.zeros((), dtype)
    if np.dtype(dtype).kind == "f":
        zero = np.array(-0.0, dtype)  # background
    return np.where(mask, values, zero)


def layouts(a):
    """The mask in C order, Fortran order, transposed, and as strided views:
    reversed, every other element, and every other element of one axis."""
    big = np.zeros(tuple(2 * s for s in a.shape), a.dtype)
    view = big[(slice(None, None, -2),) * a.ndim]
    view[...] = a
    rows = np.zeros((2 * a.shape[0],) + a.shape[1:], a.dtype)[1::2]
    rows[...] = a
    return {"C": np.ascontiguousarray(a), "F": np.asfortranarray(a), "transposed": np.ascontiguousarray(a.T).T,
            "view": view, "rows": rows, "reversed": np.ascontiguousarray(a[::-1])[::-1]}


@pytest.mark.parametrize("dtype", MASK_DTYPES, ids=str)
@pytest.mark.parametrize("shape", [(37, 41), (13, 17, 19), (1, 50), (9, 1, 7)], ids=str)
def test_labels_equal_scipy(rng, dtype, shape, monkeypatch):
    # Strided views are copied in slabs: small ones here, so that
    # components cross many of them.
    monkeypatch.setattr(vxmex._label, "_SLAB_ELEMENTS", 40)
    mask = random_mask(rng, shape, dtype)
    for conn, rank in CONNECTIVITIES[len(shape)].items():
        want, want_count = ndi.label(mask, ndi.generate_binary_structure(len(shape), rank))
        for layout, m in layouts(mask).items():
            labels, count = vxmex.label(m, conn)
            assert labels.dtype == np.int32 and labels.shape == shape
            assert count == want_count and np.array_equal(labels, want), (layout, conn)


@pytest.mark.parametrize("shape", [(37, 41), (13, 17, 19)], ids=str)
def test_every_layout_gives_the_numbers_of_either_order(rng, shape, monkeypatch):
    monkeypatch.setattr(vxmex._label, "_SLAB_ELEMENTS", 40)
    mask = random_mask(rng, shape, np.uint8)
    for order in ("C", "F"):
        for conn in CONNECTIVITIES[len(shape)]:
            want, want_count = vxmex.label(np.array(mask, order=order), conn, order=order)
            for layout, m in layouts(mask).items():
                labels, count = vxmex.label(m, conn, order=order)
                assert count == want_count and np.array_equal(labels, want), (layout, order, conn)


def test_a_strided_mask_is_copied_in_slabs_not_whole(monkeypatch):
    import tracemalloc
    monkeypatch.setattr(vxmex._label, "_SLAB_ELEMENTS", 1 << 16)    # 0.5 MiB of float64
    base = ndi.uniform_filter(np.random.default_rng(5).random((256, 128, 128)), 5) > 0.52   # blobs
    view = base.astype(np.float64)[::2, :, ::-1]      # 16 MiB if copied whole
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        labels, count = vxmex.label(view, 6, threads=1)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    extra = peak - before - labels.nbytes
    # One slab, its room for labels and pairs, and the tables of components.
    assert count > 100 and extra < 4 << 20, extra
    assert np.array_equal(labels, vxmex.label(np.ascontiguousarray(view), 6)[0])


@pytest.mark.parametrize("shape", [(23, 31), (11, 13, 17)], ids=str)
def test_labels_equal_the_module(mex, rng, shape):
    mask = random_mask(rng, shape, np.float64)
    for conn in CONNECTIVITIES[len(shape)]:
        module_conn = {4: 6, 8: 26}.get(conn, conn)
        want, num = mex("vx_components", 2, mask, np.array(module_conn))
        want = want.reshape(shape)
        labels, count = vxmex.label(mask, conn, order="F")
        assert count == num[0, 0] and np.array_equal(labels, want)
        # C numbering is the module's on the reversed axes.
        t_want, _ = mex("vx_components", 2, mask.T, np.array(module_conn))
        assert np.array_equal(vxmex.label(mask, conn, order="C")[0], t_want.reshape(shape[::-1]).T)


@pytest.mark.parametrize("dtype", LABEL_DTYPES, ids=str)
def test_label_dtypes(rng, dtype):
    mask = random_mask(rng, (20, 30, 10), np.uint8)
    want, want_count = vxmex.label(mask)
    labels, count = vxmex.label(mask, dtype=dtype)
    assert labels.dtype == dtype and count == want_count and np.array_equal(labels, want)


def test_default_dtype_follows_the_size():
    assert label_dtype((2**31 - 3,)) == np.int32
    assert label_dtype((2**31 - 2,)) == np.int64
    assert label_dtype((2**16, 2**15)) == np.int64


def test_threads_give_the_same_labels(rng):
    mask = random_mask(rng, (96, 96, 96), np.uint8)
    want, count = vxmex.label(mask, threads=1)
    for threads in (2, 7, 16):
        labels, n = vxmex.label(mask, threads=threads)
        assert n == count and np.array_equal(labels, want)


@pytest.mark.parametrize("mask, labels, count", [
    ([1, 1, 0, 1], [1, 1, 0, 2], 2),                         # 1-D: one row
    (5, 1, 1), (0.0, 0, 0), (np.nan, 1, 1), (-0.0, 0, 0),   # scalars
    ([[True, False], [False, True]], [[1, 0], [0, 1]], 1),    # full connectivity by default
])
def test_array_likes(mask, labels, count):
    got, n = vxmex.label(mask)
    assert n == count and np.array_equal(got, labels) and got.shape == np.shape(labels)


@pytest.mark.parametrize("shape", [(0,), (0, 5), (5, 0), (3, 3, 0)], ids=str)
def test_empty(shape):
    labels, count = vxmex.label(np.zeros(shape))
    assert count == 0 and labels.shape == shape and labels.dtype == np.int32


@pytest.mark.parametrize("call, error, words", [
    (lambda: vxmex.label(np.zeros((2, 2, 2, 2))), ValueError, "at most 3 dimensions"),
    (lambda: vxmex.label(np.zeros((2, 2), complex)), TypeError, "complex128"),
    (lambda: vxmex.label(np.zeros((2, 2), np.float16)), TypeError, "float16"),
    (lambda: vxmex.label(np.array([["a"]])), TypeError, "<U1"),
    (lambda: vxmex.label(np.zeros((2, 2)), 6), ValueError, "connectivity=6"),
    (lambda: vxmex.label(np.zeros((2, 2, 2)), 8), ValueError, "connectivity=8"),
    (lambda: vxmex.label(np.zeros((2, 2, 2)), 6.0), ValueError, "The connectivity must be"),
    (lambda: vxmex.label(np.zeros((2, 2)), order="K"), ValueError, "order"),
    (lambda: vxmex.label(np.zeros((2, 2)), dtype=np.int16), TypeError, "dtype"),
    (lambda: vxmex.label(np.zeros((2, 2)), threads=0), ValueError, "threads"),
    (lambda: vxmex.label(np.zeros((2, 2)), threads=1.5), TypeError, "threads"),
])
def test_errors(call, error, words):
    with pytest.raises(error, match=words):
        call()


@pytest.mark.parametrize("mask_type, label_type", [(">i4", None), (np.longlong, np.ulonglong),
                                                   (np.ulonglong, np.longlong), ("<u2", "=u4")])
def test_other_descriptors(rng, mask_type, label_type):
    """Other byte orders, and NumPy's second descriptors of the 64-bit integers."""
    mask = random_mask(rng, (15, 16, 17), np.int32)
    want = vxmex.label(mask)
    got = vxmex.label(mask.astype(mask_type), dtype=label_type)
    assert got[1] == want[1] and np.array_equal(got[0], want[0])
