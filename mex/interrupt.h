// The host's pending interrupt (Ctrl-C) as the kernels' Cancel.
//
//   vxmex::HostInterrupt interrupt;
//   Status s = kernel(..., interrupt.cancel());
//   if (s == Status::cancelled) { release, empty outputs, return }
//
// The kernels poll it on the calling thread between chunks of work and
// stop; the gateway then releases what it holds, sets its outputs to empty
// arrays and returns with the interrupt still pending, which the host
// handles as it does in its own functions: Octave (and MATLAB) unwind, so
// the statements after the call do not run and cleanup blocks do.  The
// state is only read, never cleared.
//
// Where it is, is found at run time, so that a module loads in every host:
// utIsInterruptPending() where the process has it (MATLAB, the stand-in
// host), else Octave's octave_interrupt_state, which is above 0 from the
// moment its handler takes a SIGINT until the interpreter has handled it
// (its octave_signal_caught is raised for other signals too), else
// octave_signal_caught alone.  With none of them the calls run to their
// end.  The i386 modules make no lookup, so that they import only the host
// interface; their calls too run to their end.
#ifndef VXMEX_MEX_INTERRUPT_H
#define VXMEX_MEX_INTERRUPT_H

#include <csignal>

#include "kernel/cancel.h"

#if !defined(__i386__)
#include <dlfcn.h>
#define VXMEX_HOST_INTERRUPT 1
#endif

namespace vxmex {

namespace detail {

// Where the process keeps its interrupt state.  Looked up once per module
// (about 2 us per lookup in Octave, too much for a small call), on the
// host's calling thread.
struct InterruptSource {
  bool looked_up = false;
  bool (*pending)() = nullptr;                     // utIsInterruptPending
  volatile std::sig_atomic_t *state = nullptr;     // octave_interrupt_state
  volatile std::sig_atomic_t *caught = nullptr;    // octave_signal_caught
};

inline InterruptSource &interrupt_source() {
  static InterruptSource source;  // constant-initialised: no guard
#ifdef VXMEX_HOST_INTERRUPT
  if (!source.looked_up) {
    source.pending = reinterpret_cast<bool (*)()>(dlsym(RTLD_DEFAULT, "utIsInterruptPending"));
    if (!source.pending) {
      source.state =
          static_cast<volatile std::sig_atomic_t *>(dlsym(RTLD_DEFAULT, "octave_interrupt_state"));
      if (!source.state)
        source.caught =
            static_cast<volatile std::sig_atomic_t *>(dlsym(RTLD_DEFAULT, "octave_signal_caught"));
    }
    source.looked_up = true;
  }
#endif
  return source;
}

inline bool host_interrupt_pending(void *context) {
  const InterruptSource &s = *static_cast<const InterruptSource *>(context);
  if (s.pending) return s.pending();
  if (s.state) return *s.state > 0;
  return s.caught && *s.caught != 0;
}

}  // namespace detail

class HostInterrupt {
 public:
  HostInterrupt() : source_(detail::interrupt_source()), cancel_(detail::host_interrupt_pending, &source_) {}
  HostInterrupt(const HostInterrupt &) = delete;
  HostInterrupt &operator=(const HostInterrupt &) = delete;

  // Null where the host offers no interrupt state: nothing to poll.
  Cancel *cancel() {
    return source_.pending || source_.state || source_.caught ? &cancel_ : nullptr;
  }

 private:
  detail::InterruptSource &source_;
  Cancel cancel_;
};

}  // namespace vxmex

#endif
