// The camera's names: the device, its catalogue entry and every property it creates, each
// defined once here and used by name everywhere else.
#pragma once

#include <cstdint>

// The device, as the module's catalogue offers it and as the camera names itself.
constexpr const char* kDeviceName = "BRCam";
constexpr const char* kCatalogueDescription = "Brenlo Camera";
constexpr const char* kDeviceDescription = "BRENLO Camera Device Adapter";

// The camera's properties in the order they come into being, with the file that creates each,
// holds its handler and states its rules. The four transposition properties of the camera base
// exist before all of these (device/CameraBase.h).
//
//   property                      type     read-only  created          file
//   "Name", "Description"         String   yes        construction     Lifecycle.cpp
//   "ProductName"                 String   yes        Initialize       Lifecycle.cpp
//   "PixelType"                   String   yes        Initialize       Snap.cpp
//   "ImageDeviceSize_H(pixel)",
//   "ImageDeviceSize_V(pixel)"    Integer  yes        Initialize       RegionBinning.cpp
//   "Binning"                     Integer  no         Initialize       RegionBinning.cpp
//   "ALC_Mode", "ShutterGain"     String,  no         Initialize       LightControl.cpp
//                                 Integer
//   "ClockSpeed" (no region)      String   no         Initialize       Exposure.cpp
//   "FPS"                         String   no         Initialize       Exposure.cpp
//   "Exposure (msec)"             Float    no         Initialize       Exposure.cpp
//   "WhiteBalance_Mode" and the
//   four gains (colour only)      String,  no         Initialize       WhiteBalance.cpp
//                                 Integer
//   "ReadoutTime"                 Float    no         Initialize       Snap.cpp
//   "SnapDelay (msec)"            Integer  no         Initialize       Snap.cpp
constexpr const char* kNameProperty = "Name";
constexpr const char* kDescriptionProperty = "Description";
constexpr const char* kProductNameProperty = "ProductName";
constexpr const char* kPixelTypeProperty = "PixelType";
constexpr const char* kSensorWidthProperty = "ImageDeviceSize_H(pixel)";
constexpr const char* kSensorHeightProperty = "ImageDeviceSize_V(pixel)";
constexpr const char* kBinningProperty = "Binning";
constexpr const char* kAlcModeProperty = "ALC_Mode";
constexpr const char* kShutterGainProperty = "ShutterGain";
constexpr const char* kClockSpeedProperty = "ClockSpeed";
constexpr const char* kFpsProperty = "FPS";
constexpr const char* kExposureProperty = "Exposure (msec)";
constexpr const char* kWhiteBalanceModeProperty = "WhiteBalance_Mode";
constexpr const char* kWhiteBalanceGainProperties[4] = {
    "WhiteBalance_GainR", "WhiteBalance_GainGr", "WhiteBalance_GainGb", "WhiteBalance_GainB"};
constexpr const char* kReadoutTimeProperty = "ReadoutTime";
constexpr const char* kSnapDelayProperty = "SnapDelay (msec)";

// How long the driver may take to deliver one frame, single or live, in milliseconds.
constexpr uint32_t kSnapshotTimeoutMs = 1000;
