// The region of interest's rule and text form.
#include "tools/standin_host/Region.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace standin {

std::string RegionText(const Region& region) {
    return std::to_string(region.x) + "," + std::to_string(region.y) + "," +
           std::to_string(region.width) + "," + std::to_string(region.height);
}

std::optional<Region> ParseRegion(const std::string& text) {
    std::vector<unsigned> parts;
    std::istringstream fields(text);
    std::string field;
    while (std::getline(fields, field, ',')) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(field.c_str(), &end, 10);
        // The first character must be a digit because strtoull itself accepts leading spaces and
        // signs and would wrap "-1" to a huge number. A number too long for it comes back as its
        // maximum, which the range check then refuses.
        if (field.empty() || *end != '\0' || field[0] < '0' || field[0] > '9' ||
            value > 0xffffffffULL) {
            return std::nullopt;
        }
        parts.push_back(static_cast<unsigned>(value));
    }
    // getline yields no empty field after a final comma, so "1,2,3,4," also gives four parts and
    // needs its own check.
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

}  // namespace standin
