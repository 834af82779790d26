// The live view's camera: HostedCamera's calls, the live run as an Acquisition whose sinks are
// the hub (through HubSink) and a recording (a file sink), and the consumer that pulls it.
#include "tools/liveview/CameraService.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/HostProtocol.h"
#include "tools/framefiles/FileSink.h"
#include "tools/liveview/Security.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/Region.h"

namespace liveview {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = ServiceError::Kind;

// ConsumeFrames passes this to each run.Next call and looks at consumerStop again when the call
// returns, so it also sets how quickly the thread notices a stop.
constexpr std::chrono::milliseconds kPollInterval{50};
// Snap waits this long with control held, so other device calls queue behind it for that time.
constexpr std::chrono::seconds kFirstFrameWait{5};

// The result must fit in 63 characters plus the terminator, because strftime leaves the buffer
// unspecified when it does not. "%Y%m%d-%H%M%S" needs 15.
std::string WallClockStamp(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order. Both fill the caller's struct, so
    // threads do not share a static one.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

constexpr int kMostNumbers = 9999;         // run-1 ... run-9999, then the name is refused
constexpr std::size_t kLongestName = 200;  // bytes; room for "-N" and the system's 255

// A recording keeps a name that already asks for a stack format, in any case ("RUN.TIF").
bool NamesAStackFormat(const std::string& file) {
    // A name that FormatOf rejects counts as no stack format rather than as an error.
    // StartRecording then adds its own ending: "run" becomes "run.ome.tif" and "run.png" becomes
    // "run.png.ome.tif".
    try {
        const imagefiles::Format format = imagefiles::FormatOf(file);
        return format == imagefiles::Format::Tiff || format == imagefiles::Format::OmeZarr;
    } catch (const imagefiles::WriteError&) {
        return false;
    }
}

// The file a recording asked for as `name` goes to: a plain name in the output folder (`stem`
// and the time when none is given), with the OME-TIFF ending unless it names a stack format.
std::string StackFileName(const std::string& name, const char* stem, const char* what) {
    std::string file = PlainFileName(name);
    if (file.empty()) file = std::string(stem) + "-" + WallClockStamp("%Y%m%d-%H%M%S");
    if (!NamesAStackFormat(file)) file += ".ome.tif";
    if (file.size() > kLongestName) {
        throw ServiceError(Kind::BadRequest, std::string("a ") + what + "'s name may be at most " +
                                                 std::to_string(kLongestName) + " bytes long");
    }
    return file;
}

// How the page hears of a property the camera or the host refused: 404 for an unknown name,
// 409 for a read-only one, 422 for a value it does not take.
Kind KindOf(const standin::PropertyError& error) {
    switch (error.Which()) {
        case standin::PropertyError::Kind::UnknownName:
            return Kind::NotFound;
        case standin::PropertyError::Kind::ReadOnly:
            return Kind::ReadOnly;
        default:
            return Kind::Refused;
    }
}

}  // namespace

// A snap of the camera on a thread of its own: the request waits for it only while the service
// runs. Guarded by `snapMutex`.
struct CameraService::PendingSnap {
    bool done = false;
    std::shared_ptr<HubFrame> frame;
    // Why it failed, kept as plain values: the error is made anew on the thread that throws it.
    bool failed = false;
    ServiceError::Kind kind = ServiceError::Kind::Failed;
    std::string message;
    int code = 0;
};

CameraService::CameraService(standin::HostedCamera& camera, standin::StandinHost& host,
                             FrameHub& hub, std::string outputDir)
    : camera(camera),
      host(host),
      hub(hub),
      outputDir(std::move(outputDir)),
      run(camera, host),
      viewer(std::make_shared<HubSink>(hub)),
      timelapse(camera, hub) {
    camera.RegionSupported();  // learned while no run goes
    run.Attach(viewer, standin::SinkRole::Viewer);
}

CameraService::~CameraService() {
    Shutdown();
    // A snap still going is waited for here: the camera must outlive it.
    if (snapper.joinable()) snapper.join();
}

void CameraService::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(snapMutex);
        stopping = true;
    }
    snapDone.notify_all();
    std::lock_guard<std::mutex> lock(liveLock);
    timelapse.Stop();
    {
        std::lock_guard<std::mutex> recordLock(recordMutex);
        FinishRecordingLocked("the server was stopped");
    }
    try {
        StopLiveLocked();
    } catch (const std::exception&) {
        // The camera's own shutdown stops a run that refused to stop here.
    }
}

