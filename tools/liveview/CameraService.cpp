// The live view's camera: device calls under one lock, a consumer thread that pulls the live
// run's frames into the hub, and recordings written from that thread.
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

// The camera's refusal of a command it does not have (a region on a camera without one); the
// host side has no header of the camera's codes.
constexpr int kUnsupportedStatus = 11;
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

CameraService::CameraService(standin::HostedCamera& camera, standin::StandinHost& host,
                             FrameHub& hub, std::string outputDir)
    : camera(camera), host(host), hub(hub), outputDir(std::move(outputDir)), run(camera, host) {
    // The device has no query for it; setting the region it has is harmless and tells.
    dev::Camera& device = camera.Device();
    // Reads the region and writes the same one back. Any status but kUnsupportedStatus counts as
    // settable, even another failure, since only that one says the command is absent.
    unsigned x = 0, y = 0, width = 0, height = 0;
    device.GetRegion(x, y, width, height);
    regionSettable = device.SetRegion(x, y, width, height) != kUnsupportedStatus;
}

// Calling Shutdown again after an explicit call does nothing more: there is no recording to finish
// and no thread to join. Destroying a thread that is still joinable would end the program.
CameraService::~CameraService() { Shutdown(); }

// Locks are taken in the order control, then recordMutex. The inner scope releases recordMutex
// before live stops, because the consumer needs it in Record and joining the thread while holding
// it would deadlock. Finishing the recording first also gives it this reason and not one from the
// end of the run.
void CameraService::Shutdown() {
    std::lock_guard<std::mutex> lock(control);
    {
        std::lock_guard<std::mutex> recordLock(recordMutex);
        FinishRecordingLocked("the server was stopped");
    }
    // StopLiveLocked throws its own errors after the join, so the thread is gone even when one is
    // swallowed. The destructor comes through here too, and an exception leaving it would end the
    // program.
    try {
        StopLiveLocked();
    } catch (const std::exception&) {
        // The camera's own shutdown stops a run that refused to stop here.
    }
}

// Builds the error for the caller to throw. The buffer starts zeroed, so a device that writes no
// text leaves an empty string after the colon.
ServiceError CameraService::Refusal(int status, const std::string& what) {
    std::array<char, 1024> text{};
    camera.Device().ErrorTextFor(status, text.data());
    return ServiceError(Kind::Refused, what + ": " + text.data(), status);
}

// The caller holds control. Asking for existence first turns an unknown name into NotFound, which
// the page can tell from a refusal.
standin::PropertyInfo CameraService::DescribeLocked(const std::string& name) {
    if (!camera.Device().PropertyExists(name.c_str())) {
        throw ServiceError(Kind::NotFound, "the camera has no property \"" + name + "\"", 2);
    }
    return camera.Describe(name);
}

// One hold of control covers the names and all the descriptions, so no write through this service
// falls in the middle of the list.
std::vector<standin::PropertyInfo> CameraService::Properties() {
    std::lock_guard<std::mutex> lock(control);
    std::vector<standin::PropertyInfo> all;
    for (const std::string& name : camera.PropertyNames()) all.push_back(camera.Describe(name));
    return all;
}

standin::PropertyInfo CameraService::Property(const std::string& name) {
    std::lock_guard<std::mutex> lock(control);
    return DescribeLocked(name);
}

// Tries the change with live running and pauses live only if the camera answers busy. The change
// can therefore run twice and must be repeatable. It should report failure by its status, since an
// exception from the second try would skip the restart. The caller holds control.
template <typename Change>
int CameraService::WithLivePaused(Change change) {
    int status = change();
    // Success, a refusal for another reason, or busy without live goes straight back to the
    // caller. Pausing would not help there.
    if (status != kCameraBusy || !LiveRunningLocked()) return status;
    {
        // A pause would break the recording's run of frames, so the change is refused instead. No
        // recording can begin after this check, because StartRecording needs control, which is
        // held here.
        std::lock_guard<std::mutex> recordLock(recordMutex);
        if (recording) {
            throw ServiceError(Kind::Busy,
                               "a recording is running; stop it before changing this setting",
                               kCameraBusy);
        }
    }
    StopLiveLocked();
    status = change();
    // Live restarts even if the second try failed; its status is still returned for the caller to
    // report.
    StartLiveLocked();
    return status;
}

