// Exports a third symbol past the version script, which the loader refuses.
#include "mex.h"

extern "C" __attribute__((visibility("default"))) int fixture_extra_symbol(void) { return 1; }
void mexFunction(int, mxArray *[], int, const mxArray *[]) {}
