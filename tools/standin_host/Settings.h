// A camera's settings as one document, and its application to a camera: the camera it came
// from, every value it had, and its region; applied in the order the camera needs, in full or
// not at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/standin_host/HostError.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Region.h"

namespace standin {

// The version of the settings document this library writes; it reads this one and older.
constexpr int kSettingsVersion = 1;

struct SettingsDocument {
    int version = kSettingsVersion;
    std::string cameraName;  // the camera's "Name"
    std::string product;     // its "ProductName": which kind of camera it is
    // The values the host may write, in the camera's order. A document read from a recording
    // holds every recorded value here: which of them may be written is the camera's to say.
    KeyValues values;
    // Values the camera sets itself (read-only, or a single allowed value): recorded, and
    // checked after an application, never written.
    KeyValues readOnly;
    std::optional<Region> region;
    std::string source;  // where it was read from, for messages; empty when taken from a camera

    // The recorded value of `name` among both groups; null when there is none.
    const std::string* Value(const std::string& name) const;
};

// The document of the camera as it is now. Throws HostError when the region cannot be read.
// Any thread (HostedCamera's rule).
SettingsDocument CaptureSettings(HostedCamera& camera);

// A recorded read-only value that the camera does not have after an application.
struct SettingsMismatch {
    std::string name;
    std::string recorded;
    std::string actual;
};

// What an application did besides the values it wrote.
struct SettingsOutcome {
    std::vector<std::string> written;        // the values (and "Region") that were changed
    std::vector<std::string> notApplicable;  // recorded names this camera does not have
    // Values left to the camera because the recorded mode has it set them (the exposure in an
    // automatic-shutter mode): "Exposure (msec) (set by the camera in ALC_Mode ...)".
    std::vector<std::string> setByCamera;
    std::vector<SettingsMismatch> mismatches;  // read-only values that differ
    std::string product;                       // this camera's "ProductName"
    bool otherKind = false;                    // the document is of another kind of camera

    // One line per remark, for a person: the other kind of camera and what does not apply,
    // the values left to the camera and the read-only values that differ; empty when none.
    std::vector<std::string> Notes(const SettingsDocument& document) const;
};

// A value the camera refused while a document was applied.
struct SettingsRefusal {
    std::string name;
    std::string value;
    std::string message;     // the whole reason: the name, the value, the camera's text
    int code = 0;            // the camera's status, 0 when the host refused it before sending
    std::string deviceText;  // the camera's own text, when it was asked
};

// A document that was not applied: every value refused, and whether the camera was put back.
class SettingsError : public HostError {
public:
    SettingsError(const std::string& message, std::vector<SettingsRefusal> refusals,
                  std::vector<std::string> notRestored);
    const std::vector<SettingsRefusal>& Refusals() const { return refusals; }
    // Values that could not be put back (empty: the camera is as it was before).
    const std::vector<std::string>& NotRestored() const { return notRestored; }

private:
    std::vector<SettingsRefusal> refusals;
    std::vector<std::string> notRestored;
};

// Applies `document`: the mode and clock values first, then what depends on them, the region
// last; a value the camera has already is not written again, and a read-only one only checked.
// When the camera refuses any value, every other value is still tried, so that the error names
// each one refused, and the camera is then put back to the values it had; throws
// SettingsError. Any thread (HostedCamera's rule); no live run may be going.
SettingsOutcome ApplySettings(HostedCamera& camera, const SettingsDocument& document);

// The document as JSON text (documented in the README), two spaces an indent.
std::string SettingsJson(const SettingsDocument& document);
// Reads a document from its JSON text; `source` names it in messages. Throws HostError for
// text that is not a settings document, or one of a version newer than kSettingsVersion.
SettingsDocument ParseSettingsJson(const std::string& text, const std::string& source);
// A document from the properties a recording stores (its region as "Region" = "X,Y,W,H",
// its "Name" and "ProductName" naming the camera); other recorded names the stand-in host
// writes beside them ("Camera", "AcquisitionDate") are left out.
SettingsDocument SettingsFromRecorded(const KeyValues& recorded, const std::string& source);

}  // namespace standin
