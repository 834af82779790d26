// Watching long work for a camera call that never returns.
#include "tools/brcam/HangGuard.h"

#include <algorithm>

namespace brcam {

namespace {

// At least this long past a bound before the guard gives up.
constexpr double kLeastGraceSeconds = 10.0;

}  // namespace

HangGuard::HangGuard(std::function<void(const std::string&, double, bool)> giveUp,
                     std::function<bool()> interrupted)
    : giveUp(std::move(giveUp)), interrupted(std::move(interrupted)), thread([this] { Run(); }) {}

// Setting the flag under the mutex means Run cannot miss the wake-up between testing it and
// starting to wait.
HangGuard::~HangGuard() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    changed.notify_all();
    thread.join();
}

void HangGuard::Watch(const std::string& watched, double boundSeconds) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        name = watched;
        started = std::chrono::steady_clock::now();
        // A bound of 3 s gets 10 s of grace and a deadline at 13 s; a bound of 60 s gets 60 more,
        // so 120 s.
        const double grace = std::max(kLeastGraceSeconds, boundSeconds);
        deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(boundSeconds + grace));
    }
    changed.notify_all();
}

void HangGuard::Run() {
    using Clock = std::chrono::steady_clock;
    // A signal handler cannot wake the guard, so a stop request is polled.
    constexpr auto kPoll = std::chrono::milliseconds(100);
    // Held except while waiting and during giveUp, so `interrupted` runs under it and must not
    // call Watch, which would deadlock.
    std::unique_lock<std::mutex> lock(mutex);
    while (!ending) {
        const Clock::time_point now = Clock::now();
        if (interrupted && !interruptSeen && interrupted()) interruptSeen = now;
        Clock::time_point limit = deadline;
        bool byInterrupt = false;
        // Until the first Watch the deadline is max: no work is in hand, so a stop request starts
        // no countdown.
        if (interruptSeen && deadline != Clock::time_point::max()) {
            // With a stop seen at 20 s, work begun at 12 s has until 25 s, and work begun at 23 s
            // until 28 s.
            const Clock::time_point graceEnd =
                std::max(*interruptSeen, started) +
                std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(kInterruptGraceSeconds));
            if (graceEnd < limit) {
                limit = graceEnd;
                byInterrupt = true;
            }
        }
        // Every wake-up, even a spurious one, recomputes the limit from the current state.
        if (now < limit) {
            changed.wait_until(
                lock, interrupted && !interruptSeen ? std::min(limit, now + kPoll) : limit);
            continue;
        }
        // Copied before unlocking, as Watch may replace the name while giveUp runs.
        const std::string overdue = name;
        const double seconds = std::chrono::duration<double>(now - started).count();
        lock.unlock();
        giveUp(overdue, seconds, byInterrupt);
        return;
    }
}

}  // namespace brcam
