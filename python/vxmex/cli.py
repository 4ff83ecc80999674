"""The ``vxmex`` command line: labelling, dilation and erosion of files on Dask.

    vxmex label IN OUT [--connectivity N] [--chunks 256]
    vxmex dilate|erode IN OUT --kernel KERNEL.npy [--chunks 256]

with ``--workers``, ``--threads`` and ``--memory-limit`` for the local
cluster (default: one single-threaded worker process per CPU), or
``--scheduler ADDRESS`` for a running one.  A thin layer over vxmex.dask and
the readers and writers of vxmex._files.  Errors end the run with one line
``vxmex: error: ...`` and status 1 (2 for a usage error, 130 when
interrupted); nothing is left at OUT or beside it unless the run succeeds.
"""
import argparse
import contextlib
import os
import signal
import sys
import threading
import time

import numpy as np

from . import _files

_NAME = "vxmex"


class CliError(Exception):
    """A refusal, told to the user in one line."""


# Set by SIGINT/SIGTERM; the run stops at its next look.  (A KeyboardInterrupt
# raised at any point could land in a callback of the cluster's own threads
# and be lost.)
_stop = threading.Event()


def _on_signal(signum, frame):
    _stop.set()


def dask_setup(worker):
    """Preloaded into the local workers: Ctrl-C at the terminal reaches the
    whole process group, and the command, not each worker, ends the run."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _check_stop():
    if _stop.is_set():
        raise KeyboardInterrupt


def _chunks(text):
    try:
        sizes = tuple(int(s) for s in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a size or a comma-separated size per axis") from None
    if not sizes or min(sizes) < 1:
        raise argparse.ArgumentTypeError(f"{text!r}: chunk sizes must be positive")
    return sizes


def _positive(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} must be at least 1")
    return value


def _version():
    try:
        from importlib.metadata import version
        return version("vxmex")
    except Exception:
        import vxmex
        return getattr(vxmex, "__version__", "unknown")


def parser():
    p = argparse.ArgumentParser(
        prog=_NAME,
        description="Connected components, dilation and erosion of Zarr, NIfTI and TIFF volumes on Dask.",
        epilog="Formats by name: PATH.zarr (PATH.zarr/NAME for an array in a group), .nii, .nii.gz, "
               ".tif, .tiff.")
    p.add_argument("--version", action="version", version=f"%(prog)s {_version()}")
    sub = p.add_subparsers(dest="command", metavar="COMMAND", required=True)

    def common(q):
        q.add_argument("input", metavar="IN", help="the input array")
        q.add_argument("output", metavar="OUT", help="the output array (its format by its name)")
        q.add_argument("--chunks", type=_chunks, default=(256,), metavar="N[,N...]",
                       help="the blocks the work is cut in: one size, or one per axis (default 256)")
        q.add_argument("--overwrite", action="store_true", help="replace OUT if it exists")
        g = q.add_argument_group("cluster")
        g.add_argument("--scheduler", metavar="ADDRESS", help="run on this Dask scheduler")
        g.add_argument("--workers", type=_positive, help="local worker processes (default: one per CPU)")
        g.add_argument("--threads", type=_positive, help="threads per local worker (default 1)")
        g.add_argument("--memory-limit", metavar="BYTES",
                       help="memory limit per local worker, e.g. 2GiB (default: Dask's share of RAM)")

    q = sub.add_parser("label", help="label connected components (labels int32, or int64 for huge volumes)")
    common(q)
    q.add_argument("--connectivity", type=int, metavar="N",
                   help="4 or 8 in 2-D, 6, 18 or 26 in 3-D (default: the full one)")
    for op in ("dilate", "erode"):
        q = sub.add_parser(op, help=f"weighted {'dilation' if op == 'dilate' else 'erosion'} with a kernel")
        common(q)
        q.add_argument("--kernel", required=True, metavar="KERNEL.npy",
                       help="the kernel's weights, a 2-D or 3-D NumPy .npy file")
    return p


def _load_kernel(path, ndim):
    if not os.path.exists(path):
        raise CliError(f"{path}: no such file or directory")
    try:
        kernel = np.load(path, allow_pickle=False)
    except (ValueError, OSError) as e:
        raise CliError(f"{path}: not a NumPy .npy file ({e})") from None
    if kernel.ndim not in (2, 3):
        raise CliError(f"{path}: the kernel has {kernel.ndim} dimensions; it must have 2 or 3")
    if kernel.ndim != ndim:
        raise CliError(f"{path}: the kernel has {kernel.ndim} dimensions and the image {ndim}")
    return kernel


def _cluster_args(args):
    local = [o for o, v in (("--workers", args.workers), ("--threads", args.threads),
                            ("--memory-limit", args.memory_limit)) if v is not None]
    if args.scheduler and local:
        raise CliError(f"{', '.join(local)} set up a local cluster; they do not go with --scheduler")


@contextlib.contextmanager
def _client(args):
    import logging

    import distributed
    if args.scheduler:
        with distributed.Client(args.scheduler) as client:
            yield client
        return
    try:
        cpus = len(os.sched_getaffinity(0))
    except AttributeError:
        cpus = os.cpu_count() or 1
    cluster = distributed.LocalCluster(
        n_workers=args.workers or cpus, threads_per_worker=args.threads or 1,
        memory_limit=args.memory_limit or "auto", processes=True, host="127.0.0.1",
        dashboard_address="127.0.0.1:0", silence_logs=logging.CRITICAL, preload=["vxmex.cli"])
    try:
        with distributed.Client(cluster) as client:
            yield client
    finally:
        cluster.close()


def _run(args, out):
    import vxmex.dask as vd
    source = _files.Source(args.input)
    if len(source.shape) not in (2, 3):
        raise CliError(f"{args.input}: the array has {len(source.shape)} dimensions; it must have 2 or 3")
    chunks = args.chunks * len(source.shape) if len(args.chunks) == 1 else args.chunks
    if len(chunks) != len(source.shape):
        raise CliError(f"--chunks gives {len(chunks)} sizes for an array of {len(source.shape)} dimensions")
    x = source.read(chunks)
    if args.command == "label":
        result, count = vd.label(x, args.connectivity)
    else:
        kernel = _load_kernel(args.kernel, len(source.shape))
        result = (vd.dilate if args.command == "dilate" else vd.erode)(x, kernel)
        count = None
    start = time.monotonic()
    with _client(args) as client:
        store = out.store_graph(result)
        todo = [store] + ([count] if count is not None else [])
        _check_stop()
        futures = client.compute(todo)
        if sys.stdout.isatty():
            from distributed.diagnostics.progressbar import progress
            threading.Thread(target=progress, args=(futures,), daemon=True).start()
        _wait(client, futures)
        values = client.gather(futures)
    components = int(values[1]) if count is not None else None
    _check_stop()
    out.commit(source, _check_stop)
    seconds = time.monotonic() - start
    voxels = int(np.prod(source.shape, dtype=np.int64))
    shape = "x".join(str(n) for n in source.shape)
    what = f", {components} components" if components is not None else ""
    print(f"{args.command} {args.input} -> {args.output}: {shape} = {voxels} voxels{what}, "
          f"{seconds:.2f} s, {voxels / seconds / 1e6:.1f} Mvoxel/s")


def _wait(client, futures):
    import distributed
    while True:
        if _stop.is_set():
            client.cancel(futures)
            raise KeyboardInterrupt
        try:
            distributed.wait(futures, timeout=0.2)
            return
        except TimeoutError:
            continue


def main(argv=None):
    args = parser().parse_args(argv)
    out = None
    _stop.clear()
    previous = {s: signal.signal(s, _on_signal) for s in (signal.SIGINT, signal.SIGTERM)}
    try:
        _cluster_args(args)
        out = _files.Output(args.output, args.overwrite)
        _run(args, out)
        return 0
    except KeyboardInterrupt:
        if sys.stdout.isatty():
            print(file=sys.stdout)   # past the progress bar
        print(f"{_NAME}: interrupted; {args.output} was not written", file=sys.stderr)
        return 130
    except (CliError, _files.FileError) as e:
        print(f"{_NAME}: error: {e}", file=sys.stderr)
        return 1
    except Exception as e:   # one line, no traceback, whatever failed
        text = str(e).strip().splitlines()[0] if str(e).strip() else type(e).__name__
        print(f"{_NAME}: error: {text}", file=sys.stderr)
        return 1
    finally:
        if out is not None:
            out.cleanup()
        for s, handler in previous.items():
            signal.signal(s, handler)


if __name__ == "__main__":
    sys.exit(main())
