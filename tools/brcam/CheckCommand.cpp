// `brcam check`: the conformance run, one line per check and a summary, or one JSON document;
// -o keeps the document in a file.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "tools/brcam/Commands.h"
#include "tools/brcam/HangGuard.h"
#include "tools/brcam/Interrupt.h"
#include "tools/brcam/Text.h"
#include "tools/conformance/CheckRun.h"

namespace brcam {

namespace {

using conformance::CheckReport;
using conformance::CheckResult;
using conformance::Outcome;
using nlohmann::ordered_json;

struct CheckCommandOptions {
    bool quick = false;
    std::string output;  // the JSON report's file; empty: none
};

// The width of the name column: the longest names of checks ("property ImageDeviceSize_H(pixel)").
constexpr std::size_t kNameWidth = 34;

// How a line of the report begins: "ok", "FAIL" (to stand out) or "skip".
std::string Mark(Outcome outcome) {
    return outcome == Outcome::Ok ? "ok" : outcome == Outcome::Failed ? "FAIL" : "skip";
}

void PrintLine(const CheckResult& result) {
    std::string name = result.name;
    if (name.size() < kNameWidth) name.resize(kNameWidth, ' ');
    std::cout << Mark(result.outcome) << std::string(6 - Mark(result.outcome).size(), ' ') << name
              << "  " << result.message << std::endl;
}

ordered_json ValuesJson(const standin::KeyValues& values) {
    ordered_json object = ordered_json::object();
    for (const auto& [name, value] : values) object[name] = value;
    return object;
}

ordered_json ReportJson(const CheckReport& report, int status) {
    ordered_json checks = ordered_json::array();
    for (const CheckResult& result : report.checks) {
        ordered_json figures = ordered_json::object();
        for (const auto& [name, value] : result.figures) figures[name] = value;
        checks.push_back(
            {{"name", result.name},
             {"description", result.description},
             {"result", conformance::OutcomeName(result.outcome)},
             {"timing", result.timing},
             {"message", result.message},
             {"code", result.code != 0 ? ordered_json(result.code) : ordered_json()},
             {"deviceText",
              result.deviceText.empty() ? ordered_json() : ordered_json(result.deviceText)},
             {"boundSeconds", result.boundSeconds},
             {"seconds", result.seconds},
             {"figures", figures}});
    }
    return {{"module", report.modulePath},
            {"device", report.deviceName},
            {"checks", checks},
            {"summary",
             {{"checks", report.checks.size()},
              {"ok", report.Count(Outcome::Ok)},
              {"failed", report.Count(Outcome::Failed)},
              {"skipped", report.Count(Outcome::Skipped)},
              {"seconds", report.seconds},
              {"interrupted", report.interrupted},
              {"passed", report.Passed()}}},
            {"valuesBefore", ValuesJson(report.valuesBefore)},
            {"valuesAfter", ValuesJson(report.valuesAfter)},
            {"regionBefore", report.regionBefore},
            {"regionAfter", report.regionAfter},
            {"exitStatus", status}};
}

// Writes the report's document to `path`; "" or why it could not be written.
std::string SaveReport(const std::string& path, const ordered_json& document) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        file << document.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        file.close();
    }
    if (!file) return "cannot write the report to " + path;
    return "";
}

// Refuses a report file that cannot be created before the run, so that a full run on a camera is
// not lost to a typo in the folder. A file that is there is left as it is until the end; one
// made only to try is removed again.
void RequireReportWritable(const std::string& path) {
    std::error_code error;
    const bool existed = std::filesystem::exists(path, error);
    if (!std::ofstream(path, std::ios::binary | std::ios::app)) {
        throw UsageError("cannot write the report to " + path +
                         ": the file cannot be created there");
    }
    if (!existed) std::filesystem::remove(path, error);
}

// What the run has found so far, kept for the report brcam writes when it gives up on a camera
// call that does not return (on the hang guard's thread, while the running thread is stuck).
class RunSoFar {
public:
    RunSoFar(std::string modulePath, std::string deviceName) {
        report.modulePath = std::move(modulePath);
        report.deviceName = std::move(deviceName);
    }

    // The run's callbacks, on the running thread; each waits for ever once brcam gives up.
    void Started(double boundSeconds) {
        std::lock_guard<std::mutex> lock(mutex);
        bound = boundSeconds;
    }
    void Finished(const CheckResult& result) {
        std::lock_guard<std::mutex> lock(mutex);
        report.checks.push_back(result);
    }
    void ValuesKept(const standin::KeyValues& values, const std::string& region) {
        std::lock_guard<std::mutex> lock(mutex);
        report.valuesBefore = values;
        report.regionBefore = region;
    }

    // Locks the record for good and returns the report of the checks that ended, the check
    // `name` in hand (failed on its bound, or skipped when a stop was asked for) and the values
    // not put back. Once only, on the hang guard's thread; the process ends after it.
    CheckReport GiveUp(const std::string& name, double seconds, bool interrupted,
                       const std::string& message) {
        mutex.lock();
        CheckResult hung;
        hung.name = name;
        hung.outcome = interrupted ? Outcome::Skipped : Outcome::Failed;
        hung.message = message;
        hung.boundSeconds = bound;
        hung.seconds = seconds;
        report.checks.push_back(hung);
        if (name == kPutBackName) return Ended(interrupted);
        CheckResult putBack;
        putBack.name = kPutBackName;
        putBack.outcome = Outcome::Skipped;
        putBack.message =
            "not run: brcam gave up on the camera; the values the checks changed "
            "may not be put back";
        report.checks.push_back(putBack);
        return Ended(interrupted);
    }

private:
    // The last check of a run, the one that puts the values back.
    static constexpr const char* kPutBackName = "values put back";

