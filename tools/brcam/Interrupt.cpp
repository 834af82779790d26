// Ctrl-C, SIGTERM and a hang-up recorded while long work runs.
#include "tools/brcam/Interrupt.h"

#include <atomic>
#include <csignal>

namespace brcam {
namespace {

// The system runs the handler on whichever thread the signal reaches (a writer's thread, say),
// so the flag is a lock-free atomic, which is safe both in a handler and across threads.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

// A hang-up (the terminal or the ssh session closed) ends the work as SIGTERM does.
void OnSignal(int signal) {
#ifdef SIGHUP
    if (signal == SIGHUP) signal = SIGTERM;
#endif
    requested.store(signal, std::memory_order_relaxed);
}

}  // namespace

InterruptGuard::InterruptGuard() {
    requested.store(0, std::memory_order_relaxed);
    previousInterrupt = std::signal(SIGINT, OnSignal);
    previousTerminate = std::signal(SIGTERM, OnSignal);
#ifdef SIGHUP
    previousHangUp = std::signal(SIGHUP, OnSignal);
#endif
}

InterruptGuard::~InterruptGuard() {
    std::signal(SIGINT, previousInterrupt == SIG_ERR ? SIG_DFL : previousInterrupt);
    std::signal(SIGTERM, previousTerminate == SIG_ERR ? SIG_DFL : previousTerminate);
#ifdef SIGHUP
    std::signal(SIGHUP, previousHangUp == SIG_ERR ? SIG_DFL : previousHangUp);
#endif
}

int InterruptGuard::Requested() { return requested.load(std::memory_order_relaxed); }

}  // namespace brcam
