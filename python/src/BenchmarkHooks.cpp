// The benchmark hooks: the C++ host timed on a package camera.
#include "python/src/BenchmarkHooks.h"

#include <chrono>
#include <mutex>

#include "python/src/InterpreterLock.h"
#include "tools/standin_host/LiveAcquisition.h"

namespace brcampy {

double HostSnapSeconds(Camera& camera, int count) {
    Session& session = *camera.Shared();
    return WithoutLock([&] {
        std::lock_guard<std::mutex> lock(session.mutex);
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
    standin::LiveSummary summary;
    WithoutLock([&] {
        std::lock_guard<std::mutex> lock(session.mutex);
        standin::HostedCamera& hosted = session.Camera();
        session.host.Queue().SetCapacity({queueFrames, queueBytes});
        standin::LiveOptions options;
        options.count = count;
        try {
            summary =
                standin::RunLive(hosted, session.host, options,
                                 [](const standin::QueuedImage&, const standin::ImageTags&) {});
        } catch (const standin::HostError& error) {
            Rethrow(error);
        }
    });
    return py::make_tuple(summary.FramesPerSecond(), summary.framesConsumed, summary.FramesLost());
}

}  // namespace brcampy
