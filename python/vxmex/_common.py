"""What every function of the package shares: the threads argument and the
turning of a kernel status into an exception."""
import numbers

import numpy as np

from . import _core

STATUS = dict(_core.STATUS)


def threads_arg(threads):
    """The thread count for the core: 0 (the kernels' default) for None."""
    if threads is None:
        return 0
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral):
        raise TypeError(f"threads must be a positive integer or None, not {threads!r}")
    if threads < 1:
        raise ValueError(f"threads must be a positive integer or None, not {threads!r}")
    return int(min(threads, 4096))


def integer_arg(value, name, minimum=0):
    """An integer argument (a Python or NumPy integer) of at least minimum."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {value!r}")
    if value < minimum:
        raise ValueError(f"{name} must be at least {minimum}, not {value!r}")
    return int(value)


def status_error(status, detail=None):
    """The exception for a refused call: the kernel's words, then what the
    caller passed (detail)."""
    text = _core.status_text(status)
    if detail:
        text = f"{text} ({detail})"
    if status == STATUS["no_memory"]:
        return MemoryError(text)
    return ValueError(text)


def check(status, detail=None):
    """Raises status_error unless the status is ok; detail may be a
    callable, called only then."""
    if status != STATUS["ok"]:
        raise status_error(status, detail() if callable(detail) else detail)


def first_where(flags):
    """The index (a tuple) of the first true element of flags in C order."""
    return np.unravel_index(int(np.argmax(flags)), flags.shape)


def index_text(name, index):
    return name + ("[" + ", ".join(str(int(i)) for i in index) + "]" if len(index) else "")


def native(a):
    """a in the machine's byte order (a copy only where it is not)."""
    return a if a.dtype.isnative else a.astype(a.dtype.newbyteorder("="))
