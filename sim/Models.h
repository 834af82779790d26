// The built-in camera models and the consistency check every model must pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/SimControl.h"

namespace brcamsim {

const std::vector<Model>& BuiltInModels();
std::optional<Model> BuiltInModel(const std::string& name);

// The model used when neither the control API nor BRCAMD_MODEL names one.
inline constexpr const char* kDefaultModelName = "color-roi";

// True when every value of the model lies in a range the simulator can honour.
bool IsConsistent(const Model& model);

}  // namespace brcamsim
