"""vxmex.dask.label against the whole-array labelling, on the synchronous scheduler."""
import dask
import dask.array as da
import numpy as np
import pytest

import vxmex.dask as vd
from dask_support import random_chunks, reference_label


@pytest.fixture(autouse=True)
def synchronous():
    with dask.config.set(scheduler="synchronous"):
        yield


def blobs(rng, shape, fill):
    """Random masks with components of every size: a smoothed noise cut at `fill`."""
    from scipy import ndimage
    noise = ndimage.uniform_filter(rng.random(shape), size=2)
    return noise < np.quantile(noise, fill)


CASES = [  # shape, connectivity, fill
    ((17, 23), 4, 0.45), ((17, 23), 8, 0.35), ((1, 40), 8, 0.5), ((40, 1), 4, 0.5),
    ((9, 11, 13), 6, 0.3), ((9, 11, 13), 18, 0.2), ((9, 11, 13), 26, 0.15),
    ((6, 14, 10), 26, 0.3), ((12, 5, 7), 6, 0.5), ((3, 30, 4), 18, 0.35),
]


@pytest.mark.parametrize("shape,connectivity,fill", CASES)
def test_random_masks_random_chunkings(shape, connectivity, fill):
    rng = np.random.default_rng(hash((shape, connectivity)) % 2 ** 32)
    for trial in range(4):
        mask = (rng.random(shape) < fill) if trial % 2 else blobs(rng, shape, fill)
        chunks = tuple(random_chunks(rng, n) for n in shape)
        for order in ("C", "F"):
            labels, count = vd.label(da.from_array(mask, chunks=chunks), connectivity, order=order)
            want, want_count = reference_label(mask, connectivity, order)
            got = labels.compute()
            assert labels.dtype == got.dtype == np.int32
            assert got.shape == mask.shape
            assert int(count.compute()) == want_count, (chunks, order)
            np.testing.assert_array_equal(got, want, err_msg=f"chunks {chunks}, order {order}")


def test_every_block_one_voxel():
    # Pairs across faces, edges and corners alone carry the join.
    rng = np.random.default_rng(7)
    mask = rng.random((5, 6, 7)) < 0.3
    for connectivity in (6, 18, 26):
        labels, count = vd.label(da.from_array(mask, chunks=1), connectivity)
        want, n = reference_label(mask, connectivity)
        np.testing.assert_array_equal(labels.compute(), want)
        assert int(count.compute()) == n


def test_one_component_through_every_block():
    # A snake that winds through all blocks: its numbers must travel far.
    mask = np.zeros((4, 16, 16), bool)
    mask[:, ::2, :] = True
    mask[:, 1::4, -1] = True
    mask[:, 3::4, 0] = True
    mask[1:3, 5:11, 5:11] = False
    mask[2, 8, 8] = True      # a lone voxel inside
    for chunks in ((1, 3, 5), (2, 4, 4), (4, 16, 1)):
        labels, count = vd.label(da.from_array(mask, chunks=chunks), 6)
        want, n = reference_label(mask, 6)
        np.testing.assert_array_equal(labels.compute(), want)
        assert int(count.compute()) == n


@pytest.mark.parametrize("dtype", [bool, np.uint8, np.int16, np.uint64, np.float32, np.float64])
def test_element_types(dtype):
    rng = np.random.default_rng(3)
    mask = np.where(rng.random((8, 9, 10)) < 0.3, rng.integers(1, 5, (8, 9, 10)), 0).astype(dtype)
    if np.dtype(dtype).kind == "f":
        mask[0, 0, :3] = np.nan     # foreground
        mask[1, 1, :3] = -0.0       # background
    labels, count = vd.label(da.from_array(mask, chunks=(3, 4, 5)), 18)
    want, n = reference_label(mask != 0, 18)
    np.testing.assert_array_equal(labels.compute(), want)
    assert int(count.compute()) == n


def test_empty_full_and_one_dimensional():
    for shape in ((0, 5), (3, 0, 2), (0,)):
        labels, count = vd.label(da.zeros(shape, dtype=bool, chunks=2))
        assert labels.shape == shape and labels.compute().size == 0
        assert int(count.compute()) == 0
    labels, count = vd.label(da.ones((6, 7, 8), dtype=bool, chunks=3), 6)
    assert (labels.compute() == 1).all() and int(count.compute()) == 1
    row = np.array([1, 1, 0, 1, 0, 0, 1, 1, 1], bool)
    labels, count = vd.label(da.from_array(row, chunks=2))
    np.testing.assert_array_equal(labels.compute(), [1, 1, 0, 2, 0, 0, 3, 3, 3])
    assert int(count.compute()) == 3


