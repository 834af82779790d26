// The checks that keep the live view's server safe to run: the start token, the Host and
// Origin headers, and file names that stay inside the output folder.
#pragma once

#include <string>

namespace liveview {

// `bytes` bytes from the operating system's random source, as lower-case hex.
// Throws std::runtime_error when the source cannot be read.
std::string RandomHex(std::size_t bytes);

// Compares in time that depends on the length only, not on where the texts differ.
bool SameSecret(const std::string& given, const std::string& expected);

// True when an Authorization header is the scheme "Bearer" (in any case), one or more spaces
// and then exactly `token`.
bool BearerMatches(const std::string& authorization, const std::string& token);

// True when the Host header names this server: "localhost" or an IP address literal, with
// the port the server listens on. Any other name may be a DNS name rebound to this machine.
bool HostAllowed(const std::string& host, int port);

// True when a request may change something: no Origin header (not sent by a browser on a
// same-origin GET, nor by scripts), or an Origin that is exactly this server's own.
bool OriginAllowed(const std::string& origin, const std::string& host);

// True for an address only this machine reaches: "localhost", 127.0.0.0/8, ::1 (also as an
// IPv4-mapped address).
bool IsLoopbackAddress(const std::string& address);

// What a person should know about listening on `address` (numeric): empty for loopback, else
// that others can watch and that the token travels in clear text.
std::string ListenWarning(const std::string& address);

// The plain file name a request's name comes down to: the part after the last slash or
// backslash, without control characters, leading dots or spaces. Empty when nothing is left.
std::string PlainFileName(const std::string& requested);

}  // namespace liveview
