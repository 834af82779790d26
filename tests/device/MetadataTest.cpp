// Image tags: storage keys, the container's ownership rules, errors and the serialized text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/ImageMetadata.h"

namespace {

// Only the exact owner "_" drops the prefix. An empty owner still adds the dash, so "-Gain" and
// "Gain" are different keys.
TEST(MetadataTag, StorageKey) {
    EXPECT_EQ(MetadataSingleTag("Gain", "_", true).StorageKey(), "Gain");
    EXPECT_EQ(MetadataSingleTag("Gain", "Cam1", true).StorageKey(), "Cam1-Gain");
    EXPECT_EQ(MetadataSingleTag("Gain", "", true).StorageKey(), "-Gain");
    EXPECT_EQ(MetadataSingleTag("Gain", "__", true).StorageKey(), "__-Gain");
}

// AsSingle and AsArray work as checked downcasts: the one that doesn't match the tag's kind
// returns null. Duplicate hands the caller a separate object of the same kind, with name, owner,
// mark and value carried over.
TEST(MetadataTag, SingleTagAnswersAsSingle) {
    MetadataSingleTag tag("Camera", "_", false, "Cam1");
    EXPECT_EQ(tag.AsSingle(), &tag);
    EXPECT_EQ(tag.AsArray(), nullptr);
    std::unique_ptr<MetadataTag> copy = tag.Duplicate();
    ASSERT_NE(copy->AsSingle(), nullptr);
    EXPECT_EQ(copy->Name(), "Camera");
    EXPECT_EQ(copy->OwnerLabel(), "_");
    EXPECT_FALSE(copy->IsReadOnly());
    EXPECT_EQ(copy->AsSingle()->Value(), "Cam1");
}

// The text holds one field per line: kind letter, name, owner, read-only mark as 1 or 0, then the
// value. FromText overwrites all four fields after the letter, and even the read-only mark of the
// target is replaced.
TEST(MetadataTag, TextFormRoundTrips) {
    MetadataSingleTag tag("Camera", "Cam1", true, "v1");
    EXPECT_EQ(tag.ToText(), "s\nCamera\nCam1\n1\nv1\n");
    MetadataSingleTag back("", "", false);
    EXPECT_TRUE(back.FromText(tag.ToText()));
    EXPECT_EQ(back.StorageKey(), "Cam1-Camera");
    EXPECT_TRUE(back.IsReadOnly());
    EXPECT_EQ(back.Value(), "v1");
    // This text ends after the name; the next one is complete but carries the letter of an array
    // tag. Both must be refused before a field is assigned.
    EXPECT_FALSE(back.FromText("s\nCamera\n"));
    EXPECT_FALSE(back.FromText("a\nCamera\n_\n1\n0\n"));
    EXPECT_EQ(back.Value(), "v1");  // a refused text changes nothing
}

TEST(MetadataErrors, Texts) {
    EXPECT_EQ(MetadataError("custom").Message(), "custom");
    EXPECT_EQ(MetadataKeyError().Message(), "Undefined metadata key");
    EXPECT_EQ(MetadataIndexError().Message(), "Metadata array index out of bounds");
    // Binding to a const reference extends the temporary's life to the end of the test, and the
    // text must survive access through the base type.
    const MetadataError& base = MetadataKeyError();
    EXPECT_EQ(base.Message(), "Undefined metadata key");
}

class ImageMetadataTest : public testing::Test {
protected:
    // gtest builds a new fixture object for each test, so every test starts with an empty
    // container.
    ImageMetadata tags;
};

TEST_F(ImageMetadataTest, EmptyContainerEncodesToItsCount) { EXPECT_EQ(tags.Encode(), "0"); }

// No separator stands between the count and the first kind letter. The two-argument PutTextTag
// files the tag under owner "_" and marks it read-only.
TEST_F(ImageMetadataTest, OneTagFollowsTheCountDirectly) {
    tags.PutTextTag("ImageNumber", "0");
    EXPECT_EQ(tags.Encode(), "1s\nImageNumber\n_\n1\n0\n");
}

// Order follows the storage key, not the name: "Cam1-Gain" precedes "Camera" because '1' sorts
// before 'e' at the fourth character, although Gain comes after Camera by name.
TEST_F(ImageMetadataTest, TwoTagsInKeyOrder) {
    tags.PutTextTag("Camera", "_", "Cam1");
    tags.PutTextTag("Gain", "Cam1", "10");
    EXPECT_EQ(tags.ListKeys(), (std::vector<std::string>{"Cam1-Gain", "Camera"}));
    EXPECT_EQ(tags.Encode(), "2s\nGain\nCam1\n1\n10\ns\nCamera\n_\n1\nCam1\n");
}

// StartTime-ms goes in second but comes out last, since insertion order plays no part in the text.
TEST_F(ImageMetadataTest, LiveImageTagsByteForByte) {
    tags.PutTextTag("Camera", "Cam1");
    tags.PutTextTag("StartTime-ms", "1500.00");
    tags.PutTextTag("ElapsedTime-ms", "2250.00");
    tags.PutTextTag("ImageNumber", "0");
    EXPECT_EQ(tags.Encode(),
              "4s\nCamera\n_\n1\nCam1\n"
              "s\nElapsedTime-ms\n_\n1\n2250.00\n"
              "s\nImageNumber\n_\n1\n0\n"
              "s\nStartTime-ms\n_\n1\n1500.00\n");
}

TEST_F(ImageMetadataTest, SameKeyReplaces) {
    tags.PutTextTag("Gain", "1");
    tags.PutTextTag("Gain", "2");
    EXPECT_EQ(tags.TagCount(), 1u);
    EXPECT_EQ(tags.Encode(), "1s\nGain\n_\n1\n2\n");
}

// The owner is part of the key, so none of these replaces another. In the text, the empty owner
// appears as an empty line.
TEST_F(ImageMetadataTest, SameNameUnderTwoOwnersMakesTwoTags) {
    tags.PutTextTag("Gain", "_", "1");
    tags.PutTextTag("Gain", "L", "2");
    tags.PutTextTag("Gain", "", "3");
    EXPECT_EQ(tags.ListKeys(), (std::vector<std::string>{"-Gain", "Gain", "L-Gain"}));
    EXPECT_EQ(tags.Encode(), "3s\nGain\n\n1\n3\ns\nGain\n_\n1\n1\ns\nGain\nL\n1\n2\n");
}

// Bytes compare as unsigned values, which puts 0xC3 after the ASCII letters; a signed comparison
// would put it first. A prefix such as "a" precedes "ab".
TEST_F(ImageMetadataTest, KeysSortByBytes) {
    for (const char* name : {"b", "a", "Z", "ab", "A", "9", "_x", "\xc3\xa9"}) {
        tags.PutTextTag(name, "v");
    }
    EXPECT_EQ(tags.ListKeys(),
              (std::vector<std::string>{"9", "A", "Z", "_x", "a", "ab", "b", "\xc3\xa9"}));
}

// Dropping an unknown key is harmless, whereas looking one up throws. The catch through
// MetadataError shows that callers can handle the base type and still get the specific text.
TEST_F(ImageMetadataTest, DropAndFind) {
    tags.PutTextTag("Gain", "7");
    tags.DropTag("Missing");
    EXPECT_EQ(tags.TagCount(), 1u);
    EXPECT_THROW(tags.FindTag("Missing"), MetadataKeyError);
    EXPECT_THROW(tags.CopySingleTag("Missing"), MetadataKeyError);
    try {
        tags.FindTag("Missing");
        FAIL() << "no error raised";
    } catch (const MetadataError& error) {
        EXPECT_EQ(error.Message(), "Undefined metadata key");
    }
    EXPECT_EQ(tags.FindTag("Gain").Name(), "Gain");
    EXPECT_EQ(tags.CopySingleTag("Gain").Value(), "7");
    tags.DropTag("Gain");
    EXPECT_EQ(tags.Encode(), "0");
}

// StoreTag takes a duplicate, so later changes to the caller's tag don't reach the container.
TEST_F(ImageMetadataTest, ContainerKeepsItsOwnCopy) {
    MetadataSingleTag tag("Gain", "_", false, "1");
    tags.StoreTag(tag);
    tag.AssignValue("2");
    EXPECT_EQ(tags.CopySingleTag("Gain").Value(), "1");
    EXPECT_FALSE(tags.FindTag("Gain").IsReadOnly());  // StoreTag keeps the mark as given
    EXPECT_EQ(tags.Encode(), "1s\nGain\n_\n0\n1\n");
}

// The line break inside the value goes out as it is, so this tag takes six lines instead of five.
TEST_F(ImageMetadataTest, ValuesAreWrittenUnescaped) {
    tags.PutTextTag("Note", "line one\nline two");
    EXPECT_EQ(tags.Encode(), "1s\nNote\n_\n1\nline one\nline two\n");
}

TEST_F(ImageMetadataTest, RemoveAllEmptiesTheContainer) {
    tags.PutTextTag("A", "1");
    tags.PutTextTag("B", "2");
    tags.RemoveAll();
    EXPECT_EQ(tags.TagCount(), 0u);
    EXPECT_EQ(tags.Encode(), "0");
}

// A stream that follows a locale with digit grouping could write "1,200". The five characters
// checked cover the number and the first kind letter.
TEST_F(ImageMetadataTest, CountHasNoGrouping) {
    for (int i = 0; i < 1200; ++i) tags.PutTextTag("T" + std::to_string(i), "v");
    EXPECT_EQ(tags.Encode().substr(0, 5), "1200s");
}

// The container still writes the reserved layout of multi-valued tags.
TEST_F(ImageMetadataTest, ArrayTagLayout) {
    // After the read-only mark, an array tag writes the number of its values and then one value
    // per line.
    MetadataArrayTag array("Gains", "_", false);
    array.AddValue("1");
    array.AddValue("2");
    tags.StoreTag(array);
    tags.PutTextTag("A", "x");
    EXPECT_EQ(tags.Encode(), "2s\nA\n_\n1\nx\na\nGains\n_\n0\n2\n1\n2\n");
    EXPECT_EQ(array.Value(1), "2");
    EXPECT_THROW(array.Value(2), MetadataIndexError);
    // The key exists but belongs to an array tag, and CopySingleTag reports that with the same
    // error as a missing key.
    EXPECT_THROW(tags.CopySingleTag("Gains"), MetadataKeyError);
    MetadataArrayTag back("", "", true);
    EXPECT_TRUE(back.FromText(array.ToText()));
    EXPECT_EQ(back.ValueCount(), 2u);
    EXPECT_EQ(back.StorageKey(), "Gains");
}

}  // namespace
