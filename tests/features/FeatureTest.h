// Shared ground of the camera feature tests: the camera kinds and a fixture that opens one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/SimControl.h"
#include "tests/support/CameraSession.h"

namespace brtest {

// The three kinds of camera the adapter tells apart, plus the monochrome camera with a region,
// each as a simulated model.
struct CameraKind {
    std::string label;
    std::string model;  // built-in model it starts from
    bool monochrome;
    bool roiSupported;
};

inline const std::vector<CameraKind>& CameraKinds() {
    static const std::vector<CameraKind> kinds{
        {"MonoWithRegion", "mono", true, true},
        {"MonoFullSensor", "mono", true, false},
        {"Color", "color", false, false},
        {"ColorWithRegion", "color-roi", false, true},
    };
    return kinds;
}

inline std::string KindName(const ::testing::TestParamInfo<CameraKind>& info) {
    return info.param.label;
}

// The model a kind runs on: the built-in one, with the region capability it needs.
inline brcamsim::Model ModelOf(const CameraKind& kind) {
    brcamsim::Model model = *brcamsim::FindModel(kind.model);
    if (!kind.roiSupported) model.roiCount = 1;
    if (kind.roiSupported && model.roiCount == 1) model.roiCount = 4;
    return model;
}

// A region (x, y, width, height) or an image size (width, height).
using Region = std::vector<unsigned>;

// The region the camera reports.
inline Region RegionOf(dev::Camera& camera) {
    unsigned x = 99, y = 99, width = 0, height = 0;
    EXPECT_EQ(camera.GetRegion(x, y, width, height), 0);
    return {x, y, width, height};
}

inline Region ImageSizeOf(dev::Camera& camera) {
    return {camera.ImageWidth(), camera.ImageHeight()};
}

// The integer arguments of a journaled call, the handle left out.
inline std::vector<int64_t> IntegerArgs(const brcamsim::CallRecord& call) {
    std::vector<int64_t> values;
    for (size_t i = 1; i < call.args.size(); ++i) values.push_back(call.args[i].integer);
    return values;
}

// Every driver operation called since the journal was last cleared.
inline std::vector<std::string> CalledOperations() {
    std::vector<std::string> names;
    for (const brcamsim::CallRecord& call : brcamsim::Journal()) names.push_back(call.operation);
    return names;
}

class FeatureTest : public CameraTest {
protected:
    using ModelChange = std::function<void(brcamsim::Model&)>;

    // An initialized camera of the kind, its model changed first by `change`; the journal is
    // cleared afterwards, so it holds only what the test itself causes.
    CameraSession& OpenKind(const CameraKind& kind, const ModelChange& change = {}) {
        CameraSession& opened = Open(kind.model, false);
        brcamsim::Model model = ModelOf(kind);
        if (change) change(model);
        EXPECT_TRUE(brcamsim::SetModel(model));
        EXPECT_EQ(opened.Camera().Initialize(), 0);
        brcamsim::ClearJournal();
        return opened;
    }
    CameraSession& OpenKind(const std::string& label, const ModelChange& change = {}) {
        for (const CameraKind& kind : CameraKinds()) {
            if (kind.label == label) return OpenKind(kind, change);
        }
        ADD_FAILURE() << "no camera kind " << label;
        return OpenKind(CameraKinds().front(), change);
    }

    brcamsim::DriverState Driver() {
        auto state = brcamsim::State();
        EXPECT_TRUE(state.has_value());
        return state.value_or(brcamsim::DriverState{});
    }

    static size_t Calls(const std::string& operation) { return brcamsim::JournalCount(operation); }
    static std::vector<int64_t> LastArgs(const std::string& operation) {
        auto call = brcamsim::LastCall(operation);
        EXPECT_TRUE(call.has_value()) << "no call of " << operation;
        return call ? IntegerArgs(*call) : std::vector<int64_t>{};
    }
};

// One driver failure: the operation made to fail once, what the test does, and the status the
// camera must report for it.
struct DriverFailure {
    std::string label;
    std::string operation;
    std::function<int(CameraSession&)> act;
    int expected;
};

inline int ReadStatus(CameraSession& s, const char* name) {
    char text[1024];
    return s.Camera().ReadPropertyText(name, text);
}

}  // namespace brtest
