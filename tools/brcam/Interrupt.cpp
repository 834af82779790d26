// Ctrl-C and SIGTERM recorded while long work runs.
#include "tools/brcam/Interrupt.h"

#include <csignal>

namespace brcam {
namespace {

volatile std::sig_atomic_t requested = 0;

void OnSignal(int signal) { requested = signal; }

}  // namespace

InterruptGuard::InterruptGuard() {
    requested = 0;
    previousInterrupt = std::signal(SIGINT, OnSignal);
    previousTerminate = std::signal(SIGTERM, OnSignal);
}

InterruptGuard::~InterruptGuard() {
    std::signal(SIGINT, previousInterrupt == SIG_ERR ? SIG_DFL : previousInterrupt);
    std::signal(SIGTERM, previousTerminate == SIG_ERR ? SIG_DFL : previousTerminate);
}

int InterruptGuard::Requested() { return requested; }

}  // namespace brcam
