// A request's framing, checked strictly (RFC 9112): a request whose length two readers could
// see differently is refused instead of guessed at.
#include "tools/liveview/RequestReader.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace liveview {

namespace {

// Bytes enter through Feed in pieces of any size and drive a state machine: Head collects until a
// blank line, AcceptHead then checks the whole head and picks the framing, and the body follows
// either as Body (a counted length) or as the round ChunkSize, ChunkData, ChunkEnd, which a zero
// size leaves for Trailer. Finish and Refuse are the two ends and both are final, so one object
// serves one request. The request stays empty until Finish has rebuilt it in one fixed form.
constexpr std::size_t kLongestChunkLine = 4096;  // a size and its extensions
constexpr const char* kImplementedMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE"};

// Folds ASCII by hand, so the result does not depend on the locale and bytes above 0x7f stay as
// they are.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

bool IsTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds both cases into one range: 'A' (0x41) becomes 'a' (0x61), while '@'
    // and '[' become 0x60 and 0x7b, just outside it.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    for (const char* p = "!#$%&'*+-.^_`|~"; *p; ++p) {
        if (c == static_cast<unsigned char>(*p)) return true;
    }
    return false;
}

bool IsToken(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!IsTokenChar(c)) return false;
    }
    return true;
}

std::string Trim(const std::string& text) {
    std::size_t from = 0, to = text.size();
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    return text.substr(from, to - from);
}

// `text` as a message may quote it: at most 40 bytes, each outside printable ASCII (and quotes
// and backslashes) as '?', so that the message is valid JSON text as it stands.
std::string Shown(const std::string& text) {
    std::string shown = text.substr(0, 40);
    for (char& c : shown) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') c = '?';
    }
    return text.size() > 40 ? shown + "..." : shown;
}

}  // namespace

// Returns the step so that a caller can refuse and leave in one statement. The state is final:
// later calls of Feed answer Refused and take no bytes.
RequestReader::Step RequestReader::Refuse(int code, std::string text) {
    state = State::Refused;
    status = code;
    reason = std::move(text);
    return Step::Refused;
}

RequestReader::Step RequestReader::Finish() {
    state = State::Done;
    // The length is counted from the body as collected, so a de-chunked body gets a correct
    // Content-Length and a request without a body gets 0.
    request = requestHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return Step::Ready;
}

// Framing is read byte by byte and body data in blocks. When a request ends inside `data`, the
// return comes at once, so `used` stops right after its last byte and the rest can go to the next
// reader.
RequestReader::Step RequestReader::Feed(const char* data, std::size_t size, std::size_t& used) {
    used = 0;
    if (state == State::Refused) return Step::Refused;
    if (state == State::Done) return Step::Ready;
    if (size > 0) started = true;
    while (used < size) {
        const char c = data[used];
        switch (state) {
            case State::Head: {
                ++used;
                head += c;
                // Checked on every byte and not only at a line's end, so a line that never ends
                // cannot grow the head without limit.
                if (head.size() > bounds.headBytes) {
                    return Refuse(431, "the request's head is larger than " +
                                           std::to_string(bounds.headBytes / 1024) + " KiB");
                }
                if (c != '\n') break;
                // The count is not reset when leading empty lines are dropped, so they use up the
                // allowance too, as does the blank line that ends the head.
                if (++headLines > bounds.headLines) {
                    return Refuse(431, "the request's head is longer than " +
                                           std::to_string(bounds.headLines) + " lines");
                }
                // Empty lines before the request line are skipped; one after ends the head.
                const bool emptyLine =
                    head == "\n" || head == "\r\n" ||
                    head.compare(head.size() - 2, 2, "\n\n") == 0 ||
                    (head.size() >= 3 && head.compare(head.size() - 3, 3, "\n\r\n") == 0);
                if (!emptyLine) break;
                if (head.size() <= 2) {
                    head.clear();
                    break;
                }
                // NeedMore means that a body follows: the loop goes on with the bytes left in
                // `data`, now under the state that AcceptHead has set.
                const Step step = AcceptHead();
                if (step != Step::NeedMore) return step;
                break;
            }
            case State::Body:
            case State::ChunkData: {
                // bodyLeft is above 0 here, because neither state is entered for an empty body or
                // chunk; each pass therefore consumes at least one byte.
                const std::size_t n = std::min(bodyLeft, size - used);
                body.append(data + used, n);
                used += n;
                bodyLeft -= n;
                bodyRead += n;
                if (bodyLeft > 0) break;
                if (state == State::ChunkData) {
                    state = State::ChunkEnd;
                    break;
                }
                return Finish();
            }
            case State::ChunkEnd:
                ++used;
                ++bodyRead;
                // `line` is empty on entry and serves as the mark that a CR was seen: CR LF and a
                // lone LF both end the chunk, while a second CR or any other byte is refused.
                if (c == '\r' && line.empty()) {
                    line = "\r";
                } else if (c == '\n') {
                    line.clear();
                    state = State::ChunkSize;
                } else {
                    return Refuse(400, "a chunk's data is longer than its size says");
                }
                break;
            case State::ChunkSize:
            case State::Trailer: {
                ++used;
                ++bodyRead;
                // Bounds the cost of framing, which the body's own bound does not see. With
                // one-byte chunks ("1", CR LF, the byte, CR LF) 6 bytes arrive for each one kept,
                // so a 64 KiB bound stops this at 128 KiB, after about 21,800 body bytes.
                if (bodyRead > 2 * bounds.bodyBytes) {
                    return Refuse(413, "the request body with its chunk framing is larger than " +
                                           std::to_string(2 * bounds.bodyBytes / 1024) + " KiB");
                }
                if (c != '\n') {
                    line += c;
                    if (state == State::ChunkSize && line.size() > kLongestChunkLine) {
                        return Refuse(400, "a chunk size line is too long");
                    }
                    // trailerBytes holds the finished trailer lines and `line` the one still
                    // arriving, so together they share the bound of the head.
                    if (state == State::Trailer && trailerBytes + line.size() > bounds.headBytes) {
                        return Refuse(431, "the request's trailer fields are too large");
                    }
                    break;
                }
                if (!line.empty() && line.back() == '\r') line.pop_back();
                const Step step = ChunkLine(line);
                line.clear();
                if (step != Step::NeedMore) return step;
                break;
            }
            case State::Done:
                return Step::Ready;
            case State::Refused:
                return Step::Refused;
        }
    }
    return Step::NeedMore;
}

