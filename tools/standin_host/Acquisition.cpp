// A live run from the host's side: start, pull, sinks, stall rule, end reason and accounting.
#include "tools/standin_host/Acquisition.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "tools/standin_host/HostError.h"
#include "tools/standin_host/Wording.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

// Limits only the list in `firstMissing`; `missingNumbers` goes on counting past it.
constexpr std::size_t kMissingNumbersKept = 10;

double SecondsOf(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

std::string Frames(std::uint64_t number) {
    return std::to_string(number) + (number == 1 ? " frame" : " frames");
}

// "5 of 100 frames", or "5 frames" for a run without a count.
std::string FramesOf(std::uint64_t taken, int count) {
    return count > 0 ? std::to_string(taken) + " of " + Frames(static_cast<std::uint64_t>(count))
                     : Frames(taken);
}

}  // namespace

// With a stall timeout of 2000 ms and an exposure of 100 ms the result is 2300 ms. A negative
// exposure counts as zero, and fractions of a millisecond are cut off.
std::chrono::milliseconds Acquisition::StallTimeFor(double exposureMs) const {
    // A long exposure is not a stall: each frame may take three of them on top.
    return settings.stallTimeout +
           std::chrono::milliseconds(static_cast<long long>(3.0 * std::max(0.0, exposureMs)));
}

// RequestStop, Finish and EndWithoutNotice use this to decide whether an earlier reason or message
// must survive a later problem. A new failing reason has to be listed here, or it falls to the
// default and counts as a normal end.
bool RunEnd::Failed() const {
    switch (reason) {
        case EndReason::Stalled:
        case EndReason::QueueOverflow:
        case EndReason::CameraFailed:
        case EndReason::SinkFailed:
        case EndReason::NoEndNotice:
            return true;
        default:
            return false;
    }
}

double AcquisitionCounts::FramesPerSecond() const {
    return seconds > 0.0 ? static_cast<double>(taken) / seconds : 0.0;
}

double AcquisitionCounts::MebibytesPerSecond() const {
    return seconds > 0.0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0.0;
}

Acquisition::Acquisition(HostedCamera& camera, StandinHost& host) : camera(camera), host(host) {}

// An exception that leaves a destructor ends the program, so whatever Close throws is swallowed
// here.
Acquisition::~Acquisition() {
    try {
        Close();
    } catch (...) {
        // The camera's own deletion stops a run that could not be closed here.
    }
}

void Acquisition::Start(const AcquisitionSettings& wanted) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state == State::Running) throw HostError("a live run is already in progress");
    }
    if (wanted.queue) host.Queue().SetCapacity(*wanted.queue);
    host.Queue().Clear();
    host.ResetStatistics();
    const double exposureMs = camera.ExposureMs();
    const std::uint64_t logMark = host.LogMark();
    {
        std::lock_guard<std::mutex> sinksHeld(sinkLock);
        std::lock_guard<std::mutex> lock(mutex);
        settings = wanted;
        stallTime = StallTimeFor(exposureMs);
        stallStamp = nullptr;
        stopAsked = false;
        end = RunEnd{};
        hasFileSink = std::any_of(sinks.begin(), sinks.end(),
                                  [](const Sink& s) { return s.role == SinkRole::File; });
        received = written = discarded = 0;
        expectedNumber = 0;
        missingNumbers = 0;
        firstMissing.clear();
        malformedTags = 0;
        arrivals.clear();
        lastPushes = 0;
        endSeconds = 0.0;
        sinkError.clear();
        startLogMark = logMark;
    }
    host.SetPropertyStamp(camera.StampNow());
    try {
        camera.StartSequence(wanted.count, wanted.endOnOverflow);
    } catch (const HostError&) {
        host.SetPropertyStamp(nullptr);
        throw;
    }
    std::lock_guard<std::mutex> lock(mutex);
    started = lastActivity = Clock::now();
    state = State::Running;
}

void Acquisition::Attach(std::shared_ptr<FrameSink> sink, SinkRole role) {
    std::lock_guard<std::mutex> sinksHeld(sinkLock);
    sinks.push_back({std::move(sink), role});
    if (role == SinkRole::File) {
        // CountsLocked reads `hasFileSink` under `mutex` alone, so holding `sinkLock` is not
        // enough to change it.
        std::lock_guard<std::mutex> lock(mutex);
        hasFileSink = true;
    }
}

