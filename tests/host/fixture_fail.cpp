// Takes memory and arrays, prints, then ends in an error.
#include "mex.h"

void mexFunction(int, mxArray *plhs[], int, const mxArray *[]) {
  mxMalloc(100);
  plhs[0] = mxCreateDoubleMatrix(3, 4, mxREAL);
  mexPrintf("before");
  mexErrMsgTxt("fixture_fail: stopped");
}
