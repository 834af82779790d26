// Test fixtures for the camera: a fresh simulated driver, a camera made by the module's exports
// and the recording host attached to it, which calls back into the camera from every callback
// once told to (CallBack).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/Device.h"
#include "module/ModuleExports.h"
#include "sim/SimControl.h"
#include "tests/support/ReenteringHost.h"

namespace brtest {

// One camera, created through CreateDevice and deleted through DeleteDevice. The simulator is
// reset and set to `model` first, frames come back to back unless `paced`.
class CameraSession {
public:
    explicit CameraSession(const std::string& model, bool attachHost = true, bool paced = false) {
        brcamsim::Reset();
        EXPECT_TRUE(brcamsim::SelectModel(model)) << model;
        brcamsim::SetPaced(paced);
        brcamsim::SetSeed(1);
        device = CreateDevice("BRCam");
        camera = static_cast<dev::Camera*>(device);
        if (attachHost && device != nullptr) device->AttachHost(&host);
    }
    ~CameraSession() { Delete(); }

    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // From now on the host calls back into the camera from every callback.
    void CallBack() { host.CallBackInto(camera); }

    // Deletes the camera now (DeleteDevice), as a host does at the end; the host no longer
    // calls back into it.
    void Delete() {
        host.CallBackInto(nullptr);
        if (device != nullptr) DeleteDevice(device);
        device = nullptr;
        camera = nullptr;
    }

    dev::Camera& Camera() { return *camera; }

    // The value text of a property; empty, with a failed expectation, when the read fails.
    std::string Read(const std::string& name) {
        char text[1024] = {};
        int status = camera->ReadPropertyText(name.c_str(), text);
        EXPECT_EQ(status, 0) << "reading " << name;
        return text;
    }
    int Write(const std::string& name, const std::string& value) {
        return camera->WritePropertyText(name.c_str(), value.c_str());
    }
    bool Has(const std::string& name) { return camera->PropertyExists(name.c_str()); }

    std::vector<std::string> PropertyNames() {
        std::vector<std::string> names;
        char name[1024];
        for (unsigned i = 0; camera->PropertyNameAt(i, name); ++i) names.emplace_back(name);
        return names;
    }
    std::vector<std::string> AllowedValues(const std::string& name) {
        std::vector<std::string> values;
        char value[1024];
        for (unsigned i = 0; camera->AllowedValueAt(name.c_str(), i, value); ++i) {
            values.emplace_back(value);
        }
        return values;
    }
    std::string ErrorText(int code) {
        char text[1024] = {};
        camera->ErrorTextFor(code, text);
        return text;
    }

    ReenteringHost host;
    dev::Device* device = nullptr;
    dev::Camera* camera = nullptr;
};

// A gtest fixture holding one session; Open() makes it, and initializes the camera unless told
// otherwise.
class CameraTest : public ::testing::Test {
protected:
    CameraSession& Open(const std::string& model, bool initialize = true, bool paced = false) {
        session = std::make_unique<CameraSession>(model, true, paced);
        if (initialize) {
            EXPECT_EQ(session->Camera().Initialize(), 0);
        }
        return *session;
    }
    void TearDown() override { session.reset(); }

    std::unique_ptr<CameraSession> session;
};

}  // namespace brtest
