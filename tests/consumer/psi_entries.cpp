// The consumer's calls of the psi entries.
#include <vxmex/psi/psi.h>

#include "checks.h"

namespace consumer {
namespace {

// digamma and polygamma for each element type.
struct PsiEntries {
  template <class T>
  void run() const {
    using vxmex::Status;
    const double rel = sizeof(T) == sizeof(double) ? 8e-16 : 2e-7;
    // psi at 1/2, 1, 2; psi' and psi'' at 1 (pi^2/6 and -2 zeta(3)).
    const T x[3] = {T(0.5), T(1), T(2)};
    T psi[3];
    Status s = vxmex::psi::digamma(x, 3, psi);
    expect(s == Status::ok && near(psi, {-1.9635100260214235, -0.5772156649015329, 0.42278433509846713}, rel),
           "digamma");
    T poly[2];
    vxmex::Options opt;
    opt.threads = 2;
    s = vxmex::psi::polygamma(1, 2, x + 1, 1, poly, opt);
    expect(s == Status::ok && near(poly, {1.6449340668482264, -2.4041138063191885}, rel), "polygamma");
    const T negative[1] = {T(-1)};
    expect(vxmex::psi::digamma(negative, 1, psi) == Status::negative_x, "status of a negative point");
    T buf[4] = {T(1), T(2), T(3), T(4)};
    expect(vxmex::psi::polygamma(0, 2, buf, 2, buf + 1) == Status::overlap, "status of an overlap");
  }
};

}  // namespace

void psi_entries() { for_each_type<double, float>(PsiEntries()); }

}  // namespace consumer
