from typing import Any, Optional, Sequence, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike, DTypeLike

_Output = Union[None, np.ndarray, DTypeLike]
_Mode = Union[str, Sequence[str]]

def label(input: ArrayLike, structure: Optional[ArrayLike] = None,
          output: _Output = None) -> Union[Tuple[np.ndarray, int], int]: ...
def grey_dilation(input: ArrayLike, size: Union[None, int, Sequence[int]] = None,
                  footprint: Optional[ArrayLike] = None, structure: Optional[ArrayLike] = None,
                  output: _Output = None, mode: _Mode = "reflect", cval: float = 0.0,
                  origin: Union[int, Sequence[int]] = 0) -> np.ndarray: ...
def grey_erosion(input: ArrayLike, size: Union[None, int, Sequence[int]] = None,
                 footprint: Optional[ArrayLike] = None, structure: Optional[ArrayLike] = None,
                 output: _Output = None, mode: _Mode = "reflect", cval: float = 0.0,
                 origin: Union[int, Sequence[int]] = 0) -> np.ndarray: ...
