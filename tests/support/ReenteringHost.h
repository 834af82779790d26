// A host that calls back into its device from every callback, as a busy host application may.
#pragma once

#include <atomic>
#include <string>

#include "host/Device.h"
#include "tests/support/RecordingHost.h"

namespace brtest {

// Before answering any callback it reads a property through the driver, asks whether a run is
// in progress, copies the label and reads the geometry, on the calling thread. A call made from
// inside such a read does not call back again. Counts the calls back that were made.
class ReenteringHost : public RecordingHost {
public:
    // The device to call back into; null stops the calls back.
    void CallBackInto(dev::Camera* device) { camera = device; }
    size_t CallsBack() const { return callsBack; }

    void Log(dev::Device* caller, const char* text, bool debugOnly) override {
        CallBack();
        RecordingHost::Log(caller, text, debugOnly);
    }
    int NotifyExposureChanged(dev::Device* caller, double exposureMs) override {
        CallBack();
        return RecordingHost::NotifyExposureChanged(caller, exposureMs);
    }
    DeviceTime CurrentTime() override {
        CallBack();
        return RecordingHost::CurrentTime();
    }
    void NotifyAcquisitionFinished(dev::Device* caller, int status) override {
        CallBack();
        RecordingHost::NotifyAcquisitionFinished(caller, status);
    }
    int PrepareForAcquisition(dev::Device* caller) override {
        CallBack();
        return RecordingHost::PrepareForAcquisition(caller);
    }
    int PushImage(dev::Device* caller, const unsigned char* pixels, unsigned width, unsigned height,
                  unsigned bytesPerPixel, const char* serializedTags, bool flag) override {
        CallBack();
        return RecordingHost::PushImage(caller, pixels, width, height, bytesPerPixel,
                                        serializedTags, flag);
    }
    void ClearImageQueue(dev::Device* caller) override {
        CallBack();
        RecordingHost::ClearImageQueue(caller);
    }

private:
    void CallBack() {
        static thread_local bool inside = false;
        dev::Camera* device = camera;
        if (device == nullptr || inside) return;
        inside = true;
        char text[1024] = {};
        device->ReadPropertyText("Exposure (msec)", text);
        device->IsSequenceRunning();
        device->CopyLabel(text);
        device->ImageWidth();
        device->ImageBufferSize();
        inside = false;
        ++callsBack;
    }

    std::atomic<dev::Camera*> camera{nullptr};
    std::atomic<size_t> callsBack{0};
};

}  // namespace brtest
