"""Memory that runs out is a MemoryError, and the process goes on."""
import subprocess
import sys
import textwrap


SCRIPT = textwrap.dedent("""
    import resource, sys
    import numpy as np
    import vxmex
    mask = np.ones((1024, 1024, 64), np.uint8)       # 64 MiB
    image = np.ones((1024, 1024, 64), np.float32)   # 256 MiB
    x = np.ones(2**25)                               # 256 MiB
    with open("/proc/self/statm") as f:
        size = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (size + (96 << 20), resource.RLIM_INFINITY))
    for name, call in [("label", lambda: vxmex.label(mask, threads=1)),
                       ("dilate", lambda: vxmex.dilate(image, np.ones((3, 3, 3)), threads=1)),
                       ("polygamma_orders", lambda: vxmex.polygamma_orders(0, 4, x, threads=1))]:
        try:
            call()
        except MemoryError as e:
            print(name, "MemoryError", e)
        else:
            print(name, "no error")
    print("alive")
""")


def test_memory_error_and_the_process_goes_on():
    run = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[-1] == "alive"
    for line in lines[:-1]:
        assert "MemoryError" in line, line
