// The version text every vxmex module exports beside mexFunction.
#include "mex.h"

extern "C" const char *mexVersion(void) { return "MATLAB R14 native"; }
