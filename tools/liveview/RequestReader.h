// Reads one HTTP/1.x request off a connection's bytes and checks its framing before anything
// else sees it: the request line, the header fields, Host, and the body's length in every
// framing the server accepts (Content-Length, chunked), each against its bound. A request that
// passes becomes one canonical request (origin-form target, one Host, a Content-Length, the body
// already de-chunked) for the router to parse; every other one is refused with a status and a
// clear text as soon as its bytes show the fault, and the connection is closed, so that no byte
// of a refused or mis-framed request is ever read as the next request.
#pragma once

#include <cstddef>
#include <string>

namespace liveview {

struct RequestBounds {
    std::size_t headBytes = 64 * 1024;  // request line and header fields together
    std::size_t headLines = 100;        // request line and header fields together
    std::size_t bodyBytes = 64 * 1024;  // the body as it arrives, before de-chunking too
};

class RequestReader {
public:
    enum class Step { NeedMore, Ready, Refused };

    explicit RequestReader(const RequestBounds& bounds) : bounds(bounds) {}

    // Takes bytes that arrived, in order; `used` says how many belong to this request (the rest
    // belong to the next one). Ready once the request is whole, Refused at its first fault.
    // The connection's thread.
    Step Feed(const char* data, std::size_t size, std::size_t& used);

    // True once the head was accepted while its body is still to come, and the client asked to
    // be told to send it ("Expect: 100-continue").
    bool WantsContinue() const { return state != State::Head && expectsContinue; }
    // True once any byte of this request arrived.
    bool Started() const { return started; }
    // True while the head is still arriving (a slow head is a fault of its own).
    bool InHead() const { return state == State::Head; }

    // After Ready: the canonical request.
    const std::string& Request() const { return request; }
    // After Refused: the status to answer and why.
    int Status() const { return status; }
    const std::string& Reason() const { return reason; }

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done, Refused };

    // A whole head, without its blank line: checks it and decides how the body is framed.
    Step AcceptHead();
    Step Refuse(int code, std::string text);
    // The body is whole: builds the canonical request.
    Step Finish();
    // One line of the chunked body's framing (size line or trailer), without its line end.
    Step ChunkLine(const std::string& line);

    const RequestBounds bounds;
    State state = State::Head;
    bool started = false;
    std::string head;  // the raw head as it arrives
    std::size_t headLines = 0;
    std::string line;  // a chunk size or trailer line as it arrives
    std::size_t trailerBytes = 0;
    std::size_t bodyLeft = 0;  // of the Content-Length body, or of the current chunk
    std::size_t bodyRead = 0;  // body bytes as they arrived, framing included
    bool expectsContinue = false;
    std::string requestHead;  // the canonical head, without Content-Length and the blank line
    std::string body;
    std::string request;
    int status = 0;
    std::string reason;
};

}  // namespace liveview
