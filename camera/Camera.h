// The BRCam camera device: its state, the host operations it supplies and its property handlers.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/CameraProperties.h"
#include "camera/CameraStatus.h"
#include "device/CameraBase.h"
#include "device/DeviceTime.h"
#include "device/ImageBuffer.h"
#include "device/ImageMetadata.h"
#include "device/Property.h"
#include "driver/BrCamD.h"

class SequenceThread;
class StartGate;

// Each feature has one file, which creates its properties, holds their handlers and states its
// rules (the table of properties is in CameraProperties.h):
//   Lifecycle.cpp      construction, status texts, Initialize (the order of its steps),
//                      Shutdown, destruction, CopyName
//   Snap.cpp           pixel type, Snap, GetImagePixels, image geometry, readout and snap delay
//   Live.cpp           StartSequence, StopSequence, IsSequenceRunning, RunSequenceStep,
//                      DeliverImage; the frame loop itself is device/FrameLoop.h
//   RegionBinning.cpp  region of interest and binning
//   Exposure.cpp       exposure, clock speed and frame rate
//   LightControl.cpp   automatic light control and shutter gain
//   WhiteBalance.cpp   white balance mode and gains
//
// Threads and locks. "Host thread" below means any thread of the host, several at once
// included. Every host operation takes the device lock (DeviceBase), so the handlers, which run
// inside a property read or write, run under it too. The sequence thread of a live run runs
// RunSequenceStep and DeliverImage and never takes the device lock. imageLock guards the pixels
// and the geometry of `image`: every resize takes it under the device lock, the sequence thread
// takes it alone to read the geometry and copy a frame in, and nobody calls the host or waits on
// the host's clock while holding it. readoutLock guards the readout settings, which the
// sequence thread reads for every frame. The frame loop's flagLock is only ever held briefly.
class Camera : public CameraBase<Camera> {
public:
    // Host thread (the module's CreateDevice and DeleteDevice). The destructor stops a live run
    // and waits for every thread of the camera before anything they use goes away.
    Camera();
    ~Camera() override;

    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Ends a camera the host has deleted (DeleteDevice, module/HostDevice.h): `destroy(context)`
    // destroys it with whatever holds it. On a host thread it runs at once. On a thread of the
    // camera's own live run (a host callback that deletes the device), which cannot wait for
    // itself, the host link is cut, starts are shut out and the run is stopped, so that no
    // callback follows once this returns; `destroy` then runs on that thread when its loop has
    // unwound.
    static void EndForHost(dev::Camera& camera, void (*destroy)(void*), void* context);

    // Device operations (Lifecycle.cpp). Host thread; under the device lock. Initialize and
    // Shutdown stop a live run and wait for it without the lock before they touch the driver.
    int Initialize() override;
    int Shutdown() override;
    void CopyName(char* name) override;  // any thread, no lock: the name is a constant

    // Single frames and image geometry (Snap.cpp). Host thread; under the device lock. Snap and
    // GetImagePixels wait on the host's clock without any lock held.
    int Snap() override;
    const unsigned char* GetImagePixels() override;
    unsigned ComponentCount() override;
    int ImageBufferSize() override;
    unsigned ImageWidth() override;
    unsigned ImageHeight() override;
    unsigned ImageBytesPerPixel() override;
    unsigned ImageBitDepth() override;  // any thread: a constant

    // Binning and region of interest (RegionBinning.cpp). Host thread; under the device lock.
    int GetBinningFactor() override;
    int SetBinningFactor(int factor) override;
    int SetRegion(unsigned x, unsigned y, unsigned xSize, unsigned ySize) override;
    int GetRegion(unsigned& x, unsigned& y, unsigned& xSize, unsigned& ySize) override;
    int ResetRegion() override;

    // Exposure (Exposure.cpp). Host thread; under the device lock. SetExposureMs tells the host
    // of the change after releasing it.
    int SetExposureMs(double exposureMs) override;
    double GetExposureMs() override;
    int QueryExposureSequenceable(bool* sequenceable) override;

    // Live acquisition (Live.cpp). StartSequence: host thread, or the finished notice on the
    // thread of a run that has ended; asks the host to prepare without the device lock and takes
    // it for the rest. StopSequence: host thread, or a host callback on the sequence thread (it
    // then does not wait); waits for a running run's thread without the device lock, and only
    // marks a run that is still being started as stopped. IsSequenceRunning: any thread, no
    // device lock.
    int StartSequence(int count, double intervalMs, bool endOnOverflow) override;
    int StopSequence() override;
    bool IsSequenceRunning() override;