standin::PropertyInfo CameraService::Write(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(control);
    // The one checked write of every front end: text for a number is refused before it is sent.
    std::optional<standin::PropertyError> refused;
    // The lambda turns the exception into a status so that WithLivePaused can recognise busy. The
    // returned status is not used here, as refused carries the outcome.
    WithLivePaused([&] {
        try {
            camera.Write(name, value);
            // Clears the busy error left by the first try when the second succeeds.
            refused.reset();
            return 0;
        } catch (const standin::PropertyError& e) {
            refused.emplace(e);
            // An error without a camera code must not look like success, so 0 becomes -1.
            return e.Code() != 0 ? e.Code() : -1;
        }
    });
    if (refused) {
        ServiceError error(KindOf(*refused), refused->what(), refused->Code());
        // The error carries the property as it stands now, so the page can return to the value in
        // force. For an unknown name DescribeLocked would throw its own error instead.
        if (refused->Which() != standin::PropertyError::Kind::UnknownName) {
            error.property = DescribeLocked(name);
        }
        throw error;
    }
    // Read back from the camera, not echoed from the request.
    return DescribeLocked(name);
}

// Stays true after the camera ends a run by itself, until StopLiveLocked clears it. Status uses
// that to tell the two cases apart.
bool CameraService::LiveRunningLocked() const { return liveActive; }

void CameraService::StartLive() {
    std::lock_guard<std::mutex> lock(control);
    StartLiveLocked();
}

void CameraService::StopLive() {
    std::lock_guard<std::mutex> lock(control);
    {
        // Released before StopLiveLocked joins the consumer, as in Shutdown.
        std::lock_guard<std::mutex> recordLock(recordMutex);
        FinishRecordingLocked("live was stopped");
    }
    StopLiveLocked();
}

// The caller holds control. A run already going is left alone, so StartRecording can call this
// without asking first. The old consumer has to be joined before the new thread is assigned, since
// assigning over a joinable std::thread ends the program.
void CameraService::StartLiveLocked() {
    if (run.Running()) return;
    StopLiveLocked();  // a run the camera ended by itself still has its consumer
    {
        // Old arrival times would count the pause as part of the frame rate.
        std::lock_guard<std::mutex> statsLock(statsMutex);
        arrivals.clear();
    }
    try {
        run.Start(standin::AcquisitionSettings{});  // continuous, until stopped
    } catch (const standin::HostError& e) {
        throw ServiceError(Kind::Refused, std::string("cannot start live: ") + e.what(), e.Code());
    }
    // The last stop left this true; it must be cleared before the thread starts or the thread
    // would leave at once.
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
    while (!consumerStop) {
        // No frame means either that the wait ran out or that the run is over. Ended is asked only
        // then, so frames Next still hands out after the end are recorded and shown.
        std::optional<standin::Frame> frame = run.Next(kPollInterval);
        if (!frame) {
            if (!run.Ended()) continue;
            const standin::RunEnd end = run.End();
            if (end.Failed()) {
                // The camera ended the run on its own: a recording waiting for frames is over.
                std::lock_guard<std::mutex> recordLock(recordMutex);
                FinishRecordingLocked(end.message);
            }
            return;
        }
        {
            const Clock::time_point now = Clock::now();
            std::lock_guard<std::mutex> statsLock(statsMutex);
            arrivals.push_back(now);
            // Keeps about one second of arrivals but at least two, so a slow camera still has a
            // rate. With a frame every 1.5 s two times remain, and Status reports 1 / 1.5 = 0.67
            // frames per second.
            while (arrivals.size() > 2 && now - arrivals.front() > std::chrono::seconds(1)) {
                arrivals.pop_front();
            }
        }
        auto shown = std::make_shared<HubFrame>(std::move(*frame));
        // Record borrows the frame and must come before Publish, which is given the pointer. Both
        // run on this thread, so a slow disk write also delays the live view.
        Record(*shown);
        hub.Publish(std::move(shown));
    }
}

