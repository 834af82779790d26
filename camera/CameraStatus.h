// The camera's own status codes; their texts are registered when a camera is constructed.
#pragma once

// Nonzero results that setup steps and property handlers return in place of 0, so callers testing
// the status stop at the first failure and pass the code up. A new code also needs a row in
// kStatusTexts, the only source RegisterStatusTexts reads.
constexpr int kFailedToOpen = 10401;
constexpr int kFailedToGetPreviewDataSize = 10402;
constexpr int kFailedToSetPixelFormat = 10403;
constexpr int kFailedToSetTargetBrightness = 10404;
constexpr int kFailedToGetGainRange = 10405;
// A read can return this too: AlcModeHandler resets an unknown driver mode before reporting it.
constexpr int kFailedToSetAlcMode = 10406;
constexpr int kFailedToGetAlcMode = 10407;
constexpr int kFailedToSetShutterGain = 10408;
constexpr int kFailedToGetShutterGain = 10409;
constexpr int kFailedToGetExposure = 10410;
constexpr int kFailedToSetExposure = 10411;
constexpr int kFailedToGetClockMode = 10412;
constexpr int kFailedToSetClockMode = 10413;
constexpr int kFailedToGetFps = 10414;
constexpr int kFailedToStartTransfer = 10415;
constexpr int kFailedToStopTransfer = 10416;
constexpr int kFailedToSnapshot = 10417;
constexpr int kLiveStoppedUnknownError = 10418;
constexpr int kFailedToGetProductName = 10419;
constexpr int kFailedToSetBinningScanMode = 10420;
constexpr int kFailedToGetBinningScanMode = 10421;
constexpr int kFailedToSetWhiteBalanceMode = 10422;
constexpr int kFailedToGetWhiteBalanceMode = 10423;
constexpr int kFailedToSetWhiteBalanceGain = 10424;
constexpr int kFailedToGetWhiteBalanceGain = 10425;
constexpr int kFailedToGetColorArray = 10426;
constexpr int kFailedToSetRoi = 10427;
constexpr int kFailedToGetRoiCount = 10428;
// Refused before the driver is called: in "Auto Shutter/Manual Gain" an exposure write gets this
// code, a shutter gain write does not.
constexpr int kNotInCurrentAlcMode = 10429;
constexpr int kNotInCurrentWhiteBalanceMode = 10430;
