// A writer's threads.
#include "tools/imagefiles/WorkerThreads.h"

#include <new>
#include <system_error>

#include "tools/imagefiles/ImageWriter.h"

namespace imagefiles {

// Launches a set of identical threads, all or none: when a start fails partway, those already
// running are stopped and joined before a WriteError reports it.
void WorkerThreads::Start(unsigned count, const std::function<void()>& loop,
                          const std::function<void()>& stop, const std::string& what) {
    try {
        threads.reserve(count);
        for (unsigned i = 0; i < count; ++i) threads.emplace_back(loop);
    } catch (const std::system_error& e) {
        // Must come before Join, which would otherwise wait on loops nobody has told to return.
        stop();
        Join();
        throw WriteError(what + ": the system gives no more threads (" + e.what() + ")");
    } catch (const std::bad_alloc&) {
        stop();
        Join();
        throw WriteError(what + ": out of memory for its threads");
    }
}

void WorkerThreads::Join() {
    for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
    }
    // Started() is false again from here, and a second Join finds nothing to wait for.
    threads.clear();
}

}  // namespace imagefiles
