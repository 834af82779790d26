// Watching long work for a camera call that never returns.
#include "tools/brcam/HangGuard.h"

#include <algorithm>

namespace brcam {

namespace {

// At least this long past a bound before the guard gives up.
constexpr double kLeastGraceSeconds = 10.0;

}  // namespace

HangGuard::HangGuard(std::function<void(const std::string&, double)> giveUp)
    : giveUp(std::move(giveUp)), thread([this] { Run(); }) {}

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
        const double grace = std::max(kLeastGraceSeconds, boundSeconds);
        deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(boundSeconds + grace));
    }
    changed.notify_all();
}

void HangGuard::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!ending) {
        if (std::chrono::steady_clock::now() < deadline) {
            changed.wait_until(lock, deadline);
            continue;
        }
        const std::string overdue = name;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        lock.unlock();
        giveUp(overdue, seconds);
        return;
    }
}

}  // namespace brcam