RequestReader::Step RequestReader::ChunkLine(const std::string& text) {
    if (state == State::Trailer) {
        if (text.empty()) {
            return Finish();
        }
        // Trailer fields are counted and checked for form, then dropped: none reaches the
        // canonical request.
        trailerBytes += text.size();
        if (text.find(':') == std::string::npos || !IsToken(text.substr(0, text.find(':')))) {
            return Refuse(400, "a trailer field is malformed");
        }
        return Step::NeedMore;
    }
    // Extensions after ';' are ignored: "1A;x=y" gives "1A", a chunk of 26 bytes. A sign, a space
    // or an "0x" prefix fails the digit check below, though std::stoul would take it.
    const std::string digits = text.substr(0, text.find(';'));
    if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return Refuse(400, "a chunk size is not a hexadecimal number: \"" + Shown(digits) + "\"");
    }
    // Cannot wrap below zero: each chunk was held to the room left before its data was appended.
    const std::size_t room = bounds.bodyBytes - body.size();
    const std::size_t first = digits.find_first_not_of('0');
    // Leading zeros go first, so that "000000000010" counts as two digits (16 bytes) and not as
    // too long; a line of zeros only becomes "0".
    const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    // At most 8 hex digits fit an unsigned long even where it has 32 bits, so std::stoul cannot
    // throw; the length test must stay in front of it.
    if (significant.size() > 8 || std::stoul(significant, nullptr, 16) > room) {
        return Refuse(413, "the request body is larger than " +
                               std::to_string(bounds.bodyBytes / 1024) + " KiB");
    }
    bodyLeft = std::stoul(significant, nullptr, 16);
    state = bodyLeft == 0 ? State::Trailer : State::ChunkData;
    return Step::NeedMore;
}

