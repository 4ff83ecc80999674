import zlib

import numpy as np
import pytest

import mexhost


@pytest.fixture
def mex():
    """mexhost.call, or a skip where no build tree gives the modules."""
    if not mexhost.available():
        pytest.skip("VXMEX_MEX_CALL is not set: no stand-in host to compare with")
    return mexhost.call


@pytest.fixture
def rng(request):
    """A generator seeded from the test's id, the same data on every run."""
    return np.random.default_rng(zlib.crc32(request.node.nodeid.encode()))


def same_bits(a, b):
    """Equal element types, shapes and bits (NaN and -0.0 included)."""
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(
        np.ascontiguousarray(a).view(np.uint8), np.ascontiguousarray(b).view(np.uint8))