standin::PropertyInfo CameraService::DescribeProperty(const std::string& name) {
    if (!camera.HasProperty(name)) {
        throw ServiceError(Kind::NotFound, "the camera has no property \"" + name + "\"",
                           kInvalidPropertyName);
    }
    return camera.Describe(name);
}

std::vector<standin::PropertyInfo> CameraService::Properties() {
    std::vector<standin::PropertyInfo> all;
    for (const std::string& name : camera.PropertyNames()) all.push_back(camera.Describe(name));
    return all;
}

standin::PropertyInfo CameraService::Property(const std::string& name) {
    return DescribeProperty(name);
}

template <typename Change>
void CameraService::ChangeWithLivePaused(Change change) {
    try {
        change();
        return;
    } catch (const standin::HostError& e) {
        if (e.Code() != kCameraBusy) throw;
    }
    // The camera takes this change only while idle: live is paused for it, unless a
    // recording runs.
    std::lock_guard<std::mutex> lock(liveLock);
    if (!LiveRunningLocked()) {
        change();
        return;
    }
    {
        std::lock_guard<std::mutex> recordLock(recordMutex);
        if (RecordingNowLocked().active) {
            throw ServiceError(Kind::Busy,
                               "a recording is running; stop it before changing this setting",
                               kCameraBusy);
        }
    }
    StopLiveLocked();
    try {
        change();
    } catch (...) {
        StartLiveLocked();
        throw;
    }
    StartLiveLocked();
}

standin::PropertyInfo CameraService::Write(const std::string& name, const std::string& value) {
    try {
        // The one checked write of every front end, which words every refusal.
        ChangeWithLivePaused([&] { camera.Write(name, value); });
    } catch (const standin::PropertyError& e) {
        ServiceError error(KindOf(e), e.what(), e.Code());
        if (e.Which() != standin::PropertyError::Kind::UnknownName) {
            error.property = camera.Describe(name);
        }
        throw error;
    }
    return DescribeProperty(name);
}

// Stays true after the camera ends a run by itself, until StopLiveLocked clears it. Status uses
// that to tell the two cases apart.
bool CameraService::LiveRunningLocked() const { return liveActive; }

void CameraService::StartLive() {
    std::lock_guard<std::mutex> lock(liveLock);
    StartLiveLocked();
}

void CameraService::StopLive() {
    std::lock_guard<std::mutex> lock(liveLock);
    {
        std::lock_guard<std::mutex> recordLock(recordMutex);
        FinishRecordingLocked("live was stopped");
    }
    StopLiveLocked();
}

void CameraService::StartLiveLocked() {
    if (run.Running()) return;
    if (timelapse.Active()) {
        throw ServiceError(Kind::Busy, "a timelapse is running; stop it before starting live",
                           kCameraBusy);
    }
    StopLiveLocked();  // a run the camera ended by itself still has its consumer
    try {
        run.Start(standin::AcquisitionSettings{});  // continuous, until stopped
    } catch (const standin::HostError& e) {
        throw ServiceError(Kind::Refused, std::string("cannot start live: ") + e.what(), e.Code());
    }
    consumerStop = false;
    consumer = std::thread([this] { ConsumeFrames(); });
    liveActive = true;
}

// The caller holds control but not recordMutex, which the consumer may need before it can finish.
// Without a consumer there is nothing to stop.
void CameraService::StopLiveLocked() {
    if (!consumer.joinable()) return;
    // Read before Close, because afterwards a run stopped here could not be told from one the
    // camera had ended.
    const bool stopping = run.Running();
    run.Close();
    consumerStop = true;
    consumer.join();
    liveActive = false;
    if (!stopping) return;  // the camera had ended the run itself; Status tells why
    // Errors are thrown last, when the thread is joined and liveActive is cleared, so a later
    // start finds a clean state.
    const standin::RunEnd end = run.End();
    if (end.reason == standin::EndReason::NoEndNotice) {
        throw ServiceError(Kind::Failed, end.message);
    }
    if (end.Failed()) throw ServiceError(Kind::Refused, end.message, end.code);
}

