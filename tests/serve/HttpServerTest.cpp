// The live view's connection handling against clients that send too much, too slowly, or go
// away: the server keeps answering others and stops in bounded time.
#include "tools/liveview/HttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace liveview {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A raw client socket with a receive bound, for the requests httplib's client would not send.
class RawClient {
public:
    // Connects to loopback at once. A failure shows only in `connected`, so tests that depend on
    // the connection assert it before sending.
    explicit RawClient(int port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { Close(); }
    void Close() {
        if (fd >= 0) close(fd);
        // After an explicit Close the destructor finds -1 and does nothing; the old number may by
        // then belong to another socket.
        fd = -1;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
    // end the test program. A partial send counts as a failure too.
    bool Send(const std::string& bytes) {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Everything until the server closes, or `wait` passes.
    std::string ReadAll(std::chrono::milliseconds wait = 5000ms) {
        std::string got;
        const auto until = Clock::now() + wait;
        char buffer[4096];
        while (Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            // At least 1 ms: the deadline can pass after the loop's check, and a negative timeout
            // would make poll wait without limit.
            if (poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) break;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // 0 is the server's orderly close, a negative value an error such as a reset. Both end
            // the reading, and the bytes received so far are still returned.
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Reads until the first answer's head has arrived.
    std::string ReadHead(std::chrono::milliseconds wait = 5000ms) {
        std::string got;
        const auto until = Clock::now() + wait;
        char byte;
        while (got.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            // One byte per call, so that nothing past the blank line is taken: the body stays in
            // the socket for the next read.
            if (recv(fd, &byte, 1, 0) <= 0) break;
            got += byte;
        }
        return got;
    }
    bool connected = false;
    int fd = -1;
};

class HttpServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so parallel runs do not collide. listen_after_bind
    // blocks until the server stops and therefore gets its own thread; Start returns once the
    // server reports that it is running.
    void Start(ConnectionLimits limits) {
        server = std::make_unique<HttpServer>(limits);
        server->Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        server->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("body=" + req.body, "text/plain");
        });
        // Holds a long-request place until the client leaves or the server stops.
        server->Get("/long", [this](const httplib::Request&, httplib::Response& res) {
            // Claimed before counting: a refused request answers 503 without touching longRunning,
            // so the count covers just the handlers that hold a place.
            if (!HttpServer::ClaimLongRequest()) {
                res.status = 503;
                res.set_content("busy", "text/plain");
                return;
            }
            ++longRunning;
            while (!HttpServer::ClientGone()) std::this_thread::sleep_for(10ms);
            --longRunning;
            res.set_content("gone", "text/plain");
        });
        port = server->Bind("127.0.0.1", 0);
        ASSERT_GT(port, 0);
        listener = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(1ms);
    }

    void TearDown() override {
        // There is no server when the test stopped it, joined the listener and reset it itself;
        // joining the same thread a second time would throw.
        if (!server) return;
        server->Shutdown();
        listener.join();
    }

    // A plain GET answered within a few seconds: the server still serves.
    bool Answers() {
        // A fresh client means a fresh connection, so this also needs a free place on the server.
        // With both timeouts at 5 seconds, a server that hangs gives false and does not block the
        // test.
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(5, 0);
        client.set_connection_timeout(5, 0);
        const auto res = client.Get("/ok");
        return res && res->status == 200 && res->body == "ok";
    }

    // `count` clients whose requests hold long-request places, once their handlers run.
    std::vector<std::unique_ptr<RawClient>> HoldLongRequests(int count) {
        // Held by pointer because a RawClient closes its descriptor when destroyed: a copy made
        // while the vector grows would close a connection still in use.
        std::vector<std::unique_ptr<RawClient>> holders;
        for (int i = 0; i < count; ++i) {
            holders.push_back(std::make_unique<RawClient>(port));
            holders.back()->Send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        // Waits at most 100 x 20 ms = 2 s and returns either way; a test that needs the exact
        // count checks longRunning itself.
        for (int i = 0; i < 100 && longRunning < count; ++i) std::this_thread::sleep_for(20ms);
        return holders;
    }

    std::unique_ptr<HttpServer> server;
    // Must be joined before the fixture goes: destroying a joinable std::thread terminates the
    // program.
    std::thread listener;
    int port = 0;
    // Changed by handlers on the server's threads and read by the test's thread, hence atomic.
    std::atomic<int> longRunning{0};
};

// What the Keep-Alive header promises holds: a kept connection still takes a request just
// before the advertised timeout, and the timeout is never longer than the server's own wait.
TEST_F(HttpServerTest, KeptConnectionsLastAsLongAsTheirKeepAliveHeaderSays) {
    ConnectionLimits limits;
    // Deliberately not a whole number of seconds: the header must round down to 2, since 3 would
    // promise 100 ms more than the server waits.
    limits.idleWait = 2900ms;
    Start(limits);
    RawClient client(port);
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(client.Send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string head = client.ReadHead();
    const auto at = head.find("Keep-Alive: timeout=");
    ASSERT_NE(at, std::string::npos) << head;
    // 20 is the length of "Keep-Alive: timeout="; atoi stops at the comma that follows the number.
    const int advertised = std::atoi(head.c_str() + at + 20);
    EXPECT_EQ(advertised, 2) << head;
    EXPECT_NE(head.find(", max=1000"), std::string::npos) << head;
    client.ReadAll(100ms);  // the body
    // With the 100 ms spent on the body, the second request leaves about 100 + 1700 = 1800 ms
    // after the first answer: 200 ms before the advertised end.
    std::this_thread::sleep_for(std::chrono::seconds(advertised) - 300ms);
    ASSERT_TRUE(client.Send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(client.ReadHead().find("200 OK"), std::string::npos);
}

TEST_F(HttpServerTest, RefusesAHeadBeyondItsBoundsAndKeepsServing) {
    Start({});
    struct Case {
        const char* what;
        std::string head;
        const char* status;
    } cases[] = {
        {"many small headers",
         [] {
             std::string h = "GET /ok HTTP/1.1\r\nHost: x\r\n";
             // 500 lines, yet under 5,000 bytes together, so the number of headers is what this
             // case strains. The next one does the opposite: 20 lines with 160,000 bytes of
             // values.
             for (int i = 0; i < 500; ++i) h += "X-" + std::to_string(i) + ": y\r\n";
             return h + "\r\n";
         }(),
         "HTTP/1.1 431"},
        {"few large headers",
         [] {
             std::string h = "GET /ok HTTP/1.1\r\nHost: x\r\n";
             for (int i = 0; i < 20; ++i)
                 h += "X-" + std::to_string(i) + ": " + std::string(8000, 'a') + "\r\n";
             return h + "\r\n";
         }(),
         "HTTP/1.1 431"},
        {"lines ending in LF alone", "GET /ok HTTP/1.1\n" + std::string(200000, '\n'),
         "HTTP/1.1 400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(port);
        ASSERT_TRUE(client.connected);
        // The result is ignored because the server may refuse and close while the head is still
        // being sent; the answer decides.
        client.Send(c.head);
        const std::string answer = client.ReadAll();
        // One refusal, and the connection ends (ReadAll saw its end): nothing more is read.
        EXPECT_TRUE(answer.rfind(c.status, 0) == 0) << answer.substr(0, 80);
        // The search starts at 1 to skip the status line at 0; another match would mean leftover
        // bytes were answered as a further request.
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer.substr(0, 200);
        EXPECT_TRUE(Answers());
    }
}

TEST_F(HttpServerTest, AHeadThatTrickles) {
    ConnectionLimits limits;
    limits.requestTime = 400ms;
    Start(limits);
    RawClient slow(port);
    ASSERT_TRUE(slow.connected);
    // The blank line that ends a head never comes. At up to 50 ms a byte, the 135 bytes would take
    // almost 7 seconds against a requestTime of 400 ms, while no single gap is long: the limit has
    // to cover the request as a whole.
    const std::string head = "GET /ok HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100, 'a');
    bool dropped = false;
    for (char c : head) {
        if (!slow.Send(std::string(1, c))) {
            dropped = true;
            break;
        }
        pollfd p{slow.fd, POLLIN, 0};
        // The poll both paces the trickle and watches the server: an answer and a closed
        // connection each make the socket readable, and either counts as dropped.
        if (poll(&p, 1, 50) > 0) {
            dropped = true;
            break;
        }
    }
    EXPECT_TRUE(dropped) << "the server waited for the whole trickle";
    EXPECT_TRUE(Answers());
}

TEST_F(HttpServerTest, AChangeWithoutABodyIsAnsweredWithoutWaiting) {
    ConnectionLimits limits;
    limits.requestTime = 30s;  // a wait for a body would outlast the read below
    Start(limits);
    RawClient client(port);
    ASSERT_TRUE(client.connected);
    client.Send("POST /echo HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string head = client.ReadHead(3000ms);
    // rfind from position 0 tests for a prefix. If the deadline passes first, the head is empty
    // and this fails.
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
}

TEST_F(HttpServerTest, ANewConnectionClosesTheOldestIdleOneWhenFull) {
    ConnectionLimits limits;
    limits.connections = 8;
    // Longer than the test runs, so no idle connection ends through its own timeout and a close
    // can come only from making room.
    limits.firstRequestWait = 30s;
    Start(limits);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<RawClient>(port));
    // The server must hold all eight before the ninth arrives, or a place would still be free and
    // nothing would need closing.
    for (int i = 0; i < 20 && server->OpenConnections() < 8; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Answers());
    // One idle connection made room: the server closed it, and only it.
    int closed = 0;
    for (const auto& client : idle) {
        pollfd p{client->fd, POLLIN, 0};
        char byte;
        // Readable with 0 bytes is the end of the stream. A connection still open has nothing to
        // read and uses up its 200 ms.
        if (poll(&p, 1, 200) == 1 && recv(client->fd, &byte, 1, 0) == 0) ++closed;
    }
    EXPECT_EQ(closed, 1);
}

TEST_F(HttpServerTest, LongRequestsHaveBoundedPlacesAndNoticeAClientThatLeft) {
    ConnectionLimits limits;
    limits.longRequests = 2;
    // Two places more than the long requests can take: one for the third client, whose 503 then
    // comes from the handler and not from the connection limit, and one for Answers.
    limits.connections = 4;
    Start(limits);
    std::vector<std::unique_ptr<RawClient>> holders = HoldLongRequests(2);
    ASSERT_EQ(longRunning, 2);

    RawClient third(port);
    third.Send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(third.ReadHead().rfind("HTTP/1.1 503", 0), 0u);
    // Two connections hold handlers, the plain request still gets one of the others.
    EXPECT_TRUE(Answers());
    holders.clear();  // both clients leave
    for (int i = 0; i < 100 && longRunning > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(longRunning, 0);
    EXPECT_TRUE(Answers());
}

TEST_F(HttpServerTest, AFullServerOfBusyConnectionsAnswers503) {
    ConnectionLimits limits;
    limits.longRequests = 2;
    // As many connections as long requests: with both in handlers, none is idle and could be
    // closed for the newcomer.
    limits.connections = 2;
    Start(limits);
    std::vector<std::unique_ptr<RawClient>> holders = HoldLongRequests(2);
    RawClient refused(port);
    // The client sends no request at all: the refusal comes for the connection itself.
    const std::string answer = refused.ReadAll(3000ms);
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    EXPECT_NE(answer.find("too many connections"), std::string::npos);
}

TEST_F(HttpServerTest, StopEndsEveryConnectionWithinItsGrace) {
    ConnectionLimits limits;
    limits.stopGrace = 300ms;
    // These three waits far exceed the 5 s bound below, so the connections can end in time only
    // through the stop and its grace.
    limits.firstRequestWait = 30s;
    limits.requestTime = 30s;
    limits.writeStall = 30s;
    Start(limits);
    RawClient idle(port);
    RawClient trickle(port);
    // Cut off inside a header line, so at the stop there is one connection that has sent nothing,
    // one in the middle of a head and one in a running handler.
    trickle.Send("GET /ok HTTP/1.1\r\nHost:");
    RawClient stream(port);
    stream.Send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
    for (int i = 0; i < 100 && longRunning < 1; ++i) std::this_thread::sleep_for(20ms);

    const auto start = Clock::now();
    server->Shutdown();
    // std::thread has no join with a timeout, so another thread joins and the future's wait is
    // bounded instead.
    auto joined = std::async(std::launch::async, [this] { listener.join(); });
    ASSERT_EQ(joined.wait_for(10s), std::future_status::ready) << "a connection held the stop";
    server.reset();
    // Bound on a hang, not a speed goal: the grace plus scheduling.
    EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
}  // namespace liveview
