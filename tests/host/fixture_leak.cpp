// Returns its first argument's size as a result and keeps one of the two
// blocks it takes; with two arguments it prints and frees both.
#include "mex.h"

void mexFunction(int, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  void *a = mxMalloc(16);
  void *b = mxCalloc(4, 8);
  b = mxRealloc(b, 64);
  mxFree(a);
  if (nrhs == 2) {
    mexPrintf("freed %d\n", 2);
    mxFree(b);
  }
  plhs[0] = mxCreateDoubleScalar(static_cast<double>(mxGetM(prhs[0])));
}
