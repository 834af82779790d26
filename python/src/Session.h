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

#include <shared_mutex>

#include "tools/standin_host/Acquisition.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/HostedCamera.h"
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
// outliving its camera object finds the device gone instead of a dangling pointer. Every call
// into the camera goes through HostedCamera (which orders the device's calls), holding
// `lifetime` shared and without the Python interpreter lock.
struct Session {
    // Loads the module, creates its first camera and initialises it; `model` (if not empty)
    // chooses the simulated camera. Runs on the calling thread.
    Session(const std::string& modulePath, const std::string& model, const std::string& label);
    ~Session();

    // Stops a live run, shuts the device down and deletes it. Idempotent.
    void Close();
    // Throws Failure when the camera was closed; call with `lifetime` held (shared).
    standin::HostedCamera& Camera();
    // False in a child process made by fork(): the device, its threads and the locks held at
    // the fork belong to the parent, so the child must not touch them, not even to delete
    // them. Any thread; takes no lock.
    bool InOwnerProcess() const;

    std::unique_ptr<standin::Module> module;
    standin::StandinHost host;
    std::unique_ptr<standin::HostedCamera> camera;
    // The camera's live runs, one at a time; made and deleted with the camera.
    std::unique_ptr<standin::Acquisition> acquisition;
    // Held shared by every call into the camera (a live run's waiting Next too), and
    // exclusively while Close deletes the camera, so that no call meets a deleted camera.
    // It orders no device calls: the camera's own calls overlap as HostedCamera allows.
    std::shared_mutex lifetime;
    std::string deviceName;
    std::string modulePath;

private:
    // In a child process made by fork(): lets go of the device and the module without a call
    // into them.
    void Abandon();

    const long ownerProcess;
};

// The simulated camera model of the cameras the package opens while it lives: the simulator
// reads its variable at every open, so no other camera of the package is opened meanwhile, and
// the variable is put back after. An empty model leaves the variable as it is.
class ModelChoice {
public:
    explicit ModelChoice(const std::string& model);
    ~ModelChoice();
    ModelChoice(const ModelChoice&) = delete;
    ModelChoice& operator=(const ModelChoice&) = delete;

private:
    std::unique_lock<std::mutex> lock;
    std::optional<std::string> previous;
    bool changed = false;
};

// Converts a HostError into the Failure the Python layer expects.
[[noreturn]] void Rethrow(const standin::HostError& error);

// A live run of the session's camera, pulled frame by frame: the session's acquisition. Next
// and Stop run on the thread that iterates, without the interpreter lock; Counts and End on
// any thread.
class LiveRun {
public:
    // Starts the run; throws Failure when the camera refuses.
    LiveRun(std::shared_ptr<Session> session, const standin::AcquisitionSettings& settings);
    ~LiveRun();

    // The next frame, waiting at most `wait`; nullopt on a timeout or at the end of the run.
    std::optional<standin::Frame> Next(std::chrono::milliseconds wait);
    // True once the run ended (or the camera was closed) and every frame was handed out.
    bool Done();
    // Stops the camera if it still runs and forgets frames still queued. Idempotent.
    void Stop();
    standin::AcquisitionCounts Counts();
    // How the run ended; reason Running while it goes.
    standin::RunEnd End();
    std::vector<std::string> EndLog() { return session->host.LogLines(); }

private:
    std::shared_ptr<Session> session;
};

}  // namespace brcampy
