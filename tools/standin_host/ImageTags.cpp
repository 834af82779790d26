// Parser of the serialized tag text: a count, then per tag a kind letter, name, owner,
// read-only mark and value(s), every field ended by a line feed.
#include "tools/standin_host/ImageTags.h"

#include <cstddef>
#include <limits>

namespace standin {

namespace {

// Turns serialized tag text into ImageTag records and answers look-ups on them. Parse moves one
// cursor forward through the text: it reads the tag count, calls ReadTag that many times, then
// requires the cursor to be at the end. Malformed input leaves through Fail, which throws with the
// cursor's byte position, so a caller never receives a partly filled result. Look-ups scan the
// records in the order they were sent and build each storage key as they go.
class TagTextReader {
public:
    explicit TagTextReader(const std::string& text) : text(text) {}

    // A count written as decimal digits without sign or leading zeros.
    std::size_t Count(const char* what) {
        const std::size_t start = position;
        std::size_t value = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            const std::size_t digit = static_cast<std::size_t>(text[position] - '0');
            // Tested before multiplying, so the sum below cannot wrap. If the maximum were 255, a
            // value of 25 would accept digit 5, as (255 - 5) / 10 is 25, and reject digit 6, as
            // (255 - 6) / 10 is 24.
            if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
                Fail(std::string(what) + " is too large");
            }
            value = value * 10 + digit;
            ++position;
        }
        if (position == start) {
            Fail(std::string("expected ") + what + " as decimal digits");
        }
        if (position - start > 1 && text[start] == '0') {
            // Moves back to the first digit so that the error names where the number starts. A
            // lone "0" has length one and passes.
            position = start;
            Fail(std::string(what) + " has a leading zero");
        }
        // Each entry takes at least two bytes, so a larger count cannot be honest.
        if (value > text.size() - position) {
            Fail(std::string(what) + " " + std::to_string(value) +
                 " is more than the text can hold");
        }
        return value;
    }

    // The bytes up to the next line feed, which is consumed.
    std::string Line(const char* what) {
        const std::size_t end = text.find('\n', position);
        if (end == std::string::npos) {
            Fail(std::string("text ends inside ") + what + " (no line feed)");
        }
        std::string line = text.substr(position, end - position);
        position = end + 1;
        return line;
    }

    void ExpectLineEnd(const char* after) {
        if (position >= text.size() || text[position] != '\n') {
            Fail(std::string("expected a line feed after ") + after);
        }
        ++position;
    }

    bool AtEnd() const { return position == text.size(); }
    std::size_t Position() const { return position; }

    [[noreturn]] void Fail(const std::string& problem) const {
        throw TagParseError("malformed image tags at byte " + std::to_string(position) + ": " +
                            problem);
    }

private:
    const std::string& text;
    std::size_t position = 0;
};

ImageTag ReadTag(TagTextReader& reader, std::size_t index) {
    ImageTag tag;
    // Kept because Line moves the cursor past the kind, so the position Fail reports by itself is
    // already that of the next field.
    const std::size_t kindAt = reader.Position();
    const std::string kind = reader.Line("a tag's kind");
    if (kind == "a") {
        tag.isArray = true;
    } else if (kind != "s") {
        reader.Fail("tag " + std::to_string(index) + " has kind \"" + kind + "\" (byte " +
                    std::to_string(kindAt) + "), expected \"s\" or \"a\"");
    }
    tag.name = reader.Line("a tag's name");
    tag.ownerLabel = reader.Line("a tag's owner label");
    const std::string mark = reader.Line("a tag's read-only mark");
    if (mark != "0" && mark != "1") {
        reader.Fail("tag \"" + tag.name + "\" has read-only mark \"" + mark +
                    "\", expected \"0\" or \"1\"");
    }
    tag.readOnly = mark == "1";
    if (tag.isArray) {
        const std::size_t count = reader.Count("value count");
        reader.ExpectLineEnd("the value count");
        for (std::size_t i = 0; i < count; ++i) {
            tag.values.push_back(reader.Line("a tag's value"));
        }
    } else {
        tag.values.push_back(reader.Line("a tag's value"));
    }
    return tag;
}

}  // namespace

std::string ImageTag::StorageKey() const {
    // With name "Gain", the owner label "Cam" gives "Cam-Gain", while "_" gives plain "Gain".
    return ownerLabel == "_" ? name : ownerLabel + "-" + name;
}

std::string ImageTag::ValueText() const {
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Commas inside a value are not escaped, so code that needs the separate items has to read
        // `values`. An array without values gives an empty string.
        joined += (i ? "," : "") + values[i];
    }
    return joined;
}

ImageTags ImageTags::Parse(const std::string& text) {
    TagTextReader reader(text);
    ImageTags parsed;
    const std::size_t count = reader.Count("tag count");
    for (std::size_t index = 0; index < count; ++index) {
        parsed.tags.push_back(ReadTag(reader, index));
    }
    if (!reader.AtEnd()) {
        reader.Fail("unexpected bytes after the last of " + std::to_string(count) + " tags");
    }
    return parsed;
}

// When two tags share a key, the one sent first is found. The pointer refers into this object's
// own list, so it must not outlive the object.
const ImageTag* ImageTags::Find(const std::string& key) const {
    for (const ImageTag& tag : tags) {
        if (tag.StorageKey() == key) {
            return &tag;
        }
    }
    return nullptr;
}

std::string ImageTags::ValueOr(const std::string& key, const std::string& fallback) const {
    const ImageTag* tag = Find(key);
    // A tag that exists with an empty value gives the empty string, not the fallback.
    return tag ? tag->ValueText() : fallback;
}

std::string ImageTags::Describe() const {
    std::string lines;
    for (const ImageTag& tag : tags) {
        lines += tag.StorageKey() + "=" + tag.ValueText() + "\n";
    }
    return lines;
}

}  // namespace standin
