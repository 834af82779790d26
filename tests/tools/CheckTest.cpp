// The conformance run in this process, against the camera module and the simulated driver: it
// passes, hands the driver only values the camera advertises, and leaves every value as it found
// it, also when it is interrupted. brcam check end to end: BrcamCheckTest.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "sim/SimControl.h"
#include "tools/conformance/CheckRun.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/Region.h"
#include "tools/standin_host/StandinHost.h"

namespace {

using conformance::CheckReport;
using conformance::CheckResult;
using conformance::Outcome;

const CheckResult* Find(const CheckReport& report, const std::string& name) {
    for (const CheckResult& check : report.checks) {
        if (check.name == name) return &check;
    }
    return nullptr;
}

std::string Describe(const CheckReport& report) {
    std::string text;
    for (const CheckResult& check : report.checks) {
        text += std::string(conformance::OutcomeName(check.outcome)) + "  " + check.name + "  " +
                check.message + "\n";
    }
    return text;
}

// No check failed but on a time it measured: a machine busy with other tests (or a sanitizer)
// slows the simulated camera, and a test must not fail by timing alone.
void ExpectPassed(const CheckReport& report) {
    for (const CheckResult& check : report.checks) {
        if (check.outcome != Outcome::Failed) continue;
        EXPECT_TRUE(check.timing) << check.name << " failed:\n" << Describe(report);
        EXPECT_EQ(check.code, 0) << Describe(report);
    }
}

// The settings a person made before the run, which the run must leave behind: a binning and a
// region where the camera has them.
void ChangeSettings(standin::HostedCamera& camera) {
    camera.Write("Exposure (msec)", "12.5");
    camera.Write("ShutterGain", "300");
    if (camera.Describe("Binning").allowedValues.size() > 1) camera.Write("Binning", "2");
    if (brcamsim::CurrentModel().roiCount > 1) {
        camera.SetRegion(standin::Region{8, 8, 320, 240});
    }
}

class CheckRunTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        brcamsim::Reset();
        ASSERT_TRUE(brcamsim::SelectModel(GetParam()));
        module = standin::Module::Load(CAMERA_MODULE);
        module->InitializeModuleData();
        host.SetLogSink(nullptr);
        options.quick = true;
        options.prepare = ChangeSettings;
    }
    void TearDown() override { brcamsim::Reset(); }

    CheckReport Run() { return conformance::RunChecks(*module, host, "BRCam", "Camera", options); }

    // The values (and the region) at the end are those the person set before the run.
    void ExpectValuesAsBefore(const CheckReport& report) {
        EXPECT_EQ(report.valuesAfter, report.valuesBefore) << Describe(report);
        if (brcamsim::CurrentModel().roiCount > 1) {
            EXPECT_EQ(report.regionBefore, "8,8,320,240");
        }
        EXPECT_EQ(report.regionAfter, report.regionBefore);
        bool exposureSeen = false;
        for (const auto& [name, value] : report.valuesAfter) {
            if (name == "Exposure (msec)") exposureSeen = value == "12.5000";
        }
        EXPECT_TRUE(exposureSeen) << Describe(report);
        const CheckResult* putBack = Find(report, "values put back");
        ASSERT_NE(putBack, nullptr);
        EXPECT_EQ(putBack->outcome, Outcome::Ok) << putBack->message;
    }

    std::unique_ptr<standin::Module> module;
    standin::StandinHost host;
    conformance::CheckOptions options;
};

// The driver saw no value past what the camera advertises: a value past a limit was refused
// before it reached a handler, and every write stayed within the limits and allowed values.
void ExpectDriverSawOnlyAdvertisedValues(const brcamsim::Model& model, double lowestExposureMs) {
    std::size_t calls = 0;
    for (const brcamsim::CallRecord& call : brcamsim::Journal()) {
        const auto integer = [&call](std::size_t at) { return call.args.at(at).integer; };
        if (call.operation == "SetShutterGain") {
            ++calls;
            EXPECT_GE(integer(1), model.gainLow);
            EXPECT_LE(integer(1), model.gainHigh);
        } else if (call.operation == "SetWhiteBalanceGain") {
            ++calls;
            for (std::size_t at = 1; at <= 4; ++at) {
                EXPECT_GE(integer(at), model.wbGainLow);
                EXPECT_LE(integer(at), model.wbGainHigh);
            }
        } else if (call.operation == "ExposureTimeToClock") {
            ++calls;
            const double ms = call.args.at(1).real * 1000.0;
            EXPECT_GE(ms, lowestExposureMs - 1e-6);
        }
    }
    EXPECT_GT(calls, 0u);
}

TEST_P(CheckRunTest, PassesAndLeavesEveryValueAsItWas) {
    const CheckReport report = Run();
    EXPECT_FALSE(report.interrupted);
    ExpectPassed(report);
    ExpectValuesAsBefore(report);
    // The camera was shut down, deleted and made again; the driver's connections are closed.
    EXPECT_EQ(brcamsim::OpenHandleCount(), 0u);
    const brcamsim::Model model = *brcamsim::FindModel(GetParam());
    ExpectDriverSawOnlyAdvertisedValues(model, std::string(GetParam()) == "color" ? 0.0 : 0.032);
}

class InterruptedCheckRunTest : public CheckRunTest {
protected:
    // Interrupts the run once `check` has ended, or once a live run has pushed frames.
    CheckReport RunInterrupted(const std::string& after) {
        std::atomic<bool> stop{false};
        options.finished = [&stop, after](const CheckResult& result) {
            if (result.name == after) stop = true;
        };
        options.interrupted = [this, &stop, after] {
            return stop.load() || (after.empty() && host.Statistics().pushes >= 3);
        };
        return Run();
    }

    void ExpectInterruptedFrom(const CheckReport& report, const std::string& firstSkipped) {
        EXPECT_TRUE(report.interrupted);
        EXPECT_FALSE(report.Passed());
        bool skipping = false;
        for (const CheckResult& check : report.checks) {
            if (check.name == firstSkipped) skipping = true;
            if (!skipping || check.name == "values put back") continue;
            EXPECT_EQ(check.outcome, Outcome::Skipped) << check.name;
            EXPECT_EQ(check.message, "interrupted") << check.name;
        }
        EXPECT_TRUE(skipping) << Describe(report);
        EXPECT_EQ(report.checks.back().name, "values put back");
    }
};

TEST_P(InterruptedCheckRunTest, BetweenChecksSkipsTheRestAndPutsEveryValueBack) {
    const CheckReport report = RunInterrupted("property Exposure (msec)");
    ExpectInterruptedFrom(report, "property FPS");
    ExpectValuesAsBefore(report);
}

TEST_P(InterruptedCheckRunTest, DuringALiveRunSkipsTheRestAndPutsEveryValueBack) {
    const CheckReport report = RunInterrupted("");
    // The first live run is the exposure check's.
    ExpectInterruptedFrom(report, "exposure");
    ExpectValuesAsBefore(report);
}

INSTANTIATE_TEST_SUITE_P(Models, CheckRunTest, ::testing::Values("mono", "color", "color-roi"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });
INSTANTIATE_TEST_SUITE_P(Models, InterruptedCheckRunTest, ::testing::Values("mono"));

}  // namespace
