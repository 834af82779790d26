// The driver's 31 operations with C linkage: journal, injected faults, then the simulated camera.
#include <cstring>
#include <utility>
#include <vector>

#include "sim/CallLog.h"
#include "sim/SimulatedCamera.h"
#include "sim/Simulator.h"

// The library hides everything by default; the driver operations are its public face.
#pragma GCC visibility push(default)
#include "driver/BrCamD.h"
#pragma GCC visibility pop

namespace brcamsim {
namespace {

// Journals the call, applies injected faults and delays, finds the handle's camera and runs
// `body` on it. Unknown handles, faults and exceptions all give status 0.
template <class Body>
int32_t Run(Op op, std::vector<CallArg> args, BrCamHandle handle, Body&& body) {
    Simulator& sim = Simulator::Instance();
    // The arguments are journalled before the handle is looked up, so calls with an unknown handle
    // appear in the journal too.
    const CallLog::Entry entry = sim.Calls().Begin(op, std::move(args));
    int32_t status = 0;
    // With an injected fault `body` never runs, so settings and output pointers stay untouched.
    if (!entry.injectedFault) {
        // Exceptions must not leave through the C functions built on this, whose callers may not
        // be C++, so they end here as a plain failure.
        try {
            // The shared pointer keeps the camera alive until `body` returns, even if another
            // thread closes the handle meanwhile.
            if (const std::shared_ptr<SimulatedCamera> camera = sim.Find(handle)) {
                status = body(*camera) ? 1 : 0;
            }
        } catch (...) {
            status = 0;
        }
    }
    // Reached on every path. The sequence number ties the status to the entry that Begin made for
    // this call.
    sim.Calls().End(entry.sequence, status);
    return status;
}

// Reads one value from the settings into an out-pointer that the caller must supply.
template <class T, class Get>
bool ReadInto(SimulatedCamera& cam, T* out, Get&& get) {
    // A missing pointer fails the call before the camera is read.
    if (out == nullptr) return false;
    *out = cam.Read(std::forward<Get>(get));
    return true;
}

// For outputs the caller may leave out: null skips the write and, unlike in ReadInto, does not
// fail the call.
template <class T>
void Optional(T* out, T value) {
    if (out != nullptr) *out = value;
}

}  // namespace
}  // namespace brcamsim

using namespace brcamsim;