    // Sequence thread only (Live.cpp); never the device lock.
    int RunSequenceStep() override;
    int DeliverImage() override;

    // The number of the live image after `number`: after the largest 32-bit number the count
    // starts again at 0.
    static constexpr int32_t FollowingImageNumber(int32_t number) {
        return number == std::numeric_limits<int32_t>::max() ? 0 : number + 1;
    }

    // The longest readout time or snap delay the camera waits for, in milliseconds (one hour);
    // longer or non-finite values are refused with 3.
    static constexpr double kLongestWaitMs = 3600000.0;

private:
    // Property handlers. Each runs on a host thread, inside the property read or write that ran
    // it and so under the device lock; each acts on BeforeRead and AfterWrite and returns 0 for
    // the other kinds.
    int BinningHandler(dev::PropertyBase* property, dev::ActionKind kind);      // RegionBinning
    int AlcModeHandler(dev::PropertyBase* property, dev::ActionKind kind);      // LightControl
    int ShutterGainHandler(dev::PropertyBase* property, dev::ActionKind kind);  // LightControl
    int ClockSpeedHandler(dev::PropertyBase* property, dev::ActionKind kind);   // Exposure
    int ExposureHandler(dev::PropertyBase* property, dev::ActionKind kind);     // Exposure
    int WhiteBalanceModeHandler(dev::PropertyBase* property, dev::ActionKind kind);  // WhiteBalance
    int WhiteBalanceGainRHandler(dev::PropertyBase* property, dev::ActionKind kind);
    int WhiteBalanceGainGrHandler(dev::PropertyBase* property, dev::ActionKind kind);
    int WhiteBalanceGainGbHandler(dev::PropertyBase* property, dev::ActionKind kind);
    int WhiteBalanceGainBHandler(dev::PropertyBase* property, dev::ActionKind kind);
    int ReadoutTimeHandler(dev::PropertyBase* property, dev::ActionKind kind);  // Snap
    int SnapDelayHandler(dev::PropertyBase* property, dev::ActionKind kind);    // Snap

    // The steps of Initialize that create a feature's properties, each in its feature's file;
    // host thread, under the device lock. A non-zero status ends Initialize.
    int CreatePixelTypeProperty();       // Snap
    int CreateRegionProperties();        // RegionBinning
    int CreateLightControlProperties();  // LightControl
    int CreateExposureProperties();      // Exposure
    int CreateWhiteBalanceProperties();  // WhiteBalance
    int CreateReadoutProperties();       // Snap

    // A property action bound to one of the handlers above.
    using Handler = int (Camera::*)(dev::PropertyBase*, dev::ActionKind);
    static std::unique_ptr<dev::ActionFunctor> ActionFor(Camera* camera, Handler handler);

    // --- Lifecycle.cpp helpers; host thread ---
    void RegisterStatusTexts();
    // Stops a running live acquisition and waits until its thread has ended, without the device
    // lock.
    void StopLiveAcquisition();
    // Requests the end of every run and waits for all of the camera's threads (destruction).
    void EndLiveThread();
    // Stops any live run and waits for its end, then takes the device lock with no run in
    // progress (or on the run's own thread, which ends after its current frame).
    DeviceGuard LockWithoutLiveRun();
    // Under the device lock.
    void CloseDriver();

    // --- Snap.cpp helpers ---
    // Sets bytesPerPixel from "PixelType" and sizes `image` to the binned sensor; under the
    // device lock.
    int ApplyPixelType();
    // Resize `image` under imageLock, the caller holding the device lock. The three-argument
    // form keeps the bytes, the two-argument form keeps the bytes per pixel and zeroes them.
    void ResizeImage(unsigned width, unsigned height, unsigned bytes);
    void ResizeImageClearing(unsigned width, unsigned height);
    // How a wait on the host's clock ended.
    enum class WaitResult { Done, Stopped, TimedOut };
    // Any thread, holding no lock.
    template <class Done>
    WaitResult WaitOnHostClock(const DeviceTime& from, const DeviceTime& span, bool stoppable,
                               Done done);
    WaitResult WaitForSnapDelay(const DeviceTime& start, int32_t delayMs);
    WaitResult WaitForReadout(const DeviceTime& from, bool stoppable);
    // Any thread. Whether a frame the driver reports as `bytesDelivered` bytes fills an image of
    // `imageBytes`. A driver that reports no count (0) is taken at its word; one that reports
    // fewer bytes than the image has left part of it unwritten (a driver that reads the
    // whole-sensor rectangle as its binned full frame does), and that frame is refused rather
    // than handed on with stale bytes.
    static bool FrameFillsImage(uint32_t bytesDelivered, uint32_t imageBytes) {
        return bytesDelivered == 0 || bytesDelivered >= imageBytes;
    }