void CameraService::ConsumeFrames() {
    // The sinks take every frame inside Pull: the hub its picture, a recording its file.
    while (!consumerStop) {
        if (run.Pull(kPollInterval) || !run.Ended()) continue;
        const standin::RunEnd end = run.End();
        if (end.Failed()) {
            // The camera ended the run on its own: a recording waiting for frames is over.
            std::lock_guard<std::mutex> recordLock(recordMutex);
            FinishRecordingLocked(end.message);
        }
        return;
    }
}

RecordingInfo CameraService::RecordingNowLocked() {
    if (!recording) return lastRecording;
    RecordingInfo info = recording->info;
    info.frames = recording->file->Counts();
    info.error = recording->file->Error();
    if (!recording->file->Finished()) return info;
    // Its limit was reached or a write failed: the file is complete.
    info.active = false;
    lastRecording = info;
    recording.reset();
    return info;
}

void CameraService::FinishRecordingLocked(const std::string& error) {
    if (!recording) return;
    const bool ended = recording->file->Finished();
    run.Detach(recording->file.get());  // no frame reaches it after this
    try {
        recording->file->Close();
    } catch (const imagefiles::WriteError&) {
        // The sink keeps the reason; RecordingNowLocked reports it.
    }
    RecordingInfo info = RecordingNowLocked();
    if (!ended && info.error.empty()) info.error = error;
    lastRecording = info;
    recording.reset();
}

standin::RegionState CameraService::Region() { return camera.DescribeRegion(); }

standin::RegionState CameraService::SetRegion(const standin::Region& region) {
    try {
        ChangeWithLivePaused([&] { camera.SetRegion(region); });
    } catch (const standin::HostError& e) {
        throw ServiceError(e.Code() == 0 ? Kind::BadRequest : Kind::Refused, e.what(), e.Code());
    }
    return camera.DescribeRegion();
}

standin::RegionState CameraService::ResetRegion() {
    try {
        ChangeWithLivePaused([&] { camera.ResetRegion(); });
    } catch (const standin::HostError& e) {
        throw ServiceError(Kind::Refused, e.what(), e.Code());
    }
    return camera.DescribeRegion();
}

