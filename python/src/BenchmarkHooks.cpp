// The benchmark hooks: the C++ host timed on a package camera.
#include "python/src/BenchmarkHooks.h"

#include <chrono>
#include <shared_mutex>

#include "python/src/InterpreterLock.h"
#include "tools/standin_host/Acquisition.h"

namespace brcampy {

double HostSnapSeconds(Camera& camera, int count) {
    Session& session = *camera.Shared();
    return WithoutLock([&] {
        std::shared_lock<std::shared_mutex> alive(session.lifetime);
        standin::HostedCamera& hosted = session.Camera();
        const auto start = std::chrono::steady_clock::now();
        try {
            for (int i = 0; i < count; ++i) hosted.Snap();
        } catch (const standin::HostError& error) {
            Rethrow(error);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
}

py::tuple HostLive(Camera& camera, int count, std::size_t queueFrames, std::size_t queueBytes) {
    Session& session = *camera.Shared();
    standin::AcquisitionCounts counts;
    WithoutLock([&] {
        std::shared_lock<std::shared_mutex> alive(session.lifetime);
        session.Camera();  // throws when the camera is closed
        standin::Acquisition& run = *session.acquisition;
        standin::AcquisitionSettings settings;
        settings.count = count;
        settings.queue = standin::QueueCapacity{queueFrames, queueBytes};
        try {
            run.Start(settings);
        } catch (const standin::HostError& error) {
            Rethrow(error);
        }
        // Each frame taken and let go, as a consumer that keeps up would.
        while (!run.Ended()) run.Next(std::chrono::seconds(1));
        counts = run.Counts();
    });
    return py::make_tuple(counts.FramesPerSecond(), counts.received, counts.lost);
}

}  // namespace brcampy
