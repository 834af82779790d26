// Taking a camera's settings, applying them in the camera's order with rollback, and their JSON.
#include "tools/standin_host/Settings.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "tools/standin_host/Wording.h"

namespace standin {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormatName = "brcam-settings";
constexpr const char* kNameProperty = "Name";
constexpr const char* kProductProperty = "ProductName";
// Stands for the region among property names: in the list of written values, in refusals and in
// recorded values.
constexpr const char* kRegionKey = "Region";

// What the camera needs written before a value: a value whose limits or allowed values depend
// on another, or that a write of the other replaces, comes after it. In the modes named, the
// camera sets the value itself and refuses it from the host, so it is left alone.
struct Dependency {
    const char* property;
    const char* after;
    // Empty when the dependency only sets the order and no value of `after` takes the property out
    // of the host's hands.
    std::vector<const char*> setByCameraIn;
};

// A property may have several rows, as the exposure has: Depth takes the deepest,
// SetByCameraBecause the first whose mode matches. A row added here changes the write order, what
// is skipped and what RefreshDerived rewrites.
const std::vector<Dependency>& Dependencies() {
    static const std::vector<Dependency> table = {
        // The clock sets the exposure's limits and the frame rate.
        {"Exposure (msec)", "ClockSpeed", {}},
        {"FPS", "ClockSpeed", {}},
        // The light-control mode refuses the exposure and gain it sets, and a change of mode
        // writes the manual ones back as the camera read them.
        {"Exposure (msec)", "ALC_Mode", {"Auto Shutter/AGC", "Auto Shutter/Manual Gain"}},
        {"ShutterGain", "ALC_Mode", {"Auto Shutter/AGC", "Fixed Shutter/AGC"}},
        // The white-balance mode decides which gains the host may set, and a change of mode
        // writes all four back as the camera read them.
        {"WhiteBalance_GainR", "WhiteBalance_Mode", {"Off", "Auto", "OneShot"}},
        {"WhiteBalance_GainGr", "WhiteBalance_Mode", {"Off"}},
        {"WhiteBalance_GainGb", "WhiteBalance_Mode", {"Off"}},
        {"WhiteBalance_GainB", "WhiteBalance_Mode", {"Off", "Auto", "OneShot"}},
    };
    return table;
}

// How many values must be written before `name`: 0 for one that depends on none.
int Depth(const std::string& name) {
    // One more than the deepest property it comes after: ClockSpeed and ALC_Mode have no row and
    // get 0, so "Exposure (msec)" gets 1. The recursion ends only because the table has no cycle;
    // a new row must not create one.
    int depth = 0;
    for (const Dependency& dependency : Dependencies()) {
        if (name == dependency.property) depth = std::max(depth, 1 + Depth(dependency.after));
    }
    return depth;
}

// "ALC_Mode is Auto Shutter/AGC" when the document's mode has the camera set `name` itself.
std::string SetByCameraBecause(const std::string& name, const SettingsDocument& document) {
    for (const Dependency& dependency : Dependencies()) {
        if (name != dependency.property) continue;
        // The document's mode counts, not the camera's present one, because the mode is written
        // before the values that depend on it. Without a recorded mode the row decides nothing and
        // the value is written.
        const std::string* mode = document.Value(dependency.after);
        if (!mode) continue;
        for (const char* own : dependency.setByCameraIn) {
            if (*mode == own) return std::string(dependency.after) + " is " + own;
        }
    }
    return "";
}

bool SameRegion(const Region& a, const Region& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The whole sensor at the document's binning, when the document records the sensor's size.
std::optional<Region> RecordedWholeSensor(const SettingsDocument& document) {
    const std::string* width = document.Value(kSensorWidthProperty);
    const std::string* height = document.Value(kSensorHeightProperty);
    if (!width || !height) return std::nullopt;
    const std::string* binningText = document.Value(kBinningProperty);
    // atol gives 0 for text that is no number; raising it to 1 keeps the divisions below from
    // dividing by zero.
    const long binning = binningText ? std::max(1L, std::atol(binningText->c_str())) : 1L;
    Region whole;
    // Whole-number division, so an odd size loses its last pixel: 1393 at binning 2 gives 696. The
    // offsets keep their default of 0.
    whole.width = static_cast<unsigned>(std::atol(width->c_str()) / binning);
    whole.height = static_cast<unsigned>(std::atol(height->c_str()) / binning);
    return whole;
}

// What an application of a document writes and checks, in order.
struct Plan {
    KeyValues writes;  // in the order the camera needs
    KeyValues checks;  // read-only values, compared afterwards
    // Without a region, Perform leaves the camera's own as it is.
    std::optional<Region> region;
    bool wholeSensor = false;  // the region is the whole sensor of the document's camera
};

// Sorts each recorded value into one of four places: not on this camera, only to be compared, set
// by the camera itself, or to be written. It reads the camera but changes nothing, so
// ApplySettings can plan again for the way back.
Plan PlanFor(HostedCamera& camera, const SettingsDocument& document, SettingsOutcome& outcome) {
    const std::vector<std::string> names = camera.PropertyNames();
    const std::set<std::string> present(names.begin(), names.end());
    std::set<std::string> seen;
    Plan plan;
    // The writable group comes first, so a name recorded in both keeps its value from `values`, as
    // in SettingsDocument::Value.
    for (const KeyValues* group : {&document.values, &document.readOnly}) {
        for (const auto& [name, value] : *group) {
            if (!seen.insert(name).second) continue;
            if (!present.count(name)) {
                outcome.notApplicable.push_back(name);
                continue;
            }
            // The camera being written to decides what is read-only, not the group the document
            // lists the value under: a value recorded as writable elsewhere may only be compared
            // here.
            const PropertyInfo info = camera.Describe(name);
            // A single allowed value leaves nothing to choose, so it is compared like a read-only
            // one. CaptureSettings divides the values by the same rule.
            if (info.readOnly || info.allowedValues.size() == 1) {
                plan.checks.emplace_back(name, value);
                continue;
            }
            const std::string because = SetByCameraBecause(name, document);
            if (!because.empty()) {
                outcome.setByCamera.push_back(name + " (" + because + ")");
                continue;
            }
            plan.writes.emplace_back(name, value);
        }
    }
    // Modes and the clock, at depth 0, move ahead of what depends on them. The sort is stable, so
    // values of equal depth keep the document's order.
    std::stable_sort(plan.writes.begin(), plan.writes.end(),
                     [](const auto& a, const auto& b) { return Depth(a.first) < Depth(b.first); });
    plan.region = document.region;
    if (document.region) {
        const std::optional<Region> whole = RecordedWholeSensor(document);
        // Remembered as a fact about the recording camera: a full frame there becomes a full frame
        // here, even when the two sensors differ in size.
        plan.wholeSensor = whole && SameRegion(*whole, *document.region);
    }
    return plan;
}

// The whole sensor at the camera's binning now, when it says.
std::optional<Region> CameraWholeSensor(HostedCamera& camera) {
    try {
        // A small document of the camera's present values, so that the same arithmetic serves the
        // recorded sensor and the real one. If one of the three cannot be read, the size counts as
        // unknown.
        SettingsDocument now;
        for (const char* name : {kSensorWidthProperty, kSensorHeightProperty, kBinningProperty}) {
            now.readOnly.emplace_back(name, camera.Read(name));
        }
        return RecordedWholeSensor(now);
    } catch (const HostError&) {
        return std::nullopt;
    }
}

// A value the camera derives when another is written (the frame rate at a clock change) may be
// stale after the writes that followed: the other one is written again to bring it up to date.
void RefreshDerived(HostedCamera& camera, const Plan& plan) {
    // Goes through the compared values only, since those are the ones the host cannot write.
    // Suppose FPS was recorded as 30 and reads 25 after the exposure was written: ClockSpeed is
    // written again with the value it already has, which makes the camera work out the rate anew.
    for (const auto& [name, recorded] : plan.checks) {
        for (const Dependency& dependency : Dependencies()) {
            if (name != dependency.property) continue;
            try {
                // Leaves the dependency loop only; the next compared value is still looked at.
                if (camera.Read(name) == recorded) break;
                camera.Write(dependency.after, camera.Read(dependency.after));
            } catch (const HostError&) {
                // Not derived here: it stays as it is, and the check reports it.
            }
        }
    }
}

// Writes the plan's values that differ from the camera's and then its region; returns every
// refusal, having tried every value.
std::vector<SettingsRefusal> Perform(HostedCamera& camera, const Plan& plan,
                                     std::vector<std::string>* written) {
    // Serves both the application and the way back. A refusal is collected and does not stop the
    // loop, so the caller can report all of them at once.
    std::vector<SettingsRefusal> refusals;
    for (const auto& [name, value] : plan.writes) {
        try {
            // A value written before may have changed this one: compare with the camera now.
            if (camera.Read(name) == value) continue;
        } catch (const HostError&) {
            // Unreadable now: written all the same.
        }
        try {
            camera.Write(name, value);
            // `written` is null on the way back, where nobody needs the list.
            if (written) written->push_back(name);
        } catch (const PropertyError& e) {
            refusals.push_back({name, value, e.what(), e.Code(), e.DeviceText()});
        }
    }
    // Skipped after a refusal, since the caller then restores the earlier values anyway.
    if (refusals.empty()) RefreshDerived(camera, plan);
    if (!plan.region) return refusals;
    const Region& region = *plan.region;
    try {
        // The region comes after the values because it is counted in pixels of the binned frame,
        // and the binning may have been among the values just written.
        const Region now = camera.ReadRegion();
        const std::optional<Region> whole = CameraWholeSensor(camera);
        const bool wholeHere = whole && SameRegion(*whole, region);
        // Either the recording camera used its whole sensor, or the region happens to equal this
        // camera's whole sensor. Both go through ResetRegion instead of SetRegion.
        if (plan.wholeSensor || wholeHere) {
            // The whole sensor, also on a camera that takes no other region.
            if (!whole || !SameRegion(now, *whole)) {
                camera.ResetRegion();
                if (written) written->push_back(kRegionKey);
            }
        } else if (!SameRegion(now, region)) {
            camera.SetRegion(region);
            if (written) written->push_back(kRegionKey);
        }
    } catch (const HostError& e) {
        refusals.push_back({kRegionKey, RegionText(region), e.what(), e.Code(), e.DeviceText()});
    }
    return refusals;
}

std::string RefusalList(const std::vector<SettingsRefusal>& refusals) {
    std::string list;
    // Each message starts on a line of its own, so the list can be appended directly to a
    // sentence.
    for (const SettingsRefusal& refusal : refusals) list += "\n  " + refusal.message;
    return list;
}

std::string ValueText(const Json& value, const std::string& key, const std::string& source) {
    if (value.is_string()) return value.get<std::string>();
    // Whole numbers skip the floating-point branch, so 10 becomes "10" with no rounding. Booleans,
    // null, arrays and objects reach the throw below.
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number()) return Number(value.get<double>());
    throw HostError("cannot read settings from " + source + ": the value of \"" + key +
                    "\" is neither text nor a number");
}

KeyValues ValuesOf(const Json& document, const char* group, const std::string& source) {
    KeyValues values;
    // A missing or null group means no values; a group of another type is an error.
    if (!document.contains(group) || document[group].is_null()) return values;
    if (!document[group].is_object()) {
        throw HostError("cannot read settings from " + source + ": \"" + group +
                        "\" is not an object of names and values");
    }
    for (const auto& [key, value] : document[group].items()) {
        values.emplace_back(key, ValueText(value, key, source));
    }
    return values;
}

std::optional<Region> RegionOf(const Json& document, const std::string& source) {
    if (!document.contains("region") || document["region"].is_null()) return std::nullopt;
    const Json& region = document["region"];
    const auto field = [&](const char* name) -> unsigned {
        // The order matters: the type and presence are checked before the value is read.
        // is_number_unsigned refuses negative numbers and fractions, and the last test refuses
        // what would not fit the 32 bits of a field, so 4294967296 throws instead of becoming 0.
        if (!region.is_object() || !region.contains(name) || !region[name].is_number_unsigned() ||
            region[name].get<unsigned long long>() > 0xffffffffULL) {
            throw HostError("cannot read settings from " + source +
                            ": \"region\" needs x, y, width and height as whole numbers");
        }
        return region[name].get<unsigned>();
    };
    return Region{field("x"), field("y"), field("width"), field("height")};
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

Json ObjectOf(const KeyValues& values) {
    Json object = Json::object();
    // The JSON type keeps insertion order, so the file lists the values as the document does. A
    // name that occurs twice keeps its first place and its last value.
    for (const auto& [name, value] : values) object[name] = value;
    return object;
}

}  // namespace

// Looks in `values` first, then in `readOnly`. The pointer leads into the document, so it must not
// be used after the document's lists change or the document is gone.
const std::string* SettingsDocument::Value(const std::string& name) const {
    for (const KeyValues* group : {&values, &readOnly}) {
        for (const auto& [key, value] : *group) {
            if (key == name) return &value;
        }
    }
    return nullptr;
}

SettingsError::SettingsError(const std::string& message, std::vector<SettingsRefusal> refusals,
                             std::vector<std::string> notRestored)
    : HostError(message, refusals.empty() ? 0 : refusals.front().code,
                refusals.empty() ? std::string() : refusals.front().deviceText),
      refusals(std::move(refusals)),
      notRestored(std::move(notRestored)) {}

// Turns the outcome into sentences for the user, at most three; an application with nothing to
// report gives an empty list.
std::vector<std::string> SettingsOutcome::Notes(const SettingsDocument& document) const {
    std::vector<std::string> notes;
    // On another kind of camera missing properties are to be expected, so they are joined to the
    // note about the two products instead of getting their own.
    if (otherKind) {
        std::string note =
            "the settings are of a " + document.product + "; this camera is a " + product;
        if (!notApplicable.empty()) {
            note += ": " + Join(notApplicable) + (notApplicable.size() == 1 ? " does" : " do") +
                    " not apply";
        }
        notes.push_back(note);
    } else if (!notApplicable.empty()) {
        notes.push_back("this camera has no " + Join(notApplicable) + "; not applied");
    }
    if (!setByCamera.empty()) notes.push_back("left to the camera: " + Join(setByCamera));
    if (!mismatches.empty()) {
        std::vector<std::string> differing;
        for (const SettingsMismatch& mismatch : mismatches) {
            differing.push_back(mismatch.name + " " + Quoted(mismatch.recorded) +
                                " (this camera: " + Quoted(mismatch.actual) + ")");
        }
        notes.push_back("read-only values that differ from the settings: " + Join(differing));
    }
    return notes;
}

// Reads every property the camera lists and then its region. ApplySettings uses the result as its
// restore point, so a value left out here cannot be put back.
SettingsDocument CaptureSettings(HostedCamera& camera) {
    SettingsDocument document;
    for (const std::string& name : camera.PropertyNames()) {
        const PropertyInfo info = camera.Describe(name);
        if (info.readStatus != 0) continue;  // nothing to record
        // The same test as in PlanFor, so the writable group holds what can be written back to
        // this camera.
        const bool setByCamera = info.readOnly || info.allowedValues.size() == 1;
        (setByCamera ? document.readOnly : document.values).emplace_back(name, info.value);
    }
    // Copied from the captured values and also kept among them; both stay empty on a camera
    // without these properties.
    if (const std::string* name = document.Value(kNameProperty)) document.cameraName = *name;
    if (const std::string* product = document.Value(kProductProperty)) document.product = *product;
    document.region = camera.ReadRegion();
    return document;
}

// Either all accepted or put back as far as the camera allows: the present state is captured, the
// plan is written, and any refusal leads to the earlier state being written back and a
// SettingsError. Differences in read-only values do not fail the call; they are returned in the
// outcome.
SettingsOutcome ApplySettings(HostedCamera& camera, const SettingsDocument& document) {
    // Taken before the first write, or there would be nothing true to go back to.
    const SettingsDocument before = CaptureSettings(camera);
    SettingsOutcome outcome;
    outcome.product = before.product;
    // A document that names no product is treated as being of the same kind.
    outcome.otherKind = !document.product.empty() && document.product != before.product;
    const Plan plan = PlanFor(camera, document, outcome);
    const std::vector<SettingsRefusal> refusals = Perform(camera, plan, &outcome.written);
    if (!refusals.empty()) {
        SettingsOutcome ignored;
        std::vector<std::string> notRestored;
        // The way back is planned anew, because the values just written may have changed what the
        // camera lets the host set. Perform writes only what differs from the captured state, so
        // untouched values are not written again.
        for (const SettingsRefusal& failed :
             Perform(camera, PlanFor(camera, before, ignored), nullptr)) {
            notRestored.push_back(failed.message);
        }
        const std::string from = document.source.empty() ? "" : " from " + document.source;
        // One message carries everything: the source, every refusal, a difference in product, and
        // whether the camera was restored. With two refusals it reads "the camera refused 2
        // values", followed by one indented line for each.
        std::string message =
            "the settings" + from + " were not applied: the camera refused " +
            (refusals.size() == 1 ? "a value" : std::to_string(refusals.size()) + " values") +
            RefusalList(refusals);
        if (outcome.otherKind) {
            message += "\n(the settings are of a " + document.product + "; this camera is a " +
                       before.product + ")";
        }
        message += notRestored.empty() ? "\nthe camera was put back to the values it had"
                                       : "\nthe camera could not be put back entirely:";
        for (const std::string& failed : notRestored) message += "\n  " + failed;
        throw SettingsError(message, refusals, notRestored);
    }
    // Compared after all writes, since a read-only value such as a derived frame rate may only now
    // match the recorded one.
    for (const auto& [name, recorded] : plan.checks) {
        std::string actual;
        try {
            actual = camera.Read(name);
        } catch (const HostError& e) {
            // A value that cannot be read is reported as a mismatch, with the error text in place
            // of the value.
            actual = e.what();
        }
        if (actual == recorded) continue;
        // Another kind of camera has another name and product anyway, and the outcome already says
        // so through otherKind.
        if (outcome.otherKind && (name == kNameProperty || name == kProductProperty)) continue;
        outcome.mismatches.push_back({name, recorded, actual});
    }
    return outcome;
}

std::string SettingsJson(const SettingsDocument& document) {
    // Stays null when the document has no region; RegionOf reads that back as none.
    Json region = nullptr;
    if (document.region) {
        region = {{"x", document.region->x},
                  {"y", document.region->y},
                  {"width", document.region->width},
                  {"height", document.region->height}};
    }
    const Json json = {{"format", kFormatName},
                       {"version", document.version},
                       {"camera", {{"name", document.cameraName}, {"product", document.product}}},
                       {"properties", ObjectOf(document.values)},
                       {"readOnly", ObjectOf(document.readOnly)},
                       {"region", region}};
    // Text from a camera need not be valid UTF-8. With the replace handler such bytes become
    // replacement characters, where the default would throw and no file could be written.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Checks from the outside in: JSON at all, this format, a version it can read, then the groups.
// Each failure is a HostError naming the source, and no camera is involved.
SettingsDocument ParseSettingsJson(const std::string& text, const std::string& source) {
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::parse_error& e) {
        throw HostError("cannot read settings from " + source + ": not JSON (" + e.what() + ")");
    }
    if (!json.is_object() || !json.contains("format") || json["format"] != kFormatName) {
        throw HostError("cannot read settings from " + source +
                        ": not a brcam settings document (it has no \"format\": \"" + kFormatName +
                        "\")");
    }
    // Tested before the conversion below, so text, fractions, 0 and negative numbers get this
    // message.
    if (!json.contains("version") || !json["version"].is_number_integer() ||
        json["version"].get<long long>() < 1) {
        throw HostError("cannot read settings from " + source +
                        ": \"version\" must be a whole number from 1");
    }
    const long long version = json["version"].get<long long>();
    // Older versions are accepted; a newer one is refused, because it may hold things this code
    // would silently drop.
    if (version > kSettingsVersion) {
        throw HostError("cannot read settings from " + source + ": it is of version " +
                        std::to_string(version) + ", newer than this brcam reads (" +
                        std::to_string(kSettingsVersion) + ")");
    }
    SettingsDocument document;
    document.version = static_cast<int>(version);
    document.source = source;
    // Optional, and parts of the wrong type are ignored: the values can be applied without the
    // labels. Without a product, though, ApplySettings cannot tell that the document came from
    // another kind of camera.
    if (json.contains("camera") && json["camera"].is_object()) {
        const Json& camera = json["camera"];
        if (camera.contains("name") && camera["name"].is_string()) {
            document.cameraName = camera["name"].get<std::string>();
        }
        if (camera.contains("product") && camera["product"].is_string()) {
            document.product = camera["product"].get<std::string>();
        }
    }
    document.values = ValuesOf(json, "properties", source);
    document.readOnly = ValuesOf(json, "readOnly", source);
    document.region = RegionOf(json, source);
    return document;
}

// Builds a document from a flat list of names and values. The list does not say which were
// read-only, so all go into `values`, and PlanFor sorts them out by asking the camera.
SettingsDocument SettingsFromRecorded(const KeyValues& recorded, const std::string& source) {
    SettingsDocument document;
    document.source = source;
    for (const auto& [name, value] : recorded) {
        if (name == kRegionKey) {
            // Text that is no region gives none, and the camera's region is then left alone.
            document.region = ParseRegion(value);
            continue;
        }
        // Written beside the camera's values: the host's label and the file's date.
        if (name == "Camera" || name == "AcquisitionDate") continue;
        // Not skipped like the two names above: the name and product are camera properties too, so
        // they also stay among the values to be compared.
        if (name == kNameProperty) document.cameraName = value;
        if (name == kProductProperty) document.product = value;
        document.values.emplace_back(name, value);
    }
    return document;
}

}  // namespace standin
