// A host for the fuzz targets: answers every callback at once and runs a clock that leaps.
#pragma once

#include <cstdint>

#include "host/HostCallback.h"

// The clock moves 1000 seconds on every reading, so that the device's waits on the host's clock
// (snap delay, readout time) end after a few readings whatever delay the fuzzer has written.
class FuzzHost : public HostCallback {
public:
    void Log(dev::Device*, const char*, bool) override {}
    int NotifyExposureChanged(dev::Device*, double) override { return 0; }
    DeviceTime CurrentTime() override {
        secondsSoFar += 1000;
        DeviceTime now;
        now.sec = static_cast<int32_t>(secondsSoFar % 2000000000);
        return now;
    }
    void NotifyAcquisitionFinished(dev::Device*, int) override {}
    int PrepareForAcquisition(dev::Device*) override { return 0; }
    int PushImage(dev::Device*, const unsigned char*, unsigned, unsigned, unsigned, const char*,
                  bool) override {
        return 0;
    }
    void ClearImageQueue(dev::Device*) override {}

private:
    int64_t secondsSoFar = 0;
};
