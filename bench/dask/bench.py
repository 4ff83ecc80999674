"""vxmex.dask against the peer recipes, Zarr to Zarr, on local clusters.

Usage: bench.py SCRATCH_DIR      (bench/dask/run sets up the package and calls it)

Data (fixed seeds; made block by block, so any size fits): a blob mask,
standard normal noise Gaussian-smoothed (sigma 3, as the labelling
benchmark's blobs30 workloads) and cut at its 70th percentile (30 %
foreground), uint8 in a Zarr array of chunks CHUNK^3; and the same noise
as float32 for the dilation.

Cases, each timed RUNS times (median printed), every run from the Zarr
input to a new Zarr output, on LocalClusters of single-threaded worker
processes with a memory limit of 2 GiB each:
- labelling, 26-connected, ours on 1, 2, 4 and 8 workers; the peer recipe
  (bench/dask/peer.py) on 8, in rounds alternating with ours; also ours
  and the peer at HALF^3 with the same chunks, for the growth of the merge;
- the input bytes of the largest merge task of each (the sum of the sizes
  that distributed reports for the task's inputs, taken by a scheduler
  plugin as the task starts);
- dilation with ones((3,3,3)) of the float32 volume, ours against
  scipy.ndimage.grey_dilation through map_overlap on 8 workers, and the
  same Zarr read and write with no compute (alternating rounds), and ours
  on 1 worker.

Environment: SIZE (default 1024), HALF (512), CHUNK (256), RUNS (3),
WORKERS (1,2,4,8).
"""
import os
import shutil
import statistics
import sys
import time

import dask.array as da
import numpy as np
from distributed import Client, LocalCluster, wait
from distributed.diagnostics.plugin import SchedulerPlugin
from distributed.utils import key_split
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer  # noqa: E402
import vxmex.dask as vd  # noqa: E402

SIZE = int(os.environ.get("SIZE", 1024))
HALF = int(os.environ.get("HALF", 512))
CHUNK = int(os.environ.get("CHUNK", 256))
RUNS = int(os.environ.get("RUNS", 3))
WORKERS = [int(w) for w in os.environ.get("WORKERS", "1,2,4,8").split(",")]
OURS_MERGE = ("vxmex-label-pairs", "vxmex-label-up", "vxmex-label-down", "vxmex-label-starts", "vxmex-label-line",
              "vxmex-label-numbers-up", "vxmex-label-numbers-down")
PEER_MERGE = ("join",)   # key_split of the recipe's _join task
GiB = 2 ** 30


class InputBytes(SchedulerPlugin):
    """The largest summed input size of tasks of given kinds, as they start."""

    name = "input-bytes"

    def __init__(self):
        self.largest = {}

    async def start(self, scheduler):
        self.scheduler = scheduler

    def transition(self, key, start, finish, *args, **kwargs):
        if finish != "processing":
            return
        kind = key_split(key)
        if kind in OURS_MERGE or kind in PEER_MERGE:
            ts = self.scheduler.tasks[key]
            size = sum(d.nbytes for d in ts.dependencies)
            if size > self.largest.get(kind, (0, None))[0]:
                self.largest[kind] = (size, str(key))


def cluster(workers):
    c = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, memory_limit="2GiB",
                     host="127.0.0.1", dashboard_address="127.0.0.1:0", silence_logs=50)
    return c, Client(c)


def _noise_block(block_info=None):
    info = block_info[None]
    loc = info["chunk-location"]
    seed = 20261222 + int(np.ravel_multi_index(loc, info["num-chunks"]))
    return np.random.RandomState(seed).standard_normal(info["chunk-shape"]).astype(np.float32)


def _smooth(block):
    return ndimage.gaussian_filter(block, sigma=3.0, mode="wrap")


