// The camera as the live view drives it: properties, live run, snaps, region and recordings.
// Every device call goes through HostedCamera, whichever server thread makes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/framefiles/FileSink.h"
#include "tools/imagefiles/ImageWriter.h"
#include "tools/liveview/FrameHub.h"
#include "tools/liveview/TimelapseRecorder.h"
#include "tools/standin_host/Acquisition.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Settings.h"
#include "tools/standin_host/StandinHost.h"

namespace liveview {

// A request the service cannot carry out; `kind` says why, `deviceCode` is the device's own
// status code (0 when the device was not asked).
class ServiceError : public std::runtime_error {
public:
    enum class Kind {
        BadRequest,
        NotFound,
        ReadOnly,
        Refused,
        Busy,
        Unavailable,
        Overloaded,
        Failed
    };
    ServiceError(Kind kind, const std::string& message, int deviceCode = 0)
        : std::runtime_error(message), kind(kind), deviceCode(deviceCode) {}
    Kind kind;
    int deviceCode;
    std::optional<standin::PropertyInfo> property;   // the value read back after a refused write
    std::vector<standin::SettingsRefusal> refusals;  // every value of a refused settings document
};

struct RecordingInfo {
    bool active = false;
    std::string file;  // relative to the working folder, as given in --output-dir
    // Frames in the file, lost at the queue and not written, as brcam counts a run's file.
    framefiles::RecordingCounts frames;
    std::uint64_t targetFrames = 0;  // 0 when the recording runs for `targetSeconds`
    double targetSeconds = 0.0;
    std::string error;  // why the last recording ended early
};

struct LiveStatus {
    bool live = false;
    bool endedByCamera = false;       // the camera ended the last run on its own
    std::string endReason;            // why, in the camera's words when it gave them
    double cameraFps = 0.0;           // frames per second the camera took, over the last second
    std::uint64_t framesOffered = 0;  // taken by the camera in this run
    std::uint64_t framesReceived = 0;
    std::uint64_t framesLost = 0;  // frames the host's queue had to drop in this run
    std::uint64_t queueFullEvents = 0;
    std::uint64_t latestFrame = 0;  // the newest frame in the hub; 0 before the first
    double jpegMs = -1.0;           // mean JPEG encoding time of the last frames; < 0: none
    unsigned width = 0, height = 0, bytesPerPixel = 0;
    RecordingInfo recording;
    TimelapseInfo timelapse;
};

struct SnapFile {
    std::vector<unsigned char> bytes;
    std::string fileName;
    FramePtr frame;
};

class CameraService {
public:
    // Learns whether the camera takes a region (it sets the region it already has), so call it
    // before live starts. Main thread.
    CameraService(standin::HostedCamera& camera, standin::StandinHost& host, FrameHub& hub,
                  std::string outputDir);
    // Calls Shutdown.
    ~CameraService();
    CameraService(const CameraService&) = delete;
    CameraService& operator=(const CameraService&) = delete;

    // Ends a recording (the file is completed) and the live run. Any thread; takes the control
    // lock. Idempotent.
    void Shutdown();

    // Server threads, all of them.
    std::vector<standin::PropertyInfo> Properties();
    standin::PropertyInfo Property(const std::string& name);
    // Writes and reads the value back. A change the camera accepts only while idle (binning)
    // pauses the live run for the write. Throws ServiceError.
    standin::PropertyInfo Write(const std::string& name, const std::string& value);

    void StartLive();
    void StopLive();

    // The region as the camera reads it out; SetRegion's refusals are HostedCamera's words.
    standin::RegionState Region();
    standin::RegionState SetRegion(const standin::Region& region);
    standin::RegionState ResetRegion();

    // While live runs: frame `shown` when it is still kept (the one the page shows), else the
    // newest. Otherwise a new frame from the camera, which is then on show; the wait for it
    // ends when the service shuts down (ServiceError Unavailable), the snap going on by itself.
    // `format` is "ome.tif" or "png"; the file comes from the image-file library.
    SnapFile Snap(const std::string& format, std::uint64_t shown = 0);
    // True while a snap of the camera is still going (also one no request waits for any more).
    bool SnapInProgress() const;