// Feed holds `sinkLock` while it calls the sinks, so this waits for a Take in progress, and the
// removed sink gets no further frame afterwards. A sink must not call Attach or Detach from inside
// Take, as the lock is not recursive. `hasFileSink` stays set, so `notWritten` is still measured
// against written frames.
void Acquisition::Detach(const FrameSink* sink) {
    std::lock_guard<std::mutex> sinksHeld(sinkLock);
    sinks.erase(std::remove_if(sinks.begin(), sinks.end(),
                               [sink](const Sink& s) { return s.sink.get() == sink; }),
                sinks.end());
}

std::string Acquisition::SinkError() const {
    std::lock_guard<std::mutex> lock(mutex);
    return sinkError;
}

std::optional<Frame> Acquisition::Next(std::chrono::milliseconds timeout) {
    std::shared_ptr<Frame> frame = Take(timeout);
    if (!frame) return std::nullopt;
    // A frame no sink kept is handed out without a copy.
    if (frame.use_count() == 1) return std::move(*frame);
    return *frame;
}

bool Acquisition::Pull(std::chrono::milliseconds timeout) { return Take(timeout) != nullptr; }

double Acquisition::RecentFramesPerSecond() const {
    std::lock_guard<std::mutex> lock(mutex);
    if (arrivals.size() < 2 || Clock::now() - arrivals.back() >= std::chrono::seconds(2)) {
        return 0.0;
    }
    const double span = SecondsOf(arrivals.back() - arrivals.front());
    return span > 0.0 ? static_cast<double>(arrivals.size() - 1) / span : 0.0;
}

std::chrono::steady_clock::time_point Acquisition::Started() const {
    std::lock_guard<std::mutex> lock(mutex);
    return started;
}

std::shared_ptr<Frame> Acquisition::Take(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        CheckLimits();
        Clock::time_point wakeAt = deadline;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (state != State::Running) return nullptr;
            // Wake for the next rule that may fire: the time limit, a stall, a missing notice.
            if (stopAsked) {
                wakeAt = std::min(wakeAt, stopAskedAt + settings.stallTimeout);
            } else {
                if (settings.seconds > 0.0) {
                    wakeAt = std::min(
                        wakeAt, started + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(settings.seconds)));
                }
                wakeAt = std::min(wakeAt, lastActivity + stallTime);
            }
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(Clock::duration::zero(), wakeAt - Clock::now()) +
            std::chrono::microseconds(999));
        // The queue answers at once once the camera has reported the end of the run.
        std::optional<Frame> popped = host.Queue().Pop(wait);
        if (popped) {
            auto frame = std::make_shared<Frame>(std::move(*popped));
            ReadTags(*frame);
            Account(*frame);
            Feed(frame);
            return frame;
        }
        if (host.AcquisitionFinished() && host.Queue().Size() == 0) {
            Finish();
            return nullptr;
        }
        if (Clock::now() >= deadline) return nullptr;
    }
}

// The pixels are moved out of the frame, so the caller must be done with them.
void Acquisition::Recycle(Frame&& frame) { host.RecycleBuffer(std::move(frame.pixels)); }

bool Acquisition::Ended() const {
    std::lock_guard<std::mutex> lock(mutex);
    return state == State::Ended;
}

bool Acquisition::Running() const {
    std::lock_guard<std::mutex> lock(mutex);
    return state == State::Running;
}

// Only asks for the end and does not wait for it. Frames already queued can still be fetched with
// Next, whereas Close drops them.
void Acquisition::Stop() { RequestStop(EndReason::Stopped, ""); }

// Ends the run without delivering what is still queued: asks for the stop, waits for the notice,
// then clears the queue and adds those frames to `discarded`. If a stop was asked before, its
// reason stands, because RequestStop ignores a second request.
void Acquisition::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::Running) return;
    }
    RequestStop(EndReason::Stopped, "");
    const bool finished = host.WaitAcquisitionFinished(settings.stallTimeout);
    const std::size_t dropped = host.Queue().Clear();
    {
        std::lock_guard<std::mutex> lock(mutex);
        discarded += dropped;
    }
    if (finished) {
        Finish();
    } else {
        EndWithoutNotice();
    }
    // Another thread's Next may be finishing the run; the run is over when this returns.
    std::unique_lock<std::mutex> lock(mutex);
    endedSignal.wait(lock, [this] { return state != State::Running; });
}

void Acquisition::RequestStop(EndReason reason, const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::Running || stopAsked) return;
        stopAsked = true;
        stopAskedAt = Clock::now();
        end.reason = reason;
        end.message = message;
    }
    try {
        camera.StopSequence();
    } catch (const HostError& e) {
        std::lock_guard<std::mutex> lock(mutex);
        end.code = e.Code();
        end.deviceText = e.DeviceText();
        if (!end.Failed()) end.reason = EndReason::CameraFailed;
        end.message += (end.message.empty() ? "" : "; ") + std::string(e.what());
    }
}