RequestReader::Step RequestReader::AcceptHead() {
    std::vector<std::string> lines;
    // Each line of the head ends in LF, since Feed calls this only after a blank line, so the find
    // always succeeds. Leading empty lines were dropped there, which leaves at least the request
    // line in `lines`.
    for (std::size_t from = 0; from < head.size();) {
        std::size_t end = head.find('\n', from);
        std::string text = head.substr(from, end - from);
        from = end + 1;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty()) continue;  // the blank line at the end
        if (text.find('\r') != std::string::npos || text.find('\0') != std::string::npos) {
            return Refuse(400, "the request's head holds a bare CR or a NUL");
        }
        lines.push_back(std::move(text));
    }

    // The request line: method, target and version, one space apart.
    const std::string& first = lines.front();
    const std::size_t space1 = first.find(' ');
    const std::size_t space2 =
        space1 == std::string::npos ? std::string::npos : first.find(' ', space1 + 1);
    if (space2 == std::string::npos || first.find(' ', space2 + 1) != std::string::npos) {
        return Refuse(400, "the request line is not METHOD TARGET HTTP/1.1");
    }
    const std::string method = first.substr(0, space1);
    std::string target = first.substr(space1 + 1, space2 - space1 - 1);
    const std::string version = first.substr(space2 + 1);
    if (!IsToken(method)) return Refuse(400, "the request's method is not a word");
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // Tells a well-formed but unsupported version (505, such as "HTTP/2.0") from text that is
        // no version at all (400, such as "HTTP/2"). Only the first is quoted, as its 8 bytes are
        // then known to be plain.
        const bool http = version.size() == 8 && version.compare(0, 5, "HTTP/") == 0 &&
                          std::isdigit(static_cast<unsigned char>(version[5])) &&
                          version[6] == '.' && std::isdigit(static_cast<unsigned char>(version[7]));
        return http ? Refuse(505, "this server speaks HTTP/1.1 and HTTP/1.0, not " + version)
                    : Refuse(400, "the request line is not METHOD TARGET HTTP/1.1");
    }
    bool implemented = false;
    // Compared with case, as HTTP methods are: "get" is answered with 501.
    for (const char* m : kImplementedMethods) implemented = implemented || method == m;
    if (!implemented) {
        return Refuse(501, "the method " + Shown(method) + " is not implemented here");
    }
    for (unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7f) return Refuse(400, "the request target holds a bad byte");
    }
    // An absolute-form target names the server in itself; its authority replaces Host.
    std::string authority;
    bool absolute = false;
    if (Lower(target.substr(0, 7)) == "http://") {
        const std::size_t end = target.find_first_of("/?#", 7);
        authority = target.substr(7, end == std::string::npos ? std::string::npos : end - 7);
        target = end == std::string::npos ? "/" : target.substr(end);
        if (target[0] != '/') target = "/" + target;
        if (authority.empty() || authority.find('@') != std::string::npos) {
            return Refuse(400, "the request target's address names no server");
        }
        absolute = true;
    } else if (target[0] != '/') {
        return Refuse(400, "the request target must be a path or an http:// address");
    }

    std::string host, contentLength, transferEncoding, kept;
    int hosts = 0, lengths = 0, encodings = 0;
    bool encoded = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& field = lines[i];
        if (field[0] == ' ' || field[0] == '\t') {
            return Refuse(400, "a header line is folded onto the next (obsolete)");
        }
        const std::size_t colon = field.find(':');
        const std::string name = colon == std::string::npos ? "" : field.substr(0, colon);
        // A line without a colon has an empty name here and fails too, as does a space before the
        // colon ("Host : a"), because a space is no token character.
        if (!IsToken(name)) {
            return Refuse(400, "a header line is not NAME: VALUE: \"" + Shown(field) + "\"");
        }
        const std::string value = Trim(field.substr(colon + 1));
        for (unsigned char c : value) {
            if ((c < 0x20 && c != '\t') || c == 0x7f) {
                return Refuse(400, "the header " + name + " holds a control character");
            }
        }
        const std::string key = Lower(name);
        if (key == "host") {
            ++hosts;
            host = value;
        } else if (key == "content-length") {
            ++lengths;
            contentLength = value;
        } else if (key == "transfer-encoding") {
            ++encodings;
            // Repeated fields are joined as one list, so two of "chunked" become "chunked,
            // chunked" and fail the comparison below.
            transferEncoding += (transferEncoding.empty() ? "" : ", ") + value;
        } else if (key == "content-encoding") {
            encoded = encoded || Lower(value) != "identity";
        } else if (key == "expect") {
            if (Lower(value) != "100-continue") {
                return Refuse(417, "the expectation \"" + Shown(value) + "\" is not supported");
            }
            expectsContinue = true;
        } else if (key == "range" || key == "if-range") {
            // Answers are always whole.
        } else {
            kept += name + ": " + value + "\r\n";
        }
    }
    // HTTP/1.0 may leave Host out; more than one is refused in either version, even when the
    // values are equal.
    if (hosts > 1 || (hosts == 0 && version == "HTTP/1.1")) {
        return Refuse(400,
                      "the request needs exactly one Host header, not " + std::to_string(hosts));
    }
    if (absolute) host = authority;
    if (encodings > 0 && lengths > 0) {
        return Refuse(400, "the request has both a Content-Length and a Transfer-Encoding");
    }
    if (lengths > 1) return Refuse(400, "the request has more than one Content-Length");
    if (encodings > 0 && Lower(transferEncoding) != "chunked") {
        return Refuse(501, "the Transfer-Encoding \"" + Shown(transferEncoding) +
                               "\" is not supported; send the body with a Content-Length");
    }
    if (encoded) {
        return Refuse(415, "a compressed (Content-Encoding) body is not accepted; send it plain");
    }
    if (lengths == 1) {
        // 18 decimal digits stay below 2^64, so std::stoull cannot throw. Signs and spaces, which
        // it would accept, are excluded by the digit test.
        if (contentLength.empty() || contentLength.size() > 18 ||
            contentLength.find_first_not_of("0123456789") != std::string::npos) {
            return Refuse(
                400, "the Content-Length is not a whole number: \"" + Shown(contentLength) + "\"");
        }
        bodyLeft = std::stoull(contentLength);
        if (bodyLeft > bounds.bodyBytes) {
            return Refuse(413, "the request body is larger than " +
                                   std::to_string(bounds.bodyBytes / 1024) + " KiB");
        }
    }

    // Host is written once from the value settled above, and `kept` lacks the fields that
    // described the old framing, so Finish can add the only Content-Length.
    requestHead = method + " " + target + " " + version + "\r\n";
    if (hosts > 0 || absolute) requestHead += "Host: " + host + "\r\n";
    requestHead += kept;
    head.clear();
    if (encodings > 0) {
        state = State::ChunkSize;
        return Step::NeedMore;
    }
    state = State::Body;
    // Without a Content-Length bodyLeft is still 0, so the request ends with its head.
    return bodyLeft > 0 ? Step::NeedMore : Finish();
}

}  // namespace liveview
