// Running one check within its bound and recording how it ended.
#include "tools/conformance/CheckSequence.h"

#include <algorithm>

#include "tools/standin_host/HostError.h"
#include "tools/standin_host/Wording.h"

namespace conformance {

namespace {

// Runs check bodies one at a time and turns however each ends, by return or by exception, into one
// result in the report. A body works through a context that writes figures and text straight into
// its result and whose steps throw on interruption or a passed deadline. Ordinary checks are
// skipped once the run is interrupted or halted, and changed values go back after each; the final
// check runs regardless. Time is checked between steps and again at the end, so a blocking camera
// call is not cut short.
constexpr const char* kInterruptedText = "interrupted";

// Ends a check whose run was interrupted.
class RunInterrupted : public std::runtime_error {
public:
    RunInterrupted() : std::runtime_error(kInterruptedText) {}
};

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

std::string BoundText(milliseconds bound) {
    return standin::Number(std::chrono::duration<double>(bound).count()) + " s";
}

}  // namespace

CheckContext::CheckContext(standin::HostedCamera* camera, standin::StandinHost& host,
                           const CheckOptions& options, Clock::time_point deadline,
                           milliseconds bound, CheckResult& result)
    : camera(camera),
      host(host),
      options(options),
      deadline(deadline),
      bound(bound),
      result(result) {}

standin::HostedCamera& CheckContext::Camera() {
    // Ends the body as skipped, not failed: a check that needs the camera has found nothing wrong
    // with it.
    if (!camera) throw CheckSkipped("the camera is not open");
    return *camera;
}

void CheckContext::Figure(const std::string& name, double value) {
    for (auto& figure : result.figures) {
        if (figure.first == name) {
            // A repeated name replaces the value in its first place, so each name appears once.
            figure.second = value;
            return;
        }
    }
    result.figures.emplace_back(name, value);
}

double CheckContext::FigureValue(const std::string& name) const {
    for (const auto& figure : result.figures) {
        if (figure.first == name) return figure.second;
    }
    return 0.0;
}

void CheckContext::Say(const std::string& part) {
    result.message += (result.message.empty() ? "" : "; ") + part;
}

void CheckContext::Step() {
    // Asked before the deadline, so an interrupted check that is also late counts as skipped, not
    // failed.
    if (options.interrupted && options.interrupted()) throw RunInterrupted();
    if (Clock::now() > deadline) {
        throw TimingFailed("did not finish within its bound of " + BoundText(bound));
    }
}

CheckSequence::CheckSequence(standin::StandinHost& host, const CheckOptions& options,
                             CheckReport& report)
    : host(host), options(options), report(report) {}

bool CheckSequence::Interrupted() const {
    // The report's flag keeps an interruption in force even if the callback later answers false.
    return report.interrupted || (options.interrupted && options.interrupted());
}

void CheckSequence::Record(CheckResult result) {
    report.checks.push_back(std::move(result));
    // Called after the result is stored, so the callback sees the report's own entry.
    if (options.finished) options.finished(report.checks.back());
}

void CheckSequence::Skip(const std::string& name, const std::string& description,
                         const std::string& why) {
    CheckResult result;
    result.name = name;
    result.description = description;
    result.outcome = Outcome::Skipped;
    // An interruption takes precedence over the caller's reason.
    result.message = Interrupted() ? kInterruptedText : why;
    if (Interrupted()) report.interrupted = true;
    Record(std::move(result));
}

void CheckSequence::Execute(CheckResult& result, milliseconds bound, const CheckBody& body,
                            const CheckOptions& used) {
    result.boundSeconds = std::chrono::duration<double>(bound).count();
    if (options.started) options.started(result.name, result.boundSeconds);
    const Clock::time_point started = Clock::now();
    CheckContext context(camera, host, used, started + bound, bound, result);
    // A new result starts as Skipped; a body that returns normally has passed unless the time test
    // below says otherwise.
    result.outcome = Outcome::Ok;
    try {
        body(context);
    } catch (const CheckFailed& e) {
        result.outcome = Outcome::Failed;
        // The exception is caught by reference, so its real type can still tell a missed time from
        // a wrong value.
        result.timing = dynamic_cast<const TimingFailed*>(&e) != nullptr;
        // Replaces whatever Say had gathered; figures recorded before the failure stay.
        result.message = e.what();
        result.code = e.code;
        result.deviceText = e.deviceText;
    } catch (const CheckSkipped& e) {
        result.outcome = Outcome::Skipped;
        result.message = e.what();
    } catch (const RunInterrupted&) {
        // This handler must stand before the one for std::exception, which would otherwise report
        // the interruption as a failure.
        result.outcome = Outcome::Skipped;
        result.message = kInterruptedText;
        report.interrupted = true;
    } catch (const standin::HostError& e) {
        result.outcome = Outcome::Failed;
        result.message = e.what();
        result.code = e.Code();
        result.deviceText = e.DeviceText();
    } catch (const std::exception& e) {
        result.outcome = Outcome::Failed;
        result.message = e.what();
    }
    result.seconds = Seconds(Clock::now() - started);
    // Only a pass is turned into a failure here; a check that failed late keeps its own reason.
    // With a bound of 5 s, a body that returns normally after 7 s fails as timing.
    if (result.outcome == Outcome::Ok && Clock::now() > started + bound) {
        // A camera call that blocked past the bound: the check saw it only when it returned.
        result.outcome = Outcome::Failed;
        result.timing = true;
        result.message = "took " + standin::Fixed(result.seconds, 2) + " s, beyond its bound of " +
                         BoundText(bound);
    }
}

void CheckSequence::Run(const std::string& name, const std::string& description, milliseconds bound,
                        const CheckBody& body) {
    if (Interrupted()) {
        report.interrupted = true;
        Skip(name, description, kInterruptedText);
        return;
    }
    if (halted) {
        Skip(name, description, *halted);
        return;
    }
    CheckResult result;
    result.name = name;
    result.description = description;
    Execute(result, bound, body, options);
    // What the check changed goes back before the next one runs; what cannot be put back is
    // reported by the last check.
    if (keeper && camera) keeper->PutBack();
    // Recorded after the values are put back, so the finished callback runs with that done; the
    // time put into the result leaves the restoring out.
    Record(std::move(result));
}

// Asks neither for an interruption nor for a halt, so it runs even when the checks before it were
// skipped.
void CheckSequence::RunFinal(const std::string& name, const std::string& description,
                             milliseconds bound, const CheckBody& body) {
    CheckResult result;
    result.name = name;
    result.description = description;
    // Interruptions are not asked for any more: this check is what makes one safe.
    CheckOptions uninterrupted;
    // The interruption callback stays empty, so Step tests only the deadline. The started and
    // finished callbacks still run, as they come from the sequence's own options.
    uninterrupted.quick = options.quick;
    Execute(result, bound, body, uninterrupted);
    Record(std::move(result));
}

}  // namespace conformance
