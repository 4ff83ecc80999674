// ima = vx_morph(ima,kernel,function): weighted dilation or erosion of a
// 2-D or 3-D real double image.  The checks run in a fixed order and stop
// at the first failure; the kernel pass (morph.h) writes the result, whose
// rows start as bit-exact copies of the image's.
#include <cstring>

#include "gateway.h"
#include "kernel/options.h"
#include "mex.h"
#include "morph/morph.h"

namespace {

enum { IN_IMA = 0, IN_KERNEL, IN_FUNCTION, IN_END };
enum { OUT_IMA = 0, OUT_END };

const vxmex::Arity kArity{"usage: ima = vx_morph(ima,kernel,function)", IN_END,
                          "vx_morph: 3 input arguments required", OUT_END,
                          "vx_morph: 1 output argument required"};

// Whether the n characters in name are exactly word: the whole string is
// compared, so an embedded NUL does not cut it short.
bool is_word(const char *name, mwSize n, const char *word) {
  const std::size_t len = std::strlen(word);
  return std::size_t(n) == len && std::memcmp(name, word, len) == 0;
}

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
  if (is_word(name, n, "dilate"))
    dilate = 1;
  else if (is_word(name, n, "erode"))
    dilate = 0;
  else
    vxmex::fail("vx_morph: function must have value 'dilate' or 'erode'");

  // Unfilled: every path writes every element.
  plhs[OUT_IMA] = vxmex::unfilled_doubles(ndim, dims);
  double *out = mxGetPr(plhs[OUT_IMA]);

  // The pass copies each row from the image just before folding it, so
  // that the image and the result are swept once, not twice.  Scratch of
  // the paths comes from the host's allocator; a refusal there only sends
  // the pass down the general path, or that path reading rows in place.
  // Large images are shared among threads; workers never call the host.
  vxmex::HostAllocator scratch;
  vxmex::HostInterrupt interrupt;
  // Every argument passed the checks above and out is a new array, so the
  // entry refuses none of them; it only stops for the host's interrupt.
  vxmex::Options opt;
  opt.allocator = &scratch;
  opt.cancel = interrupt.cancel();
  const vxmex::Status s = dilate ? vxmex::morph::dilate(image, d, weights, kd, out, opt)
                                 : vxmex::morph::erode(image, d, weights, kd, out, opt);
  mxFree(name);
  if (s == vxmex::Status::cancelled) vxmex::empty_results(plhs, 1, OUT_END);
}
