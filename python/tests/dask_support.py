"""What the Dask and command-line tests share: references and a cluster."""
import numpy as np

STRUCTURES = {
    4: np.array([[0, 1, 0], [1, 1, 1], [0, 1, 0]], bool),
    8: np.ones((3, 3), bool),
    6: (np.abs(np.indices((3, 3, 3)) - 1).sum(0) <= 1),
    18: (np.abs(np.indices((3, 3, 3)) - 1).sum(0) <= 2),
    26: np.ones((3, 3, 3), bool),
}


def reference_label(mask, connectivity, order="C"):
    """vxmex.label on the whole array (scipy.ndimage.label's numbers until it lands)."""
    import vxmex
    if hasattr(vxmex, "label"):
        return vxmex.label(mask, connectivity, order=order)
    from scipy import ndimage
    flat = mask.ndim == 1
    m = mask[None] if flat else mask
    if order == "F":
        labels, count = ndimage.label(m.T, STRUCTURES[connectivity])
        labels = labels.T
    else:
        labels, count = ndimage.label(m, STRUCTURES[connectivity])
    return (labels[0] if flat else labels), count


def literal_fold(image, kernel, dilation):
    """The weighted fold voxel by voxel: own value, then each applied product in kernel order."""
    image = np.asarray(image)
    kernel = np.asarray(kernel)
    img = image.reshape(image.shape + (1,) * (3 - image.ndim))
    ker = kernel.reshape(kernel.shape + (1,) * (3 - kernel.ndim))
    anchor = [k // 2 for k in ker.shape]
    out = img.copy()
    for v in np.ndindex(img.shape):
        o = img[v]
        for e in np.ndindex(ker.shape):
            q = tuple(v[a] + e[a] - anchor[a] for a in range(3))
            if any(q[a] < 0 or q[a] >= img.shape[a] for a in range(3)):
                continue
            w = ker[e]
            if w == 0:
                continue
            p = img.dtype.type(w) * img[q] if img.dtype.kind == "f" else img[q]
            if dilation:
                o = o if o > p else p
            else:
                o = p if o > p else o
        out[v] = o
    return out.reshape(image.shape)


def random_chunks(rng, n):
    """A random cut of an axis of length n into chunks (at least one element each)."""
    if n <= 1:
        return (n,)
    cuts = np.sort(rng.choice(np.arange(1, n), size=rng.integers(0, min(n - 1, 4) + 1), replace=False))
    return tuple(int(c) for c in np.diff(np.concatenate(([0], cuts, [n]))))
