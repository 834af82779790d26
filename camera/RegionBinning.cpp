// Region of interest and binning: the region operations, the binning factor and "Binning".
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "camera/Camera.h"
#include "camera/CameraStatus.h"

namespace {

// The driver's binning scan modes.
constexpr uint16_t kScanModeBinning1 = 0;
constexpr uint16_t kScanModeBinning2 = 16;

uint16_t ScanModeFor(uint32_t binning) {
    return binning == 2 ? kScanModeBinning2 : kScanModeBinning1;
}

// The image of a region must stay addressable with the 32-bit size the host is given
// (ImageBufferSize); a larger one would wrap and leave the host reading past the pixels.
bool RegionFitsImageSize(unsigned xSize, unsigned ySize, unsigned bytesPerPixel) {
    uint64_t bytes = uint64_t{xSize} * ySize * bytesPerPixel;
    return bytes <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
}

}  // namespace

// Step of Initialize: the sensor size and "Binning", which offers 2 where the camera bins.
int Camera::CreateRegionProperties() {
    if (int status =
            DefineIntegerProperty(kSensorWidthProperty, static_cast<int32_t>(sensorWidth), true)) {
        return status;
    }
    if (int status = DefineIntegerProperty(kSensorHeightProperty,
                                           static_cast<int32_t>(sensorHeight), true)) {
        return status;
    }
    if (int status = DefineIntegerProperty(kBinningProperty, static_cast<int32_t>(binning), false,
                                           ActionFor(this, &Camera::BinningHandler))) {
        return status;
    }
    std::vector<std::string> factors = {"1"};
    if (monochrome || roiSupported) factors.push_back("2");
    return ReplaceAllowedValues(kBinningProperty, factors);
}

// Host thread; under the device lock. The rectangle goes to the driver as it is, neither scaled
// by the binning nor compared with the sensor: the driver knows what it can read out, and its
// refusal (10427) leaves the region, the origin and the image as they were. Only a rectangle
// without pixels (one size 0, the other not) and one whose image the host could not address
// with its 32-bit size are refused before the driver.
int Camera::SetRegion(unsigned x, unsigned y, unsigned xSize, unsigned ySize) {
    DeviceGuard guard = LockDevice();
    if (!roiSupported) return kUnsupportedCommand;
    // The sequence thread fills `image` frame after frame; its size must not change under it.
    if (IsSequenceRunning()) return kCameraBusy;
    if (xSize == 0 && ySize == 0) return ApplyFullFrameRegion();
    if (xSize == 0 || ySize == 0) return kFailedToSetRoi;
    if (!RegionFitsImageSize(xSize, ySize, ImageBytesPerPixel())) return kFailedToSetRoi;
    if (!::SetRoi(driverHandle, 0, 1, x, y, xSize, ySize)) return kFailedToSetRoi;
    ResizeImageClearing(xSize, ySize);
    roiX = x;
    roiY = y;
    return 0;
}

// Host thread; under the device lock.
int Camera::GetRegion(unsigned& x, unsigned& y, unsigned& xSize, unsigned& ySize) {
    DeviceGuard guard = LockDevice();
    x = roiX;
    y = roiY;
    xSize = ImageWidth();
    ySize = ImageHeight();
    return 0;
}

// Host thread; under the device lock.
int Camera::ResetRegion() {
    DeviceGuard guard = LockDevice();
    if (IsSequenceRunning()) return kCameraBusy;
    return ApplyFullFrameRegion();
}

int Camera::ApplyFullFrameRegion() {
    if (!::SetRoi(driverHandle, 0, 1, 0, 0, sensorWidth, sensorHeight)) return kFailedToSetRoi;
    ApplyPixelType();  // only a missing "PixelType" fails it, and the region is set by now
    roiX = 0;
    roiY = 0;
    return 0;
}

int Camera::GetBinningFactor() {
    char text[kHostTextCapacity] = {};
    if (ReadPropertyText(kBinningProperty, text) != 0) return 1;
    return static_cast<int>(std::atol(text));
}

int Camera::SetBinningFactor(int factor) {
    return WritePropertyText(kBinningProperty, IntegerToText(factor));
}

int Camera::BinningHandler(dev::PropertyBase* property, dev::ActionKind kind) {
    if (kind == dev::BeforeRead) {
        uint16_t scanMode = 0;
        uint32_t unused[4] = {};
        if (!::GetBinningScanMode(driverHandle, 0, &scanMode, &unused[0], &unused[1], &unused[2],
                                  &unused[3])) {
            return kFailedToGetBinningScanMode;
        }
        if (scanMode == kScanModeBinning1) {
            binning = 1;
        } else if (scanMode == kScanModeBinning2) {
            binning = 2;
        } else {
            // An unknown mode: put the camera back to unbinned reading of the whole sensor.
            binning = 1;
            if (!::SetBinningScanMode(driverHandle, 0, kScanModeBinning1, 0, 0, sensorWidth,
                                      sensorHeight)) {
                return kFailedToSetBinningScanMode;
            }
        }
        property->AssignInteger(static_cast<int32_t>(binning));
        return 0;
    }
    if (kind == dev::AfterWrite) {
        // ApplyPixelType resizes the image buffer that the sequence thread fills.
        if (IsSequenceRunning()) return kCameraBusy;
        int32_t value = 1;
        property->ReadInteger(value);
        const uint32_t factor = static_cast<uint32_t>(value);
        if (!monochrome && !roiSupported) {
            binning = factor;
            return 0;
        }
        // A factor the driver refuses is not taken: the image keeps the geometry of the frames
        // the driver still delivers.
        if (!::SetBinningScanMode(driverHandle, 0, ScanModeFor(factor), 0, 0, sensorWidth / factor,
                                  sensorHeight / factor)) {
            return kFailedToSetBinningScanMode;
        }
        binning = factor;
        return ApplyPixelType();
    }
    return 0;
}