    // --- RegionBinning.cpp helpers; under the device lock ---
    // The full-frame region: the whole sensor at the current binning, origin 0, 0.
    int ApplyFullFrameRegion();
    // What the sensor size is divided by for the frame: the binning, 1 while none is set.
    uint32_t FrameDivisor() const { return binning == 0 ? 1 : binning; }

    // --- Exposure.cpp helpers; under the device lock ---
    // Reads the exposure from the driver into exposureClock and exposureMs.
    int ReadExposureFromDriver();
    // Reads the longest exposure from the driver and takes the shortest from the region
    // capability and the clock speed, into maxExposureMs and minExposureMs.
    int ReadExposureLimits();
    // ReadExposureLimits, then narrows "Exposure (msec)" to the limits (a refusal is logged).
    int RefreshExposureLimits();
    // Formats a frame rate as the "FPS" property shows it: two decimals.
    static std::string FrameRateText(float fps);

    // --- LightControl.cpp: what the light-control mode leaves to the camera ---
    bool ExposureIsAutomatic() const;
    bool GainIsAutomatic() const;

    // --- WhiteBalance.cpp helpers; under the device lock ---
    // The colour channels of the white balance gains, in the driver's order.
    enum class WhiteBalanceChannel { R, Gr, Gb, B };
    int WhiteBalanceGainHandler(dev::PropertyBase* property, dev::ActionKind kind,
                                WhiteBalanceChannel channel);
    uint16_t& WhiteBalanceGain(WhiteBalanceChannel channel);
    bool WhiteBalanceGainWritable(WhiteBalanceChannel channel) const;
    int ReadWhiteBalanceGainsFromDriver();

    // --- State, in this order ---
    BrCamHandle driverHandle = nullptr;
    char productName[255] = {};
    bool monochrome = false;
    bool roiSupported = false;
    std::string alcModeText;
    uint16_t shutterGain = 0;
    double exposureMs = 0;
    uint32_t exposureClock = 0;
    uint16_t gainRangeHigh = 0;
    uint16_t gainRangeLow = 0;
    double maxExposureMs = 0;
    double minExposureMs = 0;
    uint32_t maxExposureClock = 0;
    std::string clockSpeedText;
    uint32_t clockFrequency = 0;
    float outputFps = 0;
    std::string whiteBalanceModeText;
    uint16_t wbGainR = 0;
    uint16_t wbGainGr = 0;
    uint16_t wbGainGb = 0;
    uint16_t wbGainB = 0;
    int32_t snapDelayMs = 0;
    ImageBuffer image;
    bool initialized = false;
    double readoutTimeUs = 0;
    DeviceTime readoutStart;
    DeviceTime sequenceStartTime;
    uint32_t bitDepth = 8;
    uint32_t roiX = 0;
    uint32_t roiY = 0;
    bool exposureSequenceable = false;
    int32_t nextImageNumber = 0;
    uint32_t binning = 1;
    uint32_t sensorWidth = 0;
    uint32_t sensorHeight = 0;
    bool endOnQueueOverflow = false;
    std::recursive_mutex imageLock;
    uint32_t bytesPerPixel = 1;
    std::unique_ptr<SequenceThread> sequenceThread;

    // Guards readoutTimeUs and readoutStart, which the sequence thread reads for every frame.
    std::mutex readoutLock;
    // Tells a start that waited for the host whether the camera still exists (StartGate.h).
    std::shared_ptr<StartGate> startGate;

    // --- Working storage reused across frames ---
    // Scratch for single frames; used only while imageLock is held.
    std::vector<unsigned char> snapScratch;
    // Scratch, geometry and tag texts of live frames; touched only by the loop of a run.
    std::vector<unsigned char> liveScratch;
    uint32_t liveWidth = 0;
    uint32_t liveHeight = 0;
    uint32_t liveBytesPerPixel = 0;
    char liveLabel[1024] = {};
    char liveStartText[64] = {};
    char liveElapsedText[64] = {};
    char liveNumberText[64] = {};
    ImageMetadata liveTags;
};
