// The machinery the checks run in: one check at a time within its time bound, its outcome from
// how it ends (returns, fails, skips, throws the camera's refusal), the values put back after
// each, and the later checks skipped once the camera is gone or the run was interrupted.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/conformance/CheckReport.h"
#include "tools/conformance/CheckRun.h"
#include "tools/conformance/ValueKeeper.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/StandinHost.h"

namespace conformance {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Ends a check as failed; `code` and `deviceText` are the camera's when it refused.
class CheckFailed : public std::runtime_error {
public:
    explicit CheckFailed(const std::string& message, int code = 0, std::string deviceText = {})
        : std::runtime_error(message), code(code), deviceText(std::move(deviceText)) {}
    int code;
    std::string deviceText;
};

// Ends a check as failed on a time it measured (see CheckResult::timing).
class TimingFailed : public CheckFailed {
public:
    explicit TimingFailed(const std::string& message) : CheckFailed(message) {}
};

// Ends a check as skipped, saying why.
class CheckSkipped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a check body works with. Made by CheckSequence::Run for one check, on its thread.
class CheckContext {
public:
    CheckContext(standin::HostedCamera* camera, standin::StandinHost& host,
                 const CheckOptions& options, Clock::time_point deadline, milliseconds bound,
                 CheckResult& result);

    // Throws CheckSkipped when the camera is not open.
    standin::HostedCamera& Camera();
    standin::StandinHost& Host() { return host; }

    // A figure of the check ("snapMs", "framesPerSecond"); a name given again is replaced.
    void Figure(const std::string& name, double value);
    // The figure given last under `name`; 0 when there is none.
    double FigureValue(const std::string& name) const;
    // What a passing check saw, in a few words; parts are joined with "; ".
    void Say(const std::string& part);

    // To be called between steps and while waiting: throws when the run was interrupted, and
    // TimingFailed once the check is past its bound.
    void Step();

private:
    standin::HostedCamera* camera;
    standin::StandinHost& host;
    const CheckOptions& options;
    Clock::time_point deadline;
    milliseconds bound;
    CheckResult& result;
};

using CheckBody = std::function<void(CheckContext&)>;

class CheckSequence {
public:
    CheckSequence(standin::StandinHost& host, const CheckOptions& options, CheckReport& report);

    // Runs `body` as the check `name`, and records its result. The check fails when it throws
    // CheckFailed or HostError (with the camera's text and code), or when it took longer than
    // `bound`; it is skipped when it throws CheckSkipped, and at once, without running, after
    // Halt or an interruption. The values the check changed are put back after it.
    void Run(const std::string& name, const std::string& description, milliseconds bound,
             const CheckBody& body);
    // Records the check `name` as skipped, without running it.
    void Skip(const std::string& name, const std::string& description, const std::string& why);
    // Every later check is skipped with `why` (the camera did not initialise).
    void Halt(const std::string& why) { halted = why; }

    void SetCamera(standin::HostedCamera* opened) { camera = opened; }
    standin::HostedCamera* Camera() const { return camera; }
    // The keeper of the values before the run; none until the camera is open.
    void SetKeeper(ValueKeeper* kept) { keeper = kept; }
    ValueKeeper* Keeper() const { return keeper; }

    bool Quick() const { return options.quick; }
    bool Interrupted() const;
    // Runs the final check even after an interruption (putting the values back).
    void RunFinal(const std::string& name, const std::string& description, milliseconds bound,
                  const CheckBody& body);

private:
    void Record(CheckResult result);
    void Execute(CheckResult& result, milliseconds bound, const CheckBody& body,
                 const CheckOptions& used);

    standin::StandinHost& host;
    const CheckOptions& options;
    CheckReport& report;
    standin::HostedCamera* camera = nullptr;
    ValueKeeper* keeper = nullptr;
    std::optional<std::string> halted;
};

}  // namespace conformance
