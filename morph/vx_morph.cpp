// ima = vx_morph(ima,kernel,function): weighted dilation or erosion of a
// 2-D or 3-D real double image.  The checks run in a fixed order and stop
// at the first failure; the result starts as a bit-exact copy of the image
// and the kernel pass (do_it.h) folds into it.
#include <cstring>

#include "do_it.h"
#include "gateway.h"
#include "mex.h"

namespace {

enum { IN_IMA = 0, IN_KERNEL, IN_FUNCTION, IN_END };
enum { OUT_IMA = 0, OUT_END };

const vxmex::Arity kArity{"usage: ima = vx_morph(ima,kernel,function)", IN_END,
                          "vx_morph: 3 input arguments required", OUT_END,
                          "vx_morph: 1 output argument required"};

}  // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  vxmex::check_arity(kArity, nlhs, nrhs);
  const mxArray *ima = prhs[IN_IMA];
  const vxmex::Triple d = vxmex::check_image(ima, "vx_morph: ima must be numeric, real, full and double",
                     "vx_morph: ima must be 2 or 3-dimensional");
  const mwSize ndim = mxGetNumberOfDimensions(ima);
  const mwSize *dims = mxGetDimensions(ima);
  const double *image = mxGetPr(ima);

  const mxArray *kernel = prhs[IN_KERNEL];
  vxmex::check_double(kernel, "vx_morph: kernel must be numeric, real, full and double");
  if (mxGetNumberOfDimensions(kernel) != ndim)
    vxmex::fail("vx_morph: ima and kernel must have same dimensionality");
  const double *weights = mxGetPr(kernel);
  const vxmex::Triple kd = vxmex::triple_of(kernel);

  const mxArray *function = prhs[IN_FUNCTION];
  if (!mxIsChar(function) || mxGetM(function) != 1)
    vxmex::fail("vx_morph: function should be a string");
  const mwSize n = mxGetN(function);
  char *name = static_cast<char *>(mxMalloc(2 * n + 1));
  mxGetString(function, name, 2 * n + 1);
  int dilate = 0;
  if (std::strcmp(name, "dilate") == 0)
    dilate = 1;
  else if (std::strcmp(name, "erode") == 0)
    dilate = 0;
  else
    vxmex::fail("vx_morph: function must have value 'dilate' or 'erode'");

  plhs[OUT_IMA] = mxCreateNumericArray(ndim, dims, mxDOUBLE_CLASS, mxREAL);
  double *out = mxGetPr(plhs[OUT_IMA]);

  // The result is the image's bit-exact copy folded with the kernel.  The
  // copy is made row by row inside the pass, just before each row is
  // folded, so that the image and the result are swept once, not twice.
  // Row scratch of the flat paths comes from the host's allocator.
  const vxmorph::Scratch scratch{[](std::size_t bytes) -> void * { return mxMalloc(bytes); },
                                 [](void *block) { mxFree(block); }};
  vxmorph::do_it(image, d, weights, kd, dilate, out, &scratch, false);
  mxFree(name);
}
