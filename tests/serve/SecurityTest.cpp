// The live view's request checks, case by case.
#include "tools/liveview/Security.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// A readable test name from a case's text: its letters and digits, the rest as underscores.
std::string CaseName(const std::string& text, std::size_t index) {
    // The index keeps names unique where texts differ only in punctuation, and gives the empty
    // text a name as well. "[::1]:8765" at index 4 becomes "4____1__8765".
    std::string name = std::to_string(index) + "_";
    for (char c : text) {
        // Plain ASCII ranges, since gtest takes only letters, digits and underscores in a
        // parameter's name and isalnum would depend on the locale.
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += plain ? c : '_';
    }
    return name;
}

struct HostCase {
    const char* host;
    bool allowed;
};

class HostAllowedTest : public testing::TestWithParam<HostCase> {};

TEST_P(HostAllowedTest, OnlyThisServersOwnNamesPass) {
    // The server's port is 8765 in each case, so a host passes only when both its name and its
    // port fit: the right address with 8766, or with no port, is refused.
    EXPECT_EQ(liveview::HostAllowed(GetParam().host, 8765), GetParam().allowed) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostAllowedTest,
    testing::Values(HostCase{"127.0.0.1:8765", true}, HostCase{"localhost:8765", true},
                    HostCase{"LocalHost:8765", true}, HostCase{"192.168.1.20:8765", true},
                    HostCase{"[::1]:8765", true}, HostCase{"127.0.0.1:8766", false},
                    HostCase{"127.0.0.1", false}, HostCase{"", false},
                    HostCase{"evil.example:8765", false},
                    HostCase{"localhost.evil.example:8765", false},
                    HostCase{"127.0.0.1.evil.example:8765", false},
                    HostCase{"256.0.0.1:8765", false}, HostCase{"1.2.3:8765", false},
                    HostCase{"[::1]", false}, HostCase{"[evil]:8765", false},
                    HostCase{"127.0.0.1:+8765", false}),
    [](const testing::TestParamInfo<HostCase>& info) {
        return CaseName(info.param.host, info.index);
    });

TEST(OriginAllowedTest, NoOriginOrExactlyOursPasses) {
    EXPECT_TRUE(liveview::OriginAllowed("", "127.0.0.1:8765"));
    EXPECT_TRUE(liveview::OriginAllowed("http://127.0.0.1:8765", "127.0.0.1:8765"));
    EXPECT_FALSE(liveview::OriginAllowed("http://localhost:8765", "127.0.0.1:8765"));
    EXPECT_FALSE(liveview::OriginAllowed("https://127.0.0.1:8765", "127.0.0.1:8765"));
    // Browsers send the word "null" for an origin they will not name, such as a sandboxed page's;
    // it is not the same as sending none.
    EXPECT_FALSE(liveview::OriginAllowed("null", "127.0.0.1:8765"));
    // Begins with the whole allowed origin, so a prefix comparison would let it through.
    EXPECT_FALSE(liveview::OriginAllowed("http://127.0.0.1:8765.evil.example", "127.0.0.1:8765"));
}

TEST(ListenWarningTest, LoopbackIsQuietAndEverythingElseSaysTheTokenTravelsInClearText) {
    for (const char* loopback : {"127.0.0.1", "127.0.0.2", "127.255.255.254", "::1", "[::1]",
                                 "::ffff:127.0.0.1", "localhost"}) {
        EXPECT_TRUE(liveview::IsLoopbackAddress(loopback)) << loopback;
        EXPECT_EQ(liveview::ListenWarning(loopback), "") << loopback;
    }
    for (const char* open : {"0.0.0.0", "::", "192.168.1.20", "128.0.0.1", "::ffff:10.0.0.1",
                             "127.0.0.1.example", "fe80::1"}) {
        EXPECT_FALSE(liveview::IsLoopbackAddress(open)) << open;
        const std::string warning = liveview::ListenWarning(open);
        EXPECT_NE(warning.find("whoever reaches this port can watch"), std::string::npos) << open;
        EXPECT_NE(warning.find("token travels in clear text"), std::string::npos) << open;
    }
}

struct NameCase {
    const char* requested;
    const char* plain;
};

class PlainFileNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(PlainFileNameTest, NothingButAFileNameIsLeft) {
    // An empty result means that nothing usable is left of the name, as for "..", which callers
    // have to expect.
    EXPECT_EQ(liveview::PlainFileName(GetParam().requested), GetParam().plain)
        << GetParam().requested;
}

// Both slashes separate directories, whatever the platform, and only the last part stays.
// Forbidden characters are dropped, not replaced: "C:run.tif" loses its colon but keeps the C.
// Dots and spaces go from the ends, while those inside remain.
INSTANTIATE_TEST_SUITE_P(Names, PlainFileNameTest,
                         testing::Values(NameCase{"run1.ome.tif", "run1.ome.tif"},
                                         NameCase{"../../etc/passwd", "passwd"},
                                         NameCase{"/absolute/path/run.tif", "run.tif"},
                                         NameCase{"..\\..\\windows\\run", "run"},
                                         NameCase{"C:run.tif", "Crun.tif"}, NameCase{"..", ""},
                                         NameCase{"../", ""}, NameCase{".hidden", "hidden"},
                                         NameCase{" spaced name. ", "spaced name"},
                                         NameCase{"line\nfeed\t.tif", "linefeed.tif"},
                                         NameCase{"a<b>c|d?e*f\".tif", "abcdef.tif"},
                                         NameCase{"", ""}),
                         [](const testing::TestParamInfo<NameCase>& info) {
                             return CaseName(info.param.requested, info.index);
                         });

TEST(RandomHexTest, GivesTwoDigitsPerByteAndNeverTheSameTwice) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string token = liveview::RandomHex(24);
        ASSERT_EQ(token.size(), 48u);
        ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(token);
    }
    // The set keeps equal tokens once, so 100 entries mean that none came twice. With 24 random
    // bytes each, a chance repeat is not a realistic cause of failure.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(SameSecretTest, EqualOnlyWhenEveryByteIs) {
    EXPECT_TRUE(liveview::SameSecret("abc123", "abc123"));
    EXPECT_FALSE(liveview::SameSecret("abc124", "abc123"));
    // A prefix of the secret: comparing only up to the shorter length would accept it.
    EXPECT_FALSE(liveview::SameSecret("abc12", "abc123"));
    EXPECT_FALSE(liveview::SameSecret("", "abc123"));
}

TEST(BearerMatchesTest, TheSchemeInAnyCaseThenSpacesThenExactlyTheToken) {
    const std::string token = "0123abcd";
    struct Case {
        const char* header;
        bool matches;
    };
    // Only the scheme ignores case: "abcD" fails against "abcd". At least one space must separate
    // the two parts, but a space before the scheme or after the token is refused, as it is not
    // trimmed.
    for (const Case& c : {Case{"Bearer 0123abcd", true}, Case{"bearer 0123abcd", true},
                          Case{"BEARER 0123abcd", true}, Case{"Bearer   0123abcd", true},
                          Case{"Bearer0123abcd", false}, Case{"Bearer ", false},
                          Case{"Bearer", false}, Case{"", false}, Case{"Basic 0123abcd", false},
                          Case{"Bearer 0123abcD", false}, Case{"Bearer 0123abcd ", false},
                          Case{"Bearer 0123abc", false}, Case{" Bearer 0123abcd", false}}) {
        // The quotes make leading and trailing spaces visible in a failure message.
        EXPECT_EQ(liveview::BearerMatches(c.header, token), c.matches) << '"' << c.header << '"';
    }
}

}  // namespace