void CameraService::Record(const HubFrame& shown) {
    const standin::Frame& frame = shown.image;
    std::lock_guard<std::mutex> recordLock(recordMutex);
    if (!recording) return;
    Recording& r = *recording;
    // A time target is checked before writing. With 2 s asked and a first frame at 500 ms, a frame
    // at 2400 ms (1.9 s) is written, while one at 2500 ms (2.0 s) closes the file and is left out.
    // Without camera times, the host's clock counts from the start of the recording.
    if (r.info.targetSeconds > 0.0) {
        // Frames are timed by the camera's own clock when it tags them.
        const double elapsed =
            frame.elapsedMs >= 0.0 && r.firstElapsedMs >= 0.0
                ? (frame.elapsedMs - r.firstElapsedMs) / 1000.0
                : std::chrono::duration<double>(Clock::now() - r.started).count();
        // The first frame is written however late it comes, so a timed recording does not end
        // empty for that reason.
        if (r.info.framesWritten > 0 && elapsed >= r.info.targetSeconds) {
            FinishRecordingLocked("");
            return;
        }
    }
    try {
        // Each plane with the property values in force for it (a change of exposure included).
        r.writer->Add(framefiles::ViewOf(frame), framefiles::InfoOf(frame));
    } catch (const std::exception& e) {
        // This destroys the recording that r refers to, so nothing may touch r afterwards.
        FinishRecordingLocked(e.what());
        return;
    }
    if (r.info.framesWritten++ == 0) r.firstElapsedMs = frame.elapsedMs;
    // A frame target is checked after writing, so the last frame asked for is in the file. The
    // empty text marks a normal end.
    if (r.info.targetFrames > 0 && r.info.framesWritten >= r.info.targetFrames) {
        FinishRecordingLocked("");
    }
}

// The caller holds recordMutex. Every end of a recording comes through here, and the first one
// wins: later calls find no recording and leave lastRecording as it is. An error from Close is
// kept only when no earlier reason was given.
void CameraService::FinishRecordingLocked(const std::string& error) {
    if (!recording) return;
    RecordingInfo info = recording->info;
    info.active = false;
    info.error = error;
    try {
        recording->writer->Close();
    } catch (const std::exception& e) {
        if (info.error.empty()) info.error = e.what();
    }
    recording.reset();
    lastRecording = info;
}

RegionInfo CameraService::Region() {
    std::lock_guard<std::mutex> lock(control);
    dev::Camera& device = camera.Device();
    RegionInfo region;
    device.GetRegion(region.x, region.y, region.width, region.height);
    region.binning = device.GetBinningFactor();
    // Keeps the divisions below from dividing by zero.
    if (region.binning < 1) region.binning = 1;
    region.sensorWidth = static_cast<unsigned>(
        std::strtoul(camera.Read("ImageDeviceSize_H(pixel)").c_str(), nullptr, 10));
    region.sensorHeight = static_cast<unsigned>(
        std::strtoul(camera.Read("ImageDeviceSize_V(pixel)").c_str(), nullptr, 10));
    // The region is in binned pixels and the sensor size is not. On a sensor 2048 wide with
    // binning 2, a width of 1024 is full.
    const unsigned b = static_cast<unsigned>(region.binning);
    region.full =
        region.width == region.sensorWidth / b && region.height == region.sensorHeight / b;
    // After a binning change the camera keeps the old origin while it reads the whole frame.
    if (region.full) region.x = region.y = 0;
    region.settable = regionSettable;
    return region;
}

