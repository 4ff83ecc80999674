// The consumer's calls of the labelling entries.
#include <vxmex/components/components.h>

#include "checks.h"

namespace consumer {

void components_entries() {
  using vxmex::Status;
  // Two voxels that touch at a corner: two components under 6, one under 26.
  const double bw[4] = {1, 0, 0, 1};
  double labels[4];
  vxmex::index_t count = -1;
  Status s = vxmex::components::label(bw, {2, 2, 1}, 6, labels, vxmex::heap_allocator(), count);
  expect(s == Status::ok && count == 2 && near(labels, {1, 0, 0, 2}, 0), "labels under 6");
  s = vxmex::components::label(bw, {2, 2, 1}, 26, labels, vxmex::heap_allocator(), count);
  expect(s == Status::ok && count == 1 && near(labels, {1, 0, 0, 1}, 0), "labels under 26");
}

}  // namespace consumer
