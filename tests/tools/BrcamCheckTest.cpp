// brcam check end to end, as a person runs it: every simulated model passes; each fault switch
// of the simulator fails the checks that exercise its operation, with the camera's text, while
// the others still run; the values set before the run are there after it, also after Ctrl-C.
// Full runs take seconds each (label e2e).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProgramRun.h"
#include "tests/support/TestFolder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using brtest::Quote;
using brtest::ReadFile;
using brtest::Result;

std::string Lines(const json& report) {
    std::string text;
    for (const json& check : report["checks"]) {
        text += check["result"].get<std::string>() + "  " + check["name"].get<std::string>() +
                "  " + check["message"].get<std::string>() + "\n";
    }
    return text;
}

std::set<std::string> NamesWith(const json& report, const std::string& result) {
    std::set<std::string> names;
    for (const json& check : report["checks"]) {
        if (check["result"] == result) names.insert(check["name"].get<std::string>());
    }
    return names;
}

// The checks that failed on a refusal or a wrong value, not on a time they measured: a machine
// busy with other tests slows the simulated camera, and a test must not fail by timing alone.
std::set<std::string> FailedNotOnTiming(const json& report) {
    std::set<std::string> names;
    for (const json& check : report["checks"]) {
        if (check["result"] == "failed" && check["timing"] == false) {
            names.insert(check["name"].get<std::string>());
        }
    }
    return names;
}

// The exit status follows the failures, timed ones too.
void ExpectExitForFailures(const json& report, const Result& result) {
    const bool failed = !NamesWith(report, "failed").empty();
    EXPECT_EQ(result.exitCode, failed ? 1 : 0) << Lines(report) << result.err;
    EXPECT_EQ(report["exitStatus"], failed ? 1 : 0);
    EXPECT_EQ(report["summary"]["passed"], !failed);
}

const json& CheckNamed(const json& report, const std::string& name) {
    for (const json& check : report["checks"]) {
        if (check["name"] == name) return check;
    }
    static const json none;
    ADD_FAILURE() << "no check \"" << name << "\" in:\n" << Lines(report);
    return none;
}

class BrcamCheckTest : public ::testing::Test {
protected:
    void SetUp() override { dir = brtest::FreshTestFolder(TEST_WORK_DIR); }
    void TearDown() override { brtest::RemoveIfPassed(dir); }

    Result Brcam(const std::vector<std::string>& args, const std::string& environment = "") {
        // The simulator's variables only as each test sets them.
        std::string command = "env -u BRCAMD_FAIL -u BRCAMD_DELAY -u BRCAMD_MODEL " + environment +
                              " " + Quote(BRCAM_BINARY);
        for (const std::string& arg : args) command += " " + Quote(arg);
        return brtest::RunShell(command, dir);
    }

