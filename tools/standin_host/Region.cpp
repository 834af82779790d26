// Setting, reading and resetting a camera's region of interest.
#include "tools/standin_host/Region.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "tools/standin_host/HostError.h"

namespace standin {

// Writes the form ParseRegion reads, so a region survives the round trip unchanged.
std::string RegionText(const Region& region) {
    return std::to_string(region.x) + "," + std::to_string(region.y) + "," +
           std::to_string(region.width) + "," + std::to_string(region.height);
}

// Splits at commas and converts field by field: "0,0,640,480" gives a 640 x 480 region at the
// origin. Sizes of 0 pass here and are left to RegionProblem.
std::optional<Region> ParseRegion(const std::string& text) {
    std::vector<unsigned> parts;
    std::istringstream fields(text);
    std::string field;
    while (std::getline(fields, field, ',')) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(field.c_str(), &end, 10);
        // The first character must be a digit because strtoull itself skips leading blanks and
        // accepts a sign, turning "-1" into a huge value. The end pointer catches "12a". A number
        // too large for strtoull comes back as its maximum and fails the range test.
        if (field.empty() || *end != '\0' || field[0] < '0' || field[0] > '9' ||
            value > 0xffffffffULL) {
            return std::nullopt;
        }
        parts.push_back(static_cast<unsigned>(value));
    }
    // getline yields no empty field after a final comma, so "1,2,3,4," also gives four parts and
    // has to be refused by its last character.
    if (parts.size() != 4 || (!text.empty() && text.back() == ',')) return std::nullopt;
    return Region{parts[0], parts[1], parts[2], parts[3]};
}

std::string RegionProblem(const Region& region) {
    if (region.width == 0 || region.height == 0) {
        return "a region is at least 1 x 1 pixels, not " + std::to_string(region.width) + " x " +
               std::to_string(region.height);
    }
    return "";
}

Region ReadRegion(HostedCamera& camera) {
    Region region;
    camera.Check(camera.Device().GetRegion(region.x, region.y, region.width, region.height),
                 "cannot read the region");
    return region;
}

void SetRegion(HostedCamera& camera, const Region& region) {
    const std::string what = "cannot set the region " + RegionText(region);
    const std::string problem = RegionProblem(region);
    if (!problem.empty()) throw HostError(what + ": " + problem);
    camera.Check(camera.Device().SetRegion(region.x, region.y, region.width, region.height), what);
}

void ResetRegion(HostedCamera& camera) {
    camera.Check(camera.Device().ResetRegion(), "cannot reset the region");
}

KeyValues PropertiesAndRegion(HostedCamera& camera) {
    KeyValues properties = camera.PropertyValues();
    Region region;
    // Compares the status directly instead of using Check, because a camera that cannot report its
    // region should still yield its other properties.
    if (camera.Device().GetRegion(region.x, region.y, region.width, region.height) == 0) {
        properties.emplace_back("Region", RegionText(region));
    }
    return properties;
}

}  // namespace standin
