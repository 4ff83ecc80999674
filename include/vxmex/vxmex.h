// Every public entry of the vxmex kernels, with the options they take and
// the statuses they return:
//
//   #include <vxmex/vxmex.h>
//
//   psi/psi.h                  vxmex::psi: digamma, polygamma
//   components/components.h    vxmex::components: labelling
//   morph/morph.h              vxmex::morph: dilation and erosion
//   kernel/options.h, status.h, cancel.h, types.h
//                              vxmex::Options, Status, status_text, Cancel,
//                              index_t, Triple
//
// Installed, this file sits beside the kernel folders (include/vxmex/);
// in the source tree it sits in include/vxmex/ and finds them through the
// repository root on the include path.
#ifndef VXMEX_VXMEX_H
#define VXMEX_VXMEX_H

#include "kernel/cancel.h"
#include "kernel/options.h"
#include "kernel/status.h"
#include "kernel/types.h"
#include "components/components.h"
#include "morph/morph.h"
#include "psi/psi.h"

#endif