    // Writes the next `frames` frames, or the frames of the next `seconds`, to `name` in the
    // output folder, through a file sink attached to the live run (started when it is not
    // running). Returns at once.
    RecordingInfo StartRecording(const std::string& name, std::uint64_t frames, double seconds);
    RecordingInfo StopRecording();

    // A timelapse into `name` in the output folder: `count` time points `interval` seconds
    // apart, the camera idle between (live is stopped first; it cannot start meanwhile).
    // Returns at once; the page shows each time point as it is taken. Throws ServiceError.
    TimelapseInfo StartTimelapse(const std::string& name, double intervalSeconds,
                                 std::uint64_t count, bool skipLate);
    TimelapseInfo StopTimelapse();

    // The camera's settings document as JSON text.
    std::string SettingsJson();
    // Applies a settings document (JSON text) with live paused; returns the remarks. Throws
    // ServiceError: Refused with every refused value (the camera put back), BadRequest for a
    // text that is no settings document, Busy while a recording or timelapse runs.
    std::vector<std::string> ApplySettings(const std::string& json);

    LiveStatus Status();
    const std::string& Label() const { return camera.Label(); }

private:
    struct Recording {
        std::shared_ptr<framefiles::FileSink> file;
        RecordingInfo info;
    };
    struct PendingSnap;

    // A property's rules and value; ServiceError NotFound for a name the camera lacks.
    standin::PropertyInfo DescribeProperty(const std::string& name);
    void StartLiveLocked();
    void StopLiveLocked();
    bool LiveRunningLocked() const;
    // Runs `change`; when the camera refuses it as busy while live runs, runs it again with
    // live paused. Throws what `change` throws; ServiceError Busy while a recording runs.
    template <typename Change>
    void ChangeWithLivePaused(Change change);
    // The consumer thread: pulls the run's frames, which the sinks take (the hub, a recording).
    void ConsumeFrames();
    // The recording's figures now; moved to `lastRecording` once its file is complete.
    RecordingInfo RecordingNowLocked();
    // Detaches and completes the recording, with `error` as why it ended (empty: as asked).
    void FinishRecordingLocked(const std::string& error);
    // A stack file made new as `file` (or `file` numbered) in the output folder; its path in
    // `path`. Throws ServiceError.
    std::unique_ptr<imagefiles::ImageWriter> OpenNewStack(const std::string& file,
                                                          std::uint64_t frames, std::string& path);
    // ServiceError Busy when a recording or a timelapse runs.
    void RequireNoRecording();
    // A new frame from the camera's snap, put on show. Throws ServiceError.
    std::shared_ptr<HubFrame> SnapFromCamera();

    standin::HostedCamera& camera;
    standin::StandinHost& host;
    FrameHub& hub;
    const std::string outputDir;

    // Guards starting, stopping and pausing live (and what they change below); device calls
    // need no lock of the service's own, HostedCamera orders them.
    std::mutex liveLock;
    standin::Acquisition run;  // the live run; its consumer is `consumer`
    std::shared_ptr<standin::FrameSink> viewer;
    std::thread consumer;
    std::atomic<bool> consumerStop{false};
    std::atomic<bool> liveActive{false};

    std::mutex recordMutex;  // guards `recording` and `lastRecording`
    std::unique_ptr<Recording> recording;
    RecordingInfo lastRecording;

    mutable std::mutex snapMutex;  // guards `snapping` and `stopping`
    std::condition_variable snapDone;
    std::shared_ptr<PendingSnap> snapping;  // the snap going on, if any
    std::thread snapper;                    // its thread, joined by the destructor
    bool stopping = false;                  // Shutdown was called: waits for a snap end

    TimelapseRecorder timelapse;  // starts and stops under liveLock
};

}  // namespace liveview