    // `brcam [global] check [check options] --json`, its document parsed.
    json CheckJson(const std::vector<std::string>& args, const std::string& environment,
                   Result& result) {
        result = Brcam(args, environment);
        json report = json::parse(result.out, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << result.out << result.err;
        return report;
    }

    fs::path dir;
};

// Every check has its name, description, result, message, bound, time and figures.
void ExpectWellFormed(const json& report) {
    ASSERT_TRUE(report["checks"].is_array());
    EXPECT_GT(report["checks"].size(), 10u);
    for (const json& check : report["checks"]) {
        for (const char* key : {"name", "description", "result", "message"}) {
            EXPECT_TRUE(check[key].is_string()) << key << " of " << check.dump();
        }
        EXPECT_TRUE(check["boundSeconds"].is_number()) << check.dump();
        EXPECT_TRUE(check["seconds"].is_number()) << check.dump();
        EXPECT_TRUE(check["figures"].is_object()) << check.dump();
    }
    const json& summary = report["summary"];
    EXPECT_EQ(summary["checks"], report["checks"].size());
    EXPECT_EQ(summary["ok"].get<std::size_t>() + summary["failed"].get<std::size_t>() +
                  summary["skipped"].get<std::size_t>(),
              report["checks"].size());
}

class ModelCheckTest : public BrcamCheckTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ModelCheckTest, PassesEveryCheckWithItsFigures) {
    Result result;
    const json report = CheckJson({"--model", GetParam(), "--json", "check"}, "", result);
    ExpectWellFormed(report);
    EXPECT_EQ(FailedNotOnTiming(report), std::set<std::string>{}) << Lines(report);
    ExpectExitForFailures(report, result);
    // The figures a person asks for.
    for (const auto& [check, figure] :
         std::vector<std::pair<std::string, std::string>>{{"initialize", "initializeMs"},
                                                          {"snap binning 1", "snapMs"},
                                                          {"exposure", "intervalMs"},
                                                          {"live binning 1", "framesPerSecond"},
                                                          {"live binning 1", "firstFrameMs"},
                                                          {"stop and restart", "stopMs"}}) {
        EXPECT_TRUE(CheckNamed(report, check)["figures"][figure].is_number())
            << check << ": " << figure;
    }
    // A camera without regions is no failure: the region checks say why they did not run.
    const std::set<std::string> skipped = NamesWith(report, "skipped");
    if (std::string(GetParam()) == "color") {
        EXPECT_EQ(skipped, (std::set<std::string>{"snap binning 1 region", "region"}));
        EXPECT_NE(
            CheckNamed(report, "region")["message"].get<std::string>().find("whole sensor only"),
            std::string::npos);
    } else {
        EXPECT_EQ(skipped, std::set<std::string>{}) << Lines(report);
    }
    EXPECT_EQ(report["valuesAfter"], report["valuesBefore"]);
}

