// Reading a request off a connection's bytes: the same request whatever the reads' sizes, and a
// refusal at the first byte that shows the fault.
#include "tools/liveview/RequestReader.h"

#include <gtest/gtest.h>

#include <string>

namespace liveview {
namespace {

struct Outcome {
    RequestReader::Step step = RequestReader::Step::NeedMore;
    std::string request;
    std::size_t used = 0;  // of the bytes fed, how many this request took
    int status = 0;
};

// Feeds `bytes` in pieces of `piece` bytes, as reads of that size would bring them.
Outcome Read(const std::string& bytes, std::size_t piece) {
    RequestReader reader({});
    Outcome outcome;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        std::size_t used = 0;
        outcome.step = reader.Feed(bytes.data() + at, n, used);
        outcome.used += used;
        at += n;
        if (outcome.step != RequestReader::Step::NeedMore) break;
        EXPECT_EQ(used, n);
    }
    if (outcome.step == RequestReader::Step::Ready) outcome.request = reader.Request();
    if (outcome.step == RequestReader::Step::Refused) outcome.status = reader.Status();
    return outcome;
}

TEST(RequestReaderTest, ARequestReadsTheSameWhateverTheReadsBring) {
    const std::string next = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
    const struct {
        const char* what;
        std::string bytes;
        std::string request;
    } cases[] = {
        {"no body", "\r\nGET /a?b=1 HTTP/1.1\r\nHost: h:1\r\nX-A:  v \r\n\r\n",
         "GET /a?b=1 HTTP/1.1\r\nHost: h:1\r\nX-A: v\r\nContent-Length: 0\r\n\r\n"},
        {"a length", "PUT /p HTTP/1.1\nhost: h\nContent-Length: 4\n\n{\"a\"",
         "PUT /p HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n{\"a\""},
        {"chunks, extensions and a trailer",
         "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n"
         "2;x=\"y\"\r\nab\r\n001\r\nc\r\n0\r\nX-T: 1\r\n\r\n",
         "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"},
        {"an absolute target and a range",
         "GET http://Example:8/x HTTP/1.1\r\nHost: other\r\nRange: bytes=0-1\r\n\r\n",
         "GET /x HTTP/1.1\r\nHost: Example:8\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(piece));
            const Outcome outcome = Read(c.bytes + next, piece);
            ASSERT_EQ(outcome.step, RequestReader::Step::Ready);
            EXPECT_EQ(outcome.request, c.request);
            // The next request's bytes are left for it.
            EXPECT_EQ(outcome.used, c.bytes.size());
        }
    }
}

// Fed one byte at a time, the refusal comes with the byte that shows the fault: nothing after
// it is waited for.
TEST(RequestReaderTest, ARefusalComesWithTheByteThatShowsTheFault) {
    const std::string post = "POST /p HTTP/1.1\r\nHost: h\r\n";
    const struct {
        std::string bytes;  // up to and including the byte that shows the fault
        int status;
    } cases[] = {
        {post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcJ", 400},
        {post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffe\n", 413},
        {post + "Transfer-Encoding: chunked\r\n\r\n-2\n", 400},
        {post + "Transfer-Encoding: chunked\r\n\r\n10001\n", 413},
        {post + "Content-Length: 65537\r\n\r\n", 413},
        {post + "Content-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n" + std::string(70 * 1024, 'a'), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 120));
        const Outcome outcome = Read(c.bytes + "more bytes", 1);
        EXPECT_EQ(outcome.step, RequestReader::Step::Refused);
        EXPECT_EQ(outcome.status, c.status);
        if (c.status != 431) {
            EXPECT_EQ(outcome.used, c.bytes.size());
        }
    }
}

}  // namespace
}  // namespace liveview
