// The tag parser: the device's serialized texts read back, and malformed texts refused.
#include <gtest/gtest.h>

#include <string>

#include "tools/standin_host/ImageTags.h"

using standin::ImageTags;
using standin::TagParseError;

namespace {

// A live image's four tags, for a camera labelled Cam1.
const std::string kLiveTags =
    "4s\nCamera\n_\n1\nCam1\n"
    "s\nElapsedTime-ms\n_\n1\n2250.00\n"
    "s\nImageNumber\n_\n1\n0\n"
    "s\nStartTime-ms\n_\n1\n1500.00\n";

TEST(ImageTagsTest, ReadsTheFourTagsOfALiveImage) {
    const ImageTags tags = ImageTags::Parse(kLiveTags);
    // Stops the test on a wrong count, because the checks below index the first tag.
    ASSERT_EQ(tags.All().size(), 4u);
    EXPECT_EQ(tags.ValueOr("Camera", ""), "Cam1");
    EXPECT_EQ(tags.ValueOr("ElapsedTime-ms", ""), "2250.00");
    EXPECT_EQ(tags.ValueOr("ImageNumber", ""), "0");
    EXPECT_EQ(tags.ValueOr("StartTime-ms", ""), "1500.00");
    // The "1" on the line after the owner marks the tag as read-only. The owner "_" stands for no
    // owner, so the tag is found by its name alone.
    EXPECT_TRUE(tags.All()[0].readOnly);
    EXPECT_EQ(tags.All()[0].ownerLabel, "_");
    EXPECT_EQ(tags.Describe(),
              "Camera=Cam1\nElapsedTime-ms=2250.00\nImageNumber=0\nStartTime-ms=1500.00\n");
}

TEST(ImageTagsTest, KeysTagsWithAnOwnerUnderOwnerAndName) {
    // The count stands only before the first tag; the second begins directly with its kind, "s".
    const ImageTags tags = ImageTags::Parse("2s\nGain\nCam1\n1\n10\ns\nCamera\n_\n0\nCam1\n");
    ASSERT_EQ(tags.All().size(), 2u);
    EXPECT_EQ(tags.All()[0].StorageKey(), "Cam1-Gain");
    EXPECT_EQ(tags.ValueOr("Cam1-Gain", ""), "10");
    // A tag with an owner is not reachable by its bare name, only as "Cam1-Gain".
    EXPECT_EQ(tags.Find("Gain"), nullptr);
    EXPECT_FALSE(tags.Find("Camera")->readOnly);
    // An empty owner line is not the same as "_": it counts as an owner with an empty label, which
    // leaves the hyphen in front of the name.
    EXPECT_EQ(ImageTags::Parse("1s\nX\n\n1\nv\n").All()[0].StorageKey(), "-X");
}

TEST(ImageTagsTest, ReadsEmptyTagSetsEmptyValuesAndArrays) {
    EXPECT_TRUE(ImageTags::Parse("0").All().empty());
    // The fallback "?" tells a tag that is present with an empty value from one that is missing.
    EXPECT_EQ(ImageTags::Parse("1s\nEmpty\n_\n1\n\n").ValueOr("Empty", "?"), "");
    // In an array tag the read-only mark is followed by the number of values, here 3, and then by
    // one value per line.
    const ImageTags array = ImageTags::Parse("1a\nList\n_\n0\n3\nx\ny\nz\n");
    ASSERT_EQ(array.All().size(), 1u);
    EXPECT_TRUE(array.All()[0].isArray);
    EXPECT_EQ(array.All()[0].values, (std::vector<std::string>{"x", "y", "z"}));
}

struct Malformed {
    const char* why;
    std::string text;
};

class MalformedTagsTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedTagsTest, IsRefusedWithAClearMessage) {
    try {
        ImageTags::Parse(GetParam().text);
        FAIL() << "accepted " << GetParam().why;
    } catch (const TagParseError& e) {
        // Checks the start of the message but not the offset after it. An exception of another
        // type, say from converting the huge count, would not be caught here and would fail the
        // test.
        EXPECT_NE(std::string(e.what()).find("malformed image tags at byte"), std::string::npos)
            << e.what();
    }
}

// Several cases are the valid text "1s\nA\n_\n1\nv\n" with a single change, so each one isolates
// one rule. The count must match exactly: "2s" with one tag is too short, and "extra" after the
// only tag is too long. Even the last value needs its closing line feed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedTagsTest,
    ::testing::Values(Malformed{"empty text", ""}, Malformed{"no count", "s\nA\n_\n1\nv\n"},
                      Malformed{"leading zero", "01s\nA\n_\n1\nv\n"},
                      Malformed{"count beyond the text", "2s\nA\n_\n1\nv\n"},
                      Malformed{"huge count", "99999999999999999999999s\n"},
                      Malformed{"unknown kind", "1x\nA\n_\n1\nv\n"},
                      Malformed{"bad read-only mark", "1s\nA\n_\nyes\nv\n"},
                      Malformed{"missing final line feed", "1s\nA\n_\n1\nv"},
                      Malformed{"truncated tag", "1s\nA\n_\n"},
                      Malformed{"bytes after the last tag", "1s\nA\n_\n1\nv\nextra"},
                      Malformed{"array count without digits", "1a\nA\n_\n1\n\nx\n"},
                      Malformed{"array short of values", "1a\nA\n_\n1\n2\nx\n"},
                      Malformed{"carriage returns", "1s\r\nA\r\n_\r\n1\r\nv\r\n"}));

}  // namespace