// Decides under the lock and acts after releasing it, since EndWithoutNotice and RequestStop both
// take `mutex` themselves.
void Acquisition::CheckLimits() {
    const std::uint64_t pushes = host.Statistics().pushes;
    const bool finished = host.AcquisitionFinished();
    const PropertyStamp stamp = host.CurrentPropertyStamp();
    bool noNotice = false;
    std::optional<EndReason> stopFor;
    std::string message;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::Running) return;
        // The stall time follows the exposure in force: a longer one written during the run is
        // not taken for a stall. It is derived again only when a write has replaced the values.
        if (stamp && stamp != stallStamp) {
            stallStamp = stamp;
            Frame inForce;
            inForce.properties = stamp;
            const double exposureMs = inForce.ExposureMs();
            // A negative exposure leaves the stall time as it was.
            if (exposureMs >= 0.0) stallTime = StallTimeFor(exposureMs);
        }
        const Clock::time_point now = Clock::now();
        // Frames pushed to the queue count as activity even if nobody has pulled them, so a slow
        // reader is not mistaken for a silent camera.
        if (pushes != lastPushes) {
            lastPushes = pushes;
            lastActivity = now;
        }
        if (stopAsked) {
            // The wait for the notice runs from the stop request and uses the plain stall timeout,
            // without the three exposures.
            noNotice = !finished && now - stopAskedAt >= settings.stallTimeout;
        } else if (finished) {
            // The end is handled once the queue is drained.
        } else if (settings.seconds > 0.0 && SecondsOf(now - started) >= settings.seconds) {
            stopFor = EndReason::TimeUp;
        } else if (now - lastActivity >= stallTime) {
            stopFor = EndReason::Stalled;
            message = "no frame arrived for " + Number(SecondsOf(stallTime)) +
                      " s (the stall timeout of " + Number(SecondsOf(settings.stallTimeout)) +
                      " s plus three exposures); the run was stopped";
        }
    }
    if (noNotice) EndWithoutNotice();
    if (stopFor) RequestStop(*stopFor, message);
}

void Acquisition::Account(Frame& frame) {
    std::lock_guard<std::mutex> lock(mutex);
    frame.runStart = started;
    ++received;
    lastActivity = Clock::now();
    const Clock::time_point arrived = frame.Dated() ? frame.takenAt : lastActivity;
    arrivals.push_back(arrived);
    while (arrivals.size() > 2 && arrived - arrivals.front() > std::chrono::seconds(1)) {
        arrivals.pop_front();
    }
    if (frame.malformedTags) {
        ++malformedTags;
        return;
    }
    if (frame.number < 0) return;
    for (long gap = expectedNumber; gap < frame.number; ++gap) {
        if (firstMissing.size() == kMissingNumbersKept) break;
        firstMissing.push_back(gap);
    }
    if (frame.number > expectedNumber) {
        missingNumbers += static_cast<std::uint64_t>(frame.number - expectedNumber);
    }
    if (frame.number >= expectedNumber) expectedNumber = frame.number + 1;
}

void Acquisition::Feed(const SharedFrame& frame) {
    bool takenByFile = false;
    std::string failure;
    std::string fileFailure;
    {
        std::lock_guard<std::mutex> sinksHeld(sinkLock);
        for (auto it = sinks.begin(); it != sinks.end();) {
            bool keep = false;
            try {
                keep = it->sink->Take(frame);
                if (it->role == SinkRole::File) takenByFile = true;
            } catch (const std::bad_alloc&) {
                // The library's own text ("std::bad_alloc") says nothing to a person.
                failure = "out of memory";
                if (it->role == SinkRole::File) fileFailure = failure;
            } catch (const std::exception& e) {
                failure = e.what();
                if (it->role == SinkRole::File) fileFailure = e.what();
            }
            it = keep ? it + 1 : sinks.erase(it);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (takenByFile) ++written;
        if (!failure.empty()) sinkError = failure;
    }
    if (!fileFailure.empty()) {
        RequestStop(EndReason::SinkFailed, "writing stopped the run: " + fileFailure);
    }
}

void Acquisition::Finish() {
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::Running || finishing) return;
        finishing = true;
        stopped = stopAsked;
    }
    const QueueStatistics queue = host.Statistics();
    const std::uint64_t taken = queue.FramesOffered();
    RunEnd result;
    if (!stopped) {
        if (settings.count > 0 && taken >= static_cast<std::uint64_t>(settings.count)) {
            result.reason = EndReason::Completed;
        } else if (settings.endOnOverflow && queue.queueFullEvents > 0) {
            result.reason = EndReason::QueueOverflow;
            result.message = "the image queue was full and the run ended on overflow after " +
                             FramesOf(taken, settings.count);
        } else {
            result = DiagnoseEnd(taken);
        }
        // A run that ended by itself leaves the driver's transfer on; stopping an idle camera
        // only ends that transfer.
        try {
            camera.StopSequence();
        } catch (const HostError& e) {
            if (!result.Failed()) {
                result.reason = EndReason::CameraFailed;
                result.code = e.Code();
                result.deviceText = e.DeviceText();
                result.message = e.what();
            }
        }
    }
    host.SetPropertyStamp(nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!stopped) end = result;
        finalQueue = queue;
        endSeconds = SecondsOf(Clock::now() - started);
        state = State::Ended;
        finishing = false;
    }
    endedSignal.notify_all();
}

