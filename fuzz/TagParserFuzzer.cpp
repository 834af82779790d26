// Fuzz target: the stand-in host's parser of serialized image tags, fed arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/standin_host/ImageTags.h"

namespace {

// The format has one way to write each set of tags, so whatever parses must write back to the
// very same bytes.
std::string Reencode(const standin::ImageTags& tags) {
    std::string text = std::to_string(tags.All().size());
    for (const standin::ImageTag& tag : tags.All()) {
        text += tag.isArray ? "a\n" : "s\n";
        text += tag.name + "\n" + tag.ownerLabel + "\n" + (tag.readOnly ? "1\n" : "0\n");
        if (tag.isArray) text += std::to_string(tag.values.size()) + "\n";
        for (const std::string& value : tag.values) text += value + "\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const standin::ImageTags tags = standin::ImageTags::Parse(text);
        if (Reencode(tags) != text) std::abort();
        for (const standin::ImageTag& tag : tags.All()) {
            if (!tag.isArray && tag.values.size() != 1) std::abort();
            if (tags.Find(tag.StorageKey()) == nullptr) std::abort();
        }
        tags.Describe();
    } catch (const standin::TagParseError&) {
        // Malformed text is refused with a message; that is the parser doing its job.
    }
    return 0;
}