RegionInfo CameraService::SetRegion(unsigned x, unsigned y, unsigned width, unsigned height) {
    if (width == 0 || height == 0) {
        throw ServiceError(Kind::BadRequest, "a region needs a width and a height of 1 or more");
    }
    {
        // The scope ends before Region is called, because Region takes control itself and the
        // mutex cannot be locked twice by one thread. The answer is read back from the camera.
        std::lock_guard<std::mutex> lock(control);
        const int status =
            WithLivePaused([&] { return camera.Device().SetRegion(x, y, width, height); });
        if (status != 0) throw Refusal(status, "cannot set the region");
    }
    return Region();
}

RegionInfo CameraService::ResetRegion() {
    {
        std::lock_guard<std::mutex> lock(control);
        const int status = WithLivePaused([&] { return camera.Device().ResetRegion(); });
        if (status != 0) throw Refusal(status, "cannot reset the region");
    }
    return Region();
}

// With live on, this saves a frame from the hub and makes no new exposure; otherwise it takes one
// and publishes it, so the page shows it too. Either way the image goes through a temporary file
// whose bytes are returned.
SnapFile CameraService::Snap(const std::string& format, std::uint64_t shown) {
    if (format != "ome.tif" && format != "png") {
        throw ServiceError(Kind::BadRequest,
                           "snap formats are ome.tif and png, not \"" + format + "\"");
    }
    std::lock_guard<std::mutex> lock(control);
    FramePtr frame;
    if (LiveRunningLocked()) {
        frame = hub.FindOrLatest(shown);
        if (!frame) frame = hub.WaitNewer(0, kFirstFrameWait);
        if (!frame) throw ServiceError(Kind::Failed, "live runs but no frame has arrived yet");
    } else {
        // Taken before the exposure. Control is held throughout, so no write through this service
        // can change the values in between.
        standin::PropertyStamp inForce = camera.StampNow();
        standin::Frame snapped;
        try {
            snapped = camera.Snap();
        } catch (const standin::HostError& e) {
            throw ServiceError(e.Code() ? Kind::Refused : Kind::Failed, e.what(), e.Code());
        }
        snapped.tags = {{"Camera", camera.Label()}};
        snapped.properties = std::move(inForce);
        auto shownSnap = std::make_shared<HubFrame>(std::move(snapped));
        hub.Publish(shownSnap);
        frame = std::move(shownSnap);
    }
    const std::string fileName = "snap-" + WallClockStamp("%Y%m%d-%H%M%S") + "-" +
                                 std::to_string(frame->number) + "." + format;
    // The random part keeps snaps with the same name apart in the shared temporary folder. The
    // name given to the page goes without it.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("brcam-" + RandomHex(8) + "-" + fileName);
    SnapFile file;
    file.fileName = fileName;
    file.frame = frame;
    try {
        imagefiles::StackInfo info;
        info.properties = standin::PropertiesAndRegion(camera);
        std::unique_ptr<imagefiles::ImageWriter> writer = imagefiles::Open(path.string(), info);
        writer->Add(framefiles::ViewOf(frame->image), framefiles::InfoOf(frame->image));
        // Closed before reading, so that the bytes are complete.
        writer->Close();
        std::ifstream in(path, std::ios::binary);
        file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception& e) {
        // The error_code form does not throw, so a failed removal cannot hide the real error.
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
    // True when both or neither are given: 0 frames and 0 s compare true with true, 10 frames and
    // 5 s compare false with false. A NaN counts as no seconds.
    if ((frames == 0) == !(seconds > 0.0)) {
        throw ServiceError(Kind::BadRequest, "a recording needs frames or seconds, one of them");
    }
    std::string file = PlainFileName(name);
    if (file.empty()) file = "record-" + WallClockStamp("%Y%m%d-%H%M%S");
    if (!NamesAStackFormat(file)) file += ".ome.tif";
    if (file.size() > kLongestName) {
        throw ServiceError(Kind::BadRequest, "a recording's name may be at most " +
                                                 std::to_string(kLongestName) + " bytes long");
    }
    // Held to the end, so no second recording can start between the check below and the move into
    // recording, though recordMutex is released meanwhile.
    std::lock_guard<std::mutex> lock(control);
    {
        std::lock_guard<std::mutex> recordLock(recordMutex);
        if (recording) throw ServiceError(Kind::Busy, "a recording is already running");
    }
    std::error_code error;
    std::filesystem::create_directories(outputDir, error);
    if (error) {
        throw ServiceError(Kind::Failed,
                           "cannot make the output folder " + outputDir + ": " + error.message());
    }
    // Live runs before the file is made: a camera that cannot start leaves no empty file, and
    // a run it ended by itself is cleared away before the recording waits for frames.
    StartLiveLocked();
    auto next = std::make_unique<Recording>();
    next->info.active = true;
    next->info.targetFrames = frames;
    next->info.targetSeconds = frames ? 0.0 : seconds;
    next->started = Clock::now();
    try {
        imagefiles::StackInfo info;
        info.stack = true;
        info.properties = standin::PropertiesAndRegion(camera);
        info.expectedFrames = frames;
        // The file is made new in the output folder, never through a link there: an existing
        // name (or one that appears meanwhile) is kept, and the new file gets a number.
        info.createNew = true;
        // The number goes before the first dot to keep a double ending whole: "run.ome.tif"
        // becomes "run-1.ome.tif".
        const std::size_t dot = file.find('.');
        for (int n = 0; !next->writer; ++n) {
            const std::string name =
                n == 0 ? file : file.substr(0, dot) + "-" + std::to_string(n) + file.substr(dot);
            const std::string path = (std::filesystem::path(outputDir) / name).string();
            // Once is enough: the folder, ending and pixel size are the same for every numbered
            // name.
            if (n == 0) {
                imagefiles::RequireWritable(path, camera.Device().ImageBytesPerPixel(), true);
            }
            try {
                next->writer = imagefiles::Open(path, info);
                next->info.file = path;
            } catch (const imagefiles::FileExists&) {
                if (n >= kMostNumbers) throw;
            }
        }
    } catch (const std::exception& e) {
        throw ServiceError(Kind::Failed, std::string("cannot record: ") + e.what());
    }
    // Copied first, because after the move the consumer may update the recording or even finish
    // and destroy it.
    RecordingInfo started = next->info;
    {
        std::lock_guard<std::mutex> recordLock(recordMutex);
        recording = std::move(next);
    }
    return started;
}

// Needs only recordMutex, so it does not wait for a device call that holds control. If the
// recording has already ended, its own result is returned unchanged.
RecordingInfo CameraService::StopRecording() {
    std::lock_guard<std::mutex> recordLock(recordMutex);
    FinishRecordingLocked(recording ? "stopped before its end" : "");
    return lastRecording;
}

// Does not take control, so a page asking for the status is not held up by a long device call.
// Running is read once so that live and endedByCamera cannot both be true.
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
    status.framesLost = counts.lost;
    status.queueFullEvents = counts.queueFullEvents;
    {
        std::lock_guard<std::mutex> statsLock(statsMutex);
        const Clock::time_point now = Clock::now();
        // The rate counts intervals, not frames: 31 arrivals over 1.0 s give 30. When the newest
        // is 2 s old or more, no rate is reported.
        if (status.live && arrivals.size() >= 2 &&
            now - arrivals.back() < std::chrono::seconds(2)) {
            const double span =
                std::chrono::duration<double>(arrivals.back() - arrivals.front()).count();
            if (span > 0.0) status.cameraFps = static_cast<double>(arrivals.size() - 1) / span;
        }
    }
    status.jpegMs = hub.MeanEncodeMilliseconds();
    if (const FramePtr latest = hub.Latest()) {
        status.latestFrame = latest->number;
        status.width = latest->image.width;
        status.height = latest->image.height;
        status.bytesPerPixel = latest->image.bytesPerPixel;
    }
    std::lock_guard<std::mutex> recordLock(recordMutex);
    // Once a recording is over, its file and error stay visible here until the next one starts.
    status.recording = recording ? recording->info : lastRecording;
    return status;
}

}  // namespace liveview
