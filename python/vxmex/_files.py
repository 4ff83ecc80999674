"""Arrays in files for the command line: Zarr, NIfTI and TIFF, read by blocks.

The format follows the name: ``X.zarr`` is a Zarr array (``X.zarr/NAME``
an array inside a group), ``.nii``/``.nii.gz`` NIfTI, ``.tif``/``.tiff``
one multi-page TIFF.  An array is taken as its reader gives it (axis 0 of
the NumPy array first).  Readers give a dask array whose tasks open the
file themselves, so that any worker can read its blocks; a second call
gives an independent reader of the same blocks.

Writers go to a temporary name beside the output: Zarr is written block by
block by the workers; NIfTI and TIFF are written first to a temporary Zarr
array by the workers, then streamed into the file in its own order by one
writer.  ``Output.commit`` renames the finished file into place.
"""
import os
import shutil
import uuid

import dask.array as da
import numpy as np


class FileError(Exception):
    """A file that cannot be read or written as asked; one line for the user."""


def kind_of(path):
    """'zarr', 'nifti' or 'tiff' by name, and for Zarr the array inside a group."""
    parts = path.rstrip("/").split("/")
    for i, part in enumerate(parts):
        if part.endswith(".zarr"):
            store = "/".join(parts[:i + 1])
            return "zarr", store, "/".join(parts[i + 1:]) or None
    lower = path.lower()
    if lower.endswith((".nii", ".nii.gz")):
        return "nifti", path, None
    if lower.endswith((".tif", ".tiff")):
        return "tiff", path, None
    raise FileError(f"{path}: unknown format (take .zarr, .nii, .nii.gz, .tif or .tiff)")


# ---- Reading -----------------------------------------------------------------

class Source:
    """An input file: its shape, dtype and dask readers of its blocks."""

    def __init__(self, path):
        self.path = path
        self.kind, self.store, self.name = kind_of(path)
        if not os.path.exists(self.store):
            raise FileError(f"{path}: no such file or directory")
        self.header = self.affine = None
        getattr(self, "_open_" + self.kind)()

    def _open_zarr(self):
        import zarr
        try:
            node = zarr.open(self.store, mode="r")
            if self.name is not None:
                node = node[self.name]
        except (KeyError, ValueError, zarr.errors.PathNotFoundError) as e:
            raise FileError(f"{self.path}: not a Zarr array ({e})") from None
        if not isinstance(node, zarr.Array):
            raise FileError(f"{self.path}: a Zarr group; name an array inside it as {self.store}/NAME")
        self.shape, self.dtype = node.shape, node.dtype

    def _open_nifti(self):
        import nibabel
        try:
            image = nibabel.load(self.path)
        except Exception as e:  # nibabel raises many kinds for a file that is not NIfTI
            raise FileError(f"{self.path}: not a NIfTI image ({e})") from None
        self.header, self.affine = image.header, image.affine
        self.shape = image.shape
        corner = (slice(0, 1),) * len(self.shape)
        self.dtype = image.dataobj[corner].dtype   # the dtype the reader gives, scaling included

    def _open_tiff(self):
        import tifffile
        try:
            with tifffile.TiffFile(self.path) as tiff:
                series = tiff.series[0]
                self.shape, self.dtype = tuple(series.shape), series.dtype
                page = series.pages[0].shape
                self._pages = (len(self.shape) == 3 and len(series.pages) == self.shape[0]
                               and tuple(page) == tuple(self.shape[1:])) or \
                              (len(self.shape) == 2 and tuple(page) == tuple(self.shape))
        except Exception as e:  # tifffile raises many kinds for a file that is not TIFF
            raise FileError(f"{self.path}: not a TIFF image ({e})") from None

    def blocks(self):
        """An array-like that any worker can slice: each slice is read from the file."""
        if self.kind == "zarr":
            import zarr
            return zarr.open_array(self.store, path=self.name or "", mode="r")
        if self.kind == "nifti":
            return _NiftiBlocks(self.path, self.shape, self.dtype)
        return _TiffBlocks(self.path, self.shape, self.dtype, self._pages)

    def read(self, chunks):
        """A dask array of the file's array in blocks of `chunks`."""
        return da.from_array(self.blocks(), chunks=chunks, asarray=True, lock=False, fancy=False,
                             name=f"read-{self.kind}-{uuid.uuid4().hex}")


class _NiftiBlocks:
    """Slices of a NIfTI image, each read from the file by the task that wants it."""

    def __init__(self, path, shape, dtype):
        self.path, self.shape, self.dtype, self.ndim = path, shape, np.dtype(dtype), len(shape)

    def __getitem__(self, index):
        import nibabel
        return np.asarray(nibabel.load(self.path).dataobj[index], dtype=self.dtype)


class _TiffBlocks:
    """Slices of a TIFF image: the pages of a block, or the whole image when it is not in pages."""

    def __init__(self, path, shape, dtype, pages):
        self.path, self.shape, self.dtype, self.ndim = path, shape, np.dtype(dtype), len(shape)
        self.pages = pages

    def __getitem__(self, index):
        import tifffile
        if not self.pages:
            return tifffile.imread(self.path)[index]
        if self.ndim == 2:
            return tifffile.imread(self.path, key=0)[index]
        planes = range(*index[0].indices(self.shape[0]))
        data = tifffile.imread(self.path, key=planes).reshape((len(planes),) + self.shape[1:])
        return data[(slice(None),) + tuple(index[1:])]