std::shared_ptr<HubFrame> CameraService::SnapFromCamera() {
    auto pending = std::make_shared<PendingSnap>();
    {
        std::lock_guard<std::mutex> lock(snapMutex);
        if (stopping) throw ServiceError(Kind::Unavailable, "the server is stopping");
        if (snapping) throw ServiceError(Kind::Busy, "a snap is already being taken");
        snapping = pending;
        if (snapper.joinable()) snapper.join();  // the last snap's thread, long ended
        // The snap runs on its own thread, so that a server going down need not wait for it.
        snapper = std::thread([this, pending] {
            std::shared_ptr<HubFrame> frame;
            bool failed = true;
            Kind kind = Kind::Failed;
            std::string message;
            int code = 0;
            try {
                // Stamped and tagged by the camera's own snap.
                frame = std::make_shared<HubFrame>(
                    std::make_shared<const standin::Frame>(camera.Snap()));
                failed = false;
            } catch (const standin::HostError& e) {
                kind = e.Code() == kCameraBusy ? Kind::Busy
                       : e.Code()              ? Kind::Refused
                                               : Kind::Failed;
                message = e.what();
                code = e.Code();
            } catch (const std::exception& e) {
                message = e.what();
            }
            std::lock_guard<std::mutex> held(snapMutex);
            pending->frame = std::move(frame);
            pending->failed = failed;
            pending->kind = kind;
            pending->message = std::move(message);
            pending->code = code;
            pending->done = true;
            snapping.reset();
            snapDone.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(snapMutex);
    snapDone.wait(lock, [&] { return pending->done || stopping; });
    if (!pending->done) throw ServiceError(Kind::Unavailable, "the server is stopping");
    if (pending->failed) throw ServiceError(pending->kind, pending->message, pending->code);
    return pending->frame;
}

bool CameraService::SnapInProgress() const {
    std::lock_guard<std::mutex> lock(snapMutex);
    return snapping != nullptr;
}

SnapFile CameraService::Snap(const std::string& format, std::uint64_t shown) {
    if (format != "ome.tif" && format != "png") {
        throw ServiceError(Kind::BadRequest,
                           "snap formats are ome.tif and png, not \"" + format + "\"");
    }
    FramePtr frame;
    // No lock of the service's own: HostedCamera lets no live run start while its snap reads
    // the image (the run would write it), and a snap waits long with a long snap delay.
    if (liveActive || timelapse.Active()) {
        frame = hub.FindOrLatest(shown);
        if (!frame) frame = hub.WaitNewer(0, kFirstFrameWait);
        if (!frame) throw ServiceError(Kind::Failed, "live runs but no frame has arrived yet");
    } else {
        std::shared_ptr<HubFrame> snapped = SnapFromCamera();
        hub.Publish(snapped);
        frame = std::move(snapped);
    }
    const std::string fileName = "snap-" + WallClockStamp("%Y%m%d-%H%M%S") + "-" +
                                 std::to_string(frame->number) + "." + format;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("brcam-" + RandomHex(8) + "-" + fileName);
    SnapFile file;
    file.fileName = fileName;
    file.frame = frame;
    try {
        imagefiles::StackInfo info;
        info.properties = camera.RecordedProperties();
        framefiles::WriteSnap(path.string(), info, frame->image);
        std::ifstream in(path, std::ios::binary);
        file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception& e) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw ServiceError(Kind::Failed, std::string("cannot write the snap: ") + e.what());
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return file;
}

RecordingInfo CameraService::StartRecording(const std::string& name, std::uint64_t frames,
                                            double seconds) {
    if ((frames == 0) == !(seconds > 0.0)) {
        throw ServiceError(Kind::BadRequest, "a recording needs frames or seconds, one of them");
    }
    const std::string file = StackFileName(name, "record", "recording");
    std::lock_guard<std::mutex> lock(liveLock);
    RequireNoRecording();
    // Live runs before the file is made: a camera that cannot start leaves no empty file, and
    // a run it ended by itself is cleared away before the recording waits for frames.
    StartLiveLocked();
    auto next = std::make_unique<Recording>();
    next->info.active = true;
    next->info.targetFrames = frames;
    next->info.targetSeconds = frames ? 0.0 : seconds;
    std::unique_ptr<imagefiles::ImageWriter> writer = OpenNewStack(file, frames, next->info.file);
    // Dated from now: a frame still queued from before is not the recording's.
    next->file = std::make_shared<framefiles::FileSink>(
        std::move(writer), Clock::now(),
        framefiles::RecordingLimit{frames, next->info.targetSeconds});
    RecordingInfo started = next->info;
    std::lock_guard<std::mutex> recordLock(recordMutex);
    run.Attach(next->file, standin::SinkRole::Recording);
    recording = std::move(next);
    return started;
}

std::unique_ptr<imagefiles::ImageWriter> CameraService::OpenNewStack(const std::string& file,
                                                                     std::uint64_t frames,
                                                                     std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(outputDir, error);
    if (error) {
        throw ServiceError(Kind::Failed,
                           "cannot make the output folder " + outputDir + ": " + error.message());
    }
    try {
        imagefiles::StackInfo info;
        info.stack = true;
        info.properties = camera.RecordedProperties();
        info.expectedFrames = frames;
        // The file is made new in the output folder, never through a link there: an existing
        // name (or one that appears meanwhile) is kept, and the new file gets a number.
        info.createNew = true;
        const std::size_t dot = file.find('.');
        for (int n = 0;; ++n) {
            const std::string name =
                n == 0 ? file : file.substr(0, dot) + "-" + std::to_string(n) + file.substr(dot);
            const std::string candidate = (std::filesystem::path(outputDir) / name).string();
            if (n == 0) {
                imagefiles::RequireWritable(candidate, camera.Geometry().bytesPerPixel, true);
            }
            try {
                std::unique_ptr<imagefiles::ImageWriter> writer = imagefiles::Open(candidate, info);
                path = candidate;
                return writer;
            } catch (const imagefiles::FileExists&) {
                if (n >= kMostNumbers) throw;
            }
        }
    } catch (const std::exception& e) {
        throw ServiceError(Kind::Failed, std::string("cannot record: ") + e.what());
    }
}

void CameraService::RequireNoRecording() {
    {
        std::lock_guard<std::mutex> recordLock(recordMutex);
        if (RecordingNowLocked().active) {
            throw ServiceError(Kind::Busy, "a recording is already running");
        }
    }
    if (timelapse.Active()) throw ServiceError(Kind::Busy, "a timelapse is already running");
}

TimelapseInfo CameraService::StartTimelapse(const std::string& name, double intervalSeconds,
                                            std::uint64_t count, bool skipLate) {
    if (!(intervalSeconds > 0.0) || intervalSeconds > 1e7) {
        throw ServiceError(Kind::BadRequest,
                           "a timelapse needs an interval above 0 and at most 10000000 seconds");
    }
    if (count == 0) throw ServiceError(Kind::BadRequest, "a timelapse needs at least one point");
    const std::string file = StackFileName(name, "timelapse", "timelapse");
    std::lock_guard<std::mutex> lock(liveLock);
    RequireNoRecording();
    StopLiveLocked();  // the camera is idle between time points
    standin::TimelapseSettings settings;
    settings.interval = std::chrono::microseconds(static_cast<long long>(intervalSeconds * 1e6));
    settings.count = count;
    settings.late = skipLate ? standin::LatePolicy::Skip : standin::LatePolicy::Take;
    std::string path;
    std::unique_ptr<imagefiles::ImageWriter> writer = OpenNewStack(file, count, path);
    timelapse.Start(std::move(writer), path, settings);
    return timelapse.Info();
}

TimelapseInfo CameraService::StopTimelapse() {
    std::lock_guard<std::mutex> lock(liveLock);
    return timelapse.Stop();
}

std::string CameraService::SettingsJson() {
    return standin::SettingsJson(standin::CaptureSettings(camera));
}

std::vector<std::string> CameraService::ApplySettings(const std::string& json) {
    standin::SettingsDocument document;
    try {
        document = standin::ParseSettingsJson(json, "the request");
    } catch (const standin::HostError& e) {
        throw ServiceError(Kind::BadRequest, e.what());
    }
    std::lock_guard<std::mutex> lock(liveLock);
    RequireNoRecording();
    // Binning and the region are taken only while the camera is idle.
    const bool wasLive = LiveRunningLocked() && run.Running();
    StopLiveLocked();
    std::vector<std::string> notes;
    try {
        notes = standin::ApplySettings(camera, document).Notes(document);
    } catch (const standin::SettingsError& e) {
        ServiceError error(Kind::Refused, e.what(), e.Code());
        error.refusals = e.Refusals();
        if (wasLive) StartLiveLocked();
        throw error;
    } catch (const standin::HostError& e) {
        if (wasLive) StartLiveLocked();
        throw ServiceError(Kind::Failed, e.what(), e.Code());
    }
    if (wasLive) StartLiveLocked();
    return notes;
}

// Needs only recordMutex, so it does not wait for a device call that holds control. If the
// recording has already ended, its own result is returned unchanged.
RecordingInfo CameraService::StopRecording() {
    std::lock_guard<std::mutex> recordLock(recordMutex);
    FinishRecordingLocked(recording ? "stopped before its end" : "");
    return lastRecording;
}

LiveStatus CameraService::Status() {
    LiveStatus status;
    const bool running = run.Running();
    status.live = liveActive && running;
    status.endedByCamera = liveActive && !running;
    if (status.endedByCamera) {
        const standin::RunEnd end = run.End();
        if (end.Failed()) status.endReason = end.message;
    }
    const standin::AcquisitionCounts counts = run.Counts();
    status.framesOffered = counts.taken;
    status.framesReceived = counts.received;
    status.framesLost = counts.lost;
    status.queueFullEvents = counts.queueFullEvents;
    if (status.live) status.cameraFps = run.RecentFramesPerSecond();
    status.jpegMs = hub.MeanEncodeMilliseconds();
    if (const FramePtr latest = hub.Latest()) {
        status.latestFrame = latest->number;
        status.width = latest->image.width;
        status.height = latest->image.height;
        status.bytesPerPixel = latest->image.bytesPerPixel;
    }
    std::lock_guard<std::mutex> recordLock(recordMutex);
    status.recording = RecordingNowLocked();
    status.timelapse = timelapse.Info();
    return status;
}

}  // namespace liveview
