// Image tags kept under their storage keys, and the serialized text the host parses.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

// Raised by the tag container; carries its text. Not derived from std::exception.
class MetadataError {
public:
    explicit MetadataError(std::string text) : text(std::move(text)) {}
    virtual ~MetadataError() = default;
    virtual std::string Message() const { return text; }

private:
    std::string text;
};

// A key that is not stored.
class MetadataKeyError : public MetadataError {
public:
    MetadataKeyError() : MetadataError("Undefined metadata key") {}
};

// A value read past the last value of a multi-valued tag.
class MetadataIndexError : public MetadataError {
public:
    MetadataIndexError() : MetadataError("Metadata array index out of bounds") {}
};

// The owner label of a tag that belongs to no device.
constexpr const char* kNoOwnerLabel = "_";

class MetadataSingleTag;
class MetadataArrayTag;

// A tag: name, owner label and read-only mark.
class MetadataTag {
public:
    MetadataTag(std::string name, std::string ownerLabel, bool readOnly)
        : name(std::move(name)), ownerLabel(std::move(ownerLabel)), readOnly(readOnly) {}
    virtual ~MetadataTag() = default;
    virtual const MetadataSingleTag* AsSingle() const { return nullptr; }
    virtual const MetadataArrayTag* AsArray() const { return nullptr; }
    // A new heap copy, owned by the caller.
    virtual std::unique_ptr<MetadataTag> Duplicate() const = 0;
    virtual std::string ToText() const = 0;
    virtual bool FromText(const std::string& text) = 0;

    // The bare name for a tag of no device, else "<ownerLabel>-<name>".
    std::string StorageKey() const;

    const std::string& Name() const { return name; }
    const std::string& OwnerLabel() const { return ownerLabel; }
    bool IsReadOnly() const { return readOnly; }

protected:
    MetadataTag(const MetadataTag&) = default;
    MetadataTag& operator=(const MetadataTag&) = default;

    std::string name;
    std::string ownerLabel;
    bool readOnly;
};

// A tag with one text value.
class MetadataSingleTag : public MetadataTag {
public:
    MetadataSingleTag(std::string name, std::string ownerLabel, bool readOnly,
                      std::string value = std::string())
        : MetadataTag(std::move(name), std::move(ownerLabel), readOnly), value(std::move(value)) {}
    MetadataSingleTag(const MetadataSingleTag&) = default;
    MetadataSingleTag& operator=(const MetadataSingleTag&) = default;

    const MetadataSingleTag* AsSingle() const override { return this; }
    std::unique_ptr<MetadataTag> Duplicate() const override;
    // The tag's own block of the serialized text: "s", name, owner label, "1"/"0", value, each
    // followed by a line feed. FromText reads such a block back (false when it is not one).
    std::string ToText() const override;
    bool FromText(const std::string& text) override;

    const std::string& Value() const { return value; }
    void AssignValue(std::string text) { value = std::move(text); }

private:
    std::string value;
};

// A tag with a list of values. The camera never makes one; the container and the serialized
// text still handle it.
class MetadataArrayTag : public MetadataTag {
public:
    using MetadataTag::MetadataTag;
    MetadataArrayTag(const MetadataArrayTag&) = default;
    MetadataArrayTag& operator=(const MetadataArrayTag&) = default;

    const MetadataArrayTag* AsArray() const override { return this; }
    std::unique_ptr<MetadataTag> Duplicate() const override;
    // "a", name, owner label, "1"/"0", the value count, then each value, each line-fed.
    std::string ToText() const override;
    bool FromText(const std::string& text) override;

    size_t ValueCount() const { return values.size(); }
    // Throws MetadataIndexError past the last value.
    const std::string& Value(size_t index) const;
    void AddValue(std::string text) { values.push_back(std::move(text)); }

private:
    std::vector<std::string> values;
};

// Tags by storage key, ordered by unsigned bytes ("Z" before "a", "ab" before "abc"). The
// container owns copies of the tags handed to it.
class ImageMetadata {
public:
    ImageMetadata() = default;
    ImageMetadata(ImageMetadata&&) = default;
    ImageMetadata& operator=(ImageMetadata&&) = default;
    ImageMetadata(const ImageMetadata&) = delete;
    ImageMetadata& operator=(const ImageMetadata&) = delete;
    ~ImageMetadata() { RemoveAll(); }

    // Stores a copy under the tag's storage key, replacing any tag stored there.
    void StoreTag(const MetadataTag& tag);
    // A read-only single-valued tag with the value text unchanged.
    void PutTextTag(const std::string& name, const std::string& ownerLabel,
                    const std::string& value);
    // As above, for a tag of no device (owner label "_").
    void PutTextTag(const std::string& name, const std::string& value);
    // Removes the tag under `key`; nothing happens when there is none.
    void DropTag(const std::string& key);
    // The stored tag, still owned here; throws MetadataKeyError for a key not stored.
    const MetadataTag& FindTag(const std::string& key) const;
    // A copy of the single-valued tag under `key`; throws MetadataKeyError when none is stored
    // there.
    MetadataSingleTag CopySingleTag(const std::string& key) const;
    std::vector<std::string> ListKeys() const;
    size_t TagCount() const { return tags.size(); }
    // The tag count in decimal, then each tag's block in key order; no other bytes.
    std::string Encode() const;
    void RemoveAll() { tags.clear(); }

private:
    std::map<std::string, std::unique_ptr<MetadataTag>> tags;
};
