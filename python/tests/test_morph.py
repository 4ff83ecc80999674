import numpy as np
import pytest
import scipy.ndimage as ndi

import vxmex
from conftest import same_bits


def special_image(rng, shape, dtype):
    """Random values with NaN, +-inf, +-0 and negatives among them."""
    x = rng.normal(size=shape) * 10
    specials = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0, 1.0])
    pick = rng.random(shape) < 0.15
    x[pick] = rng.choice(specials, pick.sum())
    return x.astype(dtype)


def weights(rng, shape, dtype):
    """Weights with zeros (skipped), NaN, negatives and -0.0."""
    w = rng.normal(size=shape)
    pick = rng.random(shape) < 0.3
    w[pick] = rng.choice(np.array([0.0, -0.0, np.nan, 1.0, -1.0]), pick.sum())
    return w.astype(dtype)


def fold(image, kernel, dilate):
    """The fold written out: the own value, then w * neighbour for every
    kernel element of non-zero weight inside the image, first axis
    outermost, o = (o > p) ? o : p (dilation) or (o > p) ? p : o."""
    img = image.reshape(image.shape + (1,) * (3 - image.ndim))
    ker = kernel.reshape(kernel.shape + (1,) * (3 - kernel.ndim))
    out = img.copy()
    n, k = img.shape, ker.shape
    c = [s // 2 for s in k]
    for l in range(k[0]):
        for m in range(k[1]):
            for q in range(k[2]):
                w = ker[l, m, q]
                if w == 0:
                    continue
                off = (l - c[0], m - c[1], q - c[2])
                src = tuple(slice(max(0, o), min(s, s + o)) for o, s in zip(off, n))
                dst = tuple(slice(max(0, -o), min(s, s - o)) for o, s in zip(off, n))
                if any(d.stop <= d.start for d in dst):
                    continue
                with np.errstate(invalid="ignore", over="ignore"):
                    p = (w * img[src]).astype(img.dtype)
                o = out[dst]
                out[dst] = np.where(o > p, o, p) if dilate else np.where(o > p, p, o)
    return out.reshape(image.shape)


SHAPES = [((17, 23), (3, 5)), ((9, 11, 7), (3, 3, 3)), ((6, 8), (4, 2)), ((5, 6, 7), (2, 3, 4)),
          ((3, 4), (7, 9)), ((10, 1), (3, 1))]
LAYOUTS = {"C": np.ascontiguousarray, "F": np.asfortranarray,
           "view": lambda a: np.repeat(np.repeat(a, 2, axis=0), 3, axis=-1)[::2, ..., ::3]}


@pytest.mark.parametrize("shape, kshape", SHAPES, ids=str)
@pytest.mark.parametrize("op", ["dilate", "erode"])
@pytest.mark.parametrize("flat", [False, True])
def test_float64_equals_the_module(mex, rng, shape, kshape, op, flat):
    image, kernel = special_image(rng, shape, np.float64), weights(rng, kshape, np.float64)
    if flat:  # NaN and -0.0 make the order of a flat kernel's elements count
        kernel = (rng.random(kshape) < 0.6).astype(np.float64)
    (want,) = mex("vx_morph", 1, image, kernel, op)
    want = np.ascontiguousarray(want.reshape(shape))
    for layout, make in LAYOUTS.items():
        assert same_bits(getattr(vxmex, op)(make(image), make(kernel)), want), layout


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("shape, kshape", SHAPES, ids=str)
@pytest.mark.parametrize("op", ["dilate", "erode"])
def test_floats_equal_the_fold(rng, dtype, shape, kshape, op):
    image, kernel = special_image(rng, shape, dtype), weights(rng, kshape, dtype)
    want = fold(image, kernel, op == "dilate")
    for layout, make in LAYOUTS.items():
        assert same_bits(getattr(vxmex, op)(make(image), make(kernel)), want), layout


@pytest.mark.parametrize("dtype", [np.bool_, np.uint8])
@pytest.mark.parametrize("shape, kshape", SHAPES, ids=str)
@pytest.mark.parametrize("op", ["dilate", "erode"])
def test_flat_kernels(rng, dtype, shape, kshape, op):
    image = (rng.random(shape) < 0.3) if dtype == np.bool_ else rng.integers(0, 256, shape).astype(np.uint8)
    kernel = (rng.random(kshape) < 0.6).astype(np.float64)
    want = fold(image.astype(np.float64), kernel, op == "dilate").astype(dtype)
    for layout, make in LAYOUTS.items():
        got = getattr(vxmex, op)(make(image), make(kernel))
        assert same_bits(got, want), layout


def footprints(ndim):
    """Odd-sided footprints symmetric about their centre, every element of
    which lies on a path of set elements to the centre along the axes."""
    grid = lambda n: np.indices((n,) * ndim) - n // 2
    yield np.ones((3,) * ndim, bool)
    yield np.ones((5, 3, 1)[:ndim] if ndim == 3 else (5, 3), bool)
    yield np.abs(grid(3)).sum(axis=0) <= 1                    # cross
    yield (grid(5) ** 2).sum(axis=0) <= 4                     # ball
    yield np.abs(grid(7)).sum(axis=0) <= 3                    # diamond


@pytest.mark.parametrize("shape", [(31, 29), (12, 13, 11), (2, 3)], ids=str)
@pytest.mark.parametrize("dtype", [np.uint8, np.float32, np.float64])
def test_flat_equals_scipy_nearest(rng, shape, dtype):
    image = (rng.random(shape) * 250).astype(dtype)
    for fp in footprints(len(shape)):
        assert same_bits(vxmex.dilate(image, fp), ndi.grey_dilation(image, footprint=fp, mode="nearest"))
        assert same_bits(vxmex.erode(image, fp), ndi.grey_erosion(image, footprint=fp, mode="nearest"))


def test_empty_and_zero_kernels(rng):
    image = special_image(rng, (6, 7), np.float64)
    assert same_bits(vxmex.dilate(image, np.zeros((3, 3))), image)
    assert same_bits(vxmex.erode(image, np.ones((0, 3))), image)
    assert vxmex.dilate(np.zeros((0, 4)), np.ones((3, 3))).shape == (0, 4)
    assert same_bits(vxmex.dilate([1.0, 3.0, 2.0], [1.0, 1.0, 1.0]), np.array([3.0, 3.0, 3.0]))


def test_out(rng):
    image = special_image(rng, (8, 9), np.float32)
    kernel = np.ones((3, 3))
    want = vxmex.dilate(image, kernel)
    big = np.zeros((16, 18), np.float64)
    view = big[::2, ::2]
    assert vxmex.dilate(image, kernel, out=view) is view
    assert same_bits(view, want.astype(np.float64)) and not big[1::2].any()
    own = image.copy()
    assert vxmex.dilate(own, kernel, out=own) is own and same_bits(own, want)
    for order in "CF":
        fresh = np.full(image.shape, 7, np.float32, order=order)
        assert vxmex.dilate(image, kernel, out=fresh) is fresh and same_bits(fresh, want)
        other = np.full(image.shape, 7, np.float32, order=order)
        assert vxmex.dilate(np.asfortranarray(image), kernel, out=other) is other and same_bits(other, want)


@pytest.mark.parametrize("call, error, words", [
    (lambda o: vxmex.dilate(np.ones((3, 3), np.float32), np.ones((3, 3)), out=o.astype(np.int32)),
     TypeError, "same_kind"),
    (lambda o: vxmex.dilate(np.ones((3, 3), np.float32), np.ones((3, 3)), out=o[:2]), ValueError, "shape"),
    (lambda o: vxmex.dilate(np.ones((3, 3), np.uint8), np.full((3, 3), 2.0), out=o), ValueError,
     r"flat kernel.*kernel\[0, 0\] = 2\.0"),
    (lambda o: vxmex.dilate(np.ones((3, 3), np.int16), np.ones((3, 3)), out=o), TypeError, "int16"),
    (lambda o: vxmex.erode(np.ones((3, 3)), np.ones((3, 3, 1)), out=o), ValueError, "dimensions"),
    (lambda o: vxmex.erode(np.ones((3, 3)), np.ones((3, 3), complex), out=o), TypeError, "real numbers"),
    (lambda o: vxmex.erode(np.ones((3, 3, 3, 3)), np.ones((3, 3, 3, 3))), ValueError, "dimensions"),
    (lambda o: vxmex.erode(np.ones((3, 3)), np.ones((3, 3)), out=[0] * 9), TypeError, "NumPy array"),
    (lambda o: vxmex.erode(np.ones((3, 3)), np.ones((3, 3)), threads=-1, out=o), ValueError, "threads"),
])
def test_errors_write_nothing(call, error, words):
    out = np.full((3, 3), 7.0, np.float32)
    with pytest.raises(error, match=words):
        call(out)
    assert (out == 7).all()


def test_read_only_out():
    out = np.zeros((3, 3))
    out.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        vxmex.dilate(np.ones((3, 3)), np.ones((3, 3)), out=out)


def test_threads_give_the_same_bits(rng):
    image, kernel = special_image(rng, (64, 64, 64), np.float32), weights(rng, (3, 3, 3), np.float32)
    want = vxmex.erode(image, kernel, threads=1)
    for threads in (2, 5, 16):
        assert same_bits(vxmex.erode(image, kernel, threads=threads), want)


def test_other_byte_order(rng):
    image, kernel = special_image(rng, (9, 8, 7), np.float64), weights(rng, (3, 2, 3), np.float64)
    want = vxmex.dilate(image, kernel)
    assert same_bits(vxmex.dilate(image.astype(">f8"), kernel.astype(">f8")), want)
