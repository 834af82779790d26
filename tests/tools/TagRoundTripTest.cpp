// The host's tag parser reads back exactly what the device framework's Encode writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/ImageMetadata.h"
#include "tools/standin_host/ImageTags.h"

namespace {

// Checks the parsed tags against the container, key by key in the container's order.
void ExpectSameTags(const ImageMetadata& metadata, const standin::ImageTags& parsed) {
    const std::vector<std::string> keys = metadata.ListKeys();
    // An assertion, not an expectation, because the loop below indexes the parsed tags by the
    // container's count; a parse that lost a tag would otherwise be read past its end.
    ASSERT_EQ(parsed.All().size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const MetadataTag& stored = metadata.FindTag(keys[i]);
        const standin::ImageTag& tag = parsed.All()[i];
        EXPECT_EQ(tag.StorageKey(), keys[i]);
        EXPECT_EQ(tag.name, stored.Name());
        EXPECT_EQ(tag.ownerLabel, stored.OwnerLabel());
        EXPECT_EQ(tag.readOnly, stored.IsReadOnly());
        // AsSingle gives null for an array tag, and AsArray is asked only then. A single tag must
        // parse to exactly one value, so an empty text is one empty string and not an empty list.
        if (const MetadataSingleTag* single = stored.AsSingle()) {
            EXPECT_FALSE(tag.isArray);
            EXPECT_EQ(tag.values, std::vector<std::string>{single->Value()});
        } else {
            const MetadataArrayTag* array = stored.AsArray();
            ASSERT_NE(array, nullptr);
            EXPECT_TRUE(tag.isArray);
            ASSERT_EQ(tag.values.size(), array->ValueCount());
            for (std::size_t v = 0; v < array->ValueCount(); ++v) {
                EXPECT_EQ(tag.values[v], array->Value(v));
            }
        }
    }
}

TEST(TagRoundTripTest, EmptyContainer) {
    ImageMetadata metadata;
    ExpectSameTags(metadata, standin::ImageTags::Parse(metadata.Encode()));
}

TEST(TagRoundTripTest, TheFourTagsOfALiveImage) {
    ImageMetadata metadata;
    metadata.PutTextTag("Camera", "_", "Cam1");
    metadata.PutTextTag("StartTime-ms", "_", "1500.00");
    metadata.PutTextTag("ElapsedTime-ms", "_", "2250.00");
    metadata.PutTextTag("ImageNumber", "_", "0");
    const standin::ImageTags parsed = standin::ImageTags::Parse(metadata.Encode());
    ExpectSameTags(metadata, parsed);
    EXPECT_EQ(parsed.ValueOr("ElapsedTime-ms", ""), "2250.00");
}

TEST(TagRoundTripTest, OwnersReplacementsEmptyTextsArraysAndByteOrder) {
    ImageMetadata metadata;
    metadata.PutTextTag("Gain", "Cam1", "10");
    metadata.PutTextTag("Gain", "old");
    metadata.PutTextTag("Gain", "new");  // replaces the tag of no device
    metadata.PutTextTag("Blank", "", "");
    metadata.PutTextTag("lower", "_", "x y\tz = 1");
    metadata.PutTextTag("Upper", "Cam 2", "-");
    MetadataArrayTag array("Points", "_", false);
    // The empty middle value matters: a parser that skipped empty lines would return two values
    // instead of three.
    array.AddValue("1");
    array.AddValue("");
    array.AddValue("3");
    metadata.StoreTag(array);
    const standin::ImageTags parsed = standin::ImageTags::Parse(metadata.Encode());
    ExpectSameTags(metadata, parsed);
    // Must be the text of the tag without a device; the 10 stored for Cam1 is another tag with the
    // same name.
    EXPECT_EQ(parsed.ValueOr("Gain", ""), "new");
    // An empty owner label differs from "_": its key keeps the dash, while a "_" tag is found by
    // its bare name. The fallback "?" differs from the stored empty text, so a missing tag cannot
    // pass for a blank one.
    EXPECT_EQ(parsed.ValueOr("-Blank", "?"), "");
}

}  // namespace
