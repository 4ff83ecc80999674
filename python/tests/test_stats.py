import numpy as np
import pytest
import scipy.ndimage as ndi

import vxmex


def blobs(rng, shape):
    return ndi.uniform_filter(rng.random(shape), 3) > 0.6


@pytest.mark.parametrize("shape", [(40,), (31, 37), (13, 11, 17)], ids=str)
@pytest.mark.parametrize("dtype", [np.int32, np.uint64, np.float64, np.uint8])
def test_component_stats_by_brute_force(rng, shape, dtype):
    labels, count = ndi.label(blobs(rng, shape))
    labels = labels.astype(dtype)
    view = np.asfortranarray(labels)[..., ::-1]
    stats = vxmex.component_stats(view, count)
    assert stats["voxels"].shape == (count,) and stats["bbox"].shape == (count, len(shape), 2)
    for i in range(count):
        at = np.nonzero(view == i + 1)
        assert stats["voxels"][i] == at[0].size
        assert np.array_equal(stats["bbox"][i], [[a.min(), a.max()] for a in at])
        assert np.allclose(stats["centroid"][i], [a.mean() for a in at], rtol=1e-15, atol=0)


def test_component_stats_of_missing_labels():
    stats = vxmex.component_stats(np.array([[0, 2], [2, 0]]), 3)
    assert list(stats["voxels"]) == [0, 2, 0]
    assert (stats["bbox"][[0, 2]] == -1).all() and np.isnan(stats["centroid"][[0, 2]]).all()
    assert np.array_equal(stats["bbox"][1], [[0, 1], [0, 1]])


@pytest.mark.parametrize("labels, count, words", [
    ([[0, 3]], 2, r"labels\[0, 1\] = 3 is no label of 0 ... 2"),
    ([[0, -1]], 2, r"labels\[0, 1\] = -1"),
    ([[0.0, 1.5]], 2, r"labels\[0, 1\] = 1.5"),
    ([[0.0, np.nan]], 2, r"labels\[0, 1\] = nan"),
])
def test_component_stats_refuses_other_values(labels, count, words):
    with pytest.raises(ValueError, match=words):
        vxmex.component_stats(np.array(labels), count)


@pytest.mark.parametrize("call, error", [
    (lambda: vxmex.component_stats(np.zeros((2, 2)), -1), ValueError),
    (lambda: vxmex.component_stats(np.zeros((2, 2)), 1.0), TypeError),
    (lambda: vxmex.component_stats(np.zeros((2, 2), complex), 1), TypeError),
    (lambda: vxmex.component_stats(np.zeros((2,) * 4), 1), ValueError),
    (lambda: vxmex.dust(np.zeros((2, 2)), "3"), TypeError),
    (lambda: vxmex.largest_k(np.zeros((2, 2)), -1), ValueError),
    (lambda: vxmex.largest_k(np.zeros((2, 2)), 1, 6), ValueError),
])
def test_argument_errors(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("dtype", [np.bool_, np.uint8, np.int16, np.float32])
@pytest.mark.parametrize("conn, rank", [(6, 1), (26, 3)])
def test_dust_and_largest_k(rng, dtype, conn, rank):
    mask = (blobs(rng, (20, 22, 24)) * rng.integers(1, 9, (20, 22, 24))).astype(dtype)
    want, count = ndi.label(mask, ndi.generate_binary_structure(3, rank))
    sizes = np.bincount(want.ravel(), minlength=count + 1)
    sizes[0] = 0
    for threshold in (1, 5, 30):
        kept = vxmex.dust(mask, threshold, conn)
        assert kept.dtype == mask.dtype and kept.shape == mask.shape
        assert np.array_equal(kept, np.where(sizes[want] >= threshold, mask, 0))
    for k in (0, 1, 3, count + 2):
        # The k largest, the first in C order among equal sizes.
        order = sorted(range(1, count + 1), key=lambda l: (-sizes[l], l))[:k]
        kept = vxmex.largest_k(np.asfortranarray(mask), k, conn)
        assert kept.dtype == mask.dtype and np.array_equal(kept, np.where(np.isin(want, order), mask, 0))
