// Image tags, the tag container and its serialized text.
#include "device/ImageMetadata.h"

#include <locale>
#include <sstream>
#include <string>

namespace {

// Reads one line-fed field; false when the text ends before its line feed.
bool ReadField(std::istream& in, std::string& field) {
    if (!std::getline(in, field)) return false;
    return !in.eof();
}

void AppendLine(std::string& out, const std::string& text) {
    out += text;
    out += '\n';
}

// One tag's block of the serialized text: kind, name, owner label, read-only mark, then the
// value, or the count and the values of a multi-valued tag. Built by appending to one string,
// since the live acquisition encodes every frame's tags.
void AppendBlock(std::string& out, const MetadataTag& tag) {
    const MetadataArrayTag* array = tag.AsArray();
    out += array ? 'a' : 's';
    out += '\n';
    AppendLine(out, tag.Name());
    AppendLine(out, tag.OwnerLabel());
    out += tag.IsReadOnly() ? '1' : '0';
    out += '\n';
    if (array) {
        AppendLine(out, std::to_string(array->ValueCount()));
        for (size_t i = 0; i < array->ValueCount(); ++i) AppendLine(out, array->Value(i));
    } else {
        const MetadataSingleTag* single = tag.AsSingle();
        AppendLine(out, single ? single->Value() : std::string());
    }
}

// Reads kind, name, owner label and read-only mark.
bool ReadHeader(std::istream& in, char kind, std::string& name, std::string& owner,
                bool& readOnly) {
    std::string kindField, readOnlyField;
    if (!ReadField(in, kindField) || kindField != std::string(1, kind)) return false;
    if (!ReadField(in, name) || !ReadField(in, owner)) return false;
    if (!ReadField(in, readOnlyField) || (readOnlyField != "0" && readOnlyField != "1")) {
        return false;
    }
    readOnly = readOnlyField == "1";
    return true;
}

}  // namespace

std::string MetadataTag::StorageKey() const {
    if (ownerLabel == kNoOwnerLabel) return name;
    return ownerLabel + "-" + name;
}

// ---- MetadataSingleTag

std::unique_ptr<MetadataTag> MetadataSingleTag::Duplicate() const {
    return std::make_unique<MetadataSingleTag>(*this);
}

std::string MetadataSingleTag::ToText() const {
    std::string out;
    AppendBlock(out, *this);
    return out;
}

bool MetadataSingleTag::FromText(const std::string& text) {
    std::istringstream in(text);
    std::string newName, newOwner, newValue;
    bool newReadOnly = false;
    if (!ReadHeader(in, 's', newName, newOwner, newReadOnly)) return false;
    if (!ReadField(in, newValue)) return false;
    name = newName;
    ownerLabel = newOwner;
    readOnly = newReadOnly;
    value = newValue;
    return true;
}

// ---- MetadataArrayTag

std::unique_ptr<MetadataTag> MetadataArrayTag::Duplicate() const {
    return std::make_unique<MetadataArrayTag>(*this);
}

const std::string& MetadataArrayTag::Value(size_t index) const {
    if (index >= values.size()) throw MetadataIndexError();
    return values[index];
}

std::string MetadataArrayTag::ToText() const {
    std::string out;
    AppendBlock(out, *this);
    return out;
}

bool MetadataArrayTag::FromText(const std::string& text) {
    std::istringstream in(text);
    std::string newName, newOwner, countField;
    bool newReadOnly = false;
    if (!ReadHeader(in, 'a', newName, newOwner, newReadOnly)) return false;
    if (!ReadField(in, countField) || countField.empty() ||
        countField.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    std::vector<std::string> newValues;
    std::istringstream countText(countField);
    countText.imbue(std::locale::classic());
    size_t count = 0;
    if (!(countText >> count)) return false;
    for (size_t i = 0; i < count; ++i) {
        std::string v;
        if (!ReadField(in, v)) return false;
        newValues.push_back(v);
    }
    name = newName;
    ownerLabel = newOwner;
    readOnly = newReadOnly;
    values = std::move(newValues);
    return true;
}

// ---- ImageMetadata

void ImageMetadata::StoreTag(const MetadataTag& tag) {
    // Replacing the entry's tag deletes the one stored under that key; the map keeps its node,
    // which matters to the live acquisition, storing the same four keys for every frame.
    tags.insert_or_assign(tag.StorageKey(), tag.Duplicate());
}

void ImageMetadata::PutTextTag(const std::string& name, const std::string& ownerLabel,
                               const std::string& value) {
    StoreTag(MetadataSingleTag(name, ownerLabel, true, value));
}

void ImageMetadata::PutTextTag(const std::string& name, const std::string& value) {
    PutTextTag(name, kNoOwnerLabel, value);
}

void ImageMetadata::DropTag(const std::string& key) { tags.erase(key); }

const MetadataTag& ImageMetadata::FindTag(const std::string& key) const {
    auto found = tags.find(key);
    if (found == tags.end()) throw MetadataKeyError();
    return *found->second;
}

MetadataSingleTag ImageMetadata::CopySingleTag(const std::string& key) const {
    const MetadataSingleTag* single = FindTag(key).AsSingle();
    if (!single) throw MetadataKeyError();
    return *single;
}

std::vector<std::string> ImageMetadata::ListKeys() const {
    std::vector<std::string> keys;
    keys.reserve(tags.size());
    for (const auto& entry : tags) keys.push_back(entry.first);
    return keys;
}

std::string ImageMetadata::Encode() const {
    std::string out = std::to_string(tags.size());
    for (const auto& entry : tags) AppendBlock(out, *entry.second);
    return out;
}