    // The report as it ends; `mutex` held.
    CheckReport Ended(bool interrupted) {
        report.interrupted = interrupted;
        report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return report;
    }

    std::mutex mutex;  // guards everything below
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    CheckReport report;
    double bound = 0.0;  // of the check in hand
};

// The exit status a report gives: 1 when a check failed, else 130 (143 for SIGTERM) when the run
// was interrupted, else 0.
int StatusOf(const CheckReport& report) {
    if (report.Count(Outcome::Failed) > 0) return kExitError;
    if (!report.interrupted) return kExitOk;
    return InterruptGuard::Requested() == SIGTERM ? kExitTerminated : kExitInterrupted;
}

// Keeps the report in the -o file and prints it: the summary and the failures, or the JSON
// document (with `error` when brcam gave up on the camera). Returns the exit status. On the main
// thread, or on the hang guard's while the main thread is stuck in a camera call.
int Finish(Console& console, bool json, const std::string& output, const CheckReport& report,
           const std::string& error) {
    int status = StatusOf(report);
    auto document = [&report, &error](int exitStatus) {
        ordered_json made = ReportJson(report, exitStatus);
        if (!error.empty()) made["error"] = error;
        return made;
    };
    if (!output.empty()) {
        const std::string problem = SaveReport(output, document(status));
        if (!problem.empty()) {
            console.Error(problem);
            status = kExitError;
        }
    }
    if (json) {
        PrintJson(document(status));
    } else {
        std::cout << "check: " << report.Summary() << '\n';
        std::size_t timed = 0;
        for (const CheckResult& result : report.checks) {
            if (result.outcome == Outcome::Failed) {
                std::cout << "failed: " << result.name << ": " << result.message << '\n';
                if (result.timing) ++timed;
            }
        }
        if (timed > 0) {
            std::cout << "check: " << timed << " of the failures " << (timed == 1 ? "is" : "are")
                      << " a time measured; a busy machine can slow the camera's driver (and a "
                         "simulated camera most, since it renders in software): run again on an "
                         "idle machine to tell the camera from the load\n";
        }
        std::cout.flush();
    }
    return status;
}

int Check(Context& context, const CheckCommandOptions& options) {
    if (!options.output.empty()) RequireReportWritable(options.output);
    Session& session = context.session;
    Console& console = context.console;
    const bool json = context.output.json;
    // Every stop and start makes the camera log a line; they are shown with -v only.
    session.Host().SetLogSink([&console](const std::string& line) {
        if (console.Level() == Verbosity::Verbose) console.Log(line);
    });
    const InterruptGuard interruptGuard;
    conformance::CheckOptions run;
    run.quick = options.quick;
    run.interrupted = [] { return InterruptGuard::Requested() != 0; };
    // A settings file that cannot be read fails before the camera is opened.
    const std::optional<standin::SettingsDocument> settingsFile = session.ReadSettings();
    run.prepare = [&session, &settingsFile](standin::HostedCamera& camera) {
        session.ApplySettings(camera, settingsFile);
    };
    RunSoFar soFar(session.Module().Path(), session.DeviceName());
    run.finished = [&soFar, json](const CheckResult& result) {
        soFar.Finished(result);
        if (!json) PrintLine(result);
    };
    run.valuesKept = [&soFar](const standin::KeyValues& values, const std::string& region) {
        soFar.ValuesKept(values, region);
    };
    const CheckReport report = [&] {
        // While the checks run, one far past its bound is a camera call that does not return,
        // and one that has not ended a few seconds after Ctrl-C waits for such a call: brcam
        // keeps the report of what ran, says so and ends.
        HangGuard hangGuard(
            [&](const std::string& name, double seconds, bool interrupted) {
                const std::string message =
                    (interrupted ? "interrupted; the check \"" + name + "\" has not ended " +
                                       Fixed(HangGuard::kInterruptGraceSeconds, 0) +
                                       " s after the stop was asked for"
                                 : "the check \"" + name + "\" has not ended after " +
                                       Fixed(seconds, 1) + " s") +
                    ": the camera does not answer. brcam gives up; the values the checks changed "
                    "may not be put back";
                const CheckReport partial = soFar.GiveUp(name, seconds, interrupted, message);
                if (!json) {
                    PrintLine(partial.checks[partial.checks.size() - 2]);
                    PrintLine(partial.checks.back());
                }
                const int status = Finish(console, json, options.output, partial, message);
                std::fprintf(stderr, "brcam: %s\n", message.c_str());
                std::fflush(stdout);
                std::_Exit(status);
            },
            [] { return InterruptGuard::Requested() != 0; });
        run.started = [&hangGuard, &soFar](const std::string& name, double boundSeconds) {
            soFar.Started(boundSeconds);
            hangGuard.Watch(name, boundSeconds);
        };
        return conformance::RunChecks(session.Module(), session.Host(), session.DeviceName(),
                                      session.Label(), run);
    }();
    return Finish(console, json, options.output, report, "");
}

}  // namespace

void AddCheckCommand(CommandLine& commandLine) {
    auto options = std::make_shared<CheckCommandOptions>();
    CLI::App* check = commandLine.Add(
        "check",
        "Check the camera module and its driver: properties, snaps, regions, live runs, "
        "stops, shutdown (puts every value back)",
        [options](Context& context) { return Check(context, *options); });
    check->add_flag("--quick", options->quick,
                    "A short subset: the binning in force only, short runs, fewer restarts");
    check->add_option("-o,--output", options->output, "Keep the report as a JSON file");
}

}  // namespace brcam
