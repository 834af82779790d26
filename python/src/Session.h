// One camera as the Python package holds it: its module, its own host and the hosted device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/standin_host/HostError.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/ImageQueue.h"
#include "tools/standin_host/ImageTags.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/StandinHost.h"

namespace brcampy {

// A failure the Python layer raises as one of its exception classes.
struct Failure : std::runtime_error {
    enum class Kind { Device, InvalidValue, UnknownProperty, ReadOnly, Module, Timeout };
    Failure(Kind kind, const std::string& message, int code = 0, std::string text = {})
        : std::runtime_error(message), kind(kind), code(code), text(std::move(text)) {}
    Kind kind;
    int code;
    std::string text;
};

// Everything one open camera owns. Shared by the camera and its live runs, so that a run
// outliving its camera object finds the device gone instead of a dangling pointer.
// Every call into the device is made with `mutex` held and without the Python interpreter lock.
struct Session {
    // Loads the module, creates its first camera and initialises it; `model` (if not empty)
    // chooses the simulated camera. Runs on the calling thread.
    Session(const std::string& modulePath, const std::string& model, const std::string& label);
    ~Session();

    // Stops a live run, shuts the device down and deletes it. Idempotent.
    void Close();
    // Throws Failure when the camera was closed; call with `mutex` held.
    standin::HostedCamera& Camera();
    // False in a child process made by fork(): the device, its threads and the locks held at
    // the fork belong to the parent, so the child must not touch them, not even to delete
    // them. Any thread; takes no lock.
    bool InOwnerProcess() const;

    std::mutex mutex;
    std::unique_ptr<standin::Module> module;
    standin::StandinHost host;
    std::unique_ptr<standin::HostedCamera> camera;
    std::string deviceName;
    std::string modulePath;

private:
    // In a child process made by fork(): lets go of the device and the module without a call
    // into them.
    void Abandon();

    const long ownerProcess;
};

// Converts a HostError into the Failure the Python layer expects.
[[noreturn]] void Rethrow(const standin::HostError& error);

struct LiveSettings {
    int count = 0;         // frames to take; 0: no limit
    double seconds = 0.0;  // the run is stopped after this long; 0: no limit
    bool endOnOverflow = false;
    standin::QueueCapacity capacity;
    std::chrono::milliseconds stallTimeout{10000};
};

struct LiveCounts {
    std::uint64_t taken = 0;  // frames the camera handed to the host
    std::uint64_t consumed = 0;
    std::uint64_t lost = 0;  // discarded at a full queue or refused for good
    std::uint64_t queueFullEvents = 0;
    std::uint64_t missingNumbers = 0;  // gaps in "ImageNumber" among consumed frames
    double seconds = 0.0;
    bool stoppedEarly = false;  // stopped by the caller (break, exception, close) or the clock
    bool endedEarly = false;    // the camera ended on its own before its count was reached
    bool stalled = false;
};

// A live run pulled frame by frame from the host's queue. Next and Stop run on the thread
// that iterates (without the interpreter lock); the camera's sequence thread fills the queue.
class LiveRun {
public:
    // Starts the run; throws Failure when the camera refuses.
    LiveRun(std::shared_ptr<Session> session, const LiveSettings& settings);
    ~LiveRun();

    // The next frame, waiting at most `wait`; nullopt on a timeout or at the end of the run.
    std::optional<standin::QueuedImage> Next(std::chrono::milliseconds wait);
    // Records the "ImageNumber" of a frame handed out, counting the numbers it skipped.
    void NoteNumber(long number);
    // True once the camera reported the end and every queued frame was handed out.
    bool Done() {
        std::lock_guard<std::mutex> lock(runMutex);
        return done;
    }
    // Stops the camera if it still runs and forgets frames still queued. Idempotent.
    void Stop();
    LiveCounts Counts();
    const std::vector<std::string>& EndLog() const { return endLog; }

private:
    void RequestStop();
    // Stops the camera's sequence if the camera is still open.
    void StopCamera();
    void Finish();

    std::mutex runMutex;  // one caller at a time; guards everything below
    std::shared_ptr<Session> session;
    const LiveSettings settings;
    const std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastActivity;
    std::uint64_t lastPushes = 0;
    std::uint64_t consumed = 0;
    long expectedNumber = 0;
    std::uint64_t missingNumbers = 0;
    bool stopRequested = false;
    bool stalled = false;
    bool done = false;
    bool endedEarly = false;
    double seconds = 0.0;
    std::vector<std::string> endLog;
    standin::QueueStatistics finalStatistics;
};

}  // namespace brcampy
