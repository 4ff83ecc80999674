"""Prints the benchmark tables of bench/morph/run from its result lines:
<tool> <image> <kernel> <op> <median ns per voxel> <runs>.
Usage: table.py RESULTS [THREADS]   (RESULTS on one thread; THREADS from
morph_bench's threads mode, tools vx_morph/1, vx_morph/8, vx_morph/default ...)"""
import os
import sys


def read(path):
    t = {}
    for line in open(path):
        p = line.split()
        if len(p) == 6:
            t[(p[0], p[1], p[2], p[3])] = float(p[4])
    return t


def main():
    t = read(sys.argv[1])
    cases = []
    for (tool, img, ker, op) in t:
        if tool != "host_floor" and (img, ker, op) not in cases:
            cases.append((img, ker, op))
    cols = ["vx_morph", "pass", "vx_morph.mex", "octave", "scipy", "opencv", "literal_fold",
            "direct_loop"]
    # ratio = peer time / our time, each measured in the same host as ours
    ratios = [("scipy", "vx_morph"), ("octave", "vx_morph.mex"), ("octave", "vx_morph"),
              ("opencv", "vx_morph"), ("literal_fold", "vx_morph"), ("direct_loop", "vx_morph"),
              ("scipy", "pass"), ("octave", "pass"), ("opencv", "pass"), ("literal_fold", "pass")]
    print("median ns per voxel (single thread); ratio = peer / ours")
    print("vx_morph: through the stand-in host (create, copy, fold, release the result);")
    print("pass: the kernel pass alone into mapped memory; vx_morph.mex: inside Octave")
    for (tool, img, ker, op), v in t.items():
        if tool == "host_floor":
            print(f"host floor (a call with an empty kernel, {img}): {v:.2f} ns per voxel")
    head = f"{'image':7} {'kernel':6} {'op':6}" + "".join(f" {c:>12}" for c in cols)
    short = {"vx_morph": "own", "vx_morph.mex": "mex", "pass": "pass"}
    head += "".join(f" {a + '/' + short[b]:>17}" for a, b in ratios)
    print(head)
    for img, ker, op in cases:
        row = f"{img:7} {ker:6} {op:6}"
        for c in cols:
            v = t.get((c, img, ker, op))
            row += f" {v:12.2f}" if v is not None else f" {'-':>12}"
        for a, b in ratios:
            va, vb = t.get((a, img, ker, op)), t.get((b, img, ker, op))
            row += f" {va / vb:17.1f}" if va and vb else f" {'-':>17}"
        print(row)
    targets(t)
    if len(sys.argv) > 2:
        threads(read(sys.argv[2]))


def threads(t):
    """Median ns per voxel on 1, 8 and the default threads, and the speed-ups."""
    print()
    print("threads: median ns per voxel with VXMEX_NUM_THREADS=1, =8 and the default "
          "(%d CPUs), in turn in every run; speed-up = one-thread time / that time"
          % len(os.sched_getaffinity(0)))
    print(f"{'image':7} {'kernel':6} {'op':6} {'tool':8} {'1':>8} {'8':>8} {'default':>8} "
          f"{'8/1':>6} {'def/1':>6}")
    for (tool, img, ker, op), t1 in t.items():
        name, _, count = tool.partition("/")
        if count != "1":
            continue
        t8, td = t[(name + "/8", img, ker, op)], t[(name + "/default", img, ker, op)]
        print(f"{img:7} {ker:6} {op:6} {name:8} {t1:8.2f} {t8:8.2f} {td:8.2f} "
              f"{t1 / t8:6.2f} {t1 / td:6.2f}")
    print()
    print("thread targets (8 threads vs 1, 256^3)")
    for ker, want in (("ball7", 4), ("wts3", 4), ("box3", 2.5)):
        for op in ("dilate", "erode"):
            got = []
            for name in ("vx_morph", "pass"):
                k1, k8 = (name + "/1", "grey3", ker, op), (name + "/8", "grey3", ker, op)
                got.append(f"{name} {t[k1] / t[k8]:.2f}" if k1 in t and k8 in t else f"{name} -")
            print(f"  {ker:6} {op:6} {', '.join(got):28}  target >= {want}")


def targets(t):
    """The ratios that the slow corners are held to, from the pass alone."""
    def ratio(a, b, tool_a="pass", tool_b="pass"):
        va, vb = t.get((tool_a,) + a), t.get((tool_b,) + b)
        return va / vb if va and vb else None

    rows = []
    for op in ("dilate", "erode"):
        rows.append(("box15 / box3 per voxel, 256^3", op,
                     ratio(("grey3", "box15", op), ("grey3", "box3", op)), "<= 1.5"))
        rows.append(("sq31 / sq3 per pixel, 4096^2", op,
                     ratio(("grey2", "sq31", op), ("grey2", "sq3", op)), "<= 1.5"))
        rows.append(("opencv / own, sq31 on 4096^2", op,
                     ratio(("grey2", "sq31", op), ("grey2", "sq31", op), "opencv", "vx_morph"),
                     ">= 3"))
        for k in ("wts5", "wts7"):
            rows.append((k + " 256^3 / 250^3 per voxel", op,
                         ratio(("grey3", k, op), ("grey250", k, op)), "<= 1.15"))
        rows.append(("direct loop / own, wts5 256^3", op,
                     ratio(("grey3", "wts5", op), ("grey3", "wts5", op), "direct_loop", "vx_morph"),
                     ">= 1.3"))
    print()
    print("targets (pass alone unless named)")
    for what, op, r, want in rows:
        got = f"{r:.2f}" if r is not None else "-"
        print(f"  {what:34} {op:6} {got:>6}  target {want}")


if __name__ == "__main__":
    main()
