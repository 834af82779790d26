// Control API of the simulated BrCamD driver: models, faults, journal and state, for tests and
// tools.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/BrCamD.h"

#if defined(_WIN32) && defined(BrCamD_EXPORTS)
#define BRCAMSIM_API __declspec(dllexport)
#elif defined(_WIN32)
#define BRCAMSIM_API __declspec(dllimport)
#else
#define BRCAMSIM_API __attribute__((visibility("default")))
#endif

// Everything here lives in libBrCamD.so next to the 31 driver operations, so a test links one
// library and steers the very driver the camera talks to.
//
// Environment variables, read by the simulator itself (the camera module reads none):
//   BRCAMD_MODEL    model chosen when OpenCamera runs: "mono", "color" or "color-roi"
//                   (default "color-roi"); an unknown name makes OpenCamera return null.
//                   SelectModel and SetModel take precedence until Reset.
//   BRCAMD_UNPACED  "1" delivers frames back to back instead of at the frame rate (benchmarks);
//                   read when OpenCamera runs. SetPaced takes precedence until Reset.
//   BRCAMD_FAIL     driver operations that fail, to watch a failing camera in any front end:
//                   "Operation" fails every call, "Operation@N" lets N calls succeed and then
//                   fails every call; several are separated by commas. "TakeRawSnapshot@100"
//                   ends a live run after 100 frames (the camera reports "Failed to snapshot."
//                   for later snaps).
//   BRCAMD_DELAY    "Operation=MS[,...]": every call of the operation first waits MS
//                   milliseconds; "TakeRawSnapshot=3000" makes a camera that stalls.
//                   Both are read at every OpenCamera, before it runs ("OpenCamera" makes the
//                   very call fail): the "@N" count starts again, and faults of a variable
//                   that is gone are taken back. Entries that name no driver
//                   operation are reported on standard error and ignored. The fault functions
//                   below act on the same faults; the latest setting of an operation holds.
//
// Regions: SetRoi's rectangle is read in pixels of the binned frame, so the delivered frame has
// exactly the size given, at any binning; the whole sensor in sensor pixels (what a camera sends
// to reset its region) means the whole sensor at any binning. A region that is empty or does
// not lie within the frame (one that runs past its right or bottom edge included) is refused,
// as no driver reads pixels beyond the sensor. A new binning scan mode drops the region and
// reads the binned whole frame.
//
// All functions are thread-safe and may be called while another thread is inside a driver call.
namespace brcamsim {

// Four white-balance gains in the order of the sensor's colour cells; 256 is a gain of 1.
struct WhiteBalanceGains {
    uint16_t r = 256;
    uint16_t gr = 256;
    uint16_t gb = 256;
    uint16_t b = 256;
};

// Everything that distinguishes one simulated camera model from another. Every value may be
// changed through SetModel; the change reaches the open cameras and the next OpenCamera.
struct Model {
    std::string name;         // "mono", "color", "color-roi"
    std::string productName;  // reported by GetProductName
    uint16_t colorArray = 1;  // GetColorArray: 1 = monochrome, 2 = colour Bayer (R Gr / Gb B)
    uint32_t roiCount = 1;    // GetRoiCount; 1 = the sensor reads only its whole area
    uint32_t sensorWidth = 1280;
    uint32_t sensorHeight = 1024;
    bool binningSupported = true;  // scan mode 16 (2 x 2 binning) accepted

    uint16_t gainLow = 128;      // GetGainControlRange
    uint16_t gainHigh = 640;     //
    uint16_t gainUnity = 128;    // shutter gain that amplifies by 1
    uint16_t defaultGain = 128;  // gain after OpenCamera

    uint32_t minExposureClock = 1;            // SetExposureClock accepts min..max
    uint32_t maxExposureClock = 200000;       // GetMaxExposureClock
    uint32_t defaultExposureClock = 10000;    // exposure after OpenCamera
    std::array<double, 3> secondsPerClock{};  // one exposure clock in seconds, per clock mode
    std::array<double, 3> framesPerSecond{};  // readout-limited frame rate, per clock mode
    uint32_t clockFrequency = 0;              // GetClockMode's frequency (Hz of the reference)

    uint16_t wbGainLow = 128;  // SetWhiteBalanceGain accepts low..high for each gain
    uint16_t wbGainHigh = 640;
    WhiteBalanceGains defaultWbGains;  // gains after OpenCamera

