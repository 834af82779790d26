// The conformance run from Python.
#include "python/src/Check.h"

#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "python/src/InterpreterLock.h"
#include "python/src/Session.h"
#include "tools/conformance/CheckRun.h"
#include "tools/standin_host/HostError.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/StandinHost.h"

namespace brcampy {

namespace {

// How often the wait for the run looks for Ctrl-C.
constexpr std::chrono::milliseconds kSignalPoll{50};

// What the run's thread hands back.
struct RunOutcome {
    std::mutex mutex;  // guards everything below
    std::condition_variable finished;
    bool done = false;
    conformance::CheckReport report;
    // Null when the run returned normally. When it is set, `report` is the default one, as the
    // exception came before the report was assigned.
    std::exception_ptr failure;
};

// Creates Python objects, so it must run with the interpreter lock held, which is why RunCheck
// converts the report only after the run's thread has ended.
py::dict ResultDict(const conformance::CheckResult& result) {
    py::dict figures;
    for (const auto& [name, value] : result.figures) figures[py::str(name)] = value;
    py::dict check;
    check["name"] = result.name;
    check["description"] = result.description;
    check["result"] = conformance::OutcomeName(result.outcome);
    check["timing"] = result.timing;
    check["message"] = result.message;
    // Code 0 and an empty device text become None, as in the refusals of Camera::ApplySettings.
    check["code"] = result.code != 0 ? py::object(py::int_(result.code)) : py::none();
    check["text"] = result.deviceText.empty() ? py::none() : py::object(py::str(result.deviceText));
    check["bound_seconds"] = result.boundSeconds;
    check["seconds"] = result.seconds;
    check["figures"] = figures;
    return check;
}

py::dict ReportDict(const conformance::CheckReport& report) {
    py::list checks;
    for (const conformance::CheckResult& result : report.checks) checks.append(ResultDict(result));
    py::dict document;
    document["module"] = report.modulePath;
    document["device"] = report.deviceName;
    document["checks"] = checks;
    document["interrupted"] = report.interrupted;
    document["seconds"] = report.seconds;
    document["values_before"] = report.valuesBefore;
    document["values_after"] = report.valuesAfter;
    document["region_before"] = report.regionBefore;
    document["region_after"] = report.regionAfter;
    return document;
}

}  // namespace

py::dict RunCheck(const std::string& modulePath, const std::string& model,
                  const std::string& device, const std::string& label, bool quick,
                  const std::vector<std::pair<std::string, std::string>>& settings) {
    // Loading and the choice of camera happen before the thread starts, so a failure here can
    // throw directly with no thread left to join. An empty `device` selects the module's first
    // camera.
    std::shared_ptr<standin::Module> module;
    std::string deviceName = device;
    try {
        module = standin::Module::Load(modulePath);
        module->InitializeModuleData();
        if (deviceName.empty()) deviceName = module->FirstCamera();
    } catch (const standin::HostError& error) {
        throw Failure(Failure::Kind::Module, error.what());
    }
    auto outcome = std::make_shared<RunOutcome>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Everything is captured by value; `outcome` and `stop` are shared with the waiting caller,
    // and the closure's copy of the module pointer keeps the module loaded during the run.
    std::thread run([outcome, stop, module, deviceName, model, label, quick, settings] {
        conformance::CheckReport report;
        std::exception_ptr failure;
        try {
            // The camera is opened twice (the second after Shutdown): the model holds for both.
            const ModelChoice chosen(model);
            standin::StandinHost host;
            host.SetLogSink([](const std::string&) {});
            conformance::CheckOptions options;
            options.quick = quick;
            options.interrupted = [stop] { return stop->load(); };
            // The reference is to the closure's own copy of the settings, which outlives
            // RunChecks. They are written in the order given, so a setting that depends on another
            // must come after it.
            options.prepare = [&settings](standin::HostedCamera& camera) {
                for (const auto& [name, value] : settings) camera.Write(name, value);
            };
            report = conformance::RunChecks(*module, host, deviceName, label, options);
        } catch (...) {
            // An exception leaving a thread's function would terminate the process, so it is
            // stored here and rethrown on the calling thread.
            failure = std::current_exception();
        }
        // `done` changes under the mutex, so the waiter cannot miss the notification between
        // testing it and going to sleep.
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->report = std::move(report);
        outcome->failure = failure;
        outcome->done = true;
        outcome->finished.notify_all();
    });
    // Ctrl-C asks the run to stop; it is raised once the values are back.
    std::optional<py::error_already_set> interrupted;
    for (;;) {
        // Returns `done` itself, so a finished run wakes the caller at once and a timeout gives
        // false. The interpreter lock is released while waiting and held again for the signal
        // check, which needs it.
        const bool done = WithoutLock([&outcome] {
            std::unique_lock<std::mutex> lock(outcome->mutex);
            return outcome->finished.wait_for(lock, kSignalPoll, [&] { return outcome->done; });
        });
        if (done) break;
        // Checked until the first interrupt only; later ones stay pending. emplace() takes the
        // raised error out of the interpreter, so the loop can go on waiting. Outside Python's
        // main thread the check returns 0.
        if (!interrupted && PyErr_CheckSignals() != 0) {
            interrupted.emplace();
            stop->store(true);
        }
    }
    // Every path after the thread starts must come through here, since destroying a joinable
    // std::thread terminates the process. After the join, `outcome` can be read without its mutex.
    WithoutLock([&run] { run.join(); });
    // An interrupt takes precedence over a failure of the run, which may only be a result of
    // stopping it.
    if (interrupted) throw *interrupted;
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    return ReportDict(outcome->report);
}

}  // namespace brcampy
