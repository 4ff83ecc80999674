"""The vxmex command line on small Zarr, NIfTI and TIFF files, and its refusals."""
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")
zarr = pytest.importorskip("zarr")
nibabel = pytest.importorskip("nibabel")
tifffile = pytest.importorskip("tifffile")
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

from dask_support import literal_fold, reference_label  # noqa: E402


def command():
    script = os.path.join(os.path.dirname(sys.executable), "vxmex")
    return [script] if os.path.exists(script) else [sys.executable, "-m", "vxmex.cli"]


def vxmex(*args, check=None):
    run = subprocess.run(command() + [str(a) for a in args], capture_output=True, text=True, timeout=300)
    if check is not None:
        assert run.returncode == check, run.stderr
    return run


@pytest.fixture(scope="module")
def scheduler():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0", silence_logs=40)
    yield cluster.scheduler_address
    cluster.close()


@pytest.fixture(scope="module")
def mask():
    rng = np.random.default_rng(31)
    return (rng.random((20, 26, 30)) < 0.3).astype(np.uint8)


def leftovers(folder, keep):
    return sorted(set(os.listdir(folder)) - set(keep))


def test_label_zarr_nifti_tiff(tmp_path, scheduler, mask):
    want, n = reference_label(mask, 26)
    want6, n6 = reference_label(mask, 6)
    z = zarr.open_array(str(tmp_path / "in.zarr"), mode="w", shape=mask.shape, chunks=(7, 9, 11),
                        dtype=mask.dtype)
    z[:] = mask
    affine = np.array([[0, 2.0, 0, 5], [1.5, 0, 0, -3], [0, 0, 3.0, 1], [0, 0, 0, 1]])
    source = nibabel.Nifti1Image(mask, affine)
    source.header["descrip"] = b"scan 7"
    nibabel.save(source, str(tmp_path / "in.nii.gz"))
    tifffile.imwrite(str(tmp_path / "in.tif"), mask, photometric="minisblack")
    inputs = ["in.zarr", "in.nii.gz", "in.tif"]

    run = vxmex("label", tmp_path / "in.zarr", tmp_path / "out.zarr", "--chunks", "8",
                "--scheduler", scheduler, check=0)
    assert f"{n} components" in run.stdout and "15600 voxels" in run.stdout
    out = zarr.open_array(str(tmp_path / "out.zarr"), mode="r")
    assert out.dtype == np.int32 and out.chunks == (8, 8, 8)
    np.testing.assert_array_equal(out[:], want)

    vxmex("label", tmp_path / "in.nii.gz", tmp_path / "out.nii.gz", "--chunks", "5,13,30",
          "--connectivity", "6", "--scheduler", scheduler, check=0)
    image = nibabel.load(str(tmp_path / "out.nii.gz"))
    np.testing.assert_array_equal(np.asanyarray(image.dataobj), want6)
    assert image.get_data_dtype() == np.int32
    np.testing.assert_array_equal(image.affine, affine)
    assert image.header["descrip"] == b"scan 7"

    # The default: a local cluster of the command's own.
    run = vxmex("label", tmp_path / "in.tif", tmp_path / "out.tif", "--chunks", "6",
                "--workers", "3", "--memory-limit", "1GiB", check=0)
    assert f"{n} components" in run.stdout
    np.testing.assert_array_equal(tifffile.imread(str(tmp_path / "out.tif")), want)
    assert leftovers(tmp_path, inputs + ["out.zarr", "out.nii.gz", "out.tif"]) == []


def test_label_two_dimensional_tiff_and_zarr_groups(tmp_path, scheduler):
    rng = np.random.default_rng(32)
    plane = (rng.random((40, 33)) < 0.45).astype(np.float32)
    tifffile.imwrite(str(tmp_path / "p.tif"), plane)
    vxmex("label", tmp_path / "p.tif", tmp_path / "p.zarr/labels", "--chunks", "9,7",
          "--connectivity", "4", "--scheduler", scheduler, check=0)
    want, _ = reference_label(plane, 4)
    np.testing.assert_array_equal(zarr.open_group(str(tmp_path / "p.zarr"), mode="r")["labels"][:], want)
    # A second array into the same group, read back from the group.
    vxmex("label", tmp_path / "p.zarr/labels", tmp_path / "p.zarr/again", "--chunks", "40",
          "--scheduler", scheduler, check=0)
    group = zarr.open_group(str(tmp_path / "p.zarr"), mode="r")
    assert sorted(group.array_keys()) == ["again", "labels"]
    np.testing.assert_array_equal(group["again"][:], reference_label(want, 8)[0])


def test_dilate_and_erode(tmp_path, scheduler):
    rng = np.random.default_rng(33)
    image = rng.normal(size=(9, 10, 11))
    z = zarr.open_array(str(tmp_path / "img.zarr"), mode="w", shape=image.shape, chunks=4, dtype=image.dtype)
    z[:] = image
    kernel = rng.normal(size=(2, 3, 4))
    np.save(tmp_path / "k.npy", kernel)
    for op, dilation in (("dilate", True), ("erode", False)):
        vxmex(op, tmp_path / "img.zarr", tmp_path / f"{op}.zarr", "--kernel", tmp_path / "k.npy",
              "--chunks", "2", "--scheduler", scheduler, check=0)
        got = zarr.open_array(str(tmp_path / f"{op}.zarr"), mode="r")[:]
        want = literal_fold(image, kernel, dilation)
        np.testing.assert_array_equal(np.ascontiguousarray(got).view(np.uint64), want.view(np.uint64))


