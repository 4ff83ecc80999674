// The Octave floor of the labelling benchmark: a MEX module that takes the
// same arguments and creates the same results as vx_components (an L of the
// image's size, unfilled, NUM) but labels nothing, so its time is what the
// host spends on the call itself.
#include "fresh.h"
#include "mex.h"
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  const mwSize *d = mxGetDimensions(prhs[0]);
  mwSize dims[3] = {d[0], d[1], mxGetNumberOfDimensions(prhs[0]) == 3 ? d[2] : 1};
  plhs[0] = vxmex::unfilled_doubles(3, dims);
  const double *in = mxGetPr(prhs[0]);
  double *out = mxGetPr(plhs[0]);
  out[0] = in[0];
  plhs[1] = mxCreateDoubleScalar(1);
}
