// Launching, waiting for and reclaiming the device's operating-system threads.
#include "device/DeviceThreadBase.h"

#include <system_error>

// Runs Body on a new thread per launch and tracks each thread in two places: its launch number and
// id in shared->running while Body runs, and its handle in handles until it is joined. A finishing
// thread removes its own running entry and signals ended, which is what the waiting methods watch;
// ReclaimEnded later joins the handles left without an entry. Where both locks are held,
// handlesLock is taken before shared->lock.
DeviceThreadBase::~DeviceThreadBase() {
    Join();
    std::lock_guard<std::mutex> guard(handlesLock);
    for (auto& handle : handles) {
        // Only the caller's own thread is left: it cannot wait for itself. It only returns from
        // here, touching nothing but the shared state it holds.
        if (handle.second.joinable()) handle.second.detach();
    }
}

int DeviceThreadBase::Launch() {
    std::lock_guard<std::mutex> guard(handlesLock);
    ReclaimEnded();
    std::shared_ptr<Shared> state = shared;
    // Held while the thread is created, so that its Body starts only once it is registered.
    std::unique_lock<std::mutex> registering(state->lock);
    // Stored in lastLaunch only after the thread exists, so a failed creation uses up no number:
    // after launch 3, a failed try and the next one both use 4.
    const uint64_t launch = state->lastLaunch + 1;
    std::thread thread;
    try {
        thread = std::thread([this, state, launch] {
            { std::lock_guard<std::mutex> registered(state->lock); }
            const uint32_t code = Body();
            {
                // Entry and exit code change under one lock, so a waiter that finds the entry gone
                // also finds the code already stored.
                std::lock_guard<std::mutex> done(state->lock);
                state->running.erase(launch);
                state->exitCode = code;
            }
            state->ended.notify_all();
        });
    } catch (const std::system_error&) {
        return kThreadLaunchFailed;
    }
    state->lastLaunch = launch;
    state->running.emplace(launch, thread.get_id());
    registering.unlock();
    handles.emplace_back(launch, std::move(thread));
    return 0;
}

// The caller holds handlesLock but not shared->lock, which is taken here and is not recursive.
void DeviceThreadBase::ReclaimEnded() {
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        for (auto it = handles.begin(); it != handles.end();) {
            if (shared->running.count(it->first) == 0 && it->second.get_id() != self) {
                ended.push_back(std::move(it->second));
                it = handles.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Their Body has returned; joining waits only for the thread's last steps.
    for (std::thread& thread : ended) {
        if (thread.joinable()) thread.join();
    }
}

void DeviceThreadBase::Join() {
    const std::thread::id self = std::this_thread::get_id();
    {
        std::unique_lock<std::mutex> waiting(shared->lock);
        shared->ended.wait(waiting, [&] {
            for (const auto& entry : shared->running) {
                if (entry.second != self) return false;
            }
            return true;
        });
    }
    // Taken only after the wait: a Body still running may call Launch, which needs this lock, and
    // would otherwise never end.
    std::lock_guard<std::mutex> guard(handlesLock);
    ReclaimEnded();
}

void DeviceThreadBase::WaitUntilEnded(uint64_t launch) {
    std::unique_lock<std::mutex> waiting(shared->lock);
    auto found = shared->running.find(launch);
    if (found == shared->running.end() || found->second == std::this_thread::get_id()) return;
    // Looks the number up again, as found is invalid once the thread erases its entry.
    shared->ended.wait(waiting, [&] { return shared->running.count(launch) == 0; });
}

uint64_t DeviceThreadBase::LastLaunch() const {
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->lastLaunch;
}

bool DeviceThreadBase::IsCurrentThread() const {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(shared->lock);
    for (const auto& entry : shared->running) {
        if (entry.second == self) return true;
    }
    return false;
}

// Turns false for a thread whose Body launches a successor: once 5 is registered, thread 4 is no
// longer the latest.
bool DeviceThreadBase::IsLatestThread() const {
    std::lock_guard<std::mutex> guard(shared->lock);
    auto found = shared->running.find(shared->lastLaunch);
    return found != shared->running.end() && found->second == std::this_thread::get_id();
}

uint32_t DeviceThreadBase::ExitCode() const {
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->exitCode;
}
