import mpmath
import numpy as np
import pytest
import scipy.special as sc

import vxmex
from conftest import same_bits


def points(rng, n):
    """Log-uniform points from 1e-6 to 1e6, with 0, inf, NaN and tiny ones."""
    x = 10.0 ** rng.uniform(-6, 6, n)
    x[:6] = [0.0, np.inf, np.nan, 1e-300, 5e-324, 1.4616321449683622]  # the last: near psi's root
    return x


def test_digamma_equals_the_module(mex, rng):
    x = points(rng, 3000).reshape(60, 50)
    (want,) = mex("nq_psi", 1, x)
    assert same_bits(vxmex.digamma(x), np.ascontiguousarray(want))
    assert same_bits(vxmex.digamma(np.asfortranarray(x)[:, ::-1]), np.ascontiguousarray(want[:, ::-1]))


@pytest.mark.parametrize("k0, m", [(0, 1), (1, 1), (0, 5), (3, 40), (150, 30), (1000, 3)])
def test_polygamma_orders_equal_the_module(mex, rng, k0, m):
    x = points(rng, 400)
    (want,) = mex("nq_psi", 1, np.arange(k0, k0 + m, dtype=float), x)
    assert same_bits(vxmex.polygamma_orders(k0, m, x), np.ascontiguousarray(want))
    # One order is the module's call with one order.
    (one,) = mex("nq_psi", 1, np.array([k0 + m - 1.0]), x)
    assert same_bits(vxmex.polygamma(k0 + m - 1, x), one[0])


def ulps(got, want):
    """Distance in float64 ulps of the reference value (0 when both agree
    as infinities or zeros)."""
    want_f = float(want)
    if got == want_f:
        return 0.0
    if not np.isfinite(want_f):
        return np.inf
    return abs(mpmath.mpf(got) - want) / np.spacing(abs(want_f))


def test_polygamma_against_mpmath(rng):
    mpmath.mp.dps = 40
    worst = (0.0, ())
    orders = np.concatenate([rng.integers(0, 12, 60), rng.integers(12, 400, 60), [2000, 10**5]])
    for n in orders:
        x = float(10.0 ** rng.uniform(-3, 4))
        got = float(vxmex.polygamma(int(n), x))
        want = mpmath.polygamma(int(n), x)
        if abs(want) < mpmath.mpf(2) ** -1022 or abs(want) > mpmath.mpf(2) ** 1023:
            continue  # outside the double range: checked below
        u = ulps(got, want)
        worst = max(worst, (u, (int(n), x)))
    assert worst[0] <= 4, f"{worst[0]:.1f} ulp at (n, x) = {worst[1]}"


def test_float32_is_computed_in_float32(rng):
    mpmath.mp.dps = 30
    x = (10.0 ** rng.uniform(-2, 3, 300)).astype(np.float32)
    for n in (0, 1, 4, 30):
        got = vxmex.polygamma(n, x)
        assert got.dtype == np.float32
        with np.errstate(over="ignore"):  # beyond the float range: inf, skipped below
            want = np.array([float(mpmath.polygamma(n, float(v))) for v in x]).astype(np.float32)
        fine = np.isfinite(want) & (np.abs(want) > np.finfo(np.float32).tiny)
        err = np.abs(got[fine].astype(np.float64) - want[fine]) / np.spacing(np.abs(want[fine]))
        assert err.max() <= 1, (n, x[fine][np.argmax(err)])


def test_special_points_and_high_orders():
    assert vxmex.digamma(0.0) == -np.inf and vxmex.digamma(np.inf) == np.inf and np.isnan(vxmex.digamma(np.nan))
    col = vxmex.polygamma_orders(0, 4, 0.0)
    assert list(col) == [-np.inf, np.inf, -np.inf, np.inf]
    # SciPy gives inf or NaN from order 171 on; these lie inside the double range.
    for n in (171, 500):
        assert np.isfinite(vxmex.polygamma(n, 1000.0))
    assert vxmex.digamma(np.float32(1)).dtype == np.float32
    assert vxmex.digamma(3).dtype == np.float64


def test_broadcasting_like_scipy(rng):
    n = np.array([[0], [1], [2], [7]])
    x = 10.0 ** rng.uniform(-1, 2, (1, 5))
    got = vxmex.polygamma(n, x)
    want = sc.polygamma(n, x)
    assert got.shape == want.shape == (4, 5)
    assert np.allclose(got, want, rtol=1e-13, atol=0)
    assert np.isscalar(vxmex.polygamma(1, 2.0)) and vxmex.polygamma([1, 2], [[3.0]]).shape == (1, 2)


def test_many_orders_each_as_alone(rng):
    n = rng.integers(0, 60, (30, 40))
    x = 10.0 ** rng.uniform(-2, 3, (1, 40))
    got = vxmex.polygamma(n, x)
    for i, j in np.ndindex(n.shape):
        assert same_bits(got[i, j], vxmex.polygamma(int(n[i, j]), x[0, j]))


@pytest.mark.parametrize("call, error, words", [
    (lambda: vxmex.digamma([1.0, -1.0, -2.0]), ValueError, r"negative.*x\[1\] = -1\.0"),
    (lambda: vxmex.digamma(-np.inf), ValueError, r"negative.*x = -inf"),
    (lambda: vxmex.polygamma([1, 2], [[1.0, 2.0], [3.0, -4.0]]), ValueError, r"x\[1, 1\] = -4\.0"),
    (lambda: vxmex.polygamma(-1, 1.0), ValueError, r"order is out of range.*n = -1"),
    (lambda: vxmex.polygamma([1, 1.5], 1.0), ValueError, r"n\[1\] = 1\.5"),
    (lambda: vxmex.polygamma(2**31, 1.0), ValueError, "n = 2147483648"),
    (lambda: vxmex.polygamma_orders(0, 217, 0.5), ValueError, "unit shifts"),
    (lambda: vxmex.polygamma_orders(2**31 - 1, 2, 1.0), ValueError, "k0 \\+ m - 1"),
    (lambda: vxmex.polygamma_orders(-1, 2, 1.0), ValueError, "k0"),
    (lambda: vxmex.polygamma_orders(1.0, 2, 1.0), TypeError, "k0"),
    (lambda: vxmex.digamma(1j), TypeError, "complex"),
    (lambda: vxmex.polygamma("1", 1.0), TypeError, "n has"),
    (lambda: vxmex.digamma(1.0, threads=0), ValueError, "threads"),
])
def test_errors(call, error, words):
    with pytest.raises(error, match=words):
        call()


def test_nmax_where_the_module_refuses(mex):
    with pytest.raises(Exception, match="NMAX"):
        mex("nq_psi", 1, np.arange(0.0, 217.0), np.array([0.5]))
    mex("nq_psi", 1, np.arange(0.0, 216.0), np.array([0.5]))
    vxmex.polygamma_orders(0, 216, 0.5)


def test_other_byte_order(rng):
    x = points(rng, 100)
    assert same_bits(vxmex.digamma(x.astype(">f8")), vxmex.digamma(x))
    assert same_bits(vxmex.polygamma(3, x.astype(">f4")), vxmex.polygamma(3, x.astype(np.float32)))
