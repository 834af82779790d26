// The last resort of a long command against a camera call that never returns: once the work in
// hand is far past its bound, or has not ended a few seconds after Ctrl-C, brcam reports it and
// ends, since a call into the driver cannot be cut short and waiting for it would never end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace brcam {

class HangGuard {
public:
    // `giveUp` is called on the guard's own thread with the name of the work, how long it has
    // run and whether an interruption made the guard give up; it must end the process (brcam
    // prints what happened and exits). `interrupted`, asked on the guard's thread every tenth
    // of a second, says a stop was asked for (Ctrl-C): the work in hand then gets
    // kInterruptGraceSeconds to end by itself, counted from the request or from its start.
    explicit HangGuard(
        std::function<void(const std::string& name, double seconds, bool interrupted)> giveUp,
        std::function<bool()> interrupted = {});
    // Stops watching; returns once the guard's thread has ended.
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    // Work `name` with a bound of `boundSeconds` starts now, replacing what was watched. The
    // guard gives up once it has run its bound and as long again, at least ten seconds more.
    // Any thread.
    void Watch(const std::string& name, double boundSeconds);

    // How long work may go on after a stop was asked for before the guard gives up on it.
    static constexpr double kInterruptGraceSeconds = 5.0;

private:
    void Run();

    std::function<void(const std::string&, double, bool)> giveUp;
    std::function<bool()> interrupted;
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    bool ending = false;
    std::string name;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::optional<std::chrono::steady_clock::time_point>
        interruptSeen;   // when `interrupted` first said so
    std::thread thread;  // last: starts once the rest is made
};

}  // namespace brcam
