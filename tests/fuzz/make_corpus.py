#!/usr/bin/python3
"""Writes the fuzz targets' seed inputs, tests/fuzz/corpus/MODULE/NAME, in
the byte form that decode.h reads (psi_entries: the form that
fuzz_psi_entries.cpp reads).  Each seed reaches one argument check or
one kernel path.  Run from anywhere; it rewrites the corpus folders."""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Classes (decode.h): the first byte of an argument.
DOUBLE, COMPLEX, SPARSE, SINGLE, LOGICAL, CHAR, CELL, STRUCT = 0, 9, 10, 11, 12, 13, 14, 15
INT8, UINT8, INT32, UINT64 = 16, 17, 20, 23

NAN, INF, NINF, NEGZERO = object(), object(), object(), object()


def size(d):
    """The dim byte for a size: < 4 as is, < 12 as 72 + d, else 192 + d."""
    if d < 4:
        return d
    if d < 12:
        return 72 + d
    assert d < 64
    return 192 + d


def value(v):
    """A value as a tag and payload."""
    if v is NAN:
        return bytes([2])
    if v is INF:
        return bytes([3])
    if v is NINF:
        return bytes([4])
    if v is NEGZERO:
        return bytes([1])
    if v == 0:
        return bytes([0])
    if v == 1:
        return bytes([13])
    if float(v).is_integer() and -128 <= v <= 127:
        return bytes([5, v & 255])
    if float(v).is_integer() and -32768 <= v <= 32767:
        return bytes([9]) + struct.pack("<h", int(v))
    frac = (v - int(v // 1)) * 256
    if -128 <= v // 1 <= 127 and frac.is_integer():
        return bytes([8, int(v // 1) & 255, int(frac)])
    return bytes([12]) + struct.pack("<d", v)


def arg(cls, dims, values=None, pattern=None):
    """An argument: explicit values (default zeros), or pattern =
    (palette, seed, density) for a random image over the palette."""
    out = bytes([cls, len(dims)]) + bytes(size(d) for d in dims)
    if pattern:
        palette, seed, density = pattern
        out += bytes([3 | (len(palette) - 1) << 2])
        for p in palette:
            out += bytes([p]) if cls == CHAR else value(p)
        return out + struct.pack("<H", seed) + bytes([density])
    out += bytes([0])
    count = 1
    for d in dims:
        count *= d
    if cls == SPARSE:
        count = 1  # one stored element
    values = values if values is not None else [0] * count
    assert cls in (CELL, STRUCT) or len(values) == count, (dims, values)
    for v in values:
        out += bytes([v]) if cls == CHAR else bytes([v & 1]) if cls == LOGICAL else value(v)
    return out


def text(s):
    return arg(CHAR, [1, len(s)], [ord(c) for c in s])


def call(nlhs, *args, inject=0):
    return bytes([len(args), nlhs, inject]) + b"".join(args)


def scalar(v):
    return arg(DOUBLE, [1, 1], [v])


def ones(dims):
    n = 1
    for d in dims:
        n *= d
    return arg(DOUBLE, dims, [1] * n)


def ball3():
    v = [1 if (i - 1) ** 2 + (j - 1) ** 2 + (k - 1) ** 2 <= 1 else 0
         for k in range(3) for j in range(3) for i in range(3)]
    return arg(DOUBLE, [3, 3, 3], v)


def random(dims, palette=(0, 1), seed=1, density=128):
    return arg(DOUBLE, dims, pattern=(list(palette), seed, density))


SEEDS = {
    "vx_components": {
        "no_arguments": call(2),
        "one_argument": call(2, random([4, 4])),
        "one_output": call(1, random([4, 4]), scalar(6)),
        "bw_logical": call(2, arg(LOGICAL, [2, 2], [1, 0, 0, 1]), scalar(6)),
        "bw_complex": call(2, arg(COMPLEX, [2, 2], [1, 0, 0, 1]), scalar(6)),
        "bw_sparse": call(2, arg(SPARSE, [3, 3], [1]), scalar(6)),
        "bw_4d": call(2, random([2, 2, 2, 2]), scalar(6)),
        "conn_single": call(2, random([4, 4]), arg(SINGLE, [1, 1], [6])),
        "conn_pair": call(2, random([4, 4]), arg(DOUBLE, [1, 2], [6, 6])),
        "conn_5_85": call(2, random([4, 4]), scalar(5.85)),
        "conn_nan": call(2, random([4, 4]), scalar(NAN)),
        "empty": call(2, arg(DOUBLE, [3, 3, 0]), scalar(6)),
        "diagonal_6": call(2, arg(DOUBLE, [2, 2], [0, 1, 1, 0]), scalar(6)),
        "diagonal_26": call(2, arg(DOUBLE, [2, 2], [0, 1, 1, 0]), scalar(26)),
        "ieee_values": call(2, arg(DOUBLE, [3, 2], [NAN, NEGZERO, INF, 0, NINF, 2]), scalar(6.85)),
        "random_2d_6": call(2, random([40, 37], seed=7, density=110), scalar(6)),
        "random_2d_26": call(2, random([40, 37], seed=8, density=100), scalar(26)),
        "random_3d_6": call(2, random([16, 15, 17], seed=3, density=120), scalar(6)),
        "random_3d_18": call(2, random([16, 15, 17], seed=4, density=90), scalar(18)),
        "random_3d_26": call(2, random([16, 15, 17], seed=5, density=60), scalar(26.5)),
        "dense_3d": call(2, random([16, 16, 16], seed=9, density=230), scalar(6)),
        # More than 1000 provisional labels: every other voxel of a row.
        "many_labels": call(2, random([63, 63], seed=11, density=40), scalar(6)),
        "one_row_3d": call(2, random([1, 50, 3], seed=2), scalar(18)),
        "trailing_one": call(2, random([5, 4, 1], seed=6), scalar(26)),
        "memory_fails": call(2, random([20, 20, 5], seed=12), scalar(26), inject=0x80 | 2 << 1),
    },
    "vx_morph": {
        "no_arguments": call(1),
        "two_arguments": call(1, random([3, 3]), ones([3, 3])),
        "two_outputs": call(2, random([3, 3]), ones([3, 3]), text("dilate")),
        "ima_int8": call(1, arg(INT8, [2, 2], [1, 2, 3, 4]), ones([3, 3]), text("dilate")),
        "ima_complex": call(1, arg(COMPLEX, [2, 2], [1, 2, 3, 4]), ones([3, 3]), text("erode")),
        "ima_4d": call(1, random([2, 2, 2, 2]), ones([3, 3]), text("dilate")),
        "kernel_logical": call(1, random([3, 3]), arg(LOGICAL, [3, 3], [1] * 9), text("dilate")),
        "kernel_3d_for_2d": call(1, random([3, 3]), ones([3, 3, 3]), text("dilate")),
        "function_number": call(1, random([3, 3]), ones([3, 3]), scalar(1)),
        "function_two_rows": call(1, random([3, 3]), ones([3, 3]), arg(CHAR, [2, 3], [100] * 6)),
        "function_case": call(1, random([3, 3]), ones([3, 3]), text("Dilate")),
        "function_blank": call(1, random([3, 3]), ones([3, 3]), text("erode ")),
        "function_empty": call(1, random([3, 3]), ones([3, 3]), arg(CHAR, [1, 0], [])),
        "empty_image": call(1, arg(DOUBLE, [0, 0]), ones([3, 3]), text("dilate")),
        "empty_kernel": call(1, random([4, 5]), arg(DOUBLE, [3, 0]), text("erode")),
        "zero_kernel": call(1, random([4, 5]), arg(DOUBLE, [3, 3]), text("dilate")),
        "weights": call(1, random([9, 8], palette=(1, -2, 3, 0.5)),
                        arg(DOUBLE, [3, 3], [2, 0, -1, 0.5, 1, 0, 3, NAN, 1]), text("dilate")),
        "even_kernel": call(1, random([6, 7], palette=(1, 2, 3, 4)), ones([2, 4]), text("erode")),
        "large_kernel": call(1, random([3, 4]), ones([5, 7]), text("dilate")),
        "ieee_values": call(1, arg(DOUBLE, [2, 3], [NAN, NEGZERO, INF, NINF, 1, 0]),
                         arg(DOUBLE, [1, 3], [1, 0, 1]), text("dilate")),
        "nan_weight": call(1, scalar(3), scalar(NAN), text("erode")),
        "negzero": call(1, scalar(0), scalar(-1), text("dilate")),
        "box_2d": call(1, random([40, 30], palette=(0, 1, 5, -2), seed=3), ones([3, 5]), text("dilate")),
        "box_3d": call(1, random([16, 12, 10], palette=(0, 1, 7), seed=4), ones([3, 3, 3]), text("erode")),
        "ball_3d": call(1, random([20, 12, 9], palette=(0, 1, 2), seed=5), ball3(), text("dilate")),
        "cross_2d": call(1, random([33, 20], palette=(3, 1, 2), seed=6),
                         arg(DOUBLE, [3, 3], [0, 1, 0, 1, 1, 1, 0, 1, 0]), text("erode")),
        "flat_with_nan": call(1, random([24, 8], palette=(1, NAN, 2), seed=7, density=20),
                              ones([3, 3]), text("dilate")),
        "flat_with_negzero": call(1, random([24, 8], palette=(0, NEGZERO), seed=8, density=30),
                                  ones([3, 3]), text("erode")),
        "general_3d": call(1, random([18, 10, 6], palette=(0, 1, -3, 2.5), seed=9),
                           random([3, 2, 3], palette=(1, 0, -1, 2), seed=10), text("dilate")),
        "memory_fails": call(1, random([20, 20], seed=12), ones([3, 3]), text("dilate"),
                             inject=0x80 | 1 << 1),
    },
    "nq_psi": {
        "no_arguments": call(1),
        "three_arguments": call(1, scalar(1), scalar(1), scalar(1)),
        "complex": call(1, arg(COMPLEX, [1, 2], [1, 2])),
        "complex_k": call(1, arg(COMPLEX, [1, 1], [0]), arg(DOUBLE, [0, 0])),
        "single": call(1, arg(SINGLE, [1, 2], [1, 2])),
        "char": call(1, scalar(0), text("ab")),
        "values": call(1, arg(DOUBLE, [2, 3, 2], [1, 2, 0.5, 1.5, 2.5, 100, 1e-17, 1e-10, 1e5,
                                                  1e300, 9, 1.4616321449683622])),
        "ieee_values": call(1, arg(DOUBLE, [1, 5], [0, NEGZERO, INF, NAN, 5.9])),
        "negative": call(1, arg(DOUBLE, [1, 3], [1, -1, 2])),
        "minus_inf": call(1, scalar(NINF)),
        "empty": call(1, arg(DOUBLE, [0, 3])),
        "orders": call(1, arg(DOUBLE, [1, 3], [0, 1, 2]), arg(DOUBLE, [1, 4], [1, 2, 0.5, 2.5])),
        "orders_matrix": call(1, arg(DOUBLE, [2, 2], [1, 2, 3, 4]), arg(DOUBLE, [1, 3], [0.25, 3, 40])),
        "orders_ieee_values": call(1, arg(DOUBLE, [1, 4], [0, 1, 2, 3]), arg(DOUBLE, [1, 4], [0, INF, NAN, NEGZERO])),
        "order_negative": call(1, scalar(-1), scalar(1)),
        "order_half": call(1, scalar(-0.5), scalar(1)),
        "order_nan": call(1, scalar(NAN), scalar(1)),
        "not_consecutive": call(1, arg(DOUBLE, [1, 3], [2, 1, 0]), scalar(1)),
        "last_nan": call(1, arg(DOUBLE, [1, 2], [0, NAN]), scalar(1)),
        "empty_x_any_k": call(1, scalar(-1), arg(DOUBLE, [0, 0])),
        "empty_k": call(1, arg(DOUBLE, [0, 2]), arg(DOUBLE, [1, 2], [1, 2])),
        "nmax": call(1, arg(DOUBLE, [1, 2], [0, 216]), scalar(0.5)),
        "high_orders": call(1, arg(DOUBLE, [1, 2], [170, 171]), arg(DOUBLE, [1, 3], [0.5, 20, 1000])),
        "direct_series": call(1, arg(DOUBLE, [1, 2], [300, 301]), arg(DOUBLE, [1, 2], [0.5, 1e-10])),
        "tiny": call(1, arg(DOUBLE, [1, 3], [0, 1, 2]), arg(DOUBLE, [1, 2], [1e-17, 4.9406564584124654e-324])),
        "large_x": call(1, arg(DOUBLE, [1, 3], [0, 1, 2]), arg(DOUBLE, [1, 2], [1e200, 1e300])),
        "huge_order": call(1, scalar(2147483647), scalar(2)),
        "memory_fails": call(1, arg(DOUBLE, [1, 3], [0, 1, 2]), arg(DOUBLE, [1, 2], [1, 2]),
                             inject=0x80 | 1 << 1),
    },
}

# The psi entries called directly (fuzz_psi_entries.cpp): flags, first
# order, orders, points, offset, then the points' bytes.
FLOAT, DIGAMMA, NULL_X, NULL_OUT, IN_PLACE, OFFSET, CANCEL, THREADS = 1, 2, 4, 8, 16, 32, 64, 128


def entries(flags, k0, m, p, offset=0, points=()):
    form = "<%df" % len(points) if flags & FLOAT else "<%dd" % len(points)
    return bytes([flags, k0, m, p, offset & 255]) + struct.pack(form, *points)


SEEDS["psi_entries"] = {
    "orders": entries(0, 0, 4, 8, points=(0.5, 1, 2, 0, float("inf"), float("nan"), 1e-17, 30)),
    "float_digamma_in_place": entries(FLOAT | DIGAMMA | IN_PLACE, 0, 1, 20, points=(0.25, 3, 11, 40.5)),
    "in_place_refused": entries(IN_PLACE, 7, 1, 12, points=(1, 2, 3, -1)),
    "overlap": entries(OFFSET, 0, 2, 5, offset=3, points=(1, 2)),
    "before_x": entries(OFFSET, 1, 3, 4, offset=-5, points=(1, 2)),
    "null_x": entries(NULL_X, 0, 2, 3),
    "huge_counts": entries(0, 0, 250, 200),
    "negative_count": entries(FLOAT, 0, 245, 3),
    "invalid_order": entries(0, 255, 2, 3, points=(1,)),
    "threads": entries(THREADS, 2, 6, 100, points=(0.1, 7, 25, 0.9)),
    "cancel": entries(CANCEL | FLOAT, 0, 3, 10, points=(1, 2)),
    "float_long_run": entries(FLOAT, 110, 220, 3, points=(0.5, 600, 3000)),
    "nmax": entries(0, 0, 230, 2, points=(0.5, 9)),
}


def main():
    for module, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", module)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
