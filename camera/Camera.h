// The BRCam camera device: its state, the host operations it supplies and its property handlers.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/CameraStatus.h"
#include "device/CameraBase.h"
#include "device/DeviceTime.h"
#include "device/ImageBuffer.h"
#include "device/ImageMetadata.h"
#include "device/Property.h"
#include "driver/BrCamD.h"

class SequenceThread;

// Which file implements what:
//   Lifecycle.cpp      construction, status texts, Initialize, Shutdown, destruction, CopyName
//   Snap.cpp           pixel type, Snap, GetImagePixels, image geometry, readout and snap delay
//   Live.cpp           StartSequence, StopSequence, IsSequenceRunning, RunSequenceStep,
//                      DeliverImage
//   SequenceThread.cpp the live-acquisition thread (SequenceThread.h)
//   RegionBinning.cpp  region of interest and binning
//   Exposure.cpp       exposure, clock speed and frame rate
//   LightControl.cpp   automatic light control and shutter gain
//   WhiteBalance.cpp   white balance mode and gains
//
// Locking: imageLock guards the pixels and the geometry of `image`; every resize of `image`
// takes it too, so a live frame is never copied into a buffer that changes under it. The
// sequence thread's flagLock and imageLock are never held together.
class Camera : public CameraBase<Camera> {
public:
    Camera();
    ~Camera() override;

    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Device operations (Lifecycle.cpp).
    int Initialize() override;
    int Shutdown() override;
    void CopyName(char* name) override;

    // Single frames and image geometry (Snap.cpp).
    int Snap() override;
    const unsigned char* GetImagePixels() override;
    unsigned ComponentCount() override;
    int ImageBufferSize() override;
    unsigned ImageWidth() override;
    unsigned ImageHeight() override;
    unsigned ImageBytesPerPixel() override;
    unsigned ImageBitDepth() override;

    // Binning and region of interest (RegionBinning.cpp).
    int GetBinningFactor() override;
    int SetBinningFactor(int factor) override;
    int SetRegion(unsigned x, unsigned y, unsigned xSize, unsigned ySize) override;
    int GetRegion(unsigned& x, unsigned& y, unsigned& xSize, unsigned& ySize) override;
    int ResetRegion() override;

    // Exposure (Exposure.cpp).
    int SetExposureMs(double exposureMs) override;
    double GetExposureMs() override;
    int QueryExposureSequenceable(bool* sequenceable) override;

    // Live acquisition (Live.cpp).
    int StartSequence(int count, double intervalMs, bool endOnOverflow) override;
    int StopSequence() override;
    bool IsSequenceRunning() override;

    // Called on the sequence thread only (Live.cpp).
    int RunSequenceStep() override;
    int DeliverImage() override;

private:
    // Property handlers: each acts on BeforeRead and AfterWrite and returns 0 for other kinds.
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

    // Re-reads the longest exposure and narrows "Exposure (msec)" to the new limits (Exposure).
    int RefreshExposureLimits();
    // Sets bytesPerPixel from "PixelType" and sizes `image` to the binned sensor (Snap).
    int ApplyPixelType();

    // --- Lifecycle.cpp helpers ---
    void RegisterStatusTexts();
    int CreateRegionProperties();
    int CreateLightControlProperties();
    int CreateExposureProperties();
    int CreateWhiteBalanceProperties();
    int CreateReadoutProperties();
    // A property action bound to one of the handlers above.
    using Handler = int (Camera::*)(dev::PropertyBase*, dev::ActionKind);
    static std::unique_ptr<dev::ActionFunctor> ActionFor(Camera* camera, Handler handler);
    // Stops a running live acquisition and waits until its thread has ended.
    void StopLiveAcquisition();
    void EndLiveThread();
    void CloseDriver();

    // --- Snap.cpp helpers ---
    // Resizes `image` under imageLock (three-argument form keeps the bytes).
    void ResizeImage(unsigned width, unsigned height, unsigned bytes);
    // Two-argument form: bytes per pixel kept, contents zeroed.
    void ResizeImageClearing(unsigned width, unsigned height);
    // How a wait on the host's clock ended.
    enum class WaitResult { Done, Stopped, TimedOut };
    template <class Done>
    WaitResult WaitOnHostClock(const DeviceTime& from, const DeviceTime& span, bool stoppable,
                               Done done);
    WaitResult WaitForSnapDelay(const DeviceTime& start, int32_t delayMs);
    WaitResult WaitForReadout(bool stoppable);
    // Stops any live run and waits for its end, then takes the device lock with no run in
    // progress (or on the run's own thread, which ends after its current frame).
    DeviceGuard LockWithoutLiveRun();

public:
    // Mode and clock texts, indexed by the driver's mode number.
    static constexpr const char* kAlcModeTexts[4] = {"Fixed Shutter/Manual Gain",
                                                     "Auto Shutter/AGC", "Auto Shutter/Manual Gain",
                                                     "Fixed Shutter/AGC"};
    static constexpr const char* kClockSpeedTexts[3] = {"Reference clock", "1/2 clock",
                                                        "1/4 clock"};
    static constexpr const char* kWhiteBalanceModeTexts[4] = {"Off", "Manual", "Auto", "OneShot"};

    // Formats a frame rate as the "FPS" property shows it: two decimals.
    static std::string FrameRateText(float fps);

    // The number of the live image after `number`: after the largest 32-bit number the count
    // starts again at 0.
    static constexpr int32_t FollowingImageNumber(int32_t number) {
        return number == std::numeric_limits<int32_t>::max() ? 0 : number + 1;
    }

    // The longest readout time or snap delay the camera waits for, in milliseconds (one hour);
    // longer or non-finite values are refused with 3.
    static constexpr double kLongestWaitMs = 3600000.0;

private:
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

    // ---- Declarations added by the camera features (RegionBinning, Exposure, LightControl,
    // WhiteBalance) go below this line. ----
    // BEGIN camera-features block
    // The driver's number for a mode text; a text outside the table gives mode 0.
    template <std::size_t N>
    static unsigned ModeNumberOf(const char* const (&texts)[N], const std::string& text) {
        for (std::size_t mode = 0; mode < N; ++mode) {
            if (text == texts[mode]) return static_cast<unsigned>(mode);
        }
        return 0;
    }

    // The full-frame region: the whole sensor at the current binning, origin 0, 0.
    int ApplyFullFrameRegion();

    // Reads the exposure from the driver into exposureClock and exposureMs.
    int ReadExposureFromDriver();
    // Whether the light-control mode lets the host set the exposure or the gain.
    bool ExposureIsAutomatic() const;
    bool GainIsAutomatic() const;

    // The colour channels of the white balance gains, in the driver's order.
    enum class WhiteBalanceChannel { R, Gr, Gb, B };
    int WhiteBalanceGainHandler(dev::PropertyBase* property, dev::ActionKind kind,
                                WhiteBalanceChannel channel);
    uint16_t& WhiteBalanceGain(WhiteBalanceChannel channel);
    bool WhiteBalanceGainWritable(WhiteBalanceChannel channel) const;
    int ReadWhiteBalanceGainsFromDriver();
    // END camera-features block
};
