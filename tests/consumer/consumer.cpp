// A C++ user's program over the installed kernels, built against the
// installed prefix alone: one result of each kernel.
#include <cmath>
#include <cstdio>
#include <vxmex/components/components.h>
#include <vxmex/morph/morph.h>
#include <vxmex/psi/psi.h>

namespace {

int failures = 0;

void expect(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: wrong %s\n", what);
    ++failures;
  }
}

template <int N>
bool same(const double (&got)[N], const double (&want)[N], double rel = 0) {
  for (int i = 0; i < N; ++i)
    if (!(std::fabs(got[i] - want[i]) <= rel * std::fabs(want[i]))) return false;
  return true;
}

}  // namespace

int main() {
  using vxmex::Status;

  // Two voxels that touch at a corner: two components under 6, one under 26.
  const double bw[4] = {1, 0, 0, 1};
  double labels[4];
  vxmex::index_t count = -1;
  Status s = vxmex::components::label(bw, {2, 2, 1}, 6, labels, count);
  expect(s == Status::ok && count == 2 && same(labels, {1, 0, 0, 2}), "labels under 6");
  s = vxmex::components::label(bw, {2, 2, 1}, 26, labels, count);
  expect(s == Status::ok && count == 1 && same(labels, {1, 0, 0, 1}), "labels under 26");

  // max(own value, weight * neighbour) over a kernel of weights.
  const double img[4] = {0, 4, 0, 1};
  const double ker[3] = {0.5, 1, 0.5};
  double dilated[4];
  vxmex::morph::do_it(img, {4, 1, 1}, ker, {3, 1, 1}, 1, dilated, vxmex::heap_allocator());
  expect(same(dilated, {2, 4, 2, 1}), "dilation");

  // psi at 1/2, 1, 2, and psi' and psi'' at 1 (pi^2/6 and -2 zeta(3)).
  const double x[3] = {0.5, 1, 2};
  double psi[3];
  s = vxmex::psi::digamma(x, 3, psi);
  expect(s == Status::ok &&
             same(psi, {-1.9635100260214235, -0.5772156649015329, 0.42278433509846713}, 8e-16),
         "digamma");
  double poly[2];
  s = vxmex::psi::polygamma(1, 2, x + 1, 1, poly);
  expect(s == Status::ok && same(poly, {1.6449340668482264, -2.4041138063191885}, 8e-16),
         "polygamma");
  const double negative[1] = {-1};
  s = vxmex::psi::digamma(negative, 1, psi);
  expect(s == Status::negative_x, "status of a negative point");

  if (failures == 0) std::puts("consumer: labels, dilation and polygamma values are right");
  return failures != 0;
}
