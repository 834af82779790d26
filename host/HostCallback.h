// The host application's callback object: what the device may ask of its host.
#pragma once

#include "host/DeviceTime.h"

namespace dev {
// A forward declaration is enough, since the callbacks only take pointers to the device.
class Device;
}

class HostCallback {
public:
    virtual ~HostCallback() = default;
    virtual void Log(dev::Device* caller, const char* text, bool debugOnly) = 0;
    virtual int NotifyExposureChanged(dev::Device* caller, double exposureMs) = 0;
    // Device waits measured on this clock end only when later readings have advanced far enough.
    virtual DeviceTime CurrentTime() = 0;
    virtual void NotifyAcquisitionFinished(dev::Device* caller, int status) = 0;
    virtual int PrepareForAcquisition(dev::Device* caller) = 0;
    // Returns a status: kHostQueueFull reports a full image queue, which ClearImageQueue is there
    // to empty.
    virtual int PushImage(dev::Device* caller, const unsigned char* pixels, unsigned width,
                          unsigned height, unsigned bytesPerPixel, const char* serializedTags,
                          bool flag) = 0;
    virtual void ClearImageQueue(dev::Device* caller) = 0;
};