#pragma GCC visibility push(default)
extern "C" {

BrCamHandle BRCAMD_CALL OpenCamera(int32_t reserved) {
    // There is no handle to look up yet, so Run cannot be used; the same Begin, fault check and
    // End are written out here.
    Simulator& sim = Simulator::Instance();
    // Before anything else, so that the faults asked for meet this call too.
    sim.ArmEnvironmentFaults();
    const CallLog::Entry entry = sim.Calls().Begin(Op::OpenCamera, {IntegerArg(reserved)});
    BrCamHandle handle = nullptr;
    if (!entry.injectedFault) {
        try {
            handle = sim.Open();
        } catch (...) {
            handle = nullptr;
        }
    }
    // The journal records 1 or 0 here as for the other operations, although the caller receives
    // the handle itself.
    sim.Calls().End(entry.sequence, handle != nullptr ? 1 : 0);
    return handle;
}

int32_t BRCAMD_CALL CloseCamera(BrCamHandle h) {
    Simulator& sim = Simulator::Instance();
    const CallLog::Entry entry = sim.Calls().Begin(Op::CloseCamera, {HandleArg(h)});
    // Closing goes to the simulator, which hands out the handles, rather than to a camera. An
    // injected fault skips sim.Close altogether, so the handle stays open and can be closed by a
    // later call.
    const int32_t status = !entry.injectedFault && sim.Close(h) ? 1 : 0;
    sim.Calls().End(entry.sequence, status);
    return status;
}

int32_t BRCAMD_CALL GetColorArray(BrCamHandle h, uint16_t* colorArray) {
    return Run(Op::GetColorArray, {HandleArg(h), PointerArg(colorArray)}, h,
               [&](SimulatedCamera& cam) {
                   return ReadInto(cam, colorArray,
                                   [](const DeviceSettings& s) { return s.model.colorArray; });
               });
}

int32_t BRCAMD_CALL TakeRawSnapshot(BrCamHandle h, void* buffer, uint32_t bufferBytes,
                                    uint32_t* bytesDelivered, uint32_t* frameNumber,
                                    uint32_t timeoutMs) {
    return Run(Op::TakeRawSnapshot,
               {HandleArg(h), PointerArg(buffer), IntegerArg(bufferBytes),
                PointerArg(bytesDelivered), PointerArg(frameNumber), IntegerArg(timeoutMs)},
               h, [&](SimulatedCamera& cam) {
                   // Buffer, size and output pointers go on as given; TakeSnapshot decides what to
                   // do with them, and its result becomes the status.
                   return cam.TakeSnapshot(buffer, bufferBytes, bytesDelivered, frameNumber,
                                           timeoutMs);
               });
}

int32_t BRCAMD_CALL StartTransfer(BrCamHandle h) {
    return Run(Op::StartTransfer, {HandleArg(h)}, h, [](SimulatedCamera& cam) {
        // The function given to Change edits the settings and reports success. It does not look at
        // the old flag, so starting a transfer that already runs is not refused here.
        return cam.Change([](DeviceSettings& s) {
            s.transferring = true;
            return true;
        });
    });
}

int32_t BRCAMD_CALL StopTransfer(BrCamHandle h) {
    return Run(Op::StopTransfer, {HandleArg(h)}, h, [](SimulatedCamera& cam) {
        // As with StartTransfer, the old flag is not looked at, so stopping an idle camera is not
        // refused here.
        return cam.Change([](DeviceSettings& s) {
            s.transferring = false;
            return true;
        });
    });
}

int32_t BRCAMD_CALL SetBinningScanMode(BrCamHandle h, uint32_t reserved, uint16_t mode,
                                       uint32_t reserved2, uint32_t reserved3, uint32_t width,
                                       uint32_t height) {
    return Run(Op::SetBinningScanMode,
               {HandleArg(h), IntegerArg(reserved), IntegerArg(mode), IntegerArg(reserved2),
                IntegerArg(reserved3), IntegerArg(width), IntegerArg(height)},
               h, [&](SimulatedCamera& cam) {
                   // ApplyScanMode gets the mode and the size together and can refuse them. The
                   // three reserved arguments are only journalled.
                   return cam.Change(
                       [&](DeviceSettings& s) { return ApplyScanMode(s, mode, width, height); });
               });
}

int32_t BRCAMD_CALL GetBinningScanMode(BrCamHandle h, uint32_t reserved, uint16_t* mode,
                                       uint32_t* out1, uint32_t* out2, uint32_t* out3,
                                       uint32_t* out4) {
    return Run(Op::GetBinningScanMode,
               {HandleArg(h), IntegerArg(reserved), PointerArg(mode), PointerArg(out1),
                PointerArg(out2), PointerArg(out3), PointerArg(out4)},
               h, [&](SimulatedCamera& cam) {
                   // Only `mode` is required; the four other outputs are written through Optional
                   // and may be null.
                   if (mode == nullptr) return false;
                   // Beside the mode it reports the delivered frame size, as it was set.
                   cam.Read([&](const DeviceSettings& s) {
                       // Worked out in the same Read as the mode, so mode and frame size come from
                       // one view of the settings.
                       const FrameGeometry g = Geometry(s);
                       *mode = s.scanMode;
                       Optional(out1, 0u);
                       Optional(out2, 0u);
                       Optional(out3, g.width);
                       Optional(out4, g.height);
                       return true;
                   });
                   return true;
               });
}

int32_t BRCAMD_CALL SetPreviewPixelFormat(BrCamHandle h, int32_t format) {
    return Run(
        Op::SetPreviewPixelFormat, {HandleArg(h), IntegerArg(format)}, h,
        [&](SimulatedCamera& cam) {
            // ApplyPixelFormat judges the value, and its refusal becomes status 0. The format
            // matters to callers beyond this call, because they size their buffers by it.
            return cam.Change([&](DeviceSettings& s) { return ApplyPixelFormat(s, format); });
        });
}

int32_t BRCAMD_CALL SetWhiteBalanceMode(BrCamHandle h, uint8_t mode) {
    // The other setters edit the settings through Change; this one calls a method of the camera
    // itself.
    return Run(Op::SetWhiteBalanceMode, {HandleArg(h), IntegerArg(mode)}, h,
               [&](SimulatedCamera& cam) { return cam.SetWhiteBalanceMode(mode); });
}

int32_t BRCAMD_CALL GetWhiteBalanceMode(BrCamHandle h, uint8_t* mode) {
    return Run(Op::GetWhiteBalanceMode, {HandleArg(h), PointerArg(mode)}, h,
               [&](SimulatedCamera& cam) {
                   if (mode == nullptr) return false;
                   return cam.Read([&](const DeviceSettings& s) {
                       // A monochrome camera has no white balance to report: the call fails and
                       // the caller's variable keeps its value.
                       if (IsMonochrome(s)) return false;
                       *mode = s.wbMode;
                       return true;
                   });
               });
}

int32_t BRCAMD_CALL SetWhiteBalanceGain(BrCamHandle h, uint16_t r, uint16_t gr, uint16_t gb,
                                        uint16_t b) {
    return Run(Op::SetWhiteBalanceGain,
               {HandleArg(h), IntegerArg(r), IntegerArg(gr), IntegerArg(gb), IntegerArg(b)}, h,
               [&](SimulatedCamera& cam) {
                   return cam.Change([&](DeviceSettings& s) {
                       // The order r, gr, gb, b must match the fields. All four arguments have the
                       // same type, so a swap would compile unnoticed.
                       return ApplyWhiteBalanceGains(s, WhiteBalanceGains{r, gr, gb, b});
                   });
               });
}

int32_t BRCAMD_CALL GetWhiteBalanceGain(BrCamHandle h, uint16_t* r, uint16_t* gr, uint16_t* gb,
                                        uint16_t* b) {
    return Run(Op::GetWhiteBalanceGain,
               {HandleArg(h), PointerArg(r), PointerArg(gr), PointerArg(gb), PointerArg(b)}, h,
               [&](SimulatedCamera& cam) {
                   // All four pointers are checked before the first write, so a missing one cannot
                   // leave the others partly filled.
                   if (r == nullptr || gr == nullptr || gb == nullptr || b == nullptr) return false;
                   return cam.Read([&](const DeviceSettings& s) {
                       if (IsMonochrome(s)) return false;
                       *r = s.wbGains.r;
                       *gr = s.wbGains.gr;
                       *gb = s.wbGains.gb;
                       *b = s.wbGains.b;
                       return true;
                   });
               });
}

int32_t BRCAMD_CALL SetShutterGain(BrCamHandle h, uint16_t gain) {
    return Run(Op::SetShutterGain, {HandleArg(h), IntegerArg(gain)}, h, [&](SimulatedCamera& cam) {
        return cam.Change([&](DeviceSettings& s) { return ApplyShutterGain(s, gain); });
    });
}

int32_t BRCAMD_CALL GetShutterGain(BrCamHandle h, uint16_t* gain) {
    return Run(Op::GetShutterGain, {HandleArg(h), PointerArg(gain)}, h, [&](SimulatedCamera& cam) {
        // This is the gain in force now. In ALC modes 1 and 3 StepLightControl may have moved it
        // since SetShutterGain.
        return ReadInto(cam, gain, [](const DeviceSettings& s) { return s.gain; });
    });
}

int32_t BRCAMD_CALL SetAlcMode(BrCamHandle h, uint8_t mode) {
    return Run(Op::SetAlcMode, {HandleArg(h), IntegerArg(mode)}, h, [&](SimulatedCamera& cam) {
        // The mode decides what StepLightControl may change afterwards: 1 exposure and gain, 2
        // exposure only, 3 gain only. In other modes it leaves both alone.
        return cam.Change([&](DeviceSettings& s) { return ApplyAlcMode(s, mode); });
    });
}

int32_t BRCAMD_CALL GetAlcMode(BrCamHandle h, uint8_t* mode) {
    return Run(Op::GetAlcMode, {HandleArg(h), PointerArg(mode)}, h, [&](SimulatedCamera& cam) {
        return ReadInto(cam, mode, [](const DeviceSettings& s) { return s.alcMode; });
    });
}

int32_t BRCAMD_CALL SetTargetBrightness(BrCamHandle h, uint8_t target, uint8_t reserved1,
                                        uint8_t reserved2) {
    return Run(Op::SetTargetBrightness,
               {HandleArg(h), IntegerArg(target), IntegerArg(reserved1), IntegerArg(reserved2)}, h,
               [&](SimulatedCamera& cam) {
                   return cam.Change([&](DeviceSettings& s) {
                       // Every value from 0 to 255 is stored as it comes; StepLightControl treats
                       // 0 as 1. The two reserved bytes are only journalled.
                       s.targetBrightness = target;
                       return true;
                   });
               });
}

int32_t BRCAMD_CALL SetClockMode(BrCamHandle h, uint32_t mode, uint32_t frequency) {
    return Run(Op::SetClockMode, {HandleArg(h), IntegerArg(mode), IntegerArg(frequency)}, h,
               [&](SimulatedCamera& cam) {
                   // Mode and frequency are handed over as a pair, so ApplyClockMode can accept or
                   // refuse them together.
                   return cam.Change(
                       [&](DeviceSettings& s) { return ApplyClockMode(s, mode, frequency); });
               });
}

int32_t BRCAMD_CALL GetClockMode(BrCamHandle h, uint32_t* mode, uint32_t* frequency) {
    return Run(Op::GetClockMode, {HandleArg(h), PointerArg(mode), PointerArg(frequency)}, h,
               [&](SimulatedCamera& cam) {
                   if (mode == nullptr || frequency == nullptr) return false;
                   // The mode comes from the current settings, the frequency from the model's
                   // data.
                   return cam.Read([&](const DeviceSettings& s) {
                       *mode = s.clockMode;
                       *frequency = s.model.clockFrequency;
                       return true;
                   });
               });
}

int32_t BRCAMD_CALL GetGainControlRange(BrCamHandle h, uint16_t* low, uint16_t* high) {
    return Run(Op::GetGainControlRange, {HandleArg(h), PointerArg(low), PointerArg(high)}, h,
               [&](SimulatedCamera& cam) {
                   // Both ends of the range are required. They are the same limits that
                   // StepLightControl clamps the automatic gain to.
                   if (low == nullptr || high == nullptr) return false;
                   return cam.Read([&](const DeviceSettings& s) {
                       *low = s.model.gainLow;
                       *high = s.model.gainHigh;
                       return true;
                   });
               });
}

int32_t BRCAMD_CALL GetOutputFps(BrCamHandle h, float* fps) {
    return Run(Op::GetOutputFps, {HandleArg(h), PointerArg(fps)}, h, [&](SimulatedCamera& cam) {
        return ReadInto(cam, fps, [](const DeviceSettings& s) {
            // Computed from the present settings on each call, not stored: a frame period of 0.04
            // s gives 25 frames per second.
            return static_cast<float>(1.0 / FramePeriodSeconds(s));
        });
    });
}

int32_t BRCAMD_CALL GetMaxExposureClock(BrCamHandle h, uint32_t* clock) {
    return Run(
        Op::GetMaxExposureClock, {HandleArg(h), PointerArg(clock)}, h, [&](SimulatedCamera& cam) {
            // This is the model's maximum. The automatic light control uses its own upper bound,
            // AutoExposureLimit.
            return ReadInto(cam, clock,
                            [](const DeviceSettings& s) { return s.model.maxExposureClock; });
        });
}

int32_t BRCAMD_CALL SetExposureClock(BrCamHandle h, uint32_t clock) {
    return Run(
        Op::SetExposureClock, {HandleArg(h), IntegerArg(clock)}, h, [&](SimulatedCamera& cam) {
            return cam.Change([&](DeviceSettings& s) { return ApplyExposureClock(s, clock); });
        });
}

int32_t BRCAMD_CALL GetExposureClock(BrCamHandle h, uint32_t* clock) {
    return Run(
        Op::GetExposureClock, {HandleArg(h), PointerArg(clock)}, h, [&](SimulatedCamera& cam) {
            // In ALC modes 1 and 2 this may differ from the last SetExposureClock, because
            // StepLightControl writes the same field.
            return ReadInto(cam, clock, [](const DeviceSettings& s) { return s.exposureClock; });
        });
}

int32_t BRCAMD_CALL ExposureTimeToClock(BrCamHandle h, float seconds, uint32_t* clock) {
    return Run(Op::ExposureTimeToClock, {HandleArg(h), RealArg(seconds), PointerArg(clock)}, h,
               [&](SimulatedCamera& cam) {
                   // Checked first because `*clock` is handed to the conversion below.
                   if (clock == nullptr) return false;
                   return cam.Read([&](const DeviceSettings& s) {
                       // Qualified because the C operation of the same name is in scope too. The
                       // conversion can fail, and its result becomes the status.
                       return brcamsim::ExposureTimeToClock(s, seconds, *clock);
                   });
               });
}

int32_t BRCAMD_CALL ExposureClockToTime(BrCamHandle h, uint32_t clock, float* seconds) {
    return Run(Op::ExposureClockToTime, {HandleArg(h), IntegerArg(clock), PointerArg(seconds)}, h,
               [&](SimulatedCamera& cam) {
                   return ReadInto(cam, seconds, [&](const DeviceSettings& s) {
                       // Any clock number is converted, without a check against the model's range,
                       // and the setting is not changed. At 0.00001 s per clock, 5000 clocks give
                       // 0.05 s.
                       return static_cast<float>(clock * SecondsPerClock(s));
                   });
               });
}

int32_t BRCAMD_CALL GetProductName(BrCamHandle h, char* buffer, uint32_t bufferBytes) {
    return Run(Op::GetProductName, {HandleArg(h), PointerArg(buffer), IntegerArg(bufferBytes)}, h,
               [&](SimulatedCamera& cam) {
                   // A size of 0 has to be refused here: bufferBytes - 1 would wrap round to a
                   // huge number, and there would be no room for the terminator.
                   if (buffer == nullptr || bufferBytes == 0) return false;
                   return cam.Read([&](const DeviceSettings& s) {
                       // A reference into the settings, so the copying is done before Read
                       // returns.
                       const std::string& name = s.model.productName;
                       // One byte is kept for the terminator and a longer name is cut without
                       // failing: 10 characters into 8 bytes give 7 and the zero.
                       const std::size_t n = std::min<std::size_t>(name.size(), bufferBytes - 1);
                       std::memcpy(buffer, name.data(), n);
                       buffer[n] = '\0';
                       return true;
                   });
               });
}

int32_t BRCAMD_CALL GetPreviewDataSize(BrCamHandle h, uint32_t* bytes, uint32_t* width,
                                       uint32_t* height, uint32_t* linePitch) {
    return Run(Op::GetPreviewDataSize,
               {HandleArg(h), PointerArg(bytes), PointerArg(width), PointerArg(height),
                PointerArg(linePitch)},
               h, [&](SimulatedCamera& cam) {
                   // Width and height are required, while the byte count and line pitch may be
                   // left out.
                   if (width == nullptr || height == nullptr) return false;
                   // Takes a copy of the geometry, so the four values written below agree with
                   // each other even if the settings change meanwhile.
                   const FrameGeometry g =
                       cam.Read([](const DeviceSettings& s) { return Geometry(s); });
                   Optional(bytes, g.Bytes());
                   *width = g.width;
                   *height = g.height;
                   Optional(linePitch, g.Pitch());
                   return true;
               });
}

int32_t BRCAMD_CALL SetRoi(BrCamHandle h, uint32_t reserved, uint32_t one, uint32_t x, uint32_t y,
                           uint32_t width, uint32_t height) {
    return Run(Op::SetRoi,
               {HandleArg(h), IntegerArg(reserved), IntegerArg(one), IntegerArg(x), IntegerArg(y),
                IntegerArg(width), IntegerArg(height)},
               h, [&](SimulatedCamera& cam) {
                   return cam.Change([&](DeviceSettings& s) {
                       // Unlike the reserved arguments of SetBinningScanMode, `reserved` and `one`
                       // are passed on, so ApplyRegion can judge them along with the window.
                       return ApplyRegion(s, reserved, one, Window{x, y, width, height});
                   });
               });
}

int32_t BRCAMD_CALL GetRoiCount(BrCamHandle h, uint32_t* count) {
    return Run(Op::GetRoiCount, {HandleArg(h), PointerArg(count)}, h, [&](SimulatedCamera& cam) {
        // Read from the model's data, so the answer is the number the model states and not a count
        // of regions in use.
        return ReadInto(cam, count, [](const DeviceSettings& s) { return s.model.roiCount; });
    });
}

}  // extern "C"
#pragma GCC visibility pop