def test_numpy_input_and_lazy_count():
    mask = np.array([[0, 1], [1, 0]])
    labels, count = vd.label(mask, 4)
    assert isinstance(labels, da.Array) and isinstance(count, da.Array) and count.ndim == 0
    np.testing.assert_array_equal(labels.compute(), [[0, 1], [2, 0]])
    labels, count = vd.label(mask, 4, order="F")
    np.testing.assert_array_equal(labels.compute(), [[0, 2], [1, 0]])
    labels, count = vd.label(mask, 8)
    assert int(count.compute()) == 1


@pytest.mark.parametrize("args,kwargs,error,words", [
    ((da.zeros((4, 4, 4, 4), dtype=bool),), {}, ValueError, "dimensions"),
    ((da.zeros((4, 4), dtype=bool), 6), {}, ValueError, "connectivity"),
    ((da.zeros((4, 4, 4), dtype=bool), 8), {}, ValueError, "connectivity"),
    ((da.zeros((4, 4, 4), dtype=bool), 6.0), {}, ValueError, "connectivity"),
    ((da.zeros((4, 4, 4), dtype=bool), True), {}, ValueError, "connectivity"),
    ((da.zeros((4, 4), dtype=complex),), {}, TypeError, "dtype"),
    ((da.zeros((4, 4), dtype=np.float16),), {}, TypeError, "dtype"),
    ((da.zeros((4, 4), dtype=bool),), {"order": "K"}, ValueError, "order"),
])
def test_refusals_at_the_call(args, kwargs, error, words):
    with pytest.raises(error, match=words):
        vd.label(*args, **kwargs)


def test_the_largest_merge_holds_borders_not_the_volume():
    # The join's tasks see only labels on borders: the top merge holds the
    # names of the blocks' components that touch the cuts through the
    # middle of the volume, and nothing else.
    from scipy import ndimage
    rng = np.random.default_rng(11)
    mask = rng.random((32, 32, 32)) < 0.2
    labels, count = vd.label(da.from_array(mask, chunks=8), 6)
    graph = dict(labels.__dask_graph__())
    ups = sorted(k for k in graph if isinstance(k, tuple) and k[0].startswith("vxmex-label-up-"))
    top = max(ups, key=lambda k: k[1])
    merged, table = dask.get(graph, top)
    on_cuts = set()
    for index in np.ndindex(4, 4, 4):
        block, _ = ndimage.label(mask[tuple(slice(8 * i, 8 * i + 8) for i in index)])
        faces = [np.take(block, {1: -1, 2: 0}[i], a) for a, i in enumerate(index) if i in (1, 2)]
        for name in set(np.concatenate([f.ravel() for f in faces] + [[0]]).tolist()) - {0}:
            first = np.unravel_index(np.flatnonzero(block.ravel() == name)[0], block.shape)
            on_cuts.add(1 + int(np.ravel_multi_index(tuple(8 * i + p for i, p in zip(index, first)), mask.shape)))
    want, n = reference_label(mask, 6)
    assert len(table["lab"]) == 0                      # nothing is open above the top
    assert set(merged["lab"].tolist()) == on_cuts
    assert len(on_cuts) < n / 3
    np.testing.assert_array_equal(labels.compute(), want)


class CountingReads:
    """An array-like that counts the reads of each block."""

    def __init__(self, data):
        self.data, self.shape, self.dtype, self.ndim = data, data.shape, data.dtype, data.ndim
        self.reads = {}

    def __getitem__(self, index):
        block = self.data[index]
        if block.size:   # not dask's probe for the element type
            key = tuple((s.start, s.stop) for s in index)
            self.reads[key] = self.reads.get(key, 0) + 1
        return block


def test_every_block_is_read_and_labelled_once(monkeypatch):
    from vxmex import _core
    calls = []
    kernel = _core.label_block
    monkeypatch.setattr(_core, "label_block", lambda *a: calls.append(a[2]) or kernel(*a))
    mask = np.random.default_rng(12).random((7, 9, 11)) < 0.35
    for order in ("C", "F"):
        source = CountingReads(mask)
        calls.clear()
        labels, count = vd.label(da.from_array(source, chunks=3, asarray=True), 18, order=order)
        got, n = dask.compute(labels, count)
        np.testing.assert_array_equal(got, reference_label(mask, 18, order)[0])
        blocks = 3 * 3 * 4
        assert len(source.reads) == blocks and set(source.reads.values()) == {1}
        assert len(calls) == blocks and len(set(calls)) == blocks


def test_a_labelled_block_weighs_its_names():
    # Dask places the last pass by the sizes of its inputs: a block that
    # seemed a few bytes was moved to any free worker.
    from dask.sizeof import sizeof
    from vxmex import _blocks
    block = _blocks.label_block(np.ones((8, 16, 16), np.uint8), (8, 0, 0), (16, 16, 16), 26)
    assert sizeof(block) >= block.names.nbytes == 8 * 16 * 16 * 4