RunEnd Acquisition::DiagnoseEnd(std::uint64_t taken) {
    // The host interface carries no cause (the end notice always says 0): the host reports what
    // it knows, the frames and what the camera logged during the run. It asks the camera for
    // nothing more: a snap now would be an exposure nobody asked for, over the last image.
    RunEnd result;
    result.reason = EndReason::CameraFailed;
    result.message = "the camera ended the run by itself after " + FramesOf(taken, settings.count);
    std::uint64_t mark = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        mark = startLogMark;
    }
    std::vector<std::string> logged;
    for (std::string& text : host.NoticesSince(mark)) {
        // The camera's own lines for a stop and for its thread's end say nothing about why.
        if (text.find(kCameraStopLogText) == std::string::npos &&
            text.find(kCameraThreadEndLogText) == std::string::npos) {
            logged.push_back(std::move(text));
        }
    }
    result.message += logged.empty() ? "; it gave no reason" : "; it logged: " + logged.back();
    return result;
}

// Ends a run whose camera stayed silent after the stop request. If Finish is already at work on
// another thread, the ending is left to it.
void Acquisition::EndWithoutNotice() {
    const QueueStatistics queue = host.Statistics();
    const std::size_t dropped = host.Queue().Clear();
    host.SetPropertyStamp(nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::Running || finishing) return;
        discarded += dropped;
        const std::string missing =
            "the camera did not report the end of the live acquisition within " +
            Number(SecondsOf(settings.stallTimeout)) + " s";
        // The text of an earlier failure is kept in front, while the reason becomes NoEndNotice in
        // either case.
        end.message = end.Failed() ? end.message + "; " + missing : missing;
        end.reason = EndReason::NoEndNotice;
        finalQueue = queue;
        endSeconds = SecondsOf(Clock::now() - started);
        state = State::Ended;
    }
    endedSignal.notify_all();
}

AcquisitionCounts Acquisition::Counts() const {
    // The queue's figures are read under the run's lock, so that no frame is received that
    // they do not count as taken.
    std::lock_guard<std::mutex> lock(mutex);
    return CountsLocked(state == State::Ended ? finalQueue : host.Statistics());
}

AcquisitionCounts Acquisition::CountsLocked(const QueueStatistics& queue) const {
    AcquisitionCounts counts;
    counts.taken = queue.FramesOffered();
    counts.lost = queue.FramesLost();
    counts.queueFullEvents = queue.queueFullEvents;
    counts.clears = queue.clears;
    counts.framesDropped = queue.framesDropped;
    counts.bytes = queue.bytesAccepted;
    counts.received = received;
    counts.written = written;
    // With 100 taken, 5 lost and 90 written, 5 are not written. Without a file sink, received
    // frames take the place of written ones. The comparison below keeps the unsigned subtraction
    // from wrapping round.
    const std::uint64_t kept = counts.lost + (hasFileSink ? written : received);
    counts.notWritten = counts.taken > kept ? counts.taken - kept : 0;
    counts.missingNumbers = missingNumbers;
    counts.firstMissing = firstMissing;
    counts.malformedTags = malformedTags;
    // An ended run reports its frozen length, a running one the time so far, and one never started
    // 0, which also makes both rates 0.
    counts.seconds = state == State::Ended     ? endSeconds
                     : state == State::Running ? SecondsOf(Clock::now() - started)
                                               : 0.0;
    return counts;
}

RunEnd Acquisition::End() const {
    std::lock_guard<std::mutex> lock(mutex);
    return end;
}

std::chrono::milliseconds Acquisition::StallTime() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stallTime;
}

}  // namespace standin
