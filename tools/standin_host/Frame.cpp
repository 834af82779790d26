// The frame type and the reader of its tags.
#include "tools/standin_host/Frame.h"

#include <cerrno>
#include <cstdlib>

#include "tools/standin_host/ImageTags.h"
#include "tools/standin_host/Wording.h"

namespace standin {

void Frame::MarkTaken() {
    takenAt = std::chrono::steady_clock::now();
    takenDate = std::chrono::system_clock::now();
}

namespace {

// Turns a frame's serialized tag text into key/value pairs and typed fields, and answers lookups
// in those tags and in the property values stamped on the frame. ReadTags fills the tags first and
// then derives the image number and elapsed time from them. Lookups scan in order, so the first of
// several equal keys wins.
const std::string* Find(const KeyValues& values, const std::string& key) {
    for (const auto& [name, value] : values) {
        if (name == key) return &value;
    }
    return nullptr;
}

// A whole decimal number, or `fallback` for anything else.
long WholeOr(const std::string* text, long fallback) {
    if (!text || text->empty()) return fallback;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale error would reject a good
    // number.
    errno = 0;
    const long value = std::strtol(text->c_str(), &end, 10);
    return *end == '\0' && errno == 0 ? value : fallback;
}

double RealOr(const std::string* text, double fallback) {
    if (!text) return fallback;
    return ParseNumber(*text).value_or(fallback);
}

}  // namespace

const std::string* Frame::Property(const std::string& name) const {
    return properties ? Find(*properties, name) : nullptr;
}

double Frame::ExposureMs() const {
    const double exposure = RealOr(Property(kExposureProperty), -1.0);
    // Negative values and NaN both fail this comparison and become -1.
    return exposure >= 0.0 ? exposure : -1.0;
}

std::string Frame::Tag(const std::string& key, const std::string& fallback) const {
    const std::string* value = Find(tags, key);
    return value ? *value : fallback;
}

void ReadTags(Frame& frame) {
    // Resetting first keeps a reused frame from showing its previous tags when parsing fails.
    frame.tags.clear();
    frame.number = -1;
    frame.elapsedMs = -1.0;
    frame.malformedTags = false;
    try {
        const ImageTags parsed = ImageTags::Parse(frame.serializedTags);
        frame.tags.reserve(parsed.All().size());
        for (const ImageTag& tag : parsed.All()) {
            frame.tags.emplace_back(tag.StorageKey(), tag.ValueText());
        }
    } catch (const TagParseError&) {
        frame.malformedTags = true;
        return;
    }
    frame.number = WholeOr(Find(frame.tags, kImageNumberTag), -1);
    const double elapsed = RealOr(Find(frame.tags, kElapsedTimeTag), -1.0);
    frame.elapsedMs = elapsed >= 0.0 ? elapsed : -1.0;
}

}  // namespace standin