INSTANTIATE_TEST_SUITE_P(Models, ModelCheckTest, ::testing::Values("mono", "color", "color-roi"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

TEST_F(BrcamCheckTest, PrintsOneLinePerCheckAndASummary) {
    const Result result =
        Brcam({"--model", "mono", "check", "--quick", "-o", (dir / "report.json").string()},
              "BRCAMD_FAIL=SetRoi");
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("FAIL  region "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("ok    property Exposure (msec) "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("skip  live other binnings "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\ncheck: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("failed: region: cannot set the region"), std::string::npos)
        << result.out;
    // -o keeps the document --json prints.
    const json kept = json::parse(ReadFile(dir / "report.json"), nullptr, false);
    ASSERT_FALSE(kept.is_discarded());
    EXPECT_EQ(kept["exitStatus"], 1);
    EXPECT_EQ(FailedNotOnTiming(kept), (std::set<std::string>{"snap binning 1 region", "region"}));
}

// A report file that cannot be created is a usage error found before the camera is touched: no
// check runs.
TEST_F(BrcamCheckTest, RefusesAReportFileThatCannotBeCreatedBeforeTheRun) {
    fs::create_directories(dir / "folder");
    for (const fs::path& path : {dir / "missing" / "report.json", dir / "folder"}) {
        const Result result = Brcam({"--model", "mono", "check", "--quick", "-o", path.string()});
        EXPECT_EQ(result.exitCode, 2) << path << result.out << result.err;
        EXPECT_NE(result.err.find("cannot write the report to " + path.string()), std::string::npos)
            << result.err;
        EXPECT_EQ(result.out.find("catalogue"), std::string::npos) << result.out;
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

struct Fault {
    const char* environment;
    bool quick;
    std::set<std::string> failing;
    const char* text;  // in every failing check's message
    bool timing;       // the checks fail on a time they measure (a delay)
};

class FaultCheckTest : public BrcamCheckTest, public ::testing::WithParamInterface<Fault> {};

// The checks of a camera with regions and binning 2 (mono quick, color-roi full), without a
// fault.
std::set<std::string> ChecksWithoutFault(bool quick) {
    std::set<std::string> names = {"catalogue",
                                   "initialize",
                                   "geometry",
                                   "snap binning 1",
                                   "snap binning 1 region",
                                   "region",
                                   "exposure",
                                   "live binning 1",
                                   "stop and restart",
                                   "stop during start",
                                   "shutdown and initialize",
                                   "values put back"};
    if (quick) {
        names.insert({"snap other binnings", "live other binnings"});
    } else {
        names.insert({"snap binning 2", "snap binning 2 region", "live binning 2"});
    }
    return names;
}

TEST_P(FaultCheckTest, FailsTheChecksThatExerciseTheOperationAndRunsTheOthers) {
    const Fault& fault = GetParam();
    // The monochrome camera's frames are the lightest to make: a machine busy with other tests
    // slows them least.
    std::vector<std::string> args = {"--model", fault.quick ? "mono" : "color-roi", "--json",
                                     "check"};
    if (fault.quick) args.push_back("--quick");
    Result result;
    const json report = CheckJson(args, fault.environment, result);
    ExpectWellFormed(report);
    EXPECT_EQ(result.exitCode, 1) << Lines(report);
    if (fault.timing) {
        EXPECT_EQ(FailedNotOnTiming(report), std::set<std::string>{}) << Lines(report);
    } else {
        EXPECT_EQ(FailedNotOnTiming(report), fault.failing) << Lines(report);
    }
    for (const std::string& name : fault.failing) {
        const json& check = CheckNamed(report, name);
        EXPECT_EQ(check["result"], "failed") << name << ": " << Lines(report);
        EXPECT_EQ(check["timing"], fault.timing) << name << ": " << Lines(report);
        EXPECT_NE(check["message"].get<std::string>().find(fault.text), std::string::npos)
            << name << ": " << Lines(report);
    }
    // The others still ran: every check of a run without the fault is there, and passed.
    std::set<std::string> names;
    for (const json& check : report["checks"]) names.insert(check["name"].get<std::string>());
    for (const std::string& name : ChecksWithoutFault(fault.quick)) {
        EXPECT_EQ(names.count(name), 1u) << name;
        const json& check = CheckNamed(report, name);
        if (fault.failing.count(name) || name.find("other binnings") != std::string::npos ||
            check["timing"] == true) {
            continue;
        }
        EXPECT_EQ(check["result"], "ok") << name << ": " << Lines(report);
    }
    EXPECT_EQ(report["valuesAfter"], report["valuesBefore"]);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultCheckTest,
    ::testing::Values(Fault{"BRCAMD_FAIL=SetRoi",
                            false,
                            {"snap binning 1 region", "snap binning 2 region", "region"},
                            "Failed to set ROI. (code 10427)",
                            false},
                      Fault{"BRCAMD_FAIL=SetShutterGain",
                            true,
                            {"property ShutterGain"},
                            "Failed to set the shutter gain value.",
                            false},
                      Fault{"BRCAMD_FAIL=SetExposureClock",
                            true,
                            {"property Exposure (msec)", "exposure"},
                            "Failed to set the exposure time.",
                            false},
                      Fault{"BRCAMD_FAIL=SetBinningScanMode",
                            true,
                            {"property Binning"},
                            "Failed to set binning scan mode.",
                            false},
                      Fault{"BRCAMD_FAIL=GetAlcMode",
                            true,
                            {"property ALC_Mode", "shutdown and initialize"},
                            "Failed to get the ALC-mode.",
                            false},
                      Fault{"BRCAMD_FAIL=TakeRawSnapshot",
                            true,
                            {"geometry", "snap binning 1", "snap binning 1 region", "region",
                             "exposure", "live binning 1", "stop and restart", "stop during start",
                             "shutdown and initialize"},
                            "Failed to snapshot. (code 10417)",
                            false},
                      // The exposure check's first run starts; every later start fails.
                      Fault{"BRCAMD_FAIL=StartTransfer@1",
                            true,
                            {"exposure", "live binning 1", "stop and restart", "stop during start"},
                            "Failed to transfer the start of the image data. (code 10415)",
                            false},
                      Fault{"BRCAMD_DELAY=StopTransfer=2500",
                            true,
                            {"stop and restart", "stop during start"},
                            "more than",
                            true},
                      Fault{"BRCAMD_DELAY=SetShutterGain=2000",
                            true,
                            {"property ALC_Mode", "property ShutterGain"},
                            "bound of 5 s",
                            true}),
    [](const auto& info) {
        std::string name = info.param.environment;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST_F(BrcamCheckTest, AFailedInitializeSkipsEveryCheckThatNeedsTheCamera) {
    Result result;
    const json report = CheckJson({"--model", "mono", "--json", "check", "--quick"},
                                  "BRCAMD_FAIL=OpenCamera", result);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(NamesWith(report, "failed"), std::set<std::string>{"initialize"});
    EXPECT_NE(CheckNamed(report, "initialize")["message"].get<std::string>().find(
                  "Failed to open. (code 10401)"),
              std::string::npos);
    EXPECT_EQ(CheckNamed(report, "initialize")["code"], 10401);
    EXPECT_EQ(NamesWith(report, "ok"), std::set<std::string>{"catalogue"});
    EXPECT_EQ(CheckNamed(report, "geometry")["message"], "the camera did not initialise");
}

// The report of a run brcam gave up on: the checks that ended, the one in hand and the values not
// put back.
void ExpectGivenUpReport(const json& report, const char* hungResult) {
    EXPECT_EQ(CheckNamed(report, "property TransposeXY")["result"], "ok") << Lines(report);
    const json& hung = CheckNamed(report, "geometry");
    EXPECT_EQ(hung["result"], hungResult) << Lines(report);
    EXPECT_GT(hung["boundSeconds"].get<double>(), 0.0);
    EXPECT_EQ(report["checks"].back()["name"], "values put back");
    EXPECT_NE(report["checks"].back()["message"].get<std::string>().find("may not be put back"),
              std::string::npos);
    EXPECT_FALSE(report["valuesBefore"].empty());
    EXPECT_NE(report["error"].get<std::string>().find("the camera does not answer"),
              std::string::npos);
}

// A camera call that does not return cannot be cut short: once the check is far past its bound
// brcam says which check hangs, keeps the report of every check that ran and ends.
TEST_F(BrcamCheckTest, GivesUpOnACameraThatDoesNotAnswerAndKeepsTheReport) {
    const std::string kept = (dir / "report.json").string();
    const Result text = Brcam({"--model", "mono", "check", "--quick", "-o", kept},
                              "BRCAMD_DELAY=TakeRawSnapshot=100000");
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("ok    property TransposeXY "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("FAIL  geometry "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("the check \"geometry\" has not ended after "), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\ncheck: "), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("the camera does not answer"), std::string::npos) << text.err;
    const json report = json::parse(ReadFile(kept), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << text.out;
    EXPECT_EQ(report["exitStatus"], 1);
    ExpectGivenUpReport(report, "failed");

    Result result;
    const json printed = CheckJson({"--model", "mono", "--json", "check", "--quick"},
                                   "BRCAMD_DELAY=TakeRawSnapshot=100000", result);
    EXPECT_EQ(result.exitCode, 1);
    ExpectWellFormed(printed);
    ExpectGivenUpReport(printed, "failed");
}

TEST_F(BrcamCheckTest, LeavesTheValuesSetBeforeTheRun) {
    Result result;
    const json report =
        CheckJson({"--model", "mono", "--set", "Exposure (msec)=12.5", "--set", "Binning=2",
                   "--set", "ShutterGain=300", "--json", "check", "--quick"},
                  "", result);
    EXPECT_EQ(FailedNotOnTiming(report), std::set<std::string>{}) << Lines(report);
    ExpectExitForFailures(report, result);
    EXPECT_EQ(report["valuesBefore"]["Exposure (msec)"], "12.5000");
    EXPECT_EQ(report["valuesBefore"]["Binning"], "2");
    EXPECT_EQ(report["valuesAfter"], report["valuesBefore"]);
    EXPECT_EQ(report["regionAfter"], report["regionBefore"]);
}

// Whether the main thread of process `pid` sleeps in a timed wait (the simulator's delay).
bool AsleepInATimedWait(pid_t pid) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where.find("nanosleep") != std::string::npos;
}

// Runs brcam with its standard output on a pipe, sends SIGINT once `after` has been printed,
// and returns the exit status. With `delay` (BRCAMD_DELAY), the signal waits until brcam sleeps
// in the delayed camera call as well (at most a minute).
int InterruptAfterLine(const std::vector<std::string>& args, const std::string& after,
                       std::string& printed, const char* delay = nullptr) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        unsetenv("BRCAMD_FAIL");
        unsetenv("BRCAMD_DELAY");
        if (delay) setenv("BRCAMD_DELAY", delay, 1);
        std::vector<char*> argv;
        std::string program = BRCAM_BINARY;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(BRCAM_BINARY, argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    bool sent = false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        printed.append(buffer, static_cast<std::size_t>(got));
        if (!sent && printed.find(after) != std::string::npos) {
            for (int i = 0; delay && i < 6000 && !AsleepInATimedWait(child); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            kill(child, SIGINT);
            sent = true;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What every interrupted run's report says: interrupted, and exit 130, unless a check failed
// before (on its timing, on a busy machine): then 1; no failure but on timing.
void ExpectInterruptedReport(const json& report, int status, const std::string& printed) {
    EXPECT_EQ(report["summary"]["interrupted"], true);
    const int expected = NamesWith(report, "failed").empty() ? 130 : 1;
    EXPECT_EQ(status, expected) << printed;
    EXPECT_EQ(report["exitStatus"], expected);
    EXPECT_EQ(FailedNotOnTiming(report), std::set<std::string>{}) << Lines(report);
}

TEST_F(BrcamCheckTest, CtrlCDuringALiveRunPutsEveryValueBack) {
    const std::string kept = (dir / "report.json").string();
    std::string printed;
    // Interrupted once the exposure check has ended (ok, or failed on its timing when the machine
    // is busy), in the first live run.
    const int status = InterruptAfterLine({"--model", "mono", "--set", "Exposure (msec)=12.5",
                                           "--set", "Binning=2", "check", "-o", kept},
                                          "  exposure ", printed);
    const json report = json::parse(ReadFile(kept), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << printed;
    ExpectInterruptedReport(report, status, printed);
    EXPECT_EQ(CheckNamed(report, "live binning 1")["message"], "interrupted") << Lines(report);
    EXPECT_EQ(CheckNamed(report, "values put back")["result"], "ok") << Lines(report);
    EXPECT_EQ(report["valuesBefore"]["Exposure (msec)"], "12.5000");
    EXPECT_EQ(report["valuesAfter"], report["valuesBefore"]);
    EXPECT_NE(printed.find("check: "), std::string::npos) << printed;
}

// Ctrl-C while a camera call does not return ends the run soon with 130 (not at the hang guard's
// bound with 1), with the report of every check that ran.
TEST_F(BrcamCheckTest, CtrlCDuringACameraCallThatDoesNotReturnEndsTheRunWithItsReport) {
    const std::string kept = (dir / "report.json").string();
    std::string printed;
    // The snap of the geometry check, right after the last property, does not return.
    const int status =
        InterruptAfterLine({"--model", "mono", "check", "--quick", "-o", kept},
                           "ok    property TransposeXY ", printed, "TakeRawSnapshot=100000");
    const json report = json::parse(ReadFile(kept), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << printed;
    ExpectInterruptedReport(report, status, printed);
    // brcam gave up on the snap in hand and said the values may not be put back.
    const json& geometry = CheckNamed(report, "geometry");
    EXPECT_EQ(geometry["result"], "skipped") << Lines(report);
    EXPECT_NE(geometry["message"].get<std::string>().find(
                  "interrupted; the check \"geometry\" has not ended 5 s after the stop"),
              std::string::npos)
        << Lines(report);
    EXPECT_EQ(CheckNamed(report, "values put back")["result"], "skipped") << Lines(report);
    EXPECT_NE(printed.find("check: "), std::string::npos) << printed;
}

}  // namespace
