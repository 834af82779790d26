// Keeping the camera's settings and putting them back.
#include "tools/conformance/ValueKeeper.h"

#include <algorithm>
#include <cmath>

#include "tools/conformance/CameraFacts.h"
#include "tools/standin_host/HostError.h"

namespace conformance {

namespace {

// Rounds of PutBack: a value refused in one round (a white-balance gain while the mode is still
// automatic) is tried again after the others were put back.
constexpr int kPutBackRounds = 3;

}  // namespace

bool SameValue(const standin::PropertyInfo& rules, const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (rules.type == dev::String) return false;
    const std::optional<double> x = NumberOf(a);
    const std::optional<double> y = NumberOf(b);
    if (!x || !y) return false;
    if (rules.type == dev::Integer) return *x == *y;
    // A float is kept with four decimals, and the camera may keep it in steps of its own: a
    // thousandth of the value or of the property's range.
    double tolerance = std::max(1e-4, 1e-3 * std::fabs(*x));
    if (rules.hasLimits) tolerance = std::max(tolerance, 1e-3 * (rules.high - rules.low));
    return std::fabs(*x - *y) <= tolerance;
}

ValueKeeper::ValueKeeper(standin::HostedCamera& camera) : camera(&camera) {
    for (const std::string& name : camera.PropertyNames()) {
        const standin::PropertyInfo info = camera.Describe(name);
        if (info.readOnly || info.readStatus != 0) continue;
        kept.push_back({info, info.value});
    }
    try {
        region = camera.ReadRegion();
        regionWhole = ReadsWholeFrame(camera);
    } catch (const standin::HostError&) {
        region.reset();
    }
}

std::vector<std::string> ValueKeeper::PutBackRound(std::vector<std::string>& failures) {
    std::vector<std::string> restored;
    failures.clear();
    for (const Kept& value : kept) {
        const std::string& name = value.rules.name;
        try {
            if (SameValue(value.rules, camera->Read(name), value.value)) continue;
            camera->Write(name, value.value);
            restored.push_back(name);
        } catch (const standin::HostError& e) {
            failures.push_back(name + ": " + e.what());
        }
    }
    return restored;
}

void ValueKeeper::PutBackRegion(std::vector<std::string>& restored) {
    if (!region) return;
    try {
        if (regionWhole) {
            if (ReadsWholeFrame(*camera)) return;
            camera->ResetRegion();
        } else {
            if (standin::RegionText(camera->ReadRegion()) == standin::RegionText(*region)) return;
            camera->SetRegion(*region);
        }
        restored.push_back("region");
    } catch (const standin::HostError& e) {
        problems.push_back(std::string("region: ") + e.what());
    }
}

std::vector<std::string> ValueKeeper::PutBack() {
    problems.clear();
    std::vector<std::string> restored;
    std::vector<std::string> failures;
    for (int round = 0; round < kPutBackRounds; ++round) {
        const std::vector<std::string> done = PutBackRound(failures);
        for (const std::string& name : done) {
            if (std::find(restored.begin(), restored.end(), name) == restored.end()) {
                restored.push_back(name);
            }
        }
        if (failures.empty()) break;
    }
    problems = failures;
    PutBackRegion(restored);
    for (const std::string& name : restored) {
        if (std::find(everPutBack.begin(), everPutBack.end(), name) == everPutBack.end()) {
            everPutBack.push_back(name);
        }
    }
    return restored;
}

}  // namespace conformance
