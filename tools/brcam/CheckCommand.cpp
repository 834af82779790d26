// `brcam check`: the conformance run, one line per check and a summary, or one JSON document;
// -o keeps the document in a file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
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
    if (!json) run.finished = PrintLine;
    // A settings file that cannot be read fails before the camera is opened.
    const std::optional<standin::SettingsDocument> settingsFile = session.ReadSettings();
    run.prepare = [&session, &settingsFile](standin::HostedCamera& camera) {
        session.ApplySettings(camera, settingsFile);
    };
    const CheckReport report = [&] {
        // While the checks run, one far past its bound is a camera call that does not return:
        // brcam says so and ends.
        HangGuard hangGuard([json](const std::string& name, double seconds) {
            const std::string message =
                "the check \"" + name + "\" has not ended after " + Fixed(seconds, 1) +
                " s: the camera does not answer. brcam gives up; the values the checks changed "
                "may not be put back";
            if (json) {
                std::printf("{\n  \"error\": %s,\n  \"exitStatus\": %d\n}\n",
                            ordered_json(message).dump().c_str(), kExitError);
            } else {
                std::printf("FAIL  %s  %s\n", name.c_str(), message.c_str());
            }
            std::fflush(stdout);
            std::fprintf(stderr, "brcam: %s\n", message.c_str());
            std::_Exit(kExitError);
        });
        run.started = [&hangGuard](const std::string& name, double boundSeconds) {
            hangGuard.Watch(name, boundSeconds);
        };
        return conformance::RunChecks(session.Module(), session.Host(), session.DeviceName(),
                                      session.Label(), run);
    }();

    int status = report.Count(Outcome::Failed) > 0 ? kExitError : kExitOk;
    if (report.interrupted && status == kExitOk) {
        status = InterruptGuard::Requested() == SIGTERM ? kExitTerminated : kExitInterrupted;
    }
    const ordered_json document = ReportJson(report, status);
    if (!options.output.empty()) {
        const std::string problem = SaveReport(options.output, document);
        if (!problem.empty()) {
            console.Error(problem);
            status = kExitError;
        }
    }
    if (json) {
        PrintJson(ReportJson(report, status));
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
