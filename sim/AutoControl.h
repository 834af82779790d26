// The camera's own automatic light control and white balance, driven by the scene it sees.
#pragma once

#include "sim/DeviceState.h"
#include "sim/Scene.h"

namespace brcamsim {

// Whether the light control runs in one of its automatic modes.
bool LightControlAutomatic(const DeviceSettings& s);

// One step of the automatic light control after a frame: in the automatic ALC modes the
// exposure and/or the gain move part of the way toward the target brightness.
void StepLightControl(DeviceSettings& s, const SceneEstimate& scene);

// Red and blue gains that make the scene's average grey (grey world), greens as they are.
WhiteBalanceGains BalancedGains(const DeviceSettings& s, const SceneEstimate& scene);

}  // namespace brcamsim
