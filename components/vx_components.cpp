// [L,NUM] = vx_components(BW,CONN): labels the connected nonzero voxels of
// a 2-D or 3-D real double image under 6-, 18- or 26-connectivity.  The
// argument checks come first, in a fixed order; the labelling itself is the
// kernel of components.h, with its scratch from the host.
#include <cmath>
#include <cstdint>

#include "components/components.h"
#include "gateway.h"
#include "mex.h"

namespace {

enum { IN_BW = 0, IN_CONN, IN_END };
enum { OUT_L = 0, OUT_NUM, OUT_END };

const vxmex::Arity kArity{"usage: [L,NUM]=vx_components(BW,CONN)", IN_END,
                          "vx_components: 2 input arguments required", OUT_END,
                          "vx_components: 2 output argument required"};

// The connectivity that CONN stands for: its value plus 0.1, truncated
// toward zero; 0 when that is not 6, 18 or 26 or CONN is not 1x1.
int read_conn(const mxArray *a) {
  if (mxGetM(a) != 1 || mxGetN(a) != 1) return 0;
  const double v = mxGetScalar(a) + 0.1;
  if (mxIsNaN(v) || mxIsInf(v)) return 0;
  const double t = std::trunc(v);
  if (t < INT32_MIN || t > INT32_MAX) return 0;
  const int c = static_cast<int>(t);
  return c == 6 || c == 18 || c == 26 ? c : 0;
}

}  // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  vxmex::check_arity(kArity, nlhs, nrhs);
  const mxArray *bw = prhs[IN_BW];
  const vxmex::Triple d =
      vxmex::check_image(bw, "vx_components: BW must be numeric, real, full and double",
                         "vx_components: BW must be 2 or 3-dimensional");
  const mxArray *conn_arg = prhs[IN_CONN];
  vxmex::check_double(conn_arg, "vx_components: CONN must be numeric, real, full and double");
  const int conn = read_conn(conn_arg);
  if (!conn) vxmex::fail("vx_components: CONN must be 6, 18 or 26");

  const mwSize dims[3] = {static_cast<mwSize>(d.nx), static_cast<mwSize>(d.ny),
                          static_cast<mwSize>(d.nz)};
  plhs[OUT_L] = vxmex::unfilled_doubles(3, dims);
  double *out = mxGetPr(plhs[OUT_L]);
  const double *in = mxGetPr(bw);

  // Every element of L is written by the labelling.  The checks above leave
  // a refused allocation and the host's interrupt as the only ways it can
  // fail.
  vxmex::HostAllocator alloc;
  vxmex::HostInterrupt interrupt;
  vxmex::Options opt;
  opt.allocator = &alloc;
  opt.cancel = interrupt.cancel();
  vxmex::index_t num = 0;
  const vxmex::Status s = vxmex::components::label(in, d, conn, out, num, opt);
  if (s == vxmex::Status::cancelled) return vxmex::empty_results(plhs, 1, OUT_END);
  if (s != vxmex::Status::ok) vxmex::fail_no_memory("vx_components", alloc.failed_bytes());
  plhs[OUT_NUM] = mxCreateDoubleScalar(static_cast<double>(num));
}
