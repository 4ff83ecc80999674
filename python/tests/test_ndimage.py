import subprocess
import sys
import warnings

import numpy as np
import pytest
import scipy.ndimage as ndi

from vxmex import ndimage
from conftest import same_bits


@pytest.fixture
def handed(monkeypatch):
    """The names of the calls handed to SciPy, as they happen."""
    names = []

    class Counting:
        def __getattr__(self, name):
            names.append(name)
            return getattr(ndi, name)

    monkeypatch.setattr(ndimage, "_scipy", lambda: Counting())
    return names


def both(name, args, kwargs):
    """SciPy's and our result of the same call, or the exceptions raised."""
    results = []
    for module in (ndi, ndimage):
        a = [x.copy() if isinstance(x, np.ndarray) else x for x in args]
        kw = {k: (v.copy() if isinstance(v, np.ndarray) else v) for k, v in kwargs.items()}
        try:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                r = getattr(module, name)(*a, **kw)
            results.append((r, kw.get("output"), [str(w.message) for w in caught]))
        except Exception as e:  # the same type and words
            results.append((type(e), str(e)))
    return results


def again(f, args, kwargs):
    """Calls f once more, quietly, to see whether it hands the call on."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            f(*args, **{k: (v.copy() if isinstance(v, np.ndarray) else v) for k, v in kwargs.items()})
        except Exception:
            pass


def assert_same(ours, theirs):
    if len(theirs) == 2:
        assert ours == theirs
        return
    (r1, out1, w1), (r2, out2, w2) = theirs, ours
    assert w1 == w2
    if isinstance(r1, tuple):
        assert isinstance(r2, tuple) and len(r1) == len(r2)
        assert same_bits(r1[0], r2[0]) and r1[1] == r2[1] and type(r1[1]) is type(r2[1])
    elif isinstance(r1, np.ndarray):
        assert isinstance(r2, np.ndarray) and same_bits(r1, r2)
    else:
        assert r1 == r2 and type(r1) is type(r2)
    if isinstance(out1, np.ndarray):
        assert same_bits(out1, out2)


rng = np.random.default_rng(20)
mask2 = rng.random((30, 40)) < 0.5
mask3 = rng.random((12, 14, 16)) < 0.5
floats3 = np.where(mask3, rng.normal(size=mask3.shape), 0.0)
ints = rng.integers(-3, 3, (20, 25)).astype(np.int16)

LABEL_CALLS = [  # (args, kwargs, runs on our kernels)
    ((mask2,), {}, True),
    ((mask2, np.ones((3, 3))), {}, True),
    ((mask3, ndi.generate_binary_structure(3, 2)), {}, True),
    ((floats3.astype(np.float32),), {"structure": np.ones((3, 3, 3), int)}, True),
    ((np.asfortranarray(ints),), {}, True),
    ((mask3[::2, 1:, ::-3],), {}, True),
    ((mask2.astype(np.uint8).tolist(),), {}, True),
    ((mask2[0],), {}, True),
    ((mask2,), {"output": np.int64}, True),
    ((mask2,), {"output": np.zeros(mask2.shape, np.uint32)}, True),
    ((mask2,), {"output": np.zeros(mask2.shape, np.int16)}, False),
    ((mask2,), {"output": np.uint8}, False),
    ((mask2, [[0, 1, 0], [1, 0, 1], [0, 1, 0]]), {}, False),
    ((mask2, [[1, 1, 0], [1, 1, 1], [0, 1, 1]]), {}, False),
    ((mask2, np.ones((3, 3, 3))), {}, False),                       # RuntimeError
    ((mask2, np.ones((5, 5))), {}, False),                          # ValueError
    ((mask2 + 1j,), {}, False),                                     # TypeError
    ((np.ones((2, 2, 2, 2)),), {}, False),
    ((np.zeros((0, 3)),), {}, False),
    ((7,), {}, False),
    ((mask2,), {"output": np.zeros((3, 3), np.int32)}, False),      # ValueError
    ((mask2.astype(np.float16),), {}, False),
]


@pytest.mark.parametrize("args, kwargs, ours", LABEL_CALLS)
def test_label_as_scipy(handed, args, kwargs, ours):
    theirs, mine = both("label", args, kwargs)
    handed.clear()  # SciPy's own call above went through the same module
    assert_same(mine, theirs)
    handed.clear()
    again(ndimage.label, args, kwargs)
    assert (handed == []) == ours, handed


def image(dtype, shape=(23, 19), specials=()):
    x = (rng.normal(size=shape) * 50).astype(dtype) if dtype != np.uint8 else \
        rng.integers(0, 256, shape).astype(np.uint8)
    for i, v in enumerate(specials):
        x.flat[7 * i + 3] = v
    return x


cross = np.array([[0, 1, 0], [1, 1, 1], [0, 1, 0]], bool)
hook = np.array([[0, 1, 1], [0, 1, 0], [0, 0, 0]], bool)          # asymmetric
comb = np.array([[1, 0, 1, 0, 1]], bool)                            # symmetric, not star-shaped

GREY_CALLS = [
    ((image(np.float64),), {"size": 3}, True),
    ((image(np.float32),), {"size": (3, 5), "mode": "nearest"}, True),
    ((image(np.uint8),), {"size": (5, 1), "mode": "mirror"}, True),
    ((image(np.float64, (9, 10, 11)),), {"footprint": np.ones((3, 3, 3))}, True),
    ((image(np.float64),), {"footprint": cross, "mode": "nearest"}, True),
    ((image(np.float64),), {"footprint": hook, "mode": "constant", "cval": -1e9}, "grey_dilation"),
    ((image(np.float32),), {"footprint": hook, "mode": "grid-constant", "cval": 1e9}, "grey_erosion"),
    ((image(np.float64),), {"size": 3, "output": np.float64}, True),
    ((image(np.float64),), {"size": 3, "output": np.zeros((23, 19))}, True),
    ((image(np.float64)[::-1, ::2],), {"size": 3, "mode": "grid-mirror"}, True),
    ((image(np.float64, (1, 4)),), {"size": 7}, True),
    ((image(np.float64),), {"footprint": comb, "mode": "nearest"}, False),
    ((image(np.float64),), {"footprint": hook}, False),               # reflect, not a box
    ((image(np.float64),), {"size": 3, "mode": "wrap"}, False),
    ((image(np.float64),), {"size": 4}, False),
    ((image(np.float64),), {"size": 3, "origin": 1}, False),
    ((image(np.float64),), {"size": 3, "mode": "constant"}, False),   # cval 0 inside the range
    ((image(np.float64, specials=[np.nan]),), {"size": 3}, False),
    ((image(np.float64, specials=[-0.0, 0.0]),), {"size": 3}, False),
    ((image(np.uint8),), {"size": 3, "mode": "constant", "cval": -1}, False),
    ((image(np.int16),), {"size": 3}, False),
    ((image(np.float64),), {"size": 3, "output": np.float32}, False),
    ((image(np.float64),), {"structure": np.zeros((3, 3))}, False),
    ((image(np.float64),), {"size": 3, "footprint": cross}, False),   # SciPy warns
    ((image(np.float64),), {}, False),                                  # ValueError
    ((image(np.float64),), {"size": 3, "mode": "bogus"}, False),       # RuntimeError
    ((image(np.float64),), {"footprint": np.zeros((3, 3))}, False),    # ValueError
]


@pytest.mark.parametrize("name", ["grey_dilation", "grey_erosion"])
@pytest.mark.parametrize("args, kwargs, ours", GREY_CALLS)
def test_grey_as_scipy(handed, name, args, kwargs, ours):
    theirs, mine = both(name, args, kwargs)
    assert_same(mine, theirs)
    if isinstance(ours, str):  # a cval beyond the range on one side only
        ours = name == ours
    handed.clear()
    again(getattr(ndimage, name), args, kwargs)
    assert (handed == []) == ours, handed


@pytest.mark.parametrize("shape", [(1, 1), (2, 3), (5, 4, 3), (40, 2)], ids=str)
@pytest.mark.parametrize("mode", ["reflect", "nearest", "mirror", "grid-mirror"])
def test_box_modes_on_small_images(handed, shape, mode):
    x = image(np.float64, shape)
    for size in (1, 3, 5, 9):
        assert same_bits(ndimage.grey_dilation(x, size=size, mode=mode), ndi.grey_dilation(x, size=size, mode=mode))
        assert same_bits(ndimage.grey_erosion(x, size=size, mode=mode), ndi.grey_erosion(x, size=size, mode=mode))
    assert handed == []


def test_scipy_is_imported_only_for_a_hand_off():
    script = """
import sys
import numpy as np
import vxmex
from vxmex import ndimage
x = np.random.default_rng(1).random((20, 20))
ndimage.label(x > 0.5)
ndimage.grey_dilation(x, size=3)
vxmex.label(x > 0.5)
print("scipy" in sys.modules)
ndimage.grey_dilation(x, size=3, mode="wrap")
print("scipy" in sys.modules)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert run.stdout.split() == ["False", "True"]