def make_data(client, folder, size):
    noise = da.map_blocks(_noise_block, chunks=((CHUNK,) * (size // CHUNK),) * 3, dtype=np.float32)
    smooth = noise.map_overlap(_smooth, depth=12, boundary="periodic", dtype=np.float32)
    sample = smooth.blocks[0, 0, 0].compute()
    cut = float(np.percentile(sample, 70))
    mask = (smooth > cut).astype(np.uint8)
    paths = {"mask": os.path.join(folder, f"blobs{size}.zarr"), "image": os.path.join(folder, f"noise{size}.zarr")}
    store = [da.to_zarr(mask, paths["mask"], overwrite=True, compute=False)]
    if size == SIZE:
        store.append(da.to_zarr(smooth, paths["image"], overwrite=True, compute=False))
    client.compute(store, sync=True)
    fill = float(da.from_zarr(paths["mask"]).mean().compute())
    return paths, fill


def run_label(client, source, out, method):
    shutil.rmtree(out, ignore_errors=True)
    x = da.from_zarr(source)
    if method == "ours":
        labels, count = vd.label(x, 26)
    else:
        labels, count = peer.label(x, np.ones((3, 3, 3), bool))
    start = time.perf_counter()
    store = da.to_zarr(labels, out, compute=False)
    futures = client.compute([store, count])
    wait(futures)
    n = int(futures[1].result())
    return time.perf_counter() - start, n


def run_dilate(client, source, out, method):
    shutil.rmtree(out, ignore_errors=True)
    x = da.from_zarr(source)
    if method == "ours":
        y = vd.dilate(x, np.ones((3, 3, 3)))
    elif method == "copy":   # the reading and writing alone, no compute
        y = x
    else:
        y = x.map_overlap(ndimage.grey_dilation, depth=1, boundary="none", footprint=np.ones((3, 3, 3)),
                          dtype=x.dtype)
    start = time.perf_counter()
    client.compute(da.to_zarr(y, out, compute=False), sync=True)
    return time.perf_counter() - start


def largest_merge(client):
    got = client.run_on_scheduler(lambda dask_scheduler: dask_scheduler.plugins["input-bytes"].largest)
    ours = max((v for k, v in got.items() if k in OURS_MERGE), default=(0, None))
    theirs = max((v for k, v in got.items() if k in PEER_MERGE), default=(0, None))
    client.run_on_scheduler(lambda dask_scheduler: dask_scheduler.plugins["input-bytes"].largest.clear())
    return ours, theirs


def median_of(f, runs):
    times, extra = [], None
    for _ in range(runs):
        t = f()
        if isinstance(t, tuple):
            t, extra = t
        times.append(t)
    return statistics.median(times), extra


def mib(n):
    return f"{n / 2 ** 20:.2f} MiB"


def main():
    folder = sys.argv[1]
    cpus = len(os.sched_getaffinity(0))
    print(f"machine: {cpus} CPUs; volume {SIZE}^3 (and {HALF}^3) in chunks of {CHUNK}^3; "
          f"medians of {RUNS} runs; workers single-threaded, 2 GiB each")
    workers = [w for w in WORKERS if w <= cpus]
    if len(workers) < len(WORKERS):
        print(f"note: only {cpus} CPUs here, so no runs on {[w for w in WORKERS if w > cpus]} workers")
    top = max(workers)
    c, client = cluster(top)
    paths, fill = make_data(client, folder, SIZE)
    half, half_fill = make_data(client, folder, HALF)
    client.close()
    c.close()
    print(f"data: {SIZE}^3 blobs {fill * 100:.1f} % foreground, {HALF}^3 blobs {half_fill * 100:.1f} %")

    results = {}
    merges = {}
    for w in workers:
        c, client = cluster(w)
        client.register_scheduler_plugin(InputBytes())
        out = os.path.join(folder, "labels.zarr")
        if w != top:
            t, n = median_of(lambda: run_label(client, paths["mask"], out, "ours"), RUNS)
        else:   # ours and the recipe in alternating rounds, on the same cluster
            rounds = [(run_label(client, paths["mask"], out, "ours"), run_label(client, paths["mask"], out, "peer"))
                      for _ in range(RUNS)]
            t, n = statistics.median(r[0][0] for r in rounds), rounds[0][0][1]
            results[("peer", w)], n_peer = statistics.median(r[1][0] for r in rounds), rounds[0][1][1]
        results[("ours", w)] = t
        found = largest_merge(client)
        merges[("ours", SIZE)] = found[0]
        print(f"label ours, {w} workers: {t:.2f} s ({SIZE ** 3 / t / 1e6:.1f} Mvoxel/s), {n} components",
              flush=True)
        if w == 1:
            results[("dilate", 1)] = median_of(lambda: run_dilate(client, paths["image"], out, "ours"), RUNS)[0]
            print(f"dilate ones(3,3,3) float32, 1 worker: ours {results[('dilate', 1)]:.2f} s", flush=True)
        if w == top:
            merges[("peer", SIZE)] = found[1]
            print(f"label peer, {w} workers: {results[('peer', w)]:.2f} s, {n_peer} components", flush=True)
            for method in ("ours", "peer"):
                run_label(client, half["mask"], out, method)
                ours, theirs = largest_merge(client)
                merges[(method, HALF)] = ours if method == "ours" else theirs
            rounds = [[run_dilate(client, paths["image"], out, m) for m in ("ours", "peer", "copy")]
                      for _ in range(RUNS)]
            t_ours, t_peer, t_copy = (statistics.median(r[i] for r in rounds) for i in range(3))
            results[("dilate", "ours")], results[("dilate", "peer")] = t_ours, t_peer
            results[("dilate", "copy")] = t_copy
            print(f"dilate ones(3,3,3) float32, {w} workers: ours {t_ours:.2f} s, "
                  f"grey_dilation via map_overlap {t_peer:.2f} s, Zarr to Zarr with no compute {t_copy:.2f} s",
                  flush=True)
        client.close()
        c.close()

    print()
    print("labelling, 26-connected, Zarr to Zarr (median s; speed-up over 1 worker):")
    base = results.get(("ours", 1))
    for w in workers:
        t = results[("ours", w)]
        gain = f"{base / t:.2f}x" if base else "-"
        print(f"  {w:2d} workers  {t:8.2f} s  {gain}")
    ratio = results[("peer", top)] / results[("ours", top)]
    print(f"  peer recipe on {top} workers: {results[('peer', top)]:.2f} s; ours / peer speed ratio {ratio:.2f}x")
    print()
    print("largest merge task, input bytes (as distributed reports them):")
    for size in (HALF, SIZE):
        o, p = merges[("ours", size)], merges[("peer", size)]
        print(f"  {size}^3: ours {mib(o[0])} ({o[1]}), peer {mib(p[0])}; peer / ours {p[0] / max(o[0], 1):.1f}")
    growth = merges[("ours", SIZE)][0] / max(merges[("ours", HALF)][0], 1)
    print(f"  ours from {HALF}^3 to {SIZE}^3: {growth:.2f}x (a plane grows 4x, the volume 8x)")
    print()
    print(f"dilation ones(3,3,3), float32, {top} workers: ours {results[('dilate', 'ours')]:.2f} s, "
          f"peer {results[('dilate', 'peer')]:.2f} s; ratio {results[('dilate', 'peer')] / results[('dilate', 'ours')]:.2f}x")
    copy = results[("dilate", "copy")]
    print(f"  the same reading and writing with no compute: {copy:.2f} s, so no method can pass "
          f"{results[('dilate', 'peer')] / copy:.2f}x the peer here")
    if ("dilate", 1) in results:
        print(f"dilation, ours on {top} workers against 1: "
              f"{results[('dilate', 1)] / results[('dilate', 'ours')]:.2f}x")


if __name__ == "__main__":
    main()
