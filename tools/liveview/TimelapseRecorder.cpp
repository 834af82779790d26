// The live view's timelapse recordings.
#include "tools/liveview/TimelapseRecorder.h"

#include <chrono>
#include <optional>
#include <utility>

#include "tools/framefiles/FileSink.h"
#include "tools/standin_host/HostError.h"

namespace liveview {

namespace {

// How often the worker looks up from waiting for a time point: Stop answers within it.
constexpr std::chrono::milliseconds kPoll{100};

}  // namespace

TimelapseRecorder::TimelapseRecorder(standin::HostedCamera& camera, FrameHub& hub)
    : camera(camera), hub(hub) {}

TimelapseRecorder::~TimelapseRecorder() { Stop(); }

void TimelapseRecorder::Start(std::unique_ptr<imagefiles::ImageWriter> file,
                              const std::string& path, const standin::TimelapseSettings& settings) {
    Stop();  // a timelapse that ended: its thread joined and its file completed
    std::lock_guard<std::mutex> guard(lock);
    timelapse = std::make_unique<standin::Timelapse>(camera, settings);
    writer = std::move(file);
    info = TimelapseInfo{};
    info.active = true;
    info.file = path;
    info.intervalSeconds = std::chrono::duration<double>(settings.interval).count();
    info.count = settings.count;
    finished = false;
    worker = std::thread([this] { Run(); });
}

void TimelapseRecorder::Run() {
    standin::Timelapse& points = *timelapse;
    std::string error;
    while (!points.Done()) {
        std::optional<standin::Frame> frame;
        try {
            frame = points.Next(kPoll);
        } catch (const standin::HostError& e) {
            error = e.what();
            break;
        }
        if (!frame) continue;
        try {
            writer->Add(framefiles::ViewOf(*frame), framefiles::InfoOf(*frame));
            writer->Flush();  // a reader of the file sees this point before the next one
        } catch (const imagefiles::WriteError& e) {
            error = e.what();
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            info.framesWritten = writer->FramesWritten();
        }
        if (!error.empty()) break;
        hub.Publish(
            std::make_shared<HubFrame>(std::make_shared<const standin::Frame>(std::move(*frame))));
    }
    points.Stop();
    // The file is complete as soon as the last time point is in it.
    try {
        writer->Close();
    } catch (const imagefiles::WriteError& e) {
        if (error.empty()) error = e.what();
    }
    std::lock_guard<std::mutex> guard(lock);
    info.framesWritten = writer->FramesWritten();
    info.error = error;
    finished = true;
}

TimelapseInfo TimelapseRecorder::Stop() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (timelapse) timelapse->Stop();
        ending = std::move(worker);
    }
    if (ending.joinable()) ending.join();
    std::lock_guard<std::mutex> guard(lock);
    writer.reset();  // completed by the worker
    if (timelapse) info.counts = timelapse->Counts();
    timelapse.reset();
    info.active = false;
    info.nextInSeconds = 0.0;
    return info;
}

bool TimelapseRecorder::Active() {
    std::lock_guard<std::mutex> guard(lock);
    return timelapse && !finished;
}

TimelapseInfo TimelapseRecorder::Info() {
    std::lock_guard<std::mutex> guard(lock);
    return InfoLocked();
}

TimelapseInfo TimelapseRecorder::InfoLocked() {
    TimelapseInfo now = info;
    if (timelapse) {
        now.counts = timelapse->Counts();
        now.active = !finished;
        now.nextInSeconds = std::chrono::duration<double>(timelapse->UntilNext()).count();
    }
    return now;
}

}  // namespace liveview
