// Ctrl-C and SIGTERM recorded while long work runs.
#include "tools/brcam/Interrupt.h"

#include <atomic>
#include <csignal>

namespace brcam {
namespace {

// The system runs the handler on whichever thread the signal reaches (a writer's thread, say),
// so the flag is a lock-free atomic, which is safe both in a handler and across threads.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

void OnSignal(int signal) { requested.store(signal, std::memory_order_relaxed); }

}  // namespace

InterruptGuard::InterruptGuard() {
    requested.store(0, std::memory_order_relaxed);
    previousInterrupt = std::signal(SIGINT, OnSignal);
    previousTerminate = std::signal(SIGTERM, OnSignal);
}

InterruptGuard::~InterruptGuard() {
    std::signal(SIGINT, previousInterrupt == SIG_ERR ? SIG_DFL : previousInterrupt);
    std::signal(SIGTERM, previousTerminate == SIG_ERR ? SIG_DFL : previousTerminate);
}

int InterruptGuard::Requested() { return requested.load(std::memory_order_relaxed); }

}  // namespace brcam
