// A C++ user's program over the installed kernels, built against the
// installed prefix alone (with every warning an error where the test asks
// for it): each public entry called for each of its element types (a
// header that is only included instantiates none of its templates, so it
// proves little alone), and a few of the results checked.
//
// One source per module (psi_entries.cpp and so on); a new element type is
// one more type in its section's list, a new entry one more call.  This
// file includes the umbrella header alone.
#include <cstdio>
#include <vxmex/vxmex.h>

#include "checks.h"

int main() {
  consumer::psi_entries();
  consumer::components_entries();
  consumer::morph_entries();
  consumer::expect(vxmex::status_text(vxmex::Status::overlap)[0] != '\0', "status text");
  if (consumer::failures == 0) std::puts("consumer: every entry called, the values checked are right");
  return consumer::failures != 0;
}