    // Sensor physics behind the picture.
    std::array<double, 3> channelResponse{1.0, 1.0, 1.0};  // raw R, G, B sensitivity
    double fullScaleExposureSeconds = 0.01;  // exposure that fills the well at the brightest level
    double fullWellElectrons = 12000;        // electrons at full scale (shot noise)
    double readNoiseElectrons = 6;           // read noise, electrons rms
    bool noise = true;                       // false gives noise-free frames
};

// One argument of a journaled call. Pointers are recorded as Pointer with integer 1 for a
// non-null and 0 for a null pointer; the handle is recorded as Pointer with its numeric value.
struct CallArg {
    enum class Kind { Integer, Real, Text, Pointer };
    Kind kind = Kind::Integer;
    int64_t integer = 0;
    double real = 0.0;
    std::string text;
};

// One driver call: its name as in driver/BrCamD.h, the arguments in declaration order and the
// status it returned (for OpenCamera 1 for a handle, 0 for null; -1 while still running).
struct CallRecord {
    uint64_t sequence = 0;
    std::string operation;
    std::vector<CallArg> args;
    int64_t status = -1;
};

// The camera as the driver sees it.
struct DriverState {
    BrCamHandle handle = nullptr;
    std::string model;
    uint32_t exposureClock = 0;
    double exposureSeconds = 0.0;
    uint16_t shutterGain = 0;
    uint8_t alcMode = 0;           // 0 fixed/manual, 1 auto/AGC, 2 auto/manual, 3 fixed/AGC
    uint8_t targetBrightness = 0;  // SetTargetBrightness
    uint8_t whiteBalanceMode = 0;  // 0 Off, 1 Manual, 2 Auto, 3 OneShot
    WhiteBalanceGains wbGains;
    uint32_t clockMode = 0;  // 0 reference, 1 half, 2 quarter
    uint32_t clockFrequency = 0;
    uint16_t scanMode = 0;  // 0 full resolution, 16 = 2 x 2 binning
    bool regionEnabled = false;
    // The part of the sensor read out, in sensor pixels (the whole sensor when not enabled).
    // SetRoi's rectangle is in pixels of the binned frame, so at 2 x 2 binning this is twice
    // the rectangle given; one that does not lie on the sensor is refused.
    uint32_t regionX = 0;
    uint32_t regionY = 0;
    uint32_t regionWidth = 0;
    uint32_t regionHeight = 0;
    uint32_t frameWidth = 0;  // delivered frame, after binning
    uint32_t frameHeight = 0;
    uint32_t frameBytes = 0;
    int32_t pixelFormat = 0;    // 1 = 8-bit mono, 8 = 32-bit BGR plus a fourth byte
    bool transferring = false;  // between StartTransfer and StopTransfer
    bool paced = true;
    float outputFps = 0.0f;
    uint32_t frameNumber = 0;  // number of the last frame delivered (0: none yet)
};

// Modes that ForceRawMode can set to any value, bypassing the driver's own checks, so tests can
// see how a caller copes with a mode it does not know.
enum class RawMode { AlcMode, WhiteBalanceMode, ClockMode, ScanMode };

// Closes every open handle (they become stale), clears faults, delays and the journal, forgets
// SelectModel/SetModel/SetPaced/SetSeed and the frame counters.
BRCAMSIM_API void Reset();

// Names of the built-in models, and one of them by name.
BRCAMSIM_API std::vector<std::string> ModelNames();
BRCAMSIM_API std::optional<Model> FindModel(const std::string& name);

// Chooses a built-in model for the next OpenCamera (cameras already open keep theirs); false for
// an unknown name, which changes nothing.
BRCAMSIM_API bool SelectModel(const std::string& name);

// The model the next OpenCamera uses: the one set or selected since Reset, else the one named by
// BRCAMD_MODEL, else "color-roi" (also when BRCAMD_MODEL names no model).
BRCAMSIM_API Model CurrentModel();

// Replaces every value of the model; applies to the open cameras of the model with the same name
// (their settings are pulled into the new ranges, a region that no longer fits is reset) and to
// the next OpenCamera. False, and no change, for an inconsistent model (zero or odd sensor size,
// empty ranges, ...).
BRCAMSIM_API bool SetModel(const Model& model);

// Names of the 31 operations, as the fault and journal functions accept them.
BRCAMSIM_API std::vector<std::string> OperationNames();

// The next `count` calls of `operation` fail: they return 0 (OpenCamera null) without effect.
// False for an unknown operation name.
BRCAMSIM_API bool FailNext(const std::string& operation, unsigned count);
// Every call of `operation` fails while `always` is true.
BRCAMSIM_API bool FailAlways(const std::string& operation, bool always);
// Forgets every FailNext, FailAlways and SetCallDelay.
BRCAMSIM_API void ClearFaults();
// Every call of `operation` first sleeps `delay` (without holding any lock), then does its work;
// zero removes the delay.
BRCAMSIM_API bool SetCallDelay(const std::string& operation, std::chrono::milliseconds delay);

// The journal of driver calls since the last Reset or ClearJournal, oldest first. It keeps the
// latest 20000 calls.
BRCAMSIM_API std::vector<CallRecord> Journal();
BRCAMSIM_API std::size_t JournalCount(const std::string& operation);
BRCAMSIM_API std::optional<CallRecord> LastCall(const std::string& operation);
BRCAMSIM_API void ClearJournal();

// Number of handles OpenCamera returned that are not closed yet.
BRCAMSIM_API unsigned OpenHandleCount();
// Frames delivered by TakeRawSnapshot on all handles since Reset.
BRCAMSIM_API uint64_t FramesDelivered();
// Frame number of the last frame delivered on the most recently opened camera (0: none).
BRCAMSIM_API uint32_t FrameCounter();

// The state of the most recently opened camera that is still open, or of a given handle;
// nullopt when there is none or the handle is not open.
BRCAMSIM_API std::optional<DriverState> State();
BRCAMSIM_API std::optional<DriverState> State(BrCamHandle handle);

// Sets a mode of the most recently opened camera to any value; false when no camera is open.
// A scan mode the driver does not know reads out at full resolution.
BRCAMSIM_API bool ForceRawMode(RawMode mode, uint32_t value);

// Paced (default): the sensor runs freely at GetOutputFps and TakeRawSnapshot sleeps until its
// next frame; frame numbers count the sensor's frames, so a caller that falls behind sees gaps.
// Unpaced: frames come back to back, numbered 1, 2, 3, ... Applies to the open cameras and the
// next OpenCamera.
BRCAMSIM_API void SetPaced(bool paced);
BRCAMSIM_API bool Paced();

// Seed of the shot and read noise; equal seeds and settings give equal frames.
BRCAMSIM_API void SetSeed(uint64_t seed);

}  // namespace brcamsim
