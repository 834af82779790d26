// A live run as Python iterates it, frame by frame.
#include "python/src/LiveIterator.h"

#include <pybind11/stl.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include "python/src/InterpreterLock.h"
#include "python/src/Pixels.h"

namespace brcampy {
namespace {

// How often a wait for a live frame looks for Ctrl-C.
constexpr std::chrono::milliseconds kSignalPoll{50};

}  // namespace

LiveIterator::LiveIterator(Camera& camera, int count, double seconds, bool endOnOverflow,
                           std::size_t queueFrames, std::size_t queueBytes, double stallSeconds) {
    LiveSettings settings;
    settings.count = count;
    settings.seconds = seconds;
    settings.endOnOverflow = endOnOverflow;
    settings.capacity = {queueFrames, queueBytes};
    settings.stallTimeout =
        std::chrono::milliseconds(static_cast<long long>(stallSeconds * 1000.0));
    std::shared_ptr<Session> session = camera.Shared();
    run = WithoutLock([&] { return std::make_unique<LiveRun>(std::move(session), settings); });
}

py::object LiveIterator::Next() {
    for (;;) {
        std::optional<standin::QueuedImage> image;
        Pixels pixels;
        standin::ImageTags tags;
        bool tagged = true;
        long number = -1;
        WithoutLock([&] {
            image = run->Next(kSignalPoll);
            if (image) {
                try {
                    tags = standin::ImageTags::Parse(image->serializedTags);
                } catch (const standin::TagParseError&) {
                    tagged = false;
                }
                if (const standin::ImageTag* tag = tags.Find("ImageNumber")) {
                    number = std::strtol(tag->ValueText().c_str(), nullptr, 10);
                    run->NoteNumber(number);
                }
                pixels = ToPixels(std::move(image->pixels), image->width, image->height,
                                  image->bytesPerPixel);
            }
        });
        if (image) {
            py::dict tagDict;
            double elapsed = -1.0;
            if (tagged) {
                for (const standin::ImageTag& tag : tags.All()) {
                    tagDict[py::str(tag.StorageKey())] = py::str(tag.ValueText());
                }
                if (const standin::ImageTag* tag = tags.Find("ElapsedTime-ms")) {
                    elapsed = std::strtod(tag->ValueText().c_str(), nullptr);
                }
            }
            return py::make_tuple(ToArray(std::move(pixels)), number, std::move(tagDict), elapsed);
        }
        if (run->Done()) return py::none();
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
}

void LiveIterator::Stop() {
    WithoutLock([&] { run->Stop(); });
}

py::dict LiveIterator::Counts() {
    const LiveCounts counts = WithoutLock([&] { return run->Counts(); });
    py::dict result;
    result["taken"] = counts.taken;
    result["consumed"] = counts.consumed;
    result["lost"] = counts.lost;
    result["queue_full_events"] = counts.queueFullEvents;
    result["missing_numbers"] = counts.missingNumbers;
    result["seconds"] = counts.seconds;
    result["stopped_early"] = counts.stoppedEarly;
    result["ended_early"] = counts.endedEarly;
    result["stalled"] = counts.stalled;
    return result;
}

}  // namespace brcampy
