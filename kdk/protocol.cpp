/*
 * Builds and parses the one-line handshake that opens a link. The client sends its hello, and the
 * host answers with an accept line or a refusal. Each side checks the other's line with the shared
 * name test and strict version parser. couldBeGreeting lets the client judge a partial line byte
 * by byte, before any line end has arrived. tuneLinkSocket applies the same socket options on both
 * ends.
 */
#include "protocol.h"

#include <charconv>

namespace kdk::protocol {

namespace {

std::string_view stripCr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// "<name> " then the rest, or false.
bool afterName(std::string_view line, std::string_view &rest)
{
    // The size test keeps the separator index in range. The rest may still be empty: "KDK-ENGINE "
    // gives "", which parseVersion then rejects.
    if (line.size() <= kName.size() || line.substr(0, kName.size()) != kName || line[kName.size()] != ' ')
        return false;
    rest = line.substr(kName.size() + 1);
    return true;
}

// A version is 1 to 3 decimal digits without sign or leading zero.
int parseVersion(std::string_view s)
{
    // The leading-digit test refuses "0", "01", "+1" and "-1", which from_chars alone would partly
    // accept. The three-digit cap keeps the value within 1..999, so from_chars cannot overflow.
    if (s.empty() || s.size() > 3 || s[0] < '1' || s[0] > '9')
        return -1;
    int v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing bytes make the whole version invalid, so "12a" stops at 'a' and gives -1.
    return ec == std::errc() && ptr == s.data() + s.size() ? v : -1;
}

} // namespace

std::string clientHello(int version)
{
    return std::string(kName) + ' ' + std::to_string(version) + '\n';
}

std::string hostAccept(int version, std::string_view software)
{
    std::string out = std::string(kName) + ' ' + std::to_string(version) + " OK";
    if (!software.empty()) {
        out += ' ';
        // The cap keeps an accept line short: name, version, " OK", a space and at most 64 bytes
        // stay far below kMaxHandshakeLine.
        out += software.substr(0, 64);
    }
    return out + '\n';
}

std::string hostRefuse(std::string_view reason)
{
    // With at most 128 bytes of reason, the line is at most 146 bytes, well under
    // kMaxHandshakeLine.
    return std::string(kName) + " ERROR " + std::string(reason.substr(0, 128)) + '\n';
}

int parseClientHello(std::string_view line)
{
    std::string_view rest;
    if (!afterName(stripCr(line), rest))
        return -1;
    return parseVersion(rest);
}

Greeting parseHostGreeting(std::string_view line, int wantVersion, std::string *detail)
{
    std::string_view rest;
    if (!afterName(stripCr(line), rest))
        return Greeting::Foreign;
    // A refusal is recognised before any version check, so it is reported whatever version the
    // host speaks. "ERROR" alone gives an empty detail, while "ERRORS" falls through and ends as
    // Foreign.
    if (rest.substr(0, 5) == "ERROR" && (rest.size() == 5 || rest[5] == ' ')) {
        if (detail)
            *detail = std::string(rest.substr(rest.size() > 5 ? 6 : 5));
        return Greeting::Refused;
    }
    const std::size_t space = rest.find(' ');
    // The version must equal wantVersion exactly. A host answering with any other version is
    // Foreign, not Refused.
    if (space == std::string_view::npos || parseVersion(rest.substr(0, space)) != wantVersion)
        return Greeting::Foreign;
    std::string_view status = rest.substr(space + 1);
    // "OK" must end the line or be followed by a space, so "OKAY" is refused. The software text
    // after it is ignored.
    if (status.substr(0, 2) != "OK" || (status.size() > 2 && status[2] != ' '))
        return Greeting::Foreign;
    return Greeting::Accepted;
}

bool couldBeGreeting(std::string_view received)
{
    const std::string prefix = std::string(kName) + ' ';
    // Only the overlap is compared, so "" and "KDK" still qualify. Once the full prefix has
    // arrived, anything that follows passes.
    const std::size_t n = received.size() < prefix.size() ? received.size() : prefix.size();
    return received.substr(0, n) == std::string_view(prefix).substr(0, n);
}

void tuneLinkSocket(sys::Socket s)
{
    sys::setLinkOptions(s, std::chrono::seconds(2), std::chrono::seconds(1), 3);
}

} // namespace kdk::protocol
