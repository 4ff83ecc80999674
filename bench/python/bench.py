"""The Python package against its peers on the same arrays in one run.

  bench.py DATA_DIR KERNEL_BENCH       timings (medians of RUNS rounds)
  bench.py --memory CASE DATA_DIR      one memory case, in a process of its own

Data (fixed seeds): blobs30_512 as bench/components/make_workloads.py makes
it (512^3, 30 % foreground), random50_512 (512^3, each voxel foreground
with probability 0.5, numpy RandomState(20261223)), as uint8 C-ordered
arrays; the morphology and psi inputs come from default_rng(20261224).
Ours runs with threads=1 and the peers single-threaded (OpenCV:
cv2.setNumThreads(1)).  label() is also timed against the C++ kernel alone
(label_kernel_bench), with the binding alone and the system time that
faulting in the fresh labels costs beside it.  Each round times every case once, ours and the
peer back to back (in turns first), so that load on the machine falls on
both alike.
"""
import os
import resource
import statistics
import subprocess
import sys
import time

import numpy as np

RUNS = int(os.environ.get("RUNS", "5"))
SIDE = 512


def masks(data):
    out = {}
    for name in ("blobs30_512", "random50_512"):
        out[name] = np.fromfile(os.path.join(data, name + ".u8"), np.uint8).reshape((SIDE,) * 3)
    return out


def timed(f):
    """(seconds, result, system seconds) of one call of f."""
    s = resource.getrusage(resource.RUSAGE_SELF).ru_stime
    t = time.perf_counter()
    r = f()
    t = time.perf_counter() - t
    return t, r, resource.getrusage(resource.RUSAGE_SELF).ru_stime - s


def rss_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def memory(case, data):
    """Peak RSS during one label() call minus the RSS before it (the mask
    already made), in bytes per voxel; the labels themselves take 4."""
    import vxmex
    import scipy.ndimage as ndi

    name, conn, who = case.split(":")
    mask = np.fromfile(os.path.join(data, name + ".u8"), np.uint8).reshape((SIDE,) * 3)
    structure = ndi.generate_binary_structure(3, {"6": 1, "26": 3}[conn])
    before = rss_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak starts again from here
    if who == "vxmex":
        labels, count = vxmex.label(mask, int(conn), threads=1)
    else:
        labels, count = ndi.label(mask, structure)
    peak = rss_kib("VmHWM")
    extra = (peak - before) * 1024 / mask.size
    print(f"{name:13s} {conn:>2s}  {who:6s}  {extra:5.2f} B/voxel  (labels {labels.dtype.itemsize} "
          f"+ {extra - labels.dtype.itemsize:5.2f})  count {count}")


