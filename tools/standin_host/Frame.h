// One image as every client of the stand-in host sees it: a live frame or a snap, with its
// pixels, geometry, the camera's tags and the property values that were in force for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// Ordered name/value pairs: a frame's tags, or a camera's property values.
using KeyValues = std::vector<std::pair<std::string, std::string>>;

// The camera's property values in force for a frame. Frames taken between two writes share one
// object, so stamping a frame costs a reference count.
using PropertyStamp = std::shared_ptr<const KeyValues>;

// The tag names the camera puts on every live frame, read by ReadTags.
constexpr const char* kImageNumberTag = "ImageNumber";
constexpr const char* kElapsedTimeTag = "ElapsedTime-ms";
// The property whose value in force is a frame's exposure.
constexpr const char* kExposureProperty = "Exposure (msec)";

struct Frame {
    std::vector<unsigned char> pixels;  // camera layout: 1 byte grey, or 4 bytes B, G, R, unused
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;
    long number = -1;         // the camera's "ImageNumber"; -1 for a snap or an untagged frame
    double elapsedMs = -1.0;  // the camera's "ElapsedTime-ms"; < 0 when unknown
    // Every tag as key and value in the order the device sent them; the key is the tag's name,
    // prefixed with its owner's label and "-" when it belongs to a device.
    KeyValues tags;
    std::string serializedTags;  // the tags as the device sent them (its serialized text)
    bool malformedTags = false;  // serializedTags did not parse; `tags` is then empty
    PropertyStamp properties;    // values in force when the camera handed the frame over
    // When the camera handed the frame to the host (a live frame's PushImage, a snap's end),
    // on the monotonic clock (for spans) and on the wall clock (for dates); the clocks'
    // epochs when unknown.
    std::chrono::steady_clock::time_point takenAt{};
    std::chrono::system_clock::time_point takenDate{};
    // When the live run the frame belongs to started (its "ElapsedTime-ms" counts from about
    // then); the epoch for a snap.
    std::chrono::steady_clock::time_point runStart{};

    // Dates the frame now: the camera has just handed it over.
    void MarkTaken();
    bool Dated() const { return takenAt != std::chrono::steady_clock::time_point{}; }

    // The value of a property in force for the frame; null when it was not stamped.
    const std::string* Property(const std::string& name) const;
    // "Exposure (msec)" in force for the frame; < 0 when unknown.
    double ExposureMs() const;
    // The value of the tag stored under `key`, or `fallback`.
    std::string Tag(const std::string& key, const std::string& fallback = "") const;
    // What the frame costs in the host's image queue: pixels and tag text.
    std::size_t Bytes() const { return pixels.size() + serializedTags.size(); }
};

// A frame shared by the sinks of a run (the live view keeps the newest few) without a copy.
using SharedFrame = std::shared_ptr<const Frame>;

// Parses `frame.serializedTags` into `tags`, `number` and `elapsedMs`, or marks the frame
// malformed. The one reader of the camera's live tags; any thread.
void ReadTags(Frame& frame);

}  // namespace standin
