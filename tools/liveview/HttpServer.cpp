// The live view's connections: one thread each, a registry that bounds them, and the stream
// httplib reads requests from and writes answers to.
#include "tools/liveview/HttpServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace liveview {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBuffer = 16 * 1024;
constexpr std::chrono::milliseconds kRefusalDrain{100};

int PollMilliseconds(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 60000)));
}

void AddressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// One thread per accepted connection; the registry bounds how many stay open. The listener
// thread enqueues and, at the end of listening, joins them all.
class ConnectionThreads : public httplib::TaskQueue {
public:
    // Listener thread. Joins the threads of connections that ended, then starts one for `job`.
    void enqueue(std::function<void()> job) override {
        threads.remove_if([](Entry& entry) {
            if (!*entry.done) return false;
            entry.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads.push_back({std::thread([job = std::move(job), done] {
                               job();
                               *done = true;
                           }),
                           done});
    }

    // Listener thread, after the listening socket was closed: waits for every connection.
    void shutdown() override {
        for (Entry& entry : threads) entry.thread.join();
        threads.clear();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Entry> threads;
};

}  // namespace

// One accepted socket: what it is doing now, as the registry sees it, and whether it was told
// to close.
class HttpServer::Connection {
public:
    enum class State { Waiting, Busy, Long };  // Waiting: idle, or its head is still arriving
    enum class Fault { None, HeadTooLarge, TooSlow };

    explicit Connection(socket_t socket) : socket(socket) {}

    // Any thread: wakes the connection's thread from every wait; its reads and writes fail.
    void Close() {
        if (!closed.exchange(true)) ::shutdown(socket, SHUT_RDWR);
    }
    bool Closed() const { return closed; }

    const socket_t socket;
    // Guarded by the registry's mutex.
    State state = State::Waiting;
    Clock::time_point since = Clock::now();
    // The connection's own thread only.
    Fault fault = Fault::None;

private:
    std::atomic<bool> closed{false};
};

// Every open connection, under one mutex.
class HttpServer::Registry {
public:
    explicit Registry(const ConnectionLimits& limits) : limits(limits) {}

    // A new connection's thread. Makes room by closing the oldest waiting connection when the
    // bound is reached; false when the server stops or every connection is busy.
    bool Admit(Connection& connection) {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return false;
        std::size_t open = 0;
        Connection* oldest = nullptr;
        for (Connection* c : connections) {
            if (c->Closed()) continue;
            ++open;
            if (c->state == Connection::State::Waiting && (!oldest || c->since < oldest->since)) {
                oldest = c;
            }
        }
        if (open >= limits.connections) {
            if (!oldest) return false;
            oldest->Close();
        }
        connections.push_back(&connection);
        return true;
    }

    // The connection's thread, as it closes.
    void Remove(Connection& connection) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (connection.state == Connection::State::Long) --longRequests;
            connections.erase(std::find(connections.begin(), connections.end(), &connection));
        }
        changed.notify_all();
    }

    // The connection's thread: its request head has arrived whole.
    void Busy(Connection& connection) {
        std::lock_guard<std::mutex> lock(mutex);
        connection.state = Connection::State::Busy;
    }

    // The connection's thread: the answer is sent, the next request may come.
    void Waiting(Connection& connection) {
        std::lock_guard<std::mutex> lock(mutex);
        if (connection.state == Connection::State::Long) --longRequests;
        connection.state = Connection::State::Waiting;
        connection.since = Clock::now();
    }

    bool ClaimLong(Connection& connection) {
        std::lock_guard<std::mutex> lock(mutex);
        if (connection.state == Connection::State::Long) return true;
        if (connection.state != Connection::State::Busy || longRequests >= limits.longRequests) {
            return false;
        }
        ++longRequests;
        connection.state = Connection::State::Long;
        return true;
    }

    // Any thread: no new connection is admitted; waiting ones are closed now.
    void BeginStop() {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        for (Connection* c : connections) {
            if (c->state == Connection::State::Waiting) c->Close();
        }
    }

    bool Stopping() const {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    // Waits at most `grace` for the open connections to end, then closes the rest.
    void FinishStop(std::chrono::milliseconds grace) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, grace, [&] { return connections.empty(); });
        for (Connection* c : connections) c->Close();
    }

    const ConnectionLimits& Limits() const { return limits; }

    std::size_t Open() const {
        std::lock_guard<std::mutex> lock(mutex);
        return connections.size();
    }

private:
    const ConnectionLimits limits;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Connection*> connections;
    std::size_t longRequests = 0;
    bool stopping = false;
};

