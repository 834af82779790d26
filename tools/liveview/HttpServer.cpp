// The live view's connections: one thread each, a registry that bounds them, and the stream
// httplib reads requests from and writes answers to.
#include "tools/liveview/HttpServer.h"

#include "tools/liveview/RequestReader.h"

#include <poll.h>
#include <sys/resource.h>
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
constexpr std::size_t kRefusalDrainBytes = 256 * 1024;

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

const char* StatusText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 417:
            return "Expectation Failed";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

// Answers `status` with `reason` (text without control characters) and closes the sending
// side, then lets the client read the answer before the socket closes: bytes it still sends are
// read and dropped for a moment (a few hundred KiB at most), so that the system does not reset
// the connection under them.
void Refuse(socket_t socket, int status, const std::string& reason) {
    std::string body = "{\"error\":\"";
    for (char c : reason) {
        if (c == '"' || c == '\\') body += '\\';
        body += c;
    }
    body += "\",\"code\":null}";
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                        "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
                        "X-Content-Type-Options: nosniff\r\n";
    if (status == 503) reply += "Retry-After: 1\r\n";
    reply +=
        "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    send(socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(socket, SHUT_WR);
    const Clock::time_point until = Clock::now() + kRefusalDrain;
    char sink[4096];
    for (std::size_t drained = 0; drained < kRefusalDrainBytes && Clock::now() < until;) {
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, PollMilliseconds(until)) <= 0) break;
        const ssize_t got = recv(socket, sink, sizeof sink, MSG_DONTWAIT);
        if (got <= 0) break;
        drained += static_cast<std::size_t>(got);
    }
}

// The bytes of one connection. Each request is read whole by a RequestReader first, within the
// bounds and the time, and refused at its first fault; httplib then parses the canonical request
// the reader made, from memory, and writes its answer to the socket.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(HttpServer::Connection& connection, HttpServer::Registry& registry)
        : connection(connection),
          registry(registry),
          limits(registry.Limits()),
          buffer(kReadBuffer) {}

    // Reads the next request whole: its first byte within `wait`, the rest within the request
    // time. False when none came, the connection ended, or the request was refused (the
    // refusal is answered here and the connection must close).
    bool NextRequest(std::chrono::milliseconds wait) {
        RequestReader reader({limits.headBytes, limits.headLines, limits.bodyBytes});
        request.clear();
        position = 0;
        Clock::time_point until = Clock::now() + wait;
        bool continued = false;
        for (;;) {
            if (start == end && !Fill(until)) {
                if (reader.Started() && !eof && !connection.Closed()) {
                    Refuse(
                        connection.socket, 408,
                        std::string(reader.InHead() ? "the request's head" : "the request body") +
                            " did not arrive whole within " +
                            std::to_string(limits.requestTime.count()) + " ms");
                }
                return false;
            }
            const bool first = !reader.Started();
            std::size_t used = 0;
            const RequestReader::Step step = reader.Feed(buffer.data() + start, end - start, used);
            start += used;
            if (first) until = Clock::now() + limits.requestTime;
            if (step == RequestReader::Step::Refused) {
                Refuse(connection.socket, reader.Status(), reader.Reason());
                return false;
            }
            if (!reader.InHead()) registry.Busy(connection);
            if (step == RequestReader::Step::Ready) {
                request = reader.Request();
                return true;
            }
            if (reader.WantsContinue() && !continued) {
                continued = true;
                static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                if (write(kContinue, sizeof kContinue - 1) < 0) return false;
            }
        }
    }

    bool is_readable() const override { return position < request.size(); }

    bool is_writable() const override { return !PeerGone(connection) && !registry.Stopping(); }

    ssize_t read(char* ptr, std::size_t size) override {
        const std::size_t n = std::min(size, request.size() - position);
        std::memcpy(ptr, request.data() + position, n);
        position += n;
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

    // The peer ended the connection: no further request on it.
    bool Ended() const { return eof; }

private:
    // Reads what the socket has, waiting until `until`; false at the end of the connection, a
    // failure or the deadline.
    bool Fill(Clock::time_point until) {
        start = end = 0;
        for (;;) {
            if (connection.Closed()) return false;
            pollfd p{connection.socket, POLLIN, 0};
            const int ready = poll(&p, 1, PollMilliseconds(until));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) {
                if (Clock::now() < until) continue;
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

    HttpServer::Connection& connection;
    HttpServer::Registry& registry;
    const ConnectionLimits& limits;
    std::vector<char> buffer;  // bytes from the socket not yet given to a request
    std::size_t start = 0, end = 0;
    bool eof = false;
    std::string request;  // the canonical request httplib reads
    std::size_t position = 0;
};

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

HttpServer& HttpServer::Remember(const char* methods, const std::string& pattern) {
    routeMethods.emplace_back(std::regex(pattern), methods);
    return *this;
}

HttpServer& HttpServer::Get(const std::string& pattern, Handler handler) {
    httplib::Server::Get(pattern, std::move(handler));
    return Remember("GET, HEAD", pattern);
}

HttpServer& HttpServer::Post(const std::string& pattern, Handler handler) {
    httplib::Server::Post(pattern, std::move(handler));
    return Remember("POST", pattern);
}

HttpServer& HttpServer::Put(const std::string& pattern, Handler handler) {
    httplib::Server::Put(pattern, std::move(handler));
    return Remember("PUT", pattern);
}

HttpServer& HttpServer::Delete(const std::string& pattern, Handler handler) {
    httplib::Server::Delete(pattern, std::move(handler));
    return Remember("DELETE", pattern);
}

std::string HttpServer::AllowedMethods(const std::string& path) const {
    std::string allowed;
    for (const auto& [pattern, methods] : routeMethods) {
        if (!std::regex_match(path, pattern)) continue;
        allowed += (allowed.empty() ? "" : ", ") + methods;
    }
    return allowed;
}

std::size_t HttpServer::ConnectionsWithin(std::size_t wanted, std::size_t reserved) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return wanted;
    const std::size_t limit = static_cast<std::size_t>(files.rlim_cur);
    return std::max<std::size_t>(1, std::min(wanted, limit > reserved ? limit - reserved : 0));
}

std::size_t HttpServer::OpenConnections() const { return registry->Open(); }

bool HttpServer::process_and_close_socket(socket_t sock) {
    Connection connection(sock);
    if (!registry->Admit(connection)) {
        Refuse(sock, 503,
               registry->Stopping() ? "the server is stopping"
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
            ok = process_request(stream, last, closed, nullptr);
        } catch (...) {
            // The handlers answer every failure themselves; whatever escapes them and the
            // library ends this connection, never the server.
            ok = false;
        }
        if (!ok || closed || last || stream.Ended()) break;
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

}  // namespace liveview
