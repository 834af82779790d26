// Opening, closing and live runs of a camera held by the Python package.
#include "python/src/Session.h"

#include <cstdlib>

#include <unistd.h>

#include "tools/standin_host/HostError.h"

namespace brcampy {

namespace {

// Opening cameras one at a time keeps the model variable of one from reaching another.
std::mutex& OpenMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

ModelChoice::ModelChoice(const std::string& model) : lock(OpenMutex()) {
    if (model.empty()) return;
    const char* name = standin::kSimulatedModelVariable;
    if (const char* old = std::getenv(name)) previous = old;
    setenv(name, model.c_str(), 1);
    changed = true;
}

ModelChoice::~ModelChoice() {
    if (!changed) return;
    const char* name = standin::kSimulatedModelVariable;
    if (previous) {
        setenv(name, previous->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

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
        deviceName = module->FirstCamera();
    } catch (const standin::HostError& error) {
        throw Failure(Failure::Kind::Module, error.what());
    }
    try {
        const ModelChoice chosen(model);
        camera = std::make_unique<standin::HostedCamera>(*module, host, deviceName, label);
        acquisition = std::make_unique<standin::Acquisition>(*camera, host);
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
    static_cast<void>(acquisition.release());
    static_cast<void>(camera.release());
    static_cast<void>(module.release());
}

void Session::Close() {
    if (!InOwnerProcess())
        throw Failure(Failure::Kind::Device, "the camera belongs to the process that opened it");
    {
        // A live run waiting for frames ends now; then nothing uses the camera any more.
        std::shared_lock<std::shared_mutex> alive(lifetime);
        if (acquisition) acquisition->Close();
    }
    std::unique_lock<std::shared_mutex> noRunWaits(lifetime);
    acquisition.reset();
    camera.reset();
}

standin::HostedCamera& Session::Camera() {
    if (!camera) throw Failure(Failure::Kind::Device, "the camera is closed");
    return *camera;
}

LiveRun::LiveRun(std::shared_ptr<Session> session, const standin::AcquisitionSettings& settings)
    : session(std::move(session)) {
    std::shared_lock<std::shared_mutex> alive(this->session->lifetime);
    this->session->Camera();  // throws when the camera is closed
    try {
        this->session->acquisition->Start(settings);
    } catch (const standin::HostError& error) {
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

std::optional<standin::Frame> LiveRun::Next(std::chrono::milliseconds wait) {
    std::shared_lock<std::shared_mutex> alive(session->lifetime);
    if (!session->acquisition) return std::nullopt;
    return session->acquisition->Next(wait);
}

bool LiveRun::Done() {
    std::shared_lock<std::shared_mutex> alive(session->lifetime);
    return !session->acquisition || !session->acquisition->Running();
}

void LiveRun::Stop() {
    std::shared_lock<std::shared_mutex> alive(session->lifetime);
    if (session->acquisition) session->acquisition->Close();
}

standin::RunEnd LiveRun::End() {
    std::shared_lock<std::shared_mutex> alive(session->lifetime);
    if (!session->acquisition) {
        standin::RunEnd closed;
        closed.reason = standin::EndReason::Stopped;
        return closed;
    }
    return session->acquisition->End();
}

standin::AcquisitionCounts LiveRun::Counts() {
    std::shared_lock<std::shared_mutex> alive(session->lifetime);
    if (!session->acquisition) return {};
    return session->acquisition->Counts();
}

}  // namespace brcampy
