// The driver's 31 operations with C linkage: placeholders until the simulator lands.
#pragma GCC visibility push(default)
#include "driver/BrCamD.h"
#pragma GCC visibility pop

extern "C" {
#pragma GCC visibility push(default)
BrCamHandle OpenCamera(int32_t) { return nullptr; }
int32_t CloseCamera(BrCamHandle) { return 0; }
int32_t GetColorArray(BrCamHandle, uint16_t*) { return 0; }
int32_t TakeRawSnapshot(BrCamHandle, void*, uint32_t, uint32_t*, uint32_t*, uint32_t) { return 0; }
int32_t StartTransfer(BrCamHandle) { return 0; }
int32_t StopTransfer(BrCamHandle) { return 0; }
int32_t SetBinningScanMode(BrCamHandle, uint32_t, uint16_t, uint32_t, uint32_t, uint32_t,
                           uint32_t) {
    return 0;
}
int32_t GetBinningScanMode(BrCamHandle, uint32_t, uint16_t*, uint32_t*, uint32_t*, uint32_t*,
                           uint32_t*) {
    return 0;
}
int32_t SetPreviewPixelFormat(BrCamHandle, int32_t) { return 0; }
int32_t SetWhiteBalanceMode(BrCamHandle, uint8_t) { return 0; }
int32_t GetWhiteBalanceMode(BrCamHandle, uint8_t*) { return 0; }
int32_t SetWhiteBalanceGain(BrCamHandle, uint16_t, uint16_t, uint16_t, uint16_t) { return 0; }
int32_t GetWhiteBalanceGain(BrCamHandle, uint16_t*, uint16_t*, uint16_t*, uint16_t*) { return 0; }
int32_t SetShutterGain(BrCamHandle, uint16_t) { return 0; }
int32_t GetShutterGain(BrCamHandle, uint16_t*) { return 0; }
int32_t SetAlcMode(BrCamHandle, uint8_t) { return 0; }
int32_t GetAlcMode(BrCamHandle, uint8_t*) { return 0; }
int32_t SetTargetBrightness(BrCamHandle, uint8_t, uint8_t, uint8_t) { return 0; }
int32_t SetClockMode(BrCamHandle, uint32_t, uint32_t) { return 0; }
int32_t GetClockMode(BrCamHandle, uint32_t*, uint32_t*) { return 0; }
int32_t GetGainControlRange(BrCamHandle, uint16_t*, uint16_t*) { return 0; }
int32_t GetOutputFps(BrCamHandle, float*) { return 0; }
int32_t GetMaxExposureClock(BrCamHandle, uint32_t*) { return 0; }
int32_t SetExposureClock(BrCamHandle, uint32_t) { return 0; }
int32_t GetExposureClock(BrCamHandle, uint32_t*) { return 0; }
int32_t ExposureTimeToClock(BrCamHandle, float, uint32_t*) { return 0; }
int32_t ExposureClockToTime(BrCamHandle, uint32_t, float*) { return 0; }
int32_t GetProductName(BrCamHandle, char*, uint32_t) { return 0; }
int32_t GetPreviewDataSize(BrCamHandle, uint32_t*, uint32_t*, uint32_t*, uint32_t*) { return 0; }
int32_t SetRoi(BrCamHandle, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return 0;
}
int32_t GetRoiCount(BrCamHandle, uint32_t*) { return 0; }
#pragma GCC visibility pop
}
