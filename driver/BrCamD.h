// The camera vendor's driver library: the 31 operations the module calls.
// Every operation but OpenCamera returns a 32-bit status, non-zero for success.
// The number after each declaration is its ordinal in the Windows library.
#pragma once

#include <cstdint>

#if defined(_WIN64)
// 64-bit Windows has a single standard calling convention, so __stdcall changes nothing there.
// 32-bit Windows does not define _WIN64 and takes the empty branch, which leaves the compiler's
// default convention.
#define BRCAMD_CALL __stdcall
#else
#define BRCAMD_CALL
#endif

extern "C" {

// As a plain void pointer the handle accepts any object pointer without a cast, so the compiler
// does not notice a buffer passed in its place.
typedef void* BrCamHandle;

// clang-format off

BrCamHandle BRCAMD_CALL OpenCamera(int32_t reserved);                                   //   1
// The status sense is the reverse of the property registry's, where 0 means success. A library
// result must be translated before it is returned as an action status, or success would read as an
// error.
int32_t BRCAMD_CALL CloseCamera(BrCamHandle h);                                         //   2
// No length is passed, so the signature cannot tell the library how many elements the caller's
// array has.
int32_t BRCAMD_CALL GetColorArray(BrCamHandle h, uint16_t* colorArray);                 //   5
// `bufferBytes` counts bytes, not pixels or 16-bit elements. The delivered size comes back
// separately through `bytesDelivered`, and the timeout is in milliseconds.
int32_t BRCAMD_CALL TakeRawSnapshot(BrCamHandle h, void* buffer, uint32_t bufferBytes,
                                    uint32_t* bytesDelivered, uint32_t* frameNumber,
                                    uint32_t timeoutMs);                                //  18
int32_t BRCAMD_CALL StartTransfer(BrCamHandle h);                                       //  19
int32_t BRCAMD_CALL StopTransfer(BrCamHandle h);                                        //  20
// The mode is the third argument, between reserved ones. All of them are integers, so a shifted
// argument still compiles.
int32_t BRCAMD_CALL SetBinningScanMode(BrCamHandle h, uint32_t reserved, uint16_t mode,
                                       uint32_t reserved2, uint32_t reserved3,
                                       uint32_t width, uint32_t height);                //  25
int32_t BRCAMD_CALL GetBinningScanMode(BrCamHandle h, uint32_t reserved, uint16_t* mode,
                                       uint32_t* out1, uint32_t* out2, uint32_t* out3,
                                       uint32_t* out4);                                 //  26
int32_t BRCAMD_CALL SetPreviewPixelFormat(BrCamHandle h, int32_t format);               //  28
int32_t BRCAMD_CALL SetWhiteBalanceMode(BrCamHandle h, uint8_t mode);                   //  86
int32_t BRCAMD_CALL GetWhiteBalanceMode(BrCamHandle h, uint8_t* mode);                  //  87
// The order is r, gr, gb, b, and the getter below uses the same one. All four share a type, so
// swapped channels compile silently. A wider integer is cut to 16 bits: 65536 would arrive as 0.
int32_t BRCAMD_CALL SetWhiteBalanceGain(BrCamHandle h, uint16_t r, uint16_t gr, uint16_t gb,
                                        uint16_t b);                                    //  88
int32_t BRCAMD_CALL GetWhiteBalanceGain(BrCamHandle h, uint16_t* r, uint16_t* gr,
                                        uint16_t* gb, uint16_t* b);                     //  89
int32_t BRCAMD_CALL SetShutterGain(BrCamHandle h, uint16_t gain);                       //  96
int32_t BRCAMD_CALL GetShutterGain(BrCamHandle h, uint16_t* gain);                      //  97
int32_t BRCAMD_CALL SetAlcMode(BrCamHandle h, uint8_t mode);                            //  98
int32_t BRCAMD_CALL GetAlcMode(BrCamHandle h, uint8_t* mode);                           //  99
// The target is 8 bits wide, so a larger integer must be limited before the call: 256 would arrive
// as 0.
int32_t BRCAMD_CALL SetTargetBrightness(BrCamHandle h, uint8_t target, uint8_t reserved1,
                                        uint8_t reserved2);                             // 100
int32_t BRCAMD_CALL SetClockMode(BrCamHandle h, uint32_t mode, uint32_t frequency);     // 108
int32_t BRCAMD_CALL GetClockMode(BrCamHandle h, uint32_t* mode, uint32_t* frequency);   // 109
int32_t BRCAMD_CALL GetGainControlRange(BrCamHandle h, uint16_t* low, uint16_t* high);  // 115
int32_t BRCAMD_CALL GetOutputFps(BrCamHandle h, float* fps);                            // 239
int32_t BRCAMD_CALL GetMaxExposureClock(BrCamHandle h, uint32_t* clock);                // 256
int32_t BRCAMD_CALL SetExposureClock(BrCamHandle h, uint32_t clock);                    // 257
int32_t BRCAMD_CALL GetExposureClock(BrCamHandle h, uint32_t* clock);                   // 258
// The time is a float in seconds, so a millisecond value must be divided by 1000 first: 20 ms is
// passed as 0.02.
int32_t BRCAMD_CALL ExposureTimeToClock(BrCamHandle h, float seconds, uint32_t* clock);  // 275
// A float has 24 bits of precision, so clocks above 16777216 may not have an exact counterpart. Do
// not rely on a clock surviving the trip to seconds and back unchanged.
int32_t BRCAMD_CALL ExposureClockToTime(BrCamHandle h, uint32_t clock, float* seconds);  // 276
int32_t BRCAMD_CALL GetProductName(BrCamHandle h, char* buffer, uint32_t bufferBytes);   // 280
// The line pitch is reported apart from the width, so code that walks rows should step by the
// pitch rather than derive it from the width.
int32_t BRCAMD_CALL GetPreviewDataSize(BrCamHandle h, uint32_t* bytes, uint32_t* width,
                                       uint32_t* height, uint32_t* linePitch);          // 297
// Position and size are unsigned, so a negative offset must be stopped beforehand: -1 would arrive
// as 4294967295.
int32_t BRCAMD_CALL SetRoi(BrCamHandle h, uint32_t reserved, uint32_t one, uint32_t x,
                           uint32_t y, uint32_t width, uint32_t height);                // 298
int32_t BRCAMD_CALL GetRoiCount(BrCamHandle h, uint32_t* count);                        // 300
// clang-format on

}  // extern "C"
