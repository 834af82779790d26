// The tags that travel with a live image, read back from the serialized text the device sends.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace standin {

struct ImageTag {
    std::string name;
    std::string ownerLabel;  // "_" marks a tag that belongs to no device
    bool readOnly = false;
    bool isArray = false;
    std::vector<std::string> values;  // exactly one for a single-valued tag

    // The key the device stores the tag under: the bare name, or owner label, "-" and name.
    std::string StorageKey() const;
    // The single value, or the values joined by commas for a multi-valued tag.
    std::string ValueText() const;
};

class TagParseError : public std::runtime_error {
public:
    explicit TagParseError(const std::string& message) : std::runtime_error(message) {}
};

class ImageTags {
public:
    // Parses the serialized text; throws TagParseError saying where and why it is malformed.
    static ImageTags Parse(const std::string& text);

    const std::vector<ImageTag>& All() const { return tags; }
    // The tag stored under `key`, or null.
    const ImageTag* Find(const std::string& key) const;
    // The value of the tag stored under `key`, or `fallback` when there is none.
    std::string ValueOr(const std::string& key, const std::string& fallback) const;
    // One "key=value" line per tag, in the order the device sent them.
    std::string Describe() const;

private:
    std::vector<ImageTag> tags;
};

}  // namespace standin
