// One live run of a hosted camera, as every front end drives it: start it, pull its frames, hand
// them to sinks (a file, the live view), and learn how and why it ended, with every frame the
// camera offered accounted for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/standin_host/Frame.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/ImageQueue.h"
#include "tools/standin_host/StandinHost.h"

namespace standin {

// The camera logs every stop the host asks for with these words, and the end of every run's
// thread with the second: neither says why a run ended.
constexpr const char* kCameraStopLogText = "SeqAcquisition interrupted by the user";
constexpr const char* kCameraThreadEndLogText = "Sequence thread exiting";

struct AcquisitionSettings {
    int count = 0;         // frames to take; 0: no count (continuous)
    double seconds = 0.0;  // the run is stopped after this long; 0: no time limit
    // A full queue ends the run instead of being cleared (the camera's end-on-overflow).
    bool endOnOverflow = false;
    std::optional<QueueCapacity> queue;  // the host's image queue for the run; none: as it is
    // No frame for this long plus three exposures is a stall: the run is stopped. The same
    // time bounds the wait for the camera's end notice after a stop.
    std::chrono::milliseconds stallTimeout{10000};
};

enum class EndReason {
    Running,        // not ended (or not started)
    Completed,      // the camera took its count
    TimeUp,         // the run's seconds were up
    Stopped,        // Stop or Close
    Stalled,        // no frame for the stall time
    QueueOverflow,  // the queue was full and the run ends on overflow
    CameraFailed,   // the camera ended the run by itself, or refused to stop it
    SinkFailed,     // the file sink failed to write a frame
    NoEndNotice,    // the camera did not report the end after a stop
};

// How a run ended. `message` is one sentence for a person (empty for Completed, TimeUp and
// Stopped); `code` and `deviceText` are the camera's status and its own text, when it gave one.
struct RunEnd {
    EndReason reason = EndReason::Running;
    std::string message;
    int code = 0;
    std::string deviceText;

    // The run did not end as asked: a stall, an overflow, a camera or sink failure.
    bool Failed() const;
};

// Every frame the camera offered is received or lost; with a file sink, every frame received
// is written or not written.
struct AcquisitionCounts {
    std::uint64_t taken = 0;     // distinct frames the camera handed to the host
    std::uint64_t received = 0;  // frames Next handed out
    std::uint64_t written = 0;   // frames the file sink took
    std::uint64_t lost = 0;      // dropped from, or refused by, the full queue
    // Taken but neither lost nor written (with a file sink) or received (without one): after a
    // failed write, or discarded by Close.
    std::uint64_t notWritten = 0;
    std::uint64_t queueFullEvents = 0;
    std::uint64_t clears = 0;          // times the camera cleared the full queue
    std::uint64_t framesDropped = 0;   // queued frames those clears discarded
    std::uint64_t missingNumbers = 0;  // gaps in "ImageNumber" among the frames received
    std::vector<long> firstMissing;    // the first few of those numbers
    std::uint64_t malformedTags = 0;   // frames whose tags did not parse
    std::uint64_t bytes = 0;           // pixel bytes the queue took
    double seconds = 0.0;              // from the start to the end notice (or now)

    double FramesPerSecond() const;
    double MebibytesPerSecond() const;
};

// Something that takes every frame of a run: an image file, the live view's frame hub.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Called inside Next (or Pull), on the consuming thread, for every frame in order, with the
    // sinks' lock held (so it must not attach or detach sinks). The sink may keep the frame.
    // Returns false when the sink wants no more frames: it is then detached. Throws to fail:
    // it is detached and the error kept.
    virtual bool Take(const SharedFrame& frame) = 0;
};

enum class SinkRole {
    File,       // the run's file: its frames count as written; a failure stops the run
    Recording,  // a file for a part of the run: a failure detaches it, the run goes on
    Viewer,     // a failure detaches it and nothing more
};

// The thread rule of a run, for every operation below: Start and the destructor run on the
// thread that owns the object; Next runs on one consuming thread at a time, and the sinks run
// there, inside Next; Stop, Close, Attach, Detach, Counts, End, Ended and Running may be called
// from any thread, also while Next waits. Next, Close and the destructor may call the camera
// (a stop, the end's diagnosis); nothing here holds a lock while it calls the camera.
class Acquisition {
public:
    Acquisition(HostedCamera& camera, StandinHost& host);
    // Closes a run still going.
    ~Acquisition();
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    // Starts a run; the property values in force are stamped on its frames from now on. Throws
    // HostError with the camera's text and code when the camera refuses, or when a run of this
    // object is still going.
    void Start(const AcquisitionSettings& settings);

