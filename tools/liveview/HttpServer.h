// The HTTP server under the live view: cpp-httplib's request parsing and routing over
// connections this class owns, so that no client can hold the server. Each request is read
// whole and its framing checked strictly (RequestReader) before httplib parses it, within a size
// and a time; a request that fails is answered at once and its connection closed. Open
// connections are bounded, and a new one makes room
// by closing the oldest idle or half-sent one; streams and other long requests have a bounded
// number of places; a stop closes every connection within a bounded time. POSIX only (the live
// view is not built for Windows).
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace liveview {

struct ConnectionLimits {
    std::size_t connections = 256;                // open at once, each served by its own thread
    std::size_t longRequests = 32;                // streams and waiting frame requests at once
    std::size_t headBytes = 64 * 1024;            // request line and headers together
    std::size_t headLines = 100;                  // request line and headers together
    std::size_t bodyBytes = 64 * 1024;            // a request's body, in every framing
    std::chrono::milliseconds requestTime{5000};  // head and body, from their first byte
    std::chrono::milliseconds firstRequestWait{5000};  // a new connection's first byte
    std::chrono::milliseconds idleWait{2000};          // the next request on a kept connection
    std::chrono::milliseconds writeStall{3000};        // a client that takes no byte this long
    std::chrono::milliseconds stopGrace{500};  // answers in progress at a stop get this long
    std::size_t requestsPerConnection = 1000;
};

class HttpServer : public httplib::Server {
public:
    explicit HttpServer(ConnectionLimits limits = {});
    // Calls Shutdown. Main thread.
    ~HttpServer() override;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds `address` (numeric) and `port` (0: any free port) with a listening queue long
    // enough for a burst of connections (the library's own holds 5, and a sixth connection at
    // once then waits a second for the system to try again). The bound port, or -1. Main thread,
    // before listen_after_bind.
    int Bind(const std::string& address, int port);

    // Stops the server within `stopGrace` and a little more: the listening socket is closed,
    // every connection waiting for a request (idle, or still sending its head) is closed at
    // once, answers in progress get `stopGrace` to finish, then their connections are closed
    // too. Returns before the listener thread has joined the connection threads; that thread's
    // listen_after_bind returns once they all ended. Any thread but a connection's; idempotent.
    void Shutdown();

    // Routes as httplib's, remembered so that a path answered under other methods gets 405.
    // Main thread, before listening.
    HttpServer& Get(const std::string& pattern, Handler handler);
    HttpServer& Post(const std::string& pattern, Handler handler);
    HttpServer& Put(const std::string& pattern, Handler handler);
    HttpServer& Delete(const std::string& pattern, Handler handler);
    // The methods some route takes `path` with ("GET, HEAD"), for an Allow header; empty when
    // no route matches it. Any thread, once listening (the routes no longer change).
    std::string AllowedMethods(const std::string& path) const;

    // The connection bound that leaves `reserved` of the process's file descriptors to
    // everything else (recordings, the camera), at most `wanted`, at least 1. Main thread.
    static std::size_t ConnectionsWithin(std::size_t wanted, std::size_t reserved);

    // The number of connections open now. Any thread; takes the connection lock.
    std::size_t OpenConnections() const;

    // On a connection's thread, inside a handler: takes one of the long-request places for the
    // rest of this request. False when every place is taken (answer 503) or outside a handler.
    static bool ClaimLongRequest();
    // On a connection's thread: true when the client of this request has closed its end, or the
    // server is stopping. Looks at the socket without waiting.
    static bool ClientGone();

    class Registry;
    class Connection;

private:
    // A connection's thread, started by the task queue for each accepted socket.
    bool process_and_close_socket(socket_t sock) override;

    HttpServer& Remember(const char* methods, const std::string& pattern);

    std::shared_ptr<Registry> registry;                            // holds the limits
    std::vector<std::pair<std::regex, std::string>> routeMethods;  // pattern, its methods
};

}  // namespace liveview
