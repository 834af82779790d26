// Opening, closing and live runs of a camera held by the Python package.
#include "python/src/Session.h"

#include <cstdlib>

#include <unistd.h>

#include "tools/standin_host/HostError.h"
#include "tools/standin_host/LiveAcquisition.h"

namespace brcampy {

namespace {

using Clock = std::chrono::steady_clock;

// The simulated driver reads its camera model from this variable when the camera is opened.
constexpr const char* kModelVariable = "BRCAMD_MODEL";

// Opening cameras one at a time keeps the model variable of one from reaching another.
std::mutex& OpenMutex() {
    static std::mutex mutex;
    return mutex;
}

// Sets an environment variable for the life of the object and puts the old value back after.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name(name) {
        if (value.empty()) return;
        if (const char* old = std::getenv(name)) previous = old;
        setenv(name, value.c_str(), 1);
        changed = true;
    }
    ~ScopedVariable() {
        if (!changed) return;
        if (previous) {
            setenv(name, previous->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
    bool changed = false;
};

std::string FirstCamera(const standin::Module& module) {
    for (const standin::CatalogueEntry& entry : module.Catalogue()) {
        if (entry.type == standin::kCameraDeviceType) return entry.name;
    }
    throw Failure(Failure::Kind::Module, "module " + module.Path() + " offers no camera");
}

}  // namespace

void Rethrow(const standin::HostError& error) {
    if (error.Code() != 0) {
        throw Failure(Failure::Kind::Device, error.what(), error.Code(), error.DeviceText());
    }
    throw Failure(Failure::Kind::Device, error.what());
}

Session::Session(const std::string& path, const std::string& model, const std::string& label)
    : modulePath(path), ownerProcess(static_cast<long>(getpid())) {
    // Log lines stay with the host (LogLines) instead of going to standard error.
    host.SetLogSink([](const std::string&) {});
    try {
        module = standin::Module::Load(path);
        module->InitializeModuleData();
        deviceName = FirstCamera(*module);
    } catch (const standin::HostError& error) {
        throw Failure(Failure::Kind::Module, error.what());
    }
    try {
        std::lock_guard<std::mutex> lock(OpenMutex());
        ScopedVariable variable(kModelVariable, model);
        camera = std::make_unique<standin::HostedCamera>(*module, host, deviceName, label);
    } catch (const standin::HostError& error) {
        Rethrow(error);
    }
}

Session::~Session() {
    if (!InOwnerProcess()) {
        Abandon();
        return;
    }
    Close();
}

bool Session::InOwnerProcess() const { return static_cast<long>(getpid()) == ownerProcess; }

void Session::Abandon() {
    // Deleting the device would stop a run whose thread the child does not have and wait for
    // it for ever; the parent's memory in the child is released when the child ends.
    static_cast<void>(camera.release());
    static_cast<void>(module.release());
}

void Session::Close() {
    if (!InOwnerProcess())
        throw Failure(Failure::Kind::Device, "the camera belongs to the process that opened it");
    std::lock_guard<std::mutex> lock(mutex);
    camera.reset();
}

standin::HostedCamera& Session::Camera() {
    if (!camera) throw Failure(Failure::Kind::Device, "the camera is closed");
    return *camera;
}

LiveRun::LiveRun(std::shared_ptr<Session> session, const LiveSettings& settings)
    : session(std::move(session)),
      settings(settings),
      started(Clock::now()),
      lastActivity(started) {
    std::lock_guard<std::mutex> lock(this->session->mutex);
    standin::HostedCamera& camera = this->session->Camera();
    standin::StandinHost& host = this->session->host;
    host.Queue().SetCapacity(settings.capacity);
    host.Queue().Clear();
    host.ResetStatistics();
    try {
        standin::StartLive(camera, settings.count, settings.endOnOverflow);
    } catch (const standin::HostError& error) {
        done = true;
        Rethrow(error);
    }
}

LiveRun::~LiveRun() {
    // In a child process made by fork() the run's locks may be held by threads it lacks.
    if (!session->InOwnerProcess()) return;
    try {
        Stop();
    } catch (...) {
        // Nothing can be reported from here; the camera's own deletion stops it regardless.
    }
}

std::optional<standin::QueuedImage> LiveRun::Next(std::chrono::milliseconds wait) {
    std::lock_guard<std::mutex> lock(runMutex);
    if (done) return std::nullopt;
    if (!stopRequested && settings.seconds > 0.0 &&
        std::chrono::duration<double>(Clock::now() - started).count() >= settings.seconds) {
        RequestStop();
    }
    standin::StandinHost& host = session->host;
    // Read before popping: once the end is reported, every frame of the run is in the queue.
    const bool finished = host.AcquisitionFinished();
    std::optional<standin::QueuedImage> image =
        host.Queue().Pop(finished ? std::chrono::milliseconds(0) : wait);
    if (image) {
        ++consumed;
        lastActivity = Clock::now();
        return image;
    }
    if (finished) {
        Finish();
        return std::nullopt;
    }
    if (stopRequested) return std::nullopt;
    const Clock::time_point now = Clock::now();
    const std::uint64_t pushes = host.Statistics().pushes;
    if (pushes != lastPushes) {
        lastPushes = pushes;
        lastActivity = now;
    }
    if (now - lastActivity > settings.stallTimeout) {
        stalled = true;
        RequestStop();
    }
    return std::nullopt;
}

void LiveRun::RequestStop() {
    stopRequested = true;
    StopCamera();
}

void LiveRun::StopCamera() {
    std::lock_guard<std::mutex> lock(session->mutex);
    if (!session->camera) return;
    try {
        session->camera->Check(session->camera->Device().StopSequence(),
                               "cannot stop the live acquisition");
    } catch (const standin::HostError& error) {
        Rethrow(error);
    }
}

void LiveRun::Finish() {
    done = true;
    seconds = std::chrono::duration<double>(Clock::now() - started).count();
    standin::StandinHost& host = session->host;
    finalStatistics = host.Statistics();
    const std::uint64_t offered = finalStatistics.FramesOffered();
    endedEarly = !stopRequested &&
                 (settings.count <= 0 || offered < static_cast<std::uint64_t>(settings.count));
    endLog = host.LogLines();
    // A run that reached its count leaves the driver's transfer on; stopping an idle camera
    // only ends that transfer.
    if (!stopRequested) StopCamera();
}

void LiveRun::NoteNumber(long number) {
    std::lock_guard<std::mutex> lock(runMutex);
    if (number > expectedNumber)
        missingNumbers += static_cast<std::uint64_t>(number - expectedNumber);
    if (number >= expectedNumber) expectedNumber = number + 1;
}

void LiveRun::Stop() {
    std::lock_guard<std::mutex> lock(runMutex);
    if (done) return;
    if (!stopRequested) RequestStop();
    if (!session->host.WaitAcquisitionFinished(settings.stallTimeout)) {
        done = true;
        throw Failure(Failure::Kind::Timeout,
                      "the camera did not report the end of the live acquisition within " +
                          std::to_string(settings.stallTimeout.count() / 1000) + " s");
    }
    Finish();
    session->host.Queue().Clear();
}

LiveCounts LiveRun::Counts() {
    std::lock_guard<std::mutex> lock(runMutex);
    const standin::QueueStatistics statistics = done ? finalStatistics : session->host.Statistics();
    LiveCounts counts;
    counts.taken = statistics.FramesOffered();
    counts.consumed = consumed;
    counts.lost = statistics.FramesLost();
    counts.queueFullEvents = statistics.queueFullEvents;
    counts.missingNumbers = missingNumbers;
    counts.seconds = done ? seconds : std::chrono::duration<double>(Clock::now() - started).count();
    counts.stoppedEarly = stopRequested;
    counts.endedEarly = endedEarly;
    counts.stalled = stalled;
    return counts;
}

}  // namespace brcampy
