// Launching, joining and recognising the device's operating-system thread.
#include "device/DeviceThreadBase.h"

#include <system_error>

DeviceThreadBase::~DeviceThreadBase() {
    if (!threadHandle.joinable()) return;
    if (IsCurrentThread()) {
        // Destroyed from its own thread: it cannot wait for itself. The thread only returns
        // from here, and its exit code lives in shared state, not in this object.
        threadHandle.detach();
    } else {
        threadHandle.join();
    }
}

int DeviceThreadBase::Launch() {
    if (IsCurrentThread()) return kThreadLaunchFailed;
    if (threadHandle.joinable()) threadHandle.join();
    std::lock_guard<std::mutex> guard(idLock);
    std::shared_ptr<std::atomic<uint32_t>> result = exitCode;
    try {
        threadHandle = std::thread([this, result] {
            // Body starts only once Launch has stored the handle and the identifier, so that
            // the thread sees itself as the launched one and may even destroy its object.
            { std::lock_guard<std::mutex> launched(idLock); }
            result->store(Body());
        });
    } catch (const std::system_error&) {
        launchedId = std::thread::id();
        return kThreadLaunchFailed;
    }
    launchedId = threadHandle.get_id();
    return 0;
}

void DeviceThreadBase::Join() {
    // Checked first: the launched thread must not touch the handle the owner may be joining.
    if (IsCurrentThread() || !threadHandle.joinable()) return;
    threadHandle.join();
    // The system hands the identity of a joined thread to the next thread it creates, which is
    // not ours.
    std::lock_guard<std::mutex> guard(idLock);
    launchedId = std::thread::id();
}

bool DeviceThreadBase::IsCurrentThread() const {
    std::lock_guard<std::mutex> guard(idLock);
    return launchedId != std::thread::id() && launchedId == std::this_thread::get_id();
}