def main(data, kernel_bench):
    import cv2
    import scipy.ndimage as ndi
    import scipy.special as sc

    import vxmex
    from vxmex import _core

    cv2.setNumThreads(1)
    rng = np.random.default_rng(20261224)
    loaded = masks(data)
    cases = []  # (name, ours, peer, units for per-element figures)
    for name, mask in loaded.items():
        for conn, rank in ((26, 3), (6, 1)):
            s = ndi.generate_binary_structure(3, rank)
            cases.append((f"label {name} {conn}", lambda m=mask, c=conn: vxmex.label(m, c, threads=1),
                          lambda m=mask, s=s: ndi.label(m, s), mask.size, "scipy.ndimage.label"))
    vol = rng.random((256, 256, 256), dtype=np.float32)
    box = np.ones((3, 3, 3))
    cases.append(("dilate 256^3 f32 ones(3,3,3)", lambda: vxmex.dilate(vol, box, threads=1),
                  lambda: ndi.grey_dilation(vol, footprint=box), vol.size, "ndimage.grey_dilation"))
    plane = (rng.random((4096, 4096)) * 256).astype(np.uint8)
    k5 = np.ones((5, 5), np.uint8)
    cases.append(("dilate 4096^2 u8 ones(5,5)", lambda: vxmex.dilate(plane, k5, threads=1),
                  lambda: cv2.dilate(plane, k5), plane.size, "cv2.dilate"))
    cases.append(("erode 4096^2 u8 ones(5,5)", lambda: vxmex.erode(plane, k5, threads=1),
                  lambda: cv2.erode(plane, k5), plane.size, "cv2.erode"))
    x = rng.uniform(0.0, 100.0, 10**7)
    cases.append(("digamma 1e7 f64", lambda: vxmex.digamma(x, threads=1), lambda: sc.digamma(x), x.size,
                  "special.digamma"))
    cases.append(("polygamma(3, x) 1e7 f64", lambda: vxmex.polygamma(3, x, threads=1),
                  lambda: sc.polygamma(3, x), x.size, "special.polygamma"))

    times = {c[0]: ([], []) for c in cases}
    system = {c[0]: [] for c in cases}  # ours: the system time of each call
    core = {c[0]: [] for c in cases}
    label_args = {f"label {name} {conn}": (mask, conn) for name, mask in loaded.items() for conn in (26, 6)}
    reused = np.empty((SIDE,) * 3, np.int32)
    for r in range(RUNS):
        for name, ours, peer, _, _ in cases:
            # Ours first in even rounds, the peer first in odd ones: the
            # second finds the caches and the allocator's free memory (fresh
            # pages to fault in, or pages to reuse) as the first left them.
            if r % 2 == 0:
                t_ours, r_ours, s_ours = timed(ours)
                t_peer, r_peer, _ = timed(peer)
            else:
                t_peer, r_peer, _ = timed(peer)
                t_ours, r_ours, s_ours = timed(ours)
            times[name][0].append(t_ours)
            times[name][1].append(t_peer)
            system[name].append(s_ours)
            if name.startswith("label"):
                mask, conn = label_args[name]  # and the binding alone, into labels made once
                core[name].append(timed(lambda: _core.label(mask, conn, "C", reused, 1))[0])
                assert r_ours[1] == r_peer[1] and np.array_equal(r_ours[0], r_peer[0]), name
            elif name.startswith(("dilate", "erode")):
                assert np.array_equal(r_ours, r_peer), name
            del r_ours, r_peer
    print(f"medians of {RUNS} rounds, ours with threads=1, peers single-threaded")
    print(f"{'case':32s} {'ours ns/el':>10s} {'peer ns/el':>10s} {'peer/ours':>9s}  peer")
    for name, _, _, n, peer in cases:
        o, p = statistics.median(times[name][0]), statistics.median(times[name][1])
        print(f"{name:32s} {o / n * 1e9:10.3f} {p / n * 1e9:10.3f} {p / o:9.2f}  {peer}")

    print()
    print("label() against the C++ kernel alone on the same mask (one thread, medians, ns per")
    print("voxel): label() into fresh labels, the binding (vxmex._core.label) into labels made")
    print("once; the kernel into labels made once, and into fresh labels each call as label()")
    print("makes them (taken as NumPy takes them, huge pages asked for).  py/fresh is the ratio")
    print("Python/kernel, core/reused that of the binding alone.  sys: the system time of the")
    print("calls into fresh labels (faulting their pages in; it grows when the kernel must")
    print("compact memory for huge pages), label()'s median, the kernel's mean:")
    print(f"{'case':32s} {'python':>8s} {'core':>8s} {'C++ reused':>10s} {'C++ fresh':>10s} {'py/fresh':>8s} "
          f"{'core/reused':>11s} {'py sys':>7s} {'C++ sys':>7s}")
    for name, mask in loaded.items():
        for conn in (26, 6):
            path = os.path.join(data, name + ".u8")
            line = subprocess.run([kernel_bench, path, str(SIDE), str(SIDE), str(SIDE), str(conn), str(RUNS)],
                                  capture_output=True, text=True, check=True).stdout
            fields = dict(f.split("=") for f in line.split())
            warm, fresh = float(fields["ns_per_voxel"]), float(fields["fresh_ns_per_voxel"])
            case = f"label {name} {conn}"
            py = statistics.median(times[case][0]) / mask.size * 1e9
            py_sys = statistics.median(system[case]) / mask.size * 1e9
            binding = statistics.median(core[case]) / mask.size * 1e9
            print(f"{case:32s} {py:8.3f} {binding:8.3f} {warm:10.3f} {fresh:10.3f} {py / fresh:8.2f} "
                  f"{binding / warm:11.2f} {py_sys:7.3f} {float(fields['fresh_sys_ns_per_voxel']):7.3f}")


if __name__ == "__main__":
    if sys.argv[1] == "--memory":
        memory(sys.argv[2], sys.argv[3])
    else:
        main(sys.argv[1], sys.argv[2])
