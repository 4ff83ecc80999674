// A request to stop a long call, seen between chunks of work.
//
// Workers read one atomic flag before each chunk; the calling thread also
// polls the source of the request (a host's interrupt state, say) through
// a callback, and raises the flag for the workers when it answers yes.
// The callback runs on the calling thread only, so it may use a host API
// that is not thread-safe.  Any thread may call request() directly.  A
// kernel that sees the flag stops at its next chunk boundary and returns
// Status::cancelled; its outputs are then unspecified.
#ifndef VXMEX_KERNEL_CANCEL_H
#define VXMEX_KERNEL_CANCEL_H

#include <atomic>

namespace vxmex {

class Cancel {
 public:
  using Poll = bool (*)(void *context);

  Cancel() = default;
  Cancel(Poll poll, void *context) : poll_(poll), context_(context) {}
  Cancel(const Cancel &) = delete;
  Cancel &operator=(const Cancel &) = delete;

  void request() { requested_.store(true, std::memory_order_relaxed); }

  // On any thread: whether a stop was requested (one atomic load).
  bool seen() const { return requested_.load(std::memory_order_relaxed); }

  // On the calling thread: polls the source too, and passes a yes on.
  bool check_on_caller() {
    if (seen()) return true;
    if (poll_ && poll_(context_)) {
      request();
      return true;
    }
    return false;
  }

 private:
  std::atomic<bool> requested_{false};
  Poll poll_ = nullptr;
  void *context_ = nullptr;
};

// The same checks where the Cancel may be absent.
inline bool stop_seen(const Cancel *c) { return c && c->seen(); }
inline bool stop_on_caller(Cancel *c) { return c && c->check_on_caller(); }

// The check of a loop inside one chunk of a thread loop, for work that a
// chunk boundary alone would leave unchecked for long: on the calling
// thread (slot 0 of parallel_for and dynamic_for) it polls the source, on
// a worker it reads the flag.  A default Stop never stops.
struct Stop {
  Cancel *cancel = nullptr;
  bool on_caller = false;
  bool operator()() const { return on_caller ? stop_on_caller(cancel) : stop_seen(cancel); }
};

}  // namespace vxmex

#endif