def test_refusals(tmp_path, scheduler, mask):
    z = zarr.open_array(str(tmp_path / "in.zarr"), mode="w", shape=mask.shape, dtype=mask.dtype)
    z[:] = mask
    z4 = zarr.open_array(str(tmp_path / "four.zarr"), mode="w", shape=(2, 2, 2, 2), dtype=np.uint8)
    z4[:] = 1
    zarr.open_group(str(tmp_path / "group.zarr"), mode="w")
    np.save(tmp_path / "k4.npy", np.ones((1, 1, 1, 1)))
    np.save(tmp_path / "k2.npy", np.ones((3, 3)))
    (tmp_path / "junk.npy").write_bytes(b"not numpy")
    (tmp_path / "exists.zarr").mkdir()
    (tmp_path / "exists.zarr" / "keep").write_text("mine")
    before = sorted(os.listdir(tmp_path))
    s = ["--scheduler", scheduler]
    cases = [  # arguments, status, words on stderr
        (["label", "missing.zarr", "o.zarr"] + s, 1, "missing.zarr: no such file"),
        (["label", "in.zarr", "o.png"] + s, 1, "unknown format"),
        (["label", "in.raw", "o.zarr"] + s, 1, "unknown format"),
        (["label", "four.zarr", "o.zarr"] + s, 1, "4 dimensions"),
        (["label", "group.zarr", "o.zarr"] + s, 1, "a Zarr group"),
        (["label", "in.zarr", "o.zarr", "--connectivity", "8"] + s, 1, "connectivity"),
        (["label", "in.zarr", "o.zarr", "--chunks", "4,4"] + s, 1, "--chunks gives 2 sizes"),
        (["label", "in.zarr", "exists.zarr"] + s, 1, "exists (give --overwrite"),
        (["dilate", "in.zarr", "o.zarr", "--kernel", "k4.npy"] + s, 1, "must have 2 or 3"),
        (["dilate", "in.zarr", "o.zarr", "--kernel", "k2.npy"] + s, 1, "2 dimensions and the image 3"),
        (["erode", "in.zarr", "o.zarr", "--kernel", "junk.npy"] + s, 1, "not a NumPy .npy file"),
        (["erode", "in.zarr", "o.zarr", "--kernel", "none.npy"] + s, 1, "none.npy: no such file"),
        (["label", "in.zarr", "o.zarr", "--workers", "2"] + s, 1, "do not go with --scheduler"),
        (["label", "in.zarr"], 2, "required: OUT"),
        (["dilate", "in.zarr", "o.zarr"], 2, "--kernel"),
        (["label", "in.zarr", "o.zarr", "--chunks", "0"], 2, "positive"),
        (["label", "in.zarr", "o.zarr", "--workers", "many"], 2, "whole number"),
        (["morph", "in.zarr", "o.zarr"], 2, "invalid choice"),
    ]
    for args, status, words in cases:
        run = subprocess.run(command() + args, capture_output=True, text=True, cwd=tmp_path, timeout=120)
        assert run.returncode == status, (args, run.stderr)
        assert words in run.stderr, (args, run.stderr)
        assert "Traceback" not in run.stderr
        if status == 1:
            assert run.stderr.count("\n") == 1 and run.stderr.startswith("vxmex: error: "), run.stderr
        assert run.stdout == ""
        assert sorted(os.listdir(tmp_path)) == before, args
    assert (tmp_path / "exists.zarr" / "keep").read_text() == "mine"
    # --overwrite replaces it whole.
    vxmex("label", tmp_path / "in.zarr", tmp_path / "exists.zarr", "--overwrite", *s, check=0)
    assert not (tmp_path / "exists.zarr" / "keep").exists()
    np.testing.assert_array_equal(zarr.open_array(str(tmp_path / "exists.zarr"), mode="r")[:],
                                  reference_label(mask, 26)[0])
    assert vxmex("--version", check=0).stdout.startswith("vxmex ")


def test_a_failed_run_leaves_nothing(tmp_path, scheduler, mask):
    z = zarr.open_array(str(tmp_path / "in.zarr"), mode="w", shape=mask.shape, chunks=(5, 5, 5),
                        dtype=mask.dtype)
    z[:] = mask
    (tmp_path / "in.zarr" / "2.3.4").write_bytes(b"\x00garbage, not a compressed chunk")
    for out in ("out.zarr", "out.nii", "out.tif"):
        run = vxmex("label", tmp_path / "in.zarr", tmp_path / out, "--chunks", "5", "--scheduler", scheduler)
        assert run.returncode == 1 and run.stderr.startswith("vxmex: error: "), run.stderr
        assert run.stderr.count("\n") == 1 and "Traceback" not in run.stderr
        assert leftovers(tmp_path, ["in.zarr"]) == []


def test_an_interrupted_run_leaves_nothing(tmp_path):
    rng = np.random.default_rng(34)
    z = zarr.open_array(str(tmp_path / "in.zarr"), mode="w", shape=(96, 96, 96), chunks=32, dtype=np.uint8)
    z[:] = rng.random(z.shape) < 0.3
    # In a session of its own, so that Ctrl-C can be sent as a terminal
    # sends it: to the command and its workers alike.
    proc = subprocess.Popen(command() + ["label", str(tmp_path / "in.zarr"), str(tmp_path / "out.zarr"),
                                         "--chunks", "12", "--workers", "3"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + 120
        while not leftovers(tmp_path, ["in.zarr"]) and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)     # until the output's temporary appears: the run is under way
        assert proc.poll() is None, "the run ended before it could be interrupted"
        time.sleep(0.5)
        os.killpg(proc.pid, signal.SIGINT)
        _, err = proc.communicate(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 130, err
    assert "interrupted" in err and "Traceback" not in err
    assert leftovers(tmp_path, ["in.zarr"]) == []