namespace {

thread_local HttpServer::Connection* currentConnection = nullptr;
thread_local HttpServer::Registry* currentRegistry = nullptr;

bool PeerGone(const HttpServer::Connection& connection) {
    if (connection.Closed()) return true;
    pollfd p{connection.socket, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    char byte;
    return recv(connection.socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// The bytes of one connection, read through a buffer so that httplib's byte-wise reading of
// the head costs no system call per byte. Counts the head as it is handed out.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(HttpServer::Connection& connection, HttpServer::Registry& registry)
        : connection(connection),
          registry(registry),
          limits(registry.Limits()),
          buffer(kReadBuffer) {}

    // Waits at most `wait` for the first byte of the next request; false when none came or the
    // connection ended. Starts the clock for the request's head and body.
    bool NextRequest(std::chrono::milliseconds wait) {
        if (start == end && !Fill(Clock::now() + wait)) return false;
        deadline = Clock::now() + limits.requestTime;
        inHead = true;
        headBytes = headLines = lineBytes = 0;
        previous = 0;
        return true;
    }

    bool is_readable() const override {
        if (start < end) return true;
        pollfd p{connection.socket, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    bool is_writable() const override { return !PeerGone(connection) && !registry.Stopping(); }

    ssize_t read(char* ptr, std::size_t size) override {
        if (start == end) {
            if (!Fill(deadline)) return eof ? 0 : -1;
        }
        const std::size_t n = std::min(size, end - start);
        if (inHead && !CountHead(n)) return -1;
        std::memcpy(ptr, buffer.data() + start, n);
        start += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        const Clock::time_point stall = Clock::now() + limits.writeStall;
        for (;;) {
            if (connection.Closed()) return -1;
            const ssize_t sent = send(connection.socket, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) return sent;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            pollfd p{connection.socket, POLLOUT, 0};
            const int ready = poll(&p, 1, PollMilliseconds(stall));
            if (ready == 0 && Clock::now() >= stall) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(connection.socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            AddressOf(address, ip, port);
        }
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(connection.socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            AddressOf(address, ip, port);
        }
    }

    socket_t socket() const override { return connection.socket; }

    // The head was not read to its end (refused, malformed, too slow), or the peer ended the
    // connection: no further request on it.
    bool Unusable() const {
        return eof || inHead || connection.fault != HttpServer::Connection::Fault::None;
    }

private:
    // Reads what the socket has, waiting until `until`; false at the end of the connection, a
    // failure or the deadline (a fault when a request was under way).
    bool Fill(Clock::time_point until) {
        start = end = 0;
        for (;;) {
            if (connection.Closed()) return false;
            pollfd p{connection.socket, POLLIN, 0};
            const int ready = poll(&p, 1, PollMilliseconds(until));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) {
                if (Clock::now() < until) continue;
                if (inHead && headBytes > 0)
                    connection.fault = HttpServer::Connection::Fault::TooSlow;
                return false;
            }
            const ssize_t got = recv(connection.socket, buffer.data(), buffer.size(), 0);
            if (got > 0) {
                end = static_cast<std::size_t>(got);
                return true;
            }
            if (got == 0) {
                eof = true;
                return false;
            }
            if (errno != EINTR && errno != EAGAIN) return false;
        }
    }

    // Counts the next `n` bytes of the head; the blank line ends it. False when it grows past
    // the bounds.
    bool CountHead(std::size_t n) {
        for (std::size_t i = 0; i < n && inHead; ++i) {
            const char c = buffer[start + i];
            ++headBytes;
            ++lineBytes;
            if (c == '\n') {
                ++headLines;
                // Only a bare CRLF ends the head; httplib skips lines that end in LF alone.
                if (lineBytes == 2 && previous == '\r' && headLines > 1) {
                    inHead = false;
                    registry.Busy(connection);
                }
                lineBytes = 0;
            }
            previous = c;
            if (headBytes > limits.headBytes || headLines > limits.headLines) {
                connection.fault = HttpServer::Connection::Fault::HeadTooLarge;
                return false;
            }
        }
        return true;
    }

    HttpServer::Connection& connection;
    HttpServer::Registry& registry;
    const ConnectionLimits& limits;
    std::vector<char> buffer;
    std::size_t start = 0, end = 0;
    bool eof = false;
    Clock::time_point deadline = Clock::now();
    bool inHead = false;
    std::size_t headBytes = 0, headLines = 0, lineBytes = 0;
    char previous = 0;
};

// Answers a connection the server has no room for, without reading its request, and lets the
// client read the answer before the socket closes.
void Refuse(socket_t socket, const char* reason) {
    const std::string body = std::string("{\"error\":\"") + reason + "\",\"code\":null}";
    const std::string reply =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
        "Cache-Control: no-store\r\nRetry-After: 1\r\nConnection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    send(socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(socket, SHUT_WR);
    const Clock::time_point until = Clock::now() + kRefusalDrain;
    char sink[4096];
    for (;;) {
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, PollMilliseconds(until)) <= 0) break;
        if (recv(socket, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
    }
}

// Runs after the head is parsed, before routing. A request without a length and without chunks
// has no body (RFC 9112): it is answered at once instead of after waiting for the client to
// close its end. Ranges are ignored: every answer is whole (RFC 9110 lets a server do so), so no
// client-chosen offset or count reaches a content provider and no request multiplies its answer.
void PrepareRequest(httplib::Request& req) {
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        req.set_header("Content-Length", "0");
    }
    req.ranges.clear();
    req.headers.erase("Range");
}

}  // namespace

HttpServer::HttpServer(ConnectionLimits limits) : registry(std::make_shared<Registry>(limits)) {
    new_task_queue = [] { return new ConnectionThreads; };
    // The Keep-Alive header tells clients how long a kept connection waits for their next
    // request: never longer than it really waits, or a client that trusts it sends into a
    // connection the server is closing and its request fails.
    set_keep_alive_timeout(static_cast<time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(limits.idleWait).count()));
    set_keep_alive_max_count(limits.requestsPerConnection);
}

HttpServer::~HttpServer() { Shutdown(); }

int HttpServer::Bind(const std::string& address, int port) {
    const int bound =
        port == 0 ? bind_to_any_port(address) : (bind_to_port(address, port) ? port : -1);
    if (bound < 0) return -1;
    // A second listen() on the bound socket only lengthens its queue.
    if (::listen(svr_sock_, SOMAXCONN) != 0) return -1;
    return bound;
}

void HttpServer::Shutdown() {
    registry->BeginStop();
    stop();
    registry->FinishStop(registry->Limits().stopGrace);
}

std::size_t HttpServer::OpenConnections() const { return registry->Open(); }

bool HttpServer::process_and_close_socket(socket_t sock) {
    Connection connection(sock);
    if (!registry->Admit(connection)) {
        Refuse(sock, registry->Stopping() ? "the server is stopping"
                                          : "the server has too many connections open");
        ::shutdown(sock, SHUT_RDWR);
        close(sock);
        return false;
    }
    // Small answers (status, a pixel) go out at once instead of waiting for more to send.
    int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    currentConnection = &connection;
    currentRegistry = registry.get();
    ConnectionStream stream(connection, *registry);
    const ConnectionLimits& limits = registry->Limits();
    bool ok = true;
    for (std::size_t served = 0; served < limits.requestsPerConnection; ++served) {
        if (!stream.NextRequest(served == 0 ? limits.firstRequestWait : limits.idleWait)) break;
        const bool last = served + 1 == limits.requestsPerConnection || registry->Stopping();
        bool closed = false;
        try {
            ok = process_request(stream, last, closed, PrepareRequest);
        } catch (...) {
            // The handlers answer every failure themselves; whatever escapes them and the
            // library ends this connection, never the server.
            ok = false;
        }
        if (!ok || closed || last || stream.Unusable()) break;
        registry->Waiting(connection);
        if (registry->Stopping()) break;
    }
    currentConnection = nullptr;
    currentRegistry = nullptr;
    registry->Remove(connection);
    ::shutdown(sock, SHUT_RDWR);
    close(sock);
    return ok;
}

bool HttpServer::ClaimLongRequest() {
    return currentConnection && currentRegistry->ClaimLong(*currentConnection);
}

bool HttpServer::ClientGone() {
    return !currentConnection || currentRegistry->Stopping() || PeerGone(*currentConnection);
}

std::optional<std::pair<int, std::string>> HttpServer::RequestFault() {
    if (!currentConnection) return std::nullopt;
    switch (currentConnection->fault) {
        case Connection::Fault::HeadTooLarge: {
            const ConnectionLimits& limits = currentRegistry->Limits();
            return std::make_pair(431, "the request's head is larger than " +
                                           std::to_string(limits.headBytes / 1024) +
                                           " KiB or longer than " +
                                           std::to_string(limits.headLines) + " lines");
        }
        case Connection::Fault::TooSlow:
            return std::make_pair(
                408, "the request did not arrive whole within " +
                         std::to_string(currentRegistry->Limits().requestTime.count()) + " ms");
        case Connection::Fault::None:
            break;
    }
    return std::nullopt;
}

}  // namespace liveview
