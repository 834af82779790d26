// One check per property: its type and value, every allowed value and both limits written and
// read back, and one step past each limit, which the camera must refuse by itself.
#include <cmath>
#include <limits>
#include <optional>

#include "tools/conformance/CameraFacts.h"
#include "tools/conformance/Checks.h"
#include "tools/standin_host/Wording.h"

namespace conformance {

namespace {

using standin::PropertyInfo;

// Every write and read of one property: a camera answers each within a fraction of a second.
constexpr milliseconds kPropertyBound{5000};
// The smallest step a Float property keeps (four decimals).
constexpr double kFloatStep = 1e-4;

bool IsNumeric(const PropertyInfo& info) {
    return info.type == dev::Integer || info.type == dev::Float;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string LimitsText(const PropertyInfo& info) {
    return standin::Number(info.low) + " .. " + standin::Number(info.high);
}

// Fails unless the value the camera reads is one the property's own rules allow.
void CheckValue(const PropertyInfo& info) {
    if (info.allowedValues.empty() && !IsNumeric(info)) return;
    if (!info.allowedValues.empty()) {
        for (const std::string& allowed : info.allowedValues) {
            if (SameValue(info, allowed, info.value)) return;
        }
        throw CheckFailed("reads " + Quoted(info.value) + ", not one of its allowed values " +
                          standin::Join(info.allowedValues));
    }
    const std::optional<double> number = NumberOf(info.value);
    if (!number) throw CheckFailed("reads " + Quoted(info.value) + ", which is no number");
    if (info.hasLimits && (*number < info.low - kFloatStep || *number > info.high + kFloatStep)) {
        throw CheckFailed("reads " + Quoted(info.value) + ", outside its limits " +
                          LimitsText(info));
    }
}

class PropertyCheck {
public:
    PropertyCheck(CheckContext& check, const std::string& name)
        : check(check), camera(check.Camera()), name(name) {}

    void Run() {
        const PropertyInfo info = camera.Describe(name);
        if (std::string(standin::PropertyTypeName(info.type)) == "Unknown") {
            throw CheckFailed("has type " + std::to_string(info.type) +
                              ", none of String, Float, Integer");
        }
        if (info.readStatus != 0) {
            throw CheckFailed("cannot be read: " + info.value, info.readStatus,
                              camera.DeviceText(info.readStatus));
        }
        CheckValue(info);
        const std::string type = standin::PropertyTypeName(info.type);
        if (info.readOnly) {
            check.Say(type + ", read-only, reads " + Quoted(info.value));
            return;
        }
        WriteAndReadBack(info, info.value);
        for (const std::string& allowed : info.allowedValues) WriteAndReadBack(info, allowed);
        std::string limits;
        if (info.hasLimits && info.allowedValues.empty()) {
            WriteAndReadBack(info, standin::Number(info.low));
            WriteAndReadBack(info, standin::Number(info.high));
            const double step = info.type == dev::Integer ? 1.0 : kFloatStep;
            const int refused =
                PastLimit(info, info.low - step) + PastLimit(info, info.high + step);
            limits = ", limits " + LimitsText(info) + " written and read back, " +
                     std::to_string(refused) + " past them refused";
        }
        check.Figure("valuesWritten", written);
        check.Say(type + ", reads " + Quoted(info.value) + "; " + std::to_string(written) +
                  (written == 1 ? " value" : " values") + " written and read back" + limits);
    }

private:
    void WriteAndReadBack(const PropertyInfo& info, const std::string& value) {
        check.Step();
        try {
            camera.Write(name, value);
        } catch (const standin::HostError& e) {
            throw CheckFailed(e.what(), e.Code(), e.DeviceText());
        }
        const std::string back = camera.Read(name);
        if (!SameValue(info, value, back)) {
            throw CheckFailed("wrote " + Quoted(value) + ", read back " + Quoted(back));
        }
        last = value;
        ++written;
    }

    // Writes a value one step past a limit straight to the camera, which must refuse it and
    // keep the value it had. Returns 1 when it did; nothing is written for a value beyond the
    // property's own number range.
    int PastLimit(const PropertyInfo& info, double value) {
        check.Step();
        const bool whole = info.type == dev::Integer;
        if (whole &&
            (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())) {
            return 0;
        }
        const std::string text = standin::Number(value);
        try {
            camera.WriteUnchecked(name, text);
        } catch (const standin::PropertyError&) {
            const std::string back = camera.Read(name);
            if (!SameValue(info, last, back)) {
                throw CheckFailed("refused " + Quoted(text) + " past its limits " +
                                  LimitsText(info) + ", but now reads " + Quoted(back) +
                                  " instead of " + Quoted(last));
            }
            return 1;
        }
        throw CheckFailed("took " + Quoted(text) + ", past its limits " + LimitsText(info));
    }

    CheckContext& check;
    standin::HostedCamera& camera;
    const std::string& name;
    std::string last;
    int written = 0;
};

}  // namespace

void CheckProperties(CheckSequence& sequence) {
    standin::HostedCamera* camera = sequence.Camera();
    if (!camera) {
        sequence.Skip("properties", "every property", "the camera is not open");
        return;
    }
    for (const std::string& name : camera->PropertyNames()) {
        sequence.Run("property " + name,
                     "type and value; each allowed value and both limits written and read back; "
                     "past a limit refused",
                     kPropertyBound,
                     [&name](CheckContext& check) { PropertyCheck(check, name).Run(); });
    }
}

}  // namespace conformance