# ---- Writing -----------------------------------------------------------------

def _spare(path):
    head, tail = os.path.split(os.path.abspath(path))
    return os.path.join(head, f".{tail}.vxmex-{uuid.uuid4().hex[:12]}")


def _remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.lexists(path):
        os.unlink(path)


class Output:
    """An output written under a temporary name beside it, renamed at the end."""

    def __init__(self, path, overwrite):
        self.path = path
        self.kind, self.store, self.name = kind_of(path)
        self.target = os.path.join(self.store, self.name) if self.name else self.store
        if os.path.lexists(self.target) and not overwrite:
            raise FileError(f"{path}: exists (give --overwrite to replace it)")
        parent = os.path.dirname(os.path.abspath(self.store))
        if not os.path.isdir(parent):
            raise FileError(f"{path}: no such directory {parent}")
        self.temps = []

    def _temp(self, path):
        temp = _spare(path)
        self.temps.append(temp)
        return temp

    def store_graph(self, array):
        """A lazy write of `array` block by block into a temporary Zarr array."""
        import zarr
        if self.kind == "zarr" and self.name and os.path.isdir(self.store):
            self.zarr_temp = self._temp(self.target)   # a new array inside an existing group
            self.rename = (self.zarr_temp, self.target)
        elif self.kind == "zarr" and self.name:
            self.zarr_temp = self._temp(self.store)    # a new group holding the array
            zarr.open_group(self.zarr_temp, mode="w")
            self.rename = (self.zarr_temp, self.store)
            self.zarr_temp = os.path.join(self.zarr_temp, self.name)
        elif self.kind == "zarr":
            self.zarr_temp = self._temp(self.store)
            self.rename = (self.zarr_temp, self.store)
        else:
            self.zarr_temp = self._temp(self.path)
            self.rename = None
        chunks = tuple(max(c) if c else 1 for c in array.chunks)
        target = zarr.open_array(self.zarr_temp, mode="w", shape=array.shape, dtype=array.dtype,
                                 chunks=chunks)
        return da.store(array, target, lock=False, compute=False)

    def commit(self, source=None, check=None):
        """Streams a NIfTI/TIFF file from the temporary Zarr array, then renames into place.

        check: called between slabs of the stream (it may raise to stop).
        """
        self._check = check or (lambda: None)
        if self.rename is None:
            final = self._temp(self.path)
            (self._write_nifti if self.kind == "nifti" else self._write_tiff)(final, source)
            self.rename = (final, self.path)
        temp, target = self.rename
        if os.path.lexists(target):
            old = self._temp(target)
            os.rename(target, old)
            try:
                os.rename(temp, target)
            except OSError:
                os.rename(old, target)   # the old output stays as it was
                raise
        else:
            os.rename(temp, target)
        self.temps.remove(temp)
        self.cleanup()

    def _slabs(self, axis):
        """The temporary array in slabs along `axis`, in order."""
        import zarr
        data = zarr.open_array(self.zarr_temp, mode="r")
        step = data.chunks[axis]
        for start in range(0, data.shape[axis], step):
            self._check()
            index = [slice(None)] * data.ndim
            index[axis] = slice(start, start + step)
            yield data[tuple(index)]

    def _write_nifti(self, final, source):
        import gzip

        import zarr
        data = zarr.open_array(self.zarr_temp, mode="r")
        header = source.header.copy() if source is not None and source.header is not None else None
        if header is None:
            import nibabel
            header = nibabel.Nifti1Header()
            header.set_qform(np.eye(4), code=1)
            header.set_sform(np.eye(4), code=1)
        header.set_data_shape(data.shape)
        header.set_data_dtype(data.dtype)
        header["scl_slope"] = np.nan
        header["scl_inter"] = np.nan
        if source is not None and source.affine is not None:
            header.set_qform(source.affine)
            header.set_sform(source.affine)
        stored = data.dtype.newbyteorder(header.endianness)
        packed = self.path.lower().endswith(".gz")
        with (gzip.open(final, "wb", compresslevel=1) if packed else open(final, "wb")) as f:
            header.write_to(f)
            offset = header.get_data_offset()
            if f.tell() > offset:
                raise FileError(f"{self.path}: the header does not leave room for the data")
            f.write(b"\0" * (offset - f.tell()))
            # NIfTI stores the first axis fastest: slabs along the last one.
            for slab in self._slabs(data.ndim - 1):
                f.write(np.asarray(slab, stored).tobytes(order="F"))

    def _write_tiff(self, final, source):
        import tifffile
        import zarr
        data = zarr.open_array(self.zarr_temp, mode="r")

        def pages():
            if data.ndim == 2:
                yield data[...]
                return
            for slab in self._slabs(0):
                yield from slab

        with tifffile.TiffWriter(final) as tiff:
            tiff.write(pages(), shape=data.shape, dtype=data.dtype, photometric="minisblack")

    def cleanup(self):
        """Removes every temporary left (after a failure, the partial output)."""
        for temp in list(self.temps):
            _remove(temp)
            self.temps.remove(temp)
