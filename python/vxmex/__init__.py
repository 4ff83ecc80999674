"""vxmex: connected components, weighted dilation and erosion, digamma and
polygamma of NumPy arrays, on the C++ kernels of the vxmex MEX modules.

Functions
---------
label, component_stats, dust, largest_k
    Connected components of 2-D and 3-D masks.
dilate, erode
    Weighted dilation and erosion (the MEX module ``vx_morph``'s fold).
digamma, polygamma, polygamma_orders
    psi and its derivatives of every order up to 2**31 - 1.
ndimage
    Drop-in ``label``, ``grey_dilation`` and ``grey_erosion`` of
    ``scipy.ndimage``, on these kernels where that gives SciPy's bits.

Every call releases the GIL while a kernel runs and takes ``threads``
(default: ``VXMEX_NUM_THREADS`` when set, else the CPUs the process may
run on); results are the same for every thread count.
"""
from . import ndimage
from ._label import component_stats, dust, label, largest_k
from ._morph import dilate, erode
from ._psi import digamma, polygamma, polygamma_orders

__version__ = "1.0.0"
__all__ = ["label", "component_stats", "dust", "largest_k", "dilate", "erode", "digamma", "polygamma",
           "polygamma_orders", "ndimage"]
