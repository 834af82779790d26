// The live view's safety checks.
#include "tools/liveview/Security.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <bcrypt.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace liveview {

namespace {

// `text` with ASCII capitals made small; host names and addresses compare without case.
std::string AsciiLower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

void FillRandom(unsigned char* data, std::size_t size) {
#ifdef _WIN32
    if (BCryptGenRandom(nullptr, data, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) !=
        0) {
        throw std::runtime_error("cannot read the system's random source");
    }
#else
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open /dev/urandom");
    std::size_t done = 0;
    while (done < size) {
        // A read may return fewer bytes than asked for, so the loop goes on from `done`; an end of
        // file counts as a failure, or the rest of the buffer would stay zero.
        const ssize_t got = read(fd, data + done, size - done);
        if (got <= 0) {
            close(fd);
            throw std::runtime_error("cannot read /dev/urandom");
        }
        done += static_cast<std::size_t>(got);
    }
    close(fd);
#endif
}

bool IsDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool IsIpv4(const std::string& text) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? dot : dot - start);
        // The length test comes before std::stoi, which therefore sees at most 999 and cannot
        // overflow. An empty part, as in "1..2.3", fails IsDigits.
        if (!IsDigits(part) || part.size() > 3 || std::stoi(part) > 255) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

bool IsBracketedIpv6(const std::string& text) {
    if (text.size() < 4 || text.front() != '[' || text.back() != ']') return false;
    // Checks the characters only, not the grouping. That is enough to tell a literal from a DNS
    // name, which has no brackets.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') return false;
    }
    return true;
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> data(bytes);
    FillRandom(data.data(), data.size());
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : data) {
        // High half first: the byte 0xa7 becomes "a7", so the text is twice as long as `bytes`.
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

bool SameSecret(const std::string& given, const std::string& expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // Differences are gathered over the whole length with no early exit, which keeps the time
        // independent of where the first one lies.
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

bool BearerMatches(const std::string& authorization, const std::string& token) {
    // The scheme's name is matched without regard to case, as every client may spell it.
    const std::string scheme = "bearer";
    if (AsciiLower(authorization.substr(0, scheme.size())) != scheme) return false;
    const std::size_t credentials = authorization.find_first_not_of(' ', scheme.size());
    // Credentials that start right at the scheme's end mean that no space came between
    // ("Bearerabc"); npos means that nothing but spaces followed.
    if (credentials == scheme.size() || credentials == std::string::npos) return false;
    return SameSecret(authorization.substr(credentials), token);
}

bool HostAllowed(const std::string& host, int port) {
    std::string name = host;
    std::string portText;
    const std::size_t colon = host.rfind(':');
    // A colon splits off a port only when no ']' comes after it: "[::1]:8765" gives "[::1]" and
    // "8765", while the last colon of "[::1]" belongs to the address.
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        name = host.substr(0, colon);
        portText = host.substr(colon + 1);
    }
    if (portText.empty()) {
        // A Host without a port means HTTP's default, so it matches only a server on port 80.
        if (port != 80) return false;
    } else if (!IsDigits(portText) || portText.size() > 5 || std::stoi(portText) != port) {
        return false;
    }
    const std::string lower = AsciiLower(name);
    return lower == "localhost" || IsIpv4(lower) || IsBracketedIpv6(lower);
}

bool IsLoopbackAddress(const std::string& address) {
    std::string text = AsciiLower(address);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    const std::string mapped = "::ffff:";
    if (text.compare(0, mapped.size(), mapped) == 0) text = text.substr(mapped.size());
    if (text == "localhost" || text == "::1" || text == "0:0:0:0:0:0:0:1") return true;
    // The IPv4 check is needed beside the prefix: a name such as "127.example" also starts with
    // "127." but is no address.
    return IsIpv4(text) && text.compare(0, 4, "127.") == 0;
}

std::string ListenWarning(const std::string& address) {
    if (IsLoopbackAddress(address)) return "";
    return "listening on " + address +
           ": whoever reaches this port can watch the camera, and the token travels in clear "
           "text (plain HTTP): anyone who can see the network's traffic can take it and change "
           "the camera";
}

bool OriginAllowed(const std::string& origin, const std::string& host) {
    // The comparison is exact, port and case included, so the Origin "null" that browsers send for
    // opaque origins is refused.
    return origin.empty() || origin == "http://" + host;
}

std::string PlainFileName(const std::string& requested) {
    const std::size_t slash = requested.find_last_of("/\\");
    std::string name = slash == std::string::npos ? requested : requested.substr(slash + 1);
    std::string clean;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Besides control characters this drops those that Windows forbids in file names; ':'
        // would also name a drive or a stream there.
        if (u < 0x20 || u == 0x7f || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|') {
            continue;
        }
        clean += c;
    }
    // Trimming runs after the removal above, since that can bring a dot to the front: "?.a"
    // becomes ".a" and then "a". A name of dots only, such as "..", ends up empty.
    std::size_t start = 0;
    while (start < clean.size() && (clean[start] == '.' || clean[start] == ' ')) ++start;
    clean.erase(0, start);
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
    return clean;
}

}  // namespace liveview
