// The relay's command line: what to listen on, where to send, what to pass.
#ifndef QUILLORY_RELAY_COMMANDLINE_H
#define QUILLORY_RELAY_COMMANDLINE_H

#include "udp.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// A host and port as the user wrote them: "host:port", "[v6]:port", or for
// --listen a bare port.
struct Endpoint {
    std::string text;
    std::string host;
    std::uint16_t port = 0;
    bool bracketed = false; // [IPv6]
};

struct Options {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    Endpoint listen{"127.0.0.1:7400", "127.0.0.1", 7400, false};
    std::vector<Endpoint> targets;
    std::vector<std::string> prefixes; // --only
    int ttl = 1;
    bool ttlGiven = false;
    bool quiet = false;
    std::string record; // --record: the CSV file to write
    bool force = false; // --force: overwrite it
    std::string replay; // --replay: the recording to send
    double speed = 1.0;
    bool loop = false;
};

extern const char kUsage[];

// False with *error set for a command line that cannot be run.
bool parseCommandLine(int argc, const char *const *argv, Options &options, std::string *error);

// `portOptional` (--listen) keeps `endpoint`'s host when only a port is given.
bool parseEndpoint(std::string_view text, bool portOptional, Endpoint &endpoint, std::string *error);

// The address to use for an endpoint: a literal as written, a name through
// the resolver (its IPv4 address first: most OSC receivers listen on IPv4).
// An IPv4-mapped IPv6 address comes back as the IPv4 address it stands for,
// the one datagrams to it really go to. May block for as long as the
// resolver takes.
bool resolve(const Endpoint &endpoint, udp::Address &address, std::string *error);

// "1.2.3.4:5" or "[::1]:5".
std::string formatAddress(const udp::Address &address);

} // namespace relay

#endif
