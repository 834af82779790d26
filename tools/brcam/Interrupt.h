// Ctrl-C, SIGTERM and a hang-up as a request to end long work cleanly: a live run, the live
// view server.
#pragma once

namespace brcam {

// While a guard lives, SIGINT, SIGTERM and SIGHUP are recorded instead of ending the process, so
// that the work in hand can finish its file and shut the camera down; afterwards they do what
// they did before. SIGHUP is recorded as SIGTERM. One guard at a time, made and destroyed on the
// main thread.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // The signal that asked to stop since the guard was made, or 0. Any thread.
    static int Requested();

private:
    void (*previousInterrupt)(int);
    void (*previousTerminate)(int);
    void (*previousHangUp)(int) = nullptr;
};

}  // namespace brcam
