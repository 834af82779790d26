// A live run as Python iterates it, frame by frame.
#include "python/src/LiveIterator.h"

#include <pybind11/stl.h>

#include <chrono>
#include <optional>
#include <utility>

#include "python/src/InterpreterLock.h"
#include "python/src/Interruptible.h"
#include "python/src/Pixels.h"

namespace brcampy {

LiveIterator::LiveIterator(Camera& camera, int count, double seconds, bool endOnOverflow,
                           std::size_t queueFrames, std::size_t queueBytes, double stallSeconds)
    : count(count) {
    standin::AcquisitionSettings settings;
    settings.count = count;
    settings.seconds = seconds;
    settings.endOnOverflow = endOnOverflow;
    settings.queue = standin::QueueCapacity{queueFrames, queueBytes};
    settings.stallTimeout =
        std::chrono::milliseconds(static_cast<long long>(stallSeconds * 1000.0));
    std::shared_ptr<Session> session = camera.Shared();
    run = WithoutLock([&] { return std::make_unique<LiveRun>(std::move(session), settings); });
}

py::object LiveIterator::Next() {
    for (;;) {
        std::optional<standin::Frame> frame;
        Pixels pixels;
        WithoutLock([&] {
            frame = run->Next(kSignalPoll);
            if (frame) {
                pixels = ToPixels(std::move(frame->pixels), frame->width, frame->height,
                                  frame->bytesPerPixel);
            }
        });
        if (frame) return FrameTuple(std::move(pixels), *frame);
        if (run->Done()) return py::none();
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
}

py::dict LiveIterator::End() {
    const standin::RunEnd end = WithoutLock([&] { return run->End(); });
    py::dict result;
    result["failed"] = end.Failed();
    result["message"] = end.message;
    // Both branches are cast to py::object because a conditional needs one common type.
    result["code"] = end.code != 0 ? py::object(py::int_(end.code)) : py::object(py::none());
    result["text"] =
        end.deviceText.empty() ? py::object(py::none()) : py::object(py::str(end.deviceText));
    return result;
}

void LiveIterator::Stop() {
    WithoutLock([&] { run->Stop(); });
}

py::dict LiveIterator::Counts() {
    standin::AcquisitionCounts counts;
    standin::RunEnd end;
    WithoutLock([&] {
        counts = run->Counts();
        end = run->End();
    });
    using standin::EndReason;
    py::dict result;
    result["taken"] = counts.taken;
    result["received"] = counts.received;
    result["lost"] = counts.lost;
    result["queue_full_events"] = counts.queueFullEvents;
    result["missing_numbers"] = counts.missingNumbers;
    result["seconds"] = counts.seconds;
    // Stopped by the caller (break, exception, close) or the stall rule, or by the clock before
    // its count; a run of `seconds` alone that ran its time has ended as asked.
    result["stopped_early"] = end.reason == EndReason::Stopped ||
                              end.reason == EndReason::Stalled ||
                              (end.reason == EndReason::TimeUp && count > 0);
    // The camera ended the run on its own before its count (a failure, or a full queue with
    // end-on-overflow).
    result["ended_early"] =
        end.reason == EndReason::CameraFailed || end.reason == EndReason::QueueOverflow;
    result["stalled"] = end.reason == EndReason::Stalled;
    return result;
}

}  // namespace brcampy
