// The kernels with a Cancel, as C++ callers use them: a stop asked at the
// first, a middle or the last poll of the calling thread ends the call
// with Status::cancelled and no further poll; a request from another
// thread stops it too; a Cancel that never says yes changes no bit.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "components/components.h"
#include "kernel/cancel.h"
#include "kernel/threads.h"
#include "morph/morph.h"
#include "psi/psi.h"
#include "tests/reference/random_mask.h"

namespace {

using vxmex::Cancel;
using vxmex::index_t;
using vxmex::Status;

// Answers yes from poll `at` on (0: never); counts the polls.
struct Source {
  long at = 0, polls = 0;
  static bool poll(void *self) {
    Source &s = *static_cast<Source *>(self);
    return ++s.polls >= s.at && s.at > 0;
  }
};

using vxmex::reference::random_uniform;

const vxmex::Triple kImage{96, 80, 72};
const std::vector<double> &image() {
  static const std::vector<double> v = random_uniform(std::size_t(kImage.count()), 0, 1, 1);
  return v;
}

// One call of each kernel on `threads` threads with cancel; the output
// and the status.
struct Outcome {
  Status status;
  std::vector<double> out;
};

using Kernel = Outcome (*)(int threads, Cancel *cancel);

// The labelling checks every 2^18 voxels: a larger image.
Outcome labels(int threads, Cancel *cancel) {
  const vxmex::Triple d{160, 128, 128};
  const std::vector<double> u = random_uniform(std::size_t(d.count()), 0, 1, 5);
  std::vector<double> bw(u.size());
  for (std::size_t i = 0; i < bw.size(); ++i) bw[i] = u[i] < 0.5;
  Outcome r{Status::ok, std::vector<double>(bw.size())};
  index_t count = 0;
  vxmex::Options opt;
  opt.threads = threads;
  opt.cancel = cancel;
  r.status = vxmex::components::detail::label_with(bw.data(), d, 26, r.out.data(), count, opt, 1 << 12);
  r.out.push_back(double(count));
  return r;
}

vxmex::Options options(int threads, Cancel *cancel) {
  vxmex::Options o;
  o.threads = threads;
  o.cancel = cancel;
  return o;
}

Outcome fold(int threads, Cancel *cancel) {
  const std::vector<double> w = random_uniform(5 * 5 * 5, 0, 1, 2);
  Outcome r{Status::ok, std::vector<double>(image().size())};
  r.status = vxmex::morph::detail::do_it(image().data(), kImage, w.data(), {5, 5, 5}, 1,
                                         r.out.data(), options(threads, cancel), 1 << 16);
  return r;
}

Outcome box(int threads, Cancel *cancel) {
  const std::vector<double> w(9 * 9 * 9, 1.0);
  Outcome r{Status::ok, std::vector<double>(image().size())};
  r.status = vxmex::morph::detail::do_it(image().data(), kImage, w.data(), {9, 9, 9}, 0,
                                         r.out.data(), options(threads, cancel), 1 << 16);
  return r;
}

Outcome polygamma(int threads, Cancel *cancel) {
  const std::vector<double> x = random_uniform(1000, 1000, 2000, 3);
  const index_t m = 300;
  Outcome r{Status::ok, std::vector<double>(x.size() * m)};
  vxmex::Plan split = vxmex::psi::detail::plan(threads, m);
  split.min_block = 64;
  split.cancel = cancel;
  r.status = vxmex::psi::detail::polygamma(0, m, x.data(), index_t(x.size()), r.out.data(), vxmex::heap_allocator(), split);
  return r;
}

struct Named {
  const char *name;
  Kernel run;
};
const Named kKernels[] = {{"labels", labels}, {"fold", fold}, {"box", box}, {"polygamma", polygamma}};

TEST(KernelCancel, StopsAtThePollThatSaysYes) {
  for (const Named &k : kKernels) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(k.name) + ", threads " + std::to_string(threads));
      const Outcome plain = k.run(threads, nullptr);
      ASSERT_EQ(plain.status, Status::ok);
      Source never;
      Cancel idle(Source::poll, &never);
      const Outcome polled = k.run(threads, &idle);
      EXPECT_EQ(polled.status, Status::ok);
      EXPECT_EQ(polled.out, plain.out);
      EXPECT_FALSE(idle.seen());
      // On several threads the calling thread polls once before the
      // workers start and then between the chunks it takes, which may be
      // few on a loaded machine.
      ASSERT_GT(never.polls, threads == 1 ? 2 : 0);
      // A long run of orders is checked before every point, not only
      // between chunks of 64 of them.
      if (k.run == polygamma && threads == 1) {
        EXPECT_GE(never.polls, 1000);
      }
      for (long at : {1L, never.polls / 2, never.polls}) {
        SCOPED_TRACE("stop at poll " + std::to_string(at) + " of " + std::to_string(never.polls));
        Source source;
        source.at = at;
        Cancel cancel(Source::poll, &source);
        const Outcome r = k.run(threads, &cancel);
        if (threads == 1 || at == 1) {
          EXPECT_EQ(r.status, Status::cancelled);
        }
        if (r.status == Status::cancelled) {
          EXPECT_EQ(source.polls, at);
        } else {
          EXPECT_EQ(r.status, Status::ok);
          EXPECT_EQ(r.out, plain.out);
        }
      }
    }
  }
}

// Any thread may ask; the call on the workers sees it at their next check.
TEST(KernelCancel, RequestFromAnotherThread) {
  Cancel cancel;
  std::thread asker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel.request();
  });
  const std::vector<double> x = random_uniform(20000, 1000, 2000, 4);
  std::vector<double> out(x.size() * 300);
  vxmex::Plan split = vxmex::psi::detail::plan(4, 300);
  split.cancel = &cancel;
  // About a second of work on four threads when nobody asks.
  const Status s = vxmex::psi::detail::polygamma(0, 300, x.data(), index_t(x.size()), out.data(), vxmex::heap_allocator(), split);
  asker.join();
  EXPECT_EQ(s, Status::cancelled);
}

}  // namespace