    void Attach(std::shared_ptr<FrameSink> sink, SinkRole role);
    // Waits for a Take in progress; the sink gets no frame after it returns.
    void Detach(const FrameSink* sink);
    // Why the latest sink failed; empty when none did.
    std::string SinkError() const;

    // The next frame, its tags read, after every sink took it. Waits at most `timeout`;
    // nothing on a timeout or once the run has ended (at once when it ends). Stops the run when
    // its time is up, when it stalls and when the file sink fails. (A frame a sink keeps is
    // copied out; Pull hands it to the sinks alone.)
    std::optional<Frame> Next(std::chrono::milliseconds timeout);
    // The same for a consumer whose sinks take every frame (the live view): true when a frame
    // came and the sinks took it.
    bool Pull(std::chrono::milliseconds timeout);
    // Gives a frame that Next handed out back when its caller is done with it: its pixel
    // buffer serves a later frame. Any thread.
    void Recycle(Frame&& frame);
    // True once the camera reported the end and every frame was handed out (or discarded).
    bool Ended() const;
    // True from a successful Start until Ended.
    bool Running() const;

    // Asks the camera to stop; Next then hands out what is queued and ends the run.
    void Stop();
    // Stops the run, waits for the camera's end notice (at most the stall timeout), discards
    // the frames still queued and ends the run. Idempotent.
    void Close();

    // Live figures while the run goes on; final ones once it ended.
    AcquisitionCounts Counts() const;
    RunEnd End() const;
    // The time Next waits for a frame before it calls the run stalled: the stall timeout plus
    // three exposures, of the exposure in force (a write during the run moves it).
    std::chrono::milliseconds StallTime() const;
    const AcquisitionSettings& Settings() const { return settings; }
    // Frames the camera handed over per second, over about the last second of the run (0
    // when fewer than two came in the last two seconds). Any thread.
    double RecentFramesPerSecond() const;
    // When the latest run started (the epoch before the first). Any thread.
    std::chrono::steady_clock::time_point Started() const;

private:
    enum class State { Idle, Running, Ended };
    struct Sink {
        std::shared_ptr<FrameSink> sink;
        SinkRole role;
    };

    // Stops the camera for `reason` unless a stop was already asked for. Any thread, no lock.
    void RequestStop(EndReason reason, const std::string& message);
    // The time limit and the stall rule; on the consuming thread.
    void CheckLimits();
    // The stall timeout plus three exposures of `exposureMs`; `settings` as they are.
    std::chrono::milliseconds StallTimeFor(double exposureMs) const;
    // Next's work: the frame off the queue, read, counted and handed to the sinks.
    std::shared_ptr<Frame> Take(std::chrono::milliseconds timeout);
    void Account(Frame& frame);
    void Feed(const SharedFrame& frame);
    // Ends the run after the camera's end notice: the reason, the final figures. Once.
    void Finish();
    // Why the camera ended a run that nobody stopped: after how many frames, and the last text
    // the camera logged during the run. Asks the camera nothing.
    RunEnd DiagnoseEnd(std::uint64_t taken);
    void EndWithoutNotice();
    AcquisitionCounts CountsLocked(const QueueStatistics& queue) const;

    HostedCamera& camera;
    StandinHost& host;
    AcquisitionSettings settings;

    mutable std::mutex mutex;             // guards everything below up to sinkLock
    std::condition_variable endedSignal;  // the run has left the running state
    State state = State::Idle;
    bool finishing = false;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastActivity;
    std::chrono::steady_clock::time_point stopAskedAt;
    std::chrono::milliseconds stallTime{0};
    PropertyStamp stallStamp;  // the values in force that stallTime was last derived from
    std::uint64_t lastPushes = 0;
    bool stopAsked = false;
    RunEnd end;
    bool hasFileSink = false;
    std::uint64_t received = 0;
    std::uint64_t written = 0;
    std::uint64_t discarded = 0;
    long expectedNumber = 0;
    std::uint64_t missingNumbers = 0;
    std::vector<long> firstMissing;
    std::uint64_t malformedTags = 0;
    double endSeconds = 0.0;
    QueueStatistics finalQueue;
    std::string sinkError;
    std::uint64_t startLogMark = 0;  // the host's log before the run started
    std::deque<std::chrono::steady_clock::time_point> arrivals;  // the last second's frames

    mutable std::mutex sinkLock;  // guards `sinks`, held while a sink takes a frame
    std::vector<Sink> sinks;
};

}  // namespace standin
