"""The MEX modules through the stand-in host (the mex_call tool that the
build tree makes; VXMEX_MEX_CALL names it)."""
import os
import struct
import subprocess

import numpy as np


class MexError(Exception):
    """The text a module gave to mexErrMsgTxt."""


def available():
    return bool(os.environ.get("VXMEX_MEX_CALL"))


def call(module, nlhs, *args):
    """The results of module(args...) as F-ordered float64 arrays.  A NumPy
    array is passed as a double array of its shape (axis i is dimension i;
    1-D as one row), a str as a character row."""
    parts = [struct.pack("<I", len(args))]
    for a in args:
        if isinstance(a, str):
            b = a.encode()
            parts += [struct.pack("<BQ", 1, len(b)), b]
            continue
        a = np.asarray(a, dtype=np.float64)
        if a.ndim < 2:
            a = a.reshape((1, -1) if a.ndim == 1 else (1, 1))
        parts += [struct.pack("<BI", 0, a.ndim), struct.pack(f"<{a.ndim}Q", *a.shape),
                  np.asfortranarray(a).tobytes(order="F")]
    run = subprocess.run([os.environ["VXMEX_MEX_CALL"], module, str(nlhs)], input=b"".join(parts),
                         capture_output=True, check=True)
    reply = run.stdout
    if reply[0] == 1:
        (n,) = struct.unpack_from("<Q", reply, 1)
        raise MexError(reply[9:9 + n].decode())
    (count,) = struct.unpack_from("<I", reply, 1)
    at, out = 5, []
    for _ in range(count):
        (nd,) = struct.unpack_from("<I", reply, at)
        dims = struct.unpack_from(f"<{nd}Q", reply, at + 4)
        at += 4 + 8 * nd
        size = int(np.prod(dims))
        out.append(np.frombuffer(reply, np.float64, size, at).reshape(dims, order="F"))
        at += 8 * size
    return out
